// The program lives on after its runs have ended: a folder scan and an
// update through the fake tools, one after the other or together, and the
// program still runs until its window is closed, then ends normally. This
// test's executable, started with --as-program, is the program. Beneath it:
// no thread-local object of a worker's thread is destroyed after the
// thread's thread-local storage has been freed.
#include "windows_support.h"

#include "gui/run_app.h"
#include "support/program_support.h"
#include "platform/platform.h"
#include "utils/worker.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <windows.h>

using namespace windows_support;

namespace {

bool wait_for(const std::function<bool()>& condition, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

// A thread-local object that notes, when it is destroyed, whether its
// thread's thread-local storage is still the one it was made in.
std::atomic<int> probes_destroyed{0};
std::atomic<int> probes_destroyed_on_lost_storage{0};
thread_local int storage_marker = 0;
struct StorageProbe {
    const int* marker = nullptr;
    ~StorageProbe()
    {
        if (marker && marker != &storage_marker)
            ++probes_destroyed_on_lost_storage;
        ++probes_destroyed;
    }
};
thread_local StorageProbe storage_probe;

// The program's log file in its working folder, as text.
QString log_text(const QString& work)
{
    const QStringList logs = QDir(work + QStringLiteral("\\logs")).entryList({QStringLiteral("*.log")}, QDir::Files);
    return logs.isEmpty() ? QString() : QString::fromUtf8(read_bytes(work + QStringLiteral("\\logs\\") + logs.first()));
}

}

class TestWindowsRunEnd : public QObject {
    Q_OBJECT
private slots:
    // Bodies one after the other and side by side, each with a thread-local
    // object; a while after they have ended none has been destroyed on
    // storage already freed.
    void worker_thread_locals_never_outlive_their_storage()
    {
        std::vector<std::shared_ptr<Worker>> workers;
        const auto body = [] { storage_probe.marker = &storage_marker; };
        for (int i = 0; i < 2; ++i) {
            workers.push_back(Worker::start(body));
            QVERIFY(wait_for([&] { return workers.back()->finished(); }, 30000));
        }
        auto waiting = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 3; ++i)
            workers.push_back(Worker::start([waiting, body] {
                body();
                ++*waiting;
                while (waiting->load() < 3) // all three at once
                    QThread::msleep(5);
            }));
        QVERIFY(wait_for([&] { return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->finished(); }); },
                         30000));
        // Time for threads that end to run their thread-local destructors.
        wait_for([] { return probes_destroyed.load() >= 5; }, 3000);
        QCOMPARE(probes_destroyed_on_lost_storage.load(), 0);
    }

    void the_program_outlives_its_runs_data()
    {
        QTest::addColumn<QString>("steps"); // started in turn, each once the one before has ended
        QTest::addColumn<int>("scans");
        QTest::addColumn<int>("updates");
        QTest::newRow("a folder scan") << "scan" << 1 << 0;
        QTest::newRow("an update") << "update" << 0 << 1;
        QTest::newRow("a scan and an update together") << "scan+update" << 1 << 1;
        QTest::newRow("two scans, then an update") << "scan;scan;update" << 2 << 1;
    }
    void the_program_outlives_its_runs()
    {
        QFETCH(QString, steps);
        QFETCH(int, scans);
        QFETCH(int, updates);
        TempProfile env;
        const QString tools = env.profile() + QStringLiteral("\\ClamAV");
        const QString ended_file = env.profile() + QStringLiteral("\\ended");
        const QString close_file = env.profile() + QStringLiteral("\\close");
        QVERIFY(QDir().mkpath(tools));
        for (const QString& name : {QStringLiteral("clamscan.exe"), QStringLiteral("freshclam.exe")})
            QVERIFY(QFile::copy(fake_tool(name), tools + QLatin1Char('\\') + name));
        // The updater's configuration beside the tools: a scan reads it too.
        QVERIFY(write_bytes(tools + QStringLiteral("\\freshclam.conf"), "DatabaseMirror database.clamav.net\r\n"));
        const QString folder = env.work() + QStringLiteral("\\Hämtade filer");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write_bytes(folder + QStringLiteral("\\setup.exe"), "MZ TALVIK-TEST-MARKER\r\n"));
        QVERIFY(write_bytes(folder + QStringLiteral("\\readme.txt"), "harmless\r\n"));

        QProcess program;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("USERPROFILE"), env.profile());
        e.insert(QStringLiteral("TALVIK_TEST_TOOLS"), tools);
        e.insert(QStringLiteral("TALVIK_TEST_TARGET"), folder);
        e.insert(QStringLiteral("TALVIK_TEST_STEPS"), steps);
        e.insert(QStringLiteral("TALVIK_TEST_ENDED_FILE"), ended_file);
        e.insert(QStringLiteral("TALVIK_TEST_CLOSE_FILE"), close_file);
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-program")});
        QVERIFY(program.waitForStarted(30000));
        const auto ended_how = [&] {
            return QStringLiteral("the program ended with %1 (status %2)\n%3")
                .arg(QString::number(static_cast<quint32>(program.exitCode()), 16))
                .arg(program.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("normal"))
                .arg(log_text(env.work()));
        };
        QVERIFY2(wait_for([&] { return QFileInfo::exists(ended_file) || program.state() == QProcess::NotRunning; },
                          120000),
                 "the runs did not end");
        QVERIFY2(program.state() == QProcess::Running, qPrintable(ended_how()));

        // The workers' threads have done their part; the program lives on.
        wait_for([&] { return program.state() == QProcess::NotRunning; }, 3000);
        QVERIFY2(program.state() == QProcess::Running, qPrintable(ended_how()));
        QVERIFY(write_bytes(close_file, "close"));
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(10000);
            QFAIL("the program did not end once its window was closed");
        }
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(ended_how()));

        // Each run did its work, also a run on a thread that carried one before.
        const QString log = log_text(env.work());
        QCOMPARE(log.count(QStringLiteral("INFECTED: ") + folder + QStringLiteral("\\setup.exe - Talvik.Test.Marker")),
                 scans);
        QCOMPARE(log.count(QStringLiteral("Skanning av mapp klar: ") + folder), scans);
        QCOMPARE(log.count(QStringLiteral("Database updated (8700000 signatures) from database.clamav.net")), updates);
    }
};

