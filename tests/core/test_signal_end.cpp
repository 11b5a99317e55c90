// A run ended by a termination signal is a stopped run, on every engine and
// for updates, even when the signal's handler has ended the tool before the
// stop reaches the run. Each case runs in a process of its own: the handler
// stays installed and the signal stays known for the rest of a process.
#include "config/settings.h"
#include "history/run_recorder.h"
#include "platform/platform.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "scanner/freshclam_runner.h"
#include "support/scan_support.h"
#include "support/update_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>

using namespace scan_support;
using namespace update_support;

namespace {

const char* const CASE_VARIABLE = "TALVIK_SIGNAL_END_CASE";
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");

bool daemon_installed()
{
    return ClamdEngine::locate(REAL_CLAMSCAN).has_value();
}

// What the case's child prints before its messages when it could not set
// the case up; the reason follows.
const QByteArray NOT_SET_UP("not set up: ");

// The child's side: starts the run, waits until its tool works, then takes
// SIGTERM with a handler whose event-loop half never runs, as when the
// program's loop is busy: only the handler's own ending of the tools
// happens. Prints the run's messages, one "type|text" a line.
int run_case(const QByteArray& name)
{
    TempEnvironment env;
    const MessageQueuePtr queue = std::make_shared<MessageQueue>();
    const QString root = env.work() + QStringLiteral("/tree");
    QDir().mkpath(root);
    write_file(root + QStringLiteral("/a.txt"), "a\n");
    const QString pid_file = env.work() + QStringLiteral("/tool.pid");
    FakeScanner fake_scanner;
    fake_scanner.set("FAKE_CLAMSCAN_SLEEP", "120");
    fake_scanner.set("FAKE_CLAMSCAN_PID_FILE", pid_file.toUtf8());
    FakeUpdater fake_updater;
    fake_updater.set("FAKE_FRESHCLAM_SLEEP", "120");
    fake_updater.set("FAKE_FRESHCLAM_PID_FILE", pid_file.toUtf8());

    std::shared_ptr<ClamdEngine> engine;
    std::shared_ptr<ClamAVRunner> scanner;
    std::shared_ptr<FreshclamRunner> updater;
    std::function<void()> job;
    std::function<bool()> busy = [&] { return QFileInfo::exists(pid_file); };
    if (name == "update") {
        write_file(fake_updater.conf_beside(), "DatabaseMirror x\n");
        updater = std::make_shared<FreshclamRunner>(fake_updater.path(), queue);
        job = [updater] {
            updater->update_database();
            updater->post_end(); // as the window and the headless run end it
        };
    } else if (name == "daemon folder") {
        write_signature_db(Settings::default_database_dir());
        if (!make_slow_folder(root, 8)) {
            std::printf("%s%s\n", NOT_SET_UP.constData(), "no slow folder");
            return 0;
        }
        engine = std::make_shared<ClamdEngine>(Settings::user_dir());
        scanner = std::make_shared<ClamAVRunner>(REAL_CLAMSCAN, queue);
        scanner->database_dir = Settings::default_database_dir();
        scanner->scan_engine = ScanEngine::Clamd;
        scanner->clamd_engine = engine;
        job = [scanner, root] { scanner->scan_directory(root); };
        busy = [engine] { return working_now(engine->daemon_pid()); };
    } else {
        scanner = std::make_shared<ClamAVRunner>(fake_scanner.path(), queue);
        scanner->scan_engine = ScanEngine::Clamscan;
        if (name == "classic folder")
            job = [scanner, root] { scanner->scan_directory(root); };
        else if (name == "classic quick scan")
            job = [scanner, root] { scanner->scan_multiple_directories({root, root + QStringLiteral("/../tree")}); };
        else if (name == "classic targets")
            job = [scanner, root] { scanner->scan_targets({root, root + QStringLiteral("/a.txt")}); };
    }
    if (!job) {
        std::printf("%sunknown case %s\n", NOT_SET_UP.constData(), name.constData());
        return 0;
    }

    std::atomic<bool> done{false};
    std::thread run([&] {
        job();
        done.store(true);
    });
    const bool working = wait_until(busy, 120'000);
    platform::install_termination_handlers([](int) {});
    ::kill(::getpid(), SIGTERM);
    // The run ends by itself once its tool is gone; a run that does not is
    // stopped after a while, so that the case can say what it saw.
    const bool ended = wait_until([&] { return done.load(); }, 120'000);
    if (!ended) {
        if (scanner)
            scanner->stop();
        if (updater)
            updater->stop();
    }
    run.join();
    if (!working)
        std::printf("%s%s\n", NOT_SET_UP.constData(), "the tool never worked");
    if (!ended)
        std::printf("ended only by a stop\n");
    // The messages, then the record's reading of how the run ended.
    const QList<QueueMessage> messages = drain(*queue);
    for (const QString& line : normalized(messages))
        std::printf("%s\n", line.toUtf8().constData());
    const history::RunKind kind = updater ? history::RunKind::Update : history::RunKind::FolderScan;
    // As the history reads it: by the run's typed end.
    history::RunRecorder recorder(nullptr);
    history::RunRecorder::Start start;
    start.kind = kind;
    recorder.begin(start);
    bool ended_run = false;
    for (const QueueMessage& m : messages)
        ended_run = recorder.observe(m) || ended_run;
    std::printf("outcome|%d\n", ended_run ? static_cast<int>(recorder.current().outcome) : -1);
    std::fflush(stdout);
    scanner.reset();
    engine.reset();
    return 0;
}

} // namespace

class TestSignalEnd : public QObject {
    Q_OBJECT

private slots:
    void a_signal_stops_the_run_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stopped");
        QTest::newRow("classic folder") << "classic folder" << "warning|Skanning avbruten";
        QTest::newRow("classic quick scan") << "classic quick scan" << "warning|Snabbskanning avbruten";
        QTest::newRow("classic targets") << "classic targets" << "warning|Skanning avbruten";
        QTest::newRow("daemon folder") << "daemon folder" << "warning|Skanning avbruten";
        QTest::newRow("update") << "update" << "warning|Uppdatering avbruten";
    }
    void a_signal_stops_the_run()
    {
        QFETCH(QString, name);
        QFETCH(QString, stopped);
        if (name.startsWith(QLatin1String("daemon")) && !daemon_installed())
            QSKIP("clamd is not installed");
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QString::fromLatin1(CASE_VARIABLE), name);
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(400'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(!out.contains(QString::fromLatin1(NOT_SET_UP)), qPrintable(out));
        QVERIFY2(!out.contains(QLatin1String("ended only by a stop")), qPrintable(out));
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

        // Stopped, with no error on the way and no word of a failure.
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(QLatin1String("error|")), qPrintable(out));
        QVERIFY2(!out.contains(QLatin1String("misslyckades")), qPrintable(out));
        QVERIFY2(lines.contains(stopped), qPrintable(out));
        QVERIFY2(lines.last() == QStringLiteral("outcome|%1").arg(int(history::Outcome::Stopped)), qPrintable(out));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(CASE_VARIABLE))
        return run_case(qgetenv(CASE_VARIABLE));
    TestSignalEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_signal_end.moc"
