// However the program ends on Windows, its tools end with it: when its window
// is closed, and when it is killed outright. This test's executable, started
// with --as-program, is the program with a scan and an update running on
// fake tools that never end by themselves.
#include "windows_support.h"

#include "gui/run_app.h"
#include "support/program_support.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <windows.h>

using namespace windows_support;

namespace {

bool alive(qint64 pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

QList<qint64> read_pids(const QString& file)
{
    QList<qint64> pids;
    for (const QByteArray& line : read_bytes(file).split('\n'))
        if (const qint64 pid = line.trimmed().toLongLong(); pid > 0)
            pids << pid;
    return pids;
}

// Waits (with events) until the condition holds or the time is up.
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

// The program with both fake tools busy, in a temporary profile.
struct RunningProgram {
    TempProfile env;
    QString tools = env.profile() + QStringLiteral("\\ClamAV");
    QString pids_file = env.profile() + QStringLiteral("\\pids");
    QString close_file = env.profile() + QStringLiteral("\\close"); // its window closes once this exists
    QProcess program;

    RunningProgram()
    {
        QDir().mkpath(tools);
        for (const QString& name : {QStringLiteral("clamscan.exe"), QStringLiteral("freshclam.exe")})
            QFile::copy(fake_tool(name), tools + QLatin1Char('\\') + name);
        // The updater's configuration beside it, with a mirror: the update starts.
        write_bytes(tools + QStringLiteral("\\freshclam.conf"), "DatabaseMirror database.clamav.net\r\n");
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("USERPROFILE"), env.profile());
        e.insert(QStringLiteral("TALVIK_FAKE_PID_FILE"), pids_file);
        e.insert(QStringLiteral("TALVIK_FAKE_HANG"), QStringLiteral("1"));
        e.insert(QStringLiteral("TALVIK_TEST_TOOLS"), tools);
        e.insert(QStringLiteral("TALVIK_TEST_CLOSE_FILE"), close_file);
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-program")});
    }
    ~RunningProgram()
    {
        for (qint64 pid : read_pids(pids_file))
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
                TerminateProcess(h, 1);
                CloseHandle(h);
            }
        program.kill();
        program.waitForFinished(10000);
    }
    // Both tools have started (or the program ended first).
    bool busy()
    {
        return program.waitForStarted(30000)
               && wait_for([&] { return read_pids(pids_file).size() >= 2 || program.state() == QProcess::NotRunning; },
                           60000)
               && read_pids(pids_file).size() >= 2;
    }
    QList<qint64> tools_alive()
    {
        QList<qint64> out;
        for (qint64 pid : read_pids(pids_file))
            if (alive(pid))
                out << pid;
        return out;
    }
};

}

class TestWindowsProgramEnd : public QObject {
    Q_OBJECT
private slots:
    void tools_end_with_the_program_data()
    {
        QTest::addColumn<bool>("close_window");
        QTest::newRow("window closed") << true;
        QTest::newRow("killed outright") << false;
    }
    void tools_end_with_the_program()
    {
        QFETCH(bool, close_window);
        RunningProgram run;
        QVERIFY2(run.busy(), qPrintable(QStringLiteral("the tools did not start: %1 pids")
                                            .arg(read_pids(run.pids_file).size())));
        QCOMPARE(run.tools_alive().size(), 2);
        if (close_window)
            QVERIFY(write_bytes(run.close_file, "close"));
        else
            run.program.kill();
        QVERIFY(run.program.waitForFinished(60000));
        if (close_window) {
            QCOMPARE(run.program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.program.exitCode(), 0);
        }
        QVERIFY2(wait_for([&] { return run.tools_alive().isEmpty(); }, 30000),
                 qPrintable(QStringLiteral("%1 tools still run").arg(run.tools_alive().size())));
    }
};

namespace {

// The program, with a scan of the working folder and an update started; its
// window closes once the file TALVIK_TEST_CLOSE_FILE names exists.
int as_program(int argc, char** argv)
{
    const QString tools = qEnvironmentVariable("TALVIK_TEST_TOOLS");
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{tools + QStringLiteral("\\clamscan.exe"),
                                                     tools + QStringLiteral("\\freshclam.exe")};
    return run_as_program(argc, argv, options, [](ClamAVScannerApp& app) {
        app.set_current_target(QDir::toNativeSeparators(QDir::currentPath()));
        app.start_scan();
        app.update_database();
        const QString close_file = qEnvironmentVariable("TALVIK_TEST_CLOSE_FILE");
        auto* poll = new QTimer(app.root());
        QObject::connect(poll, &QTimer::timeout, app.root(), [close_file, &app] {
            if (QFileInfo::exists(close_file))
                app.root()->close();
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
    TestWindowsProgramEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_program_end.moc"
