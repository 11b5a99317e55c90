// However the program ends, none of its tools' processes runs on: a signal,
// an outright kill, the display going away. The program runs as a real
// process: this test's executable, started with --as-program, is the
// program with a scan and an update started at once; the tools are wrapper
// scripts that start children of their own.
#include "gui/run_app.h"
#include "history/history_store.h"
#include "support/program_support.h"
#include "support/test_support.h"
#include "support/process_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <signal.h>
#include <vector>

namespace {

using process_support::alive;
using process_support::children_of;
using process_support::read_pids;

QList<qint64> still_running(const QList<qint64>& pids)
{
    QList<qint64> out;
    for (qint64 pid : pids)
        if (alive(pid))
            out << pid;
    return out;
}

// The program with both tools busy: 8 pids in the pids file (each tool, its
// child, its child shell and that shell's child).
struct RunningProgram {
    TempEnvironment env;
    QString tools = env.home() + QStringLiteral("/tools");
    QString pids_file = env.home() + QStringLiteral("/pids");
    QProcess program;
    qint64 guard = 0;
    QList<qint64> tool_pids; // the two tools themselves

    explicit RunningProgram(const QProcessEnvironment& extra = {})
    {
        QDir().mkpath(tools);
        const QString body = QString::fromUtf8(read_file(fixture(QStringLiteral("spawning_tool"))));
        write_script(tools, QStringLiteral("clamscan"), body);
        write_script(tools, QStringLiteral("freshclam"), body);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), env.home());
        e.insert(QStringLiteral("SPAWNING_TOOL_PIDS"), pids_file);
        e.insert(QStringLiteral("TALVIK_TEST_TOOLS"), tools);
        write_file(found(), "a detected file\n");
        e.insert(QStringLiteral("SPAWNING_TOOL_FOUND"), found());
        for (const QString& key : extra.keys())
            e.insert(key, extra.value(key));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-program")});
    }
    ~RunningProgram()
    {
        for (qint64 pid : read_pids(pids_file))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        program.kill();
        program.waitForFinished(10000);
    }
    QString found() const { return env.work() + QStringLiteral("/found.txt"); }
    QString log_text() const
    {
        const QDir logs(env.work() + QStringLiteral("/logs"));
        QString text;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
            text += QString::fromUtf8(read_file(logs.filePath(name)));
        return text;
    }
    // The scan's detection has reached the log file: the run is under way.
    bool detection_logged()
    {
        return wait_until([&] { return log_text().contains(QStringLiteral("INFECTED: ") + found()); }, 30000);
    }
    // The end left the line that says so and a record with the detection.
    QString why_not_recorded() const
    {
        if (!log_text().contains(QStringLiteral("Skanning avbruten: programmet avslutades")))
            return QStringLiteral("no end line in the log:\n") + log_text();
        const auto last = history::HistoryStore(history::HistoryStore::default_folder()).last_scan();
        if (!last)
            return QStringLiteral("no record of the scan");
        if (last->outcome != history::Outcome::Stopped || last->detections.size() != 1
            || last->detections.first().shown_path() != found())
            return QStringLiteral("the record: %1, %2 detections").arg(history::outcome_name(last->outcome)).arg(last->detections.size());
        return QString();
    }
    bool busy()
    {
        if (!program.waitForStarted(10000))
            return false;
        if (!wait_until([&] { return read_pids(pids_file).size() == 8 || program.state() == QProcess::NotRunning; },
                        30000))
            return false;
        for (auto [pid, name] : children_of(program.processId()).asKeyValueRange()) {
            if (name == QLatin1String("talvik-guard"))
                guard = pid;
            if (name == QLatin1String("clamscan") || name == QLatin1String("freshclam"))
                tool_pids << pid;
        }
        return read_pids(pids_file).size() == 8;
    }
    QString why_not_busy()
    {
        return QStringLiteral("the tools did not start: %1 pids, the program %2 (status %3)")
            .arg(read_pids(pids_file).size())
            .arg(program.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("runs"))
            .arg(program.exitCode());
    }
    // Takes the guard away, so that the program's own means are seen alone.
    bool without_guard()
    {
        if (guard <= 0 || ::kill(static_cast<pid_t>(guard), SIGKILL) != 0)
            return false;
        return wait_until([&] { return !alive(guard); }, 10000);
    }
    // Every tool process (or only the tools) and the guard gone, within a generous wait.
    QString left_over(bool tools_only = false)
    {
        QList<qint64> watched = tools_only ? tool_pids : read_pids(pids_file);
        if (guard)
            watched << guard;
        wait_until([&] { return still_running(watched).isEmpty(); }, 15000);
        QStringList out;
        for (qint64 pid : still_running(watched))
            out << QString::number(pid);
        return out.join(QLatin1Char(' '));
    }
};

}

