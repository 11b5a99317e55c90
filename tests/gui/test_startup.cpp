// Start-up of the program itself, run as a real process: no display to show
// a window on, no home folder to keep its files in, where it finds its data.
#include "build_config.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

QString program_path()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../talvik-antivirus"));
}

// The environment without any display or platform choice, HOME at `home`.
QProcessEnvironment bare_environment(const QString& home)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"})
        e.remove(QString::fromLatin1(name));
    e.insert(QStringLiteral("HOME"), home);
    return e;
}

// A display number no X server listens on.
QString unused_display()
{
    for (int n = 917;; ++n)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            return QStringLiteral(":%1").arg(n);
}

}

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program_path()).isExecutable(), qPrintable(program_path() + " is not built"));
    }

    // Without a usable display: one clear line, status 1, no abort.
    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("settings"); // NAME=value; {runtime}: an empty folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing set") << QStringList{} << "DISPLAY är inte satt";
        QTest::newRow("X chosen, no DISPLAY") << QStringList{"QT_QPA_PLATFORM=xcb"} << "DISPLAY är inte satt";
        QTest::newRow("DISPLAY without a server")
            << QStringList{"DISPLAY=" + unused_display()} << "X-servern på " + unused_display() + " svarar inte";
        QTest::newRow("Wayland chosen, no compositor")
            << QStringList{"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR={runtime}"} << "ingen Wayland-skärm";
        QTest::newRow("every choice fails") << QStringList{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=" + unused_display()}
                                             << "svarar inte";
    }
    void noDisplay()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, reason);
        TempEnvironment env;
        QProcessEnvironment e = bare_environment(env.home());
        for (QString s : settings) {
            s.replace(QLatin1String("{runtime}"), env.home());
            const qsizetype eq = s.indexOf(QLatin1Char('='));
            e.insert(s.left(eq), s.mid(eq + 1));
        }
        QProcess program;
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(program_path(), {});
        QVERIFY(program.waitForFinished(60000));
        const QString out = QString::fromUtf8(program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1, qPrintable(out));
        QVERIFY2(lines[0].startsWith(QStringLiteral("Startfel: ingen skärm att visa fönstret på: ")), qPrintable(out));
        QVERIFY2(lines[0].contains(reason), qPrintable(out));
        // Nothing was set up before the check.
        QVERIFY(QDir(env.home()).isEmpty());
        QVERIFY(QDir(env.work()).isEmpty());
    }

    // The offscreen platform needs no display: the program starts, and ends
    // on SIGTERM as a program ends by that signal.
    void offscreenNeedsNoDisplay()
    {
        TempEnvironment env;
        QProcessEnvironment e = bare_environment(env.home());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.start(program_path(), {});
        QVERIFY(program.waitForStarted(10000));
        // Once the log folder is there, the window is built.
        QVERIFY(wait_until([&] {
            return QFileInfo(env.work() + QStringLiteral("/logs")).isDir() || program.state() == QProcess::NotRunning;
        }, 60000));
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardOutput().constData());
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), int(SIGTERM));
    }

    // The program finds its data beside itself, or in the installed layout
    // when that is there; an unreadable file there says so on the console.
    void dataBesideOrInstalled_data()
    {
        QTest::addColumn<QString>("program");       // where the copy of the program lies
        QTest::addColumn<QStringList>("unreadable"); // data files written with no image in them
        QTest::addColumn<QStringList>("console");    // the lines that start with "Kunde inte"
        const QString installed = QStringLiteral("usr/") + QStringLiteral(TALVIK_DATA_SUBDIR);
        QTest::newRow("beside the program")
            << "prog/talvik-antivirus" << QStringList{"prog/assets/talvik.ico", "prog/assets/talvik_logo_small.png"}
            << QStringList{"Kunde inte ladda ikon: ", "Kunde inte ladda logotyp: "};
        QTest::newRow("installed, nothing beside")
            << "usr/bin/talvik-antivirus" << QStringList{installed + "/assets/talvik_logo_small.png"}
            << QStringList{"Kunde inte ladda logotyp: "};
        QTest::newRow("installed layout wins over beside")
            << "usr/bin/talvik-antivirus"
            << QStringList{installed + "/assets/talvik.ico", "usr/bin/assets/talvik_logo_small.png"}
            << QStringList{"Kunde inte ladda ikon: "};
    }
    void dataBesideOrInstalled()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, unreadable);
        QFETCH(QStringList, console);
        TempEnvironment env;
        const QString place = env.home() + QStringLiteral("/place/");
        QVERIFY(QDir().mkpath(QFileInfo(place + program).absolutePath()));
        QVERIFY(QFile::copy(program_path(), place + program));
        for (const QString& file : unreadable) {
            QVERIFY(QDir().mkpath(QFileInfo(place + file).absolutePath()));
            write_file(place + file, "no image");
        }
        QProcessEnvironment e = bare_environment(env.home());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess copy;
        copy.setProcessEnvironment(e);
        copy.setWorkingDirectory(env.work());
        copy.start(place + program, {});
        QVERIFY(copy.waitForStarted(10000));
        // The icon and the logo are read before the log folder is made.
        QVERIFY(wait_until([&] {
            return QFileInfo(env.work() + QStringLiteral("/logs")).isDir() || copy.state() == QProcess::NotRunning;
        }, 60000));
        ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
        QVERIFY(copy.waitForFinished(30000));
        QStringList got;
        for (const QString& line : QString::fromUtf8(copy.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("Kunde inte")))
                got << line.left(line.indexOf(QLatin1Char(':')) + 2);
        QCOMPARE(got, console);
    }

    // HOME unset and the user database without an entry for the user: the
    // program says so and ends; no per-user folder anywhere.
    void noHomeFolder()
    {
        if (::geteuid() != 0)
            QSKIP("only root can run the program as a user without an entry");
        uid_t uid = 54321;
        while (::getpwuid(uid))
            ++uid;
        TempEnvironment env;
        QFile::setPermissions(env.work(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::WriteOther
                                              | QFileDevice::ExeOther);
        QProcessEnvironment e = bare_environment(env.home());
        e.remove(QStringLiteral("HOME"));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(env.work());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setChildProcessModifier([uid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(99);
        });
        program.start(program_path(), {});
        const bool ended = program.waitForFinished(60000);
        if (!ended)
            program.kill();
        const QString out = QString::fromUtf8(program.readAll());
        QVERIFY2(ended, qPrintable(QStringLiteral("the program ran on: ") + out));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(out.trimmed().startsWith(QStringLiteral("Startfel: ingen hemmapp hittades")), qPrintable(out));
        QCOMPARE(out.trimmed().count(QLatin1Char('\n')), 0);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/TALVIK_Antivirus")));
        QVERIFY(QDir(env.work()).isEmpty());
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
