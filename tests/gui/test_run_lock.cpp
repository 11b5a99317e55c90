// A run without a window never goes beside another of its kind: while the
// window scans or updates, a run without a window (a scheduled job) of that
// kind is refused; while such a run goes, the window refuses with a box; the
// lock is free once the holder has ended, also when it was killed. (Two
// windows scan side by side: see the daemon's program test.)
#include "gui/app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/update_support.h"
#include "utils/run_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <csignal>

using namespace scan_support;

namespace {

const QString PROGRAM = QStringLiteral(TALVIK_PROGRAM);

qint64 pid_in(const QString& file)
{
    return QString::fromUtf8(read_file(file)).trimmed().toLongLong();
}

struct Fixture {
    TempEnvironment env;
    FakeScanner scanner;
    update_support::FakeUpdater updater;
    QString tree;
    QString scan_pid;
    QString update_pid;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    Fixture()
    {
        tree = env.work() + QStringLiteral("/tree");
        QDir().mkpath(tree);
        write_file(tree + QStringLiteral("/a.txt"), "a\n");
        // Both tools run until they are ended, and tell when they have started.
        scan_pid = env.home() + QStringLiteral("/scan.pid");
        update_pid = env.home() + QStringLiteral("/update.pid");
        scanner.set("FAKE_CLAMSCAN_SLEEP", "300");
        scanner.set("FAKE_CLAMSCAN_PID_FILE", scan_pid.toUtf8());
        updater.set("FAKE_FRESHCLAM_SLEEP", "300");
        updater.set("FAKE_FRESHCLAM_PID_FILE", update_pid.toUtf8());
        // The same config.json for the window and the run without one.
        write_file(env.work() + QStringLiteral("/config.json"),
                   QStringLiteral(R"({"scan_engine": "clamscan", "clamscan_path": "%1", "freshclam_path": "%2"})")
                       .arg(scanner.path(), updater.path())
                       .toUtf8());
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{scanner.path(), updater.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        root->show();
    }
    ~Fixture()
    {
        stop_window_runs();
        app.reset();
        delete root;
    }
    void stop_window_runs()
    {
        app->stop_scan();
        wait_until([this] {
            return (!app->scan_thread() || app->scan_thread()->finished())
                && (!app->update_thread() || app->update_thread()->finished());
        }, 60'000);
    }
    QString pid_file(bool scan) const { return scan ? scan_pid : update_pid; }
    // The window's run of the kind, started as its button starts it.
    void start_in_window(bool scan)
    {
        if (scan) {
            app->set_current_target(tree);
            app->start_scan();
        } else {
            app->update_database();
        }
    }
    std::shared_ptr<Worker> window_worker(bool scan) const { return scan ? app->scan_thread() : app->update_thread(); }
    QStringList headless_arguments(bool scan) const
    {
        return scan ? QStringList{QStringLiteral("--headless"), QStringLiteral("--scan"), tree}
                    : QStringList{QStringLiteral("--headless"), QStringLiteral("--update")};
    }
    // Whether a run without a window of the kind could start now: it is
    // kept out also by a run of this process's window, as its process lives.
    static bool lock_free(bool scan)
    {
        return static_cast<bool>(RunLock::take(Settings::user_dir(), scan ? RunLock::Kind::Scan : RunLock::Kind::Update,
                                               RunLock::Holder::WithoutWindow));
    }
};

}

class TestRunLock : public QObject {
    Q_OBJECT
private slots:
    void one_run_of_a_kind_at_once_data()
    {
        QTest::addColumn<QString>("holder"); // who runs first
        QTest::addColumn<bool>("scan"); // a scan, else an update
        QTest::newRow("window scans, a scheduled scan is refused") << "window" << true;
        QTest::newRow("window updates, a scheduled update is refused") << "window" << false;
        QTest::newRow("a scheduled scan runs, the window refuses") << "headless" << true;
        QTest::newRow("a scheduled update runs, the window refuses") << "headless" << false;
        QTest::newRow("a scheduled scan was killed, the window scans") << "killed" << true;
        QTest::newRow("a scheduled update was killed, the window updates") << "killed" << false;
    }
    void one_run_of_a_kind_at_once()
    {
        QFETCH(QString, holder);
        QFETCH(bool, scan);
        Fixture f;
        const QString kind_word = scan ? QStringLiteral("skanning") : QStringLiteral("uppdatering");

        if (holder == QLatin1String("window")) {
            f.start_in_window(scan);
            QVERIFY(f.window_worker(scan));
            QVERIFY(wait_until([&] { return QFileInfo::exists(f.pid_file(scan)); }, 60'000));
            QFile::remove(f.pid_file(scan));
            QProcess job;
            job.setProcessChannelMode(QProcess::MergedChannels);
            job.start(PROGRAM, f.headless_arguments(scan));
            QVERIFY(job.waitForFinished(120'000));
            const QString said = QString::fromUtf8(job.readAll());
            QCOMPARE(job.exitCode(), 2);
            QVERIFY2(said.contains(QStringLiteral("talvik-antivirus: en %1 körs redan (process %2); den här startas inte")
                                       .arg(kind_word)
                                       .arg(QCoreApplication::applicationPid())),
                     qPrintable(said));
            QVERIFY2(!QFileInfo::exists(f.pid_file(scan)), "the refused run started its tool");
            // The window's run ends (stopped): the lock is free.
            QVERIFY(!f.window_worker(scan)->finished());
            f.stop_window_runs();
            QVERIFY(f.window_worker(scan)->finished());
            QVERIFY(Fixture::lock_free(scan));
            return;
        }

        QProcess job;
        job.setProcessChannelMode(QProcess::MergedChannels);
        job.start(PROGRAM, f.headless_arguments(scan));
        QVERIFY(job.waitForStarted(30'000));
        QVERIFY(wait_until([&] { return QFileInfo::exists(f.pid_file(scan)); }, 60'000));
        const qint64 tool = pid_in(f.pid_file(scan));
        QFile::remove(f.pid_file(scan));
        if (holder == QLatin1String("killed")) {
            // A holder that ends without a word leaves its lock file behind.
            ::kill(pid_t(job.processId()), SIGKILL);
            QVERIFY(job.waitForFinished(30'000));
            QVERIFY(wait_until([&] { return ::kill(pid_t(tool), 0) != 0; }, 30'000));
            QVERIFY(QFileInfo::exists(RunLock::path(Settings::user_dir(),
                                                    scan ? RunLock::Kind::Scan : RunLock::Kind::Update)));
            BoxAnswerer answerer;
            f.start_in_window(scan);
            QVERIFY(f.window_worker(scan));
            QVERIFY(wait_until([&] { return QFileInfo::exists(f.pid_file(scan)); }, 60'000));
            QVERIFY(answerer.seen.isEmpty());
            return;
        }

        BoxAnswerer answerer;
        f.start_in_window(scan);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Varning"));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("En %1 körs redan i en annan process (%2), till exempel en schemalagd %1. Vänta tills "
                                "den är klar och försök igen.")
                     .arg(kind_word)
                     .arg(job.processId()));
        QVERIFY(!f.window_worker(scan));
        QVERIFY(main_window::scan_button(f.root)->isEnabled());
        QTest::qWait(300);
        QVERIFY2(!QFileInfo::exists(f.pid_file(scan)), "the refused run started its tool");

        // The scheduled run ends (stopped by a signal, as at a shutdown): the lock is free.
        job.terminate();
        QVERIFY(job.waitForFinished(60'000));
        QVERIFY(Fixture::lock_free(scan));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestRunLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_run_lock.moc"