class TestProgramEnd : public QObject {
    Q_OBJECT
private slots:
    // Without the guard the program's handlers end every process of the
    // tools by themselves; killed outright, the tools still die with it
    // (their own children are then the guard's to end).
    void signalled_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("guard");
        for (bool guard : {true, false}) {
            for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
                const QByteArray name = QByteArray(sigabbrev_np(sig)) + (guard ? "" : ", without the guard");
                QTest::newRow(name.constData()) << sig << guard;
            }
        }
    }
    void signalled()
    {
        QFETCH(int, sig);
        QFETCH(bool, guard);
        RunningProgram p;
        QVERIFY2(p.busy(), qPrintable(p.why_not_busy()));
        QVERIFY(p.guard > 0);
        QCOMPARE(p.tool_pids.size(), 2);
        if (!guard)
            QVERIFY(p.without_guard());
        QVERIFY2(p.detection_logged(), qPrintable(p.log_text()));
        QVERIFY(::kill(static_cast<pid_t>(p.program.processId()), sig) == 0);
        QVERIFY(p.program.waitForFinished(30000));
        if (sig != SIGKILL) {
            const QString why = p.why_not_recorded();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        // It ends as the signal ends a program: the shell sees it.
        QCOMPARE(p.program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.program.exitCode(), sig);
        const QString left = p.left_over(!guard && sig == SIGKILL);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still running: ") + left));
    }

    // The X server goes away under the running program.
    void displayGone_data()
    {
        QTest::addColumn<bool>("guard");
        QTest::newRow("with the guard") << true;
        QTest::newRow("without the guard") << false;
    }
    void displayGone()
    {
        QFETCH(bool, guard);
        QProcess xserver;
        xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xserver.waitForStarted(10000))
            QSKIP("Xvfb is not installed");
        QVERIFY(wait_until([&] { return xserver.canReadLine() || xserver.state() == QProcess::NotRunning; }, 30000));
        const QString display = QStringLiteral(":") + QString::fromLatin1(xserver.readLine().trimmed());
        QVERIFY2(display.size() > 1, "Xvfb named no display");
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        extra.insert(QStringLiteral("DISPLAY"), display);
        RunningProgram p(extra);
        const bool busy = p.busy() && (guard || p.without_guard()) && p.detection_logged();
        xserver.terminate();
        xserver.waitForFinished(10000);
        QVERIFY2(busy, qPrintable(p.why_not_busy()));
        QVERIFY(p.program.waitForFinished(30000));
        const QString why = p.why_not_recorded();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString left = p.left_over();
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still running: ") + left));
    }
};

namespace {

// The program, with a scan of the working folder and an update started.
int as_program(int argc, char** argv)
{
    const QString tools = qEnvironmentVariable("TALVIK_TEST_TOOLS");
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{tools + QStringLiteral("/clamscan"),
                                                     tools + QStringLiteral("/freshclam")};
    options.resource_base = qEnvironmentVariable("HOME");
    return run_as_program(argc, argv, options, [](ClamAVScannerApp& app) {
        app.set_current_target(QDir::currentPath());
        app.start_scan();
        app.update_database();
    });
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--as-program") == 0)
        std::_Exit(as_program(argc, argv)); // as the program ends, workers and all
    QApplication app(argc, argv);
    TestProgramEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_end.moc"