namespace {

// A crash ends the process at once with the exception's code, rather than
// waiting on a debugger.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* info)
{
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The program, running TALVIK_TEST_STEPS on the folder TALVIK_TEST_TARGET:
// steps apart by ';', each "scan", "update" or both joined by '+'. Once the
// last has ended, the file TALVIK_TEST_ENDED_FILE is made; the window closes
// once the file TALVIK_TEST_CLOSE_FILE exists.
int as_program(int argc, char** argv)
{
    SetUnhandledExceptionFilter(end_on_crash);
    const QString tools = qEnvironmentVariable("TALVIK_TEST_TOOLS");
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{tools + QStringLiteral("\\clamscan.exe"),
                                                     tools + QStringLiteral("\\freshclam.exe")};
    return run_as_program(argc, argv, options, [](ClamAVScannerApp& app) {
        app.set_current_target(qEnvironmentVariable("TALVIK_TEST_TARGET"));
        auto steps = std::make_shared<QStringList>(qEnvironmentVariable("TALVIK_TEST_STEPS").split(QLatin1Char(';')));
        const QString ended_file = qEnvironmentVariable("TALVIK_TEST_ENDED_FILE");
        const QString close_file = qEnvironmentVariable("TALVIK_TEST_CLOSE_FILE");
        auto* poll = new QTimer(app.root());
        QObject::connect(poll, &QTimer::timeout, app.root(), [steps, ended_file, close_file, &app] {
            if (QFileInfo::exists(close_file)) {
                app.root()->close();
                return;
            }
            const auto ended = [](const std::shared_ptr<Worker>& w) { return !w || w->finished(); };
            if (!ended(app.scan_thread()) || !ended(app.update_thread()))
                return;
            if (steps->isEmpty()) {
                if (!QFileInfo::exists(ended_file))
                    write_bytes(ended_file, "ended");
                return;
            }
            const QStringList runs = steps->takeFirst().split(QLatin1Char('+'));
            if (runs.contains(QStringLiteral("scan")))
                app.start_scan();
            if (runs.contains(QStringLiteral("update")))
                app.update_database();
        });
        poll->start(100);
    });
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--as-program") == 0)
        platform::exit_process(as_program(argc, argv)); // as the program ends
    QApplication app(argc, argv);
    TestWindowsRunEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_run_end.moc"
