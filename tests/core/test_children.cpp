// Children and their own children: each tool leads a process group, ending
// a tool ends the group, and a child dies with the thread that started it.
#include "platform/platform.h"
#include "support/test_support.h"
#include "support/process_support.h"

#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cstring>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using process_support::alive;
using process_support::read_pids;

bool all_gone(const QList<qint64>& pids)
{
    for (qint64 pid : pids)
        if (alive(pid))
            return false;
    return true;
}

// The spawning tool started as the program starts its tools; once it has
// written its pid and its three descendants' to `pids_file`.
class SpawningTool {
public:
    explicit SpawningTool(const QString& pids_file)
        : pids_file_(pids_file)
    {
        platform::prepare_child_process(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SPAWNING_TOOL_PIDS"), pids_file);
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(fixture(QStringLiteral("spawning_tool")), {QStringLiteral("--scan")});
    }
    ~SpawningTool()
    {
        // Whatever a failed check left behind goes.
        for (qint64 pid : read_pids(pids_file_))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        process.kill();
        process.waitForFinished(10000);
    }
    bool ready() { return process.waitForStarted(10000) && wait_until([&] { return pids().size() == 4; }, 20000); }
    QList<qint64> pids() const { return read_pids(pids_file_); }
    qint64 pid() const { return process.processId(); }

    QProcess process;

private:
    QString pids_file_;
};

// Kept reachable and never deleted: the object belongs to a thread that has
// ended, with a child that thread never reaped.
QProcess* g_left_by_thread = nullptr;

}

class TestChildren : public QObject {
    Q_OBJECT
private slots:
    void childLeadsAGroupOfItsOwn()
    {
        TempEnvironment env;
        SpawningTool tool(env.home() + QStringLiteral("/pids"));
        QVERIFY(tool.ready());
        QCOMPARE(::getpgid(static_cast<pid_t>(tool.pid())), static_cast<pid_t>(tool.pid()));
        QVERIFY(::getpgid(static_cast<pid_t>(tool.pid())) != ::getpgrp());
        // Its children and theirs are in that group too.
        for (qint64 pid : tool.pids())
            QCOMPARE(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(tool.pid()));
    }

    // Ending one tool, or every registered one, leaves none of their children.
    void endingToolsEndsTheirChildren_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::newRow("kill_child_group") << false;
        QTest::newRow("terminate_registered_children") << true;
    }
    void endingToolsEndsTheirChildren()
    {
        QFETCH(bool, registered);
        TempEnvironment env;
        SpawningTool first(env.home() + QStringLiteral("/first"));
        SpawningTool second(env.home() + QStringLiteral("/second"));
        QVERIFY(first.ready());
        QVERIFY(second.ready());
        if (registered) {
            platform::register_child(first.pid());
            platform::register_child(second.pid());
            platform::terminate_registered_children();
        } else {
            platform::kill_child_group(first.pid());
        }
        QVERIFY(first.process.waitForFinished(10000));
        QVERIFY2(wait_until([&] { return all_gone(first.pids()); }, 10000), "a child of the first tool runs on");
        if (registered) {
            QVERIFY(wait_until([&] { return all_gone(second.pids()); }, 10000));
        } else {
            // Only the group asked for goes.
            QTest::qWait(200);
            for (qint64 pid : second.pids())
                QVERIFY(alive(pid));
            platform::kill_child_group(second.pid());
            QVERIFY(wait_until([&] { return all_gone(second.pids()); }, 10000));
        }
        // Ended children were taken off the list: a later call kills nothing.
        platform::unregister_child(first.pid());
        platform::unregister_child(second.pid());
    }

    // A child started on a thread that ends without reaping it is killed.
    void childDiesWithItsThread()
    {
        qint64 pid = 0;
        std::thread([&] {
            g_left_by_thread = new QProcess;
            platform::prepare_child_process(*g_left_by_thread);
            g_left_by_thread->start(QStringLiteral("sleep"), {QStringLiteral("1000")});
            if (g_left_by_thread->waitForStarted(10000))
                pid = g_left_by_thread->processId();
        }).join();
        QVERIFY(pid > 0);
        const bool gone = wait_until([&] { return !alive(pid); }, 10000);
        if (!gone)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY2(gone, "the child outlived the thread that started it");
    }

    // Once the program ends, a tool that a worker starts after all is killed
    // as it is registered, and one that runs but is not registered yet is
    // killed by the end itself. Run in a process of its own: the end is for good.
    void childStartedWhileEndingIsKilled_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("registered after the end") << "--start-while-ending";
        QTest::newRow("not registered at the end") << "--end-before-registering";
    }
    void childStartedWhileEndingIsKilled()
    {
        QFETCH(QString, mode);
        TempEnvironment env;
        const QString pids_file = env.home() + QStringLiteral("/pids");
        QProcess ending;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PIDS_FILE"), pids_file);
        ending.setProcessEnvironment(e);
        ending.setProcessChannelMode(QProcess::ForwardedChannels);
        ending.start(QCoreApplication::applicationFilePath(), {mode});
        QVERIFY(ending.waitForFinished(60000));
        QCOMPARE(ending.exitCode(), 0); // the tool and its children were killed
        QCOMPARE(read_pids(pids_file).size(), 4);
    }
};

namespace {

// Starts the spawning tool and registers it after the end of all children,
// or ends all children while it runs unregistered; 0 when that kills the
// tool and its children.
int start_while_ending(bool register_after_end)
{
    if (register_after_end)
        platform::end_all_children();
    SpawningTool tool(qEnvironmentVariable("PIDS_FILE"));
    if (!tool.ready())
        return 2;
    if (register_after_end)
        platform::register_child(tool.pid());
    else
        platform::end_all_children();
    const qint64 pid = tool.pid();
    const bool ended = tool.process.waitForFinished(10000) && tool.process.exitStatus() == QProcess::CrashExit;
    platform::unregister_child(pid);
    const bool children_gone = wait_until([&] { return all_gone(tool.pids()); }, 10000);
    return ended && children_gone ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--start-while-ending") == 0)
        return start_while_ending(true);
    if (argc > 1 && std::strcmp(argv[1], "--end-before-registering") == 0)
        return start_while_ending(false);
    TestChildren test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_children.moc"
