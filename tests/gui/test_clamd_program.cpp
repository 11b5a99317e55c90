// The program's private daemon never outlives it: closed normally, ended by
// a signal, or killed outright. The program runs as a real process: this
// test's executable, started with --as-program, scans a folder on the real
// daemon (the "auto" engine) and, when asked, closes its window afterwards.
#include "gui/run_app.h"
#include "support/tmpfs.h"
#include "support/program_support.h"
#include "scanner/clamd_engine.h"
#include "support/process_support.h"
#include "support/scan_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using process_support::alive;
using process_support::children_named;

}

// Each program under test is a child process with its own environment and working folder, so a
// signal can end it without touching the test. The tests note the daemon's process id while its
// program is alive and check afterwards that this process is gone.
class TestClamdProgram : public QObject {
    Q_OBJECT
private slots:
    void the_daemon_ends_with_the_program_data()
    {
        QTest::addColumn<int>("sig"); // 0: the window is closed
        QTest::newRow("window closed") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        // SIGKILL cannot be caught, so here the program gets no chance to stop its daemon itself.
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void the_daemon_ends_with_the_program()
    {
        QFETCH(int, sig);
        if (!ClamdEngine::locate(QStringLiteral("/usr/bin/clamscan")))
            QSKIP("clamd is not installed");
        TempEnvironment env;
        // Lies under the temporary home, which the program is given through HOME below.
        scan_support::write_signature_db(env.home() + QStringLiteral("/TALVIK_Antivirus/database"));
        write_file(env.work() + QStringLiteral("/hit.txt"), scan_support::marker());

        QProcess program;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), env.home());
        // Only this row lets the program end by itself. In the others it stays open until the
        // signal comes.
        if (sig == 0)
            e.insert(QStringLiteral("TALVIK_TEST_CLOSE_AFTER_SCAN"), QStringLiteral("1"));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        // The program's error output goes straight to the test's own, where it helps to explain a
        // failure.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-program")});
        QVERIFY(program.waitForStarted(10'000));
        // A failed check returns from the test at once, so killing the program is left to a guard.
        // Being declared after the process object, it runs before that object is destroyed.
        const auto cleanup = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(10'000);
        });

        QList<qint64> daemons;
        // The wait also ends when the program does, so an early exit fails at the next check and
        // not after a full minute.
        QVERIFY2(wait_until(
                     [&] {
                         // Looked up while the program lives: once it has ended, the daemon is no
                         // longer found among its children.
                         daemons = children_named(program.processId(), QStringLiteral("clamd"));
                         return !daemons.isEmpty() || program.state() == QProcess::NotRunning;
                     },
                     60'000),
                 "the program started no daemon");
        QVERIFY2(!daemons.isEmpty(), "the program ended before its daemon was seen");
        const QString log = env.work() + QStringLiteral("/logs");
        if (sig == 0) {
            QVERIFY(program.waitForFinished(120'000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            // It scanned on the daemon, and to the end.
            QDir logs(log);
            const QStringList files = logs.entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            const QString text = QString::fromUtf8(read_file(logs.filePath(files.first())));
            // The line about the engine being ready shows that the daemon was used; the next one
            // shows that the folder was scanned to its end.
            QVERIFY2(text.contains(QStringLiteral("ClamAV-motorn är redo")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("Skanning av mapp klar")), qPrintable(text));
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(program.processId()), sig), 0);
            QVERIFY(program.waitForFinished(30'000));
            // QProcess reports CrashExit for a process ended by a signal. A program that caught
            // SIGTERM and then returned normally would fail here.
            QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        }
        QVERIFY2(wait_until([&] { return !alive(daemons.first()); }, 15'000), "the daemon outlived the program");
    }

    // Three programs with one home scan side by side, each on its own
    // daemon; the first ends in each way while the others scan. Every
    // verdict is right, none falls back, and nothing is left in the
    // temporary folder once all have ended.
    void instances_side_by_side_data()
    {
        QTest::addColumn<int>("sig"); // how the first ends; 0: its window is closed
        QTest::newRow("window closed") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void instances_side_by_side()
    {
        // Runs in stages: start all three, see a daemon for each, end the first, read the logs of
        // those that finished, then wait for the daemons and the temporary files to disappear.
        QFETCH(int, sig);
        if (!ClamdEngine::locate(QStringLiteral("/usr/bin/clamscan")))
            QSKIP("clamd is not installed");
        TempEnvironment env;
        // All three programs share this folder and the runtime folder, so whatever one of them
        // leaves behind shows at the end.
        QTemporaryDir tmp;
        // The user's runtime folder in memory, where one can be mounted:
        // the daemons unpack there.
        QTemporaryDir runtime;
        // Declared after the folder it is mounted on, so it is unmounted before that folder is
        // removed.
        const Tmpfs runtime_in_memory(runtime.path(), "size=8g,mode=700");
        scan_support::write_signature_db(env.home() + QStringLiteral("/TALVIK_Antivirus/database"));
        // A QProcess can be neither copied nor moved, so it is held by pointer. A daemon of 0
        // means that none has been seen.
        struct Instance {
            QString folder;
            std::unique_ptr<QProcess> process;
            qint64 daemon = 0;
        };
        std::vector<Instance> instances(3);
        for (size_t i = 0; i < instances.size(); ++i) {
            Instance& in = instances[i];
            in.folder = env.work() + QStringLiteral("/instance%1").arg(i);
            for (int d = 0; d < 10; ++d)
                QDir().mkpath(in.folder + QStringLiteral("/d%1").arg(d));
            // Spread evenly, 150 files to a folder: number 1234 becomes d4/f1234.
            for (int f = 0; f < 1500; ++f)
                write_file(in.folder + QStringLiteral("/d%1/f%2").arg(f % 10).arg(f), QByteArray::number(f));
            write_file(in.folder + QStringLiteral("/hit%1.txt").arg(i), scan_support::marker());
            in.process = std::make_unique<QProcess>();
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("HOME"), env.home());
            e.insert(QStringLiteral("TMPDIR"), tmp.path());
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            // The second and third program always close themselves after their scan; the first
            // does so only when no signal is to be sent.
            if (i > 0 || sig == 0)
                e.insert(QStringLiteral("TALVIK_TEST_CLOSE_AFTER_SCAN"), QStringLiteral("1"));
            in.process->setProcessEnvironment(e);
            // This folder is both what the program scans and where its logs go, so the three logs
            // stay apart.
            in.process->setWorkingDirectory(in.folder);
            in.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            in.process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-program")});
            QVERIFY(in.process->waitForStarted(10'000));
        }
        const auto cleanup = qScopeGuard([&] {
            for (Instance& in : instances) {
                in.process->kill();
                in.process->waitForFinished(10'000);
            }
        });
        // Noted while the daemons run, since the folder has to be empty again at the end. One
        // program seen unpacking there is enough.
        bool unpacked_in_memory = false;
        for (Instance& in : instances) {
            QVERIFY2(wait_until(
                         [&] {
                             const auto found = children_named(in.process->processId(), QStringLiteral("clamd"));
                             in.daemon = found.isEmpty() ? 0 : found.first();
                             // Its folder for unpacking is made before the daemon starts.
                             if (in.daemon > 0 && !QDir(runtime.path()).isEmpty())
                                 unpacked_in_memory = true;
                             return in.daemon > 0 || in.process->state() == QProcess::NotRunning;
                         },
                         60'000),
                     "a program started no daemon");
        }
        // Asked for only when the memory disk could be mounted.
        if (runtime_in_memory.mounted())
            QVERIFY2(unpacked_in_memory, "no daemon unpacked in the runtime folder");
        // Sent only after the loop above has been through all three programs, so the others have
        // their daemons when the first one is ended.
        if (sig != 0)
            QCOMPARE(::kill(static_cast<pid_t>(instances[0].process->processId()), sig), 0);
        // waitForFinished() returns false for a process that is no longer running, so the state is
        // asked first.
        for (size_t i = 0; i < instances.size(); ++i) {
            Instance& in = instances[i];
            // It may have ended (and been reaped) already.
            QVERIFY(in.process->state() == QProcess::NotRunning || in.process->waitForFinished(120'000));
            // A program ended by a signal may have been cut off in mid-scan, so nothing is asked
            // of its log.
            if (i == 0 && sig != 0)
                continue;
            QDir logs(in.folder + QStringLiteral("/logs"));
            const QStringList files = logs.entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            const QString text = QString::fromUtf8(read_file(logs.filePath(files.first())));
            QVERIFY2(text.contains(QStringLiteral("INFECTED: %1/hit%2.txt").arg(in.folder).arg(i)), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("Skanning av mapp klar")), qPrintable(text));
            // This is the line for a scan done by clamscan, which would mean that the program had
            // fallen back from its daemon.
            QVERIFY2(!text.contains(QLatin1String("Skannar med clamscan")), qPrintable(text));
            // Each folder has one file with the marker, so a second detection would be a repeated
            // line or a wrong verdict.
            QCOMPARE(text.count(QLatin1String("INFECTED:")), 1);
        }
        for (const Instance& in : instances)
            QVERIFY2(wait_until([&] { return !alive(in.daemon); }, 15'000), "a daemon outlived its program");
        // The guard of a program that was killed clears up after it.
        for (const QTemporaryDir* folder : {&tmp, &runtime})
            QVERIFY2(wait_until([&] { return QDir(folder->path()).isEmpty(); }, 15'000),
                     qPrintable(QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ')));
    }
};

namespace {

// The program on the real scanner, scanning its working folder; with
// TALVIK_TEST_CLOSE_AFTER_SCAN its window is closed once the scan ended.
int as_program(int argc, char** argv)
{
    ClamAVScannerApp::Options options;
    options.standard_paths =
        Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), QStringLiteral("/usr/bin/freshclam")};
    return run_as_program(argc, argv, options, [](ClamAVScannerApp& app) {
        // The working directory is the folder the test gave this process, so the target needs no
        // argument of its own.
        app.set_current_target(QDir::currentPath());
        app.start_scan();
        // True for an unset variable as well as an empty one; the window then stays open after the
        // scan.
        if (qEnvironmentVariableIsEmpty("TALVIK_TEST_CLOSE_AFTER_SCAN"))
            return;
        // A child of the window, so the polling stops when the window is destroyed.
        auto* poll = new QTimer(app.root());
        QObject::connect(poll, &QTimer::timeout, app.root(), [&app] {
            const bool done = app.root()->log_view()->toPlainText().contains(QStringLiteral("Skanning av mapp klar"));
            // The closing line can be in the view while the run is still winding down, so the
            // runner must be inactive too. No runner at all counts as inactive.
            if (done && !(app.clamav_runner() && app.clamav_runner()->is_active()))
                app.root()->close();
        });
        poll->start(100);
    });
}

}

// One executable in two roles: with --as-program it is the program under test, otherwise it runs
// the tests that start it that way.
int main(int argc, char** argv)
{
    // Decided before the test's own QApplication is made, as a process can have only one. _Exit()
    // ends the process with the program's status, without running static destructors or atexit
    // handlers.
    if (argc > 1 && std::strcmp(argv[1], "--as-program") == 0)
        std::_Exit(as_program(argc, argv));
    QApplication app(argc, argv);
    TestClamdProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_clamd_program.moc"
