// The real program started as the menu, the file managers and a terminal
// start it: where its files go, what its command line prints.
#include "build_config.h"
#include "support/key_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <signal.h>

namespace {

// Found from the test's own location, one folder up, so the test can be started from any
// directory.
QString program_path()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../talvik-antivirus"));
}

QString packaging_file(const QString& name)
{
    return QStringLiteral(TALVIK_PACKAGING_DIR "/") + name;
}

// A desktop session's environment on the offscreen platform, HOME at `home`.
QProcessEnvironment session_environment(const QString& home)
{
    // Starts from the real environment and takes out what could lead the program elsewhere: the
    // display variables, the session bus, and the XDG folders, which would otherwise take
    // precedence over places under HOME.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
        e.remove(QString::fromLatin1(name));
    e.insert(QStringLiteral("HOME"), home);
    // With this platform Qt can open windows without a display server.
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return e;
}

QStringList entries(const QString& dir)
{
    // Hidden and system entries count too, so a stray dot file or a socket makes the comparisons
    // fail. The list comes sorted by name.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString log_text(const QString& dir)
{
    QString text;
    // Joins all the log files into one text. A logs folder that does not exist yet gives an empty
    // text, so this can be polled while the program is still starting.
    for (const QFileInfo& log : QDir(dir + QStringLiteral("/logs")).entryInfoList(QDir::Files))
        text += QString::fromUtf8(read_file(log.filePath()));
    return text;
}

}

// Each row starts the built program as a child process and judges it from outside, by the files it
// leaves, what it prints and how it ends.
class TestDesktopLaunch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the tests, so a missing program gives one clear
        // message.
        QVERIFY2(QFileInfo(program_path()).isExecutable(), qPrintable(program_path() + " is not built"));
    }

    // Started by a launcher in the home folder, the program keeps its files
    // in ~/TALVIK_Antivirus; from a terminal, in the terminal's folder.
    void where_files_go_data()
    {
        QTest::addColumn<QString>("file");  // packaging file; empty: a terminal's plain call
        QTest::addColumn<QString>("group"); // its group holding the Exec line
        QTest::addColumn<int>("files");     // how many files are handed over
        QTest::addColumn<bool>("scans");
        const QString entry = QStringLiteral("se.talvik.Antivirus.desktop");
        QTest::newRow("menu") << entry << "Desktop Entry" << 0 << false;
        QTest::newRow("opened with, a file") << entry << "Desktop Entry" << 1 << false;
        QTest::newRow("entry's scan action") << entry << "Desktop Action scan" << 1 << true;
        // Started from the menu with no selection: the window opens.
        QTest::newRow("entry's scan action, nothing selected") << entry << "Desktop Action scan" << 0 << false;
        QTest::newRow("Dolphin service menu, three selected")
            << "talvik-antivirus-scan.servicemenu.desktop" << "Desktop Action scan" << 3 << true;
        QTest::newRow("file-manager action, three selected")
            << "talvik-antivirus-scan.action.desktop" << "X-Action-Profile scan" << 3 << true;
        // A bare path with no --scan: the file is only chosen as the target. The group is not read
        // when the file column is empty.
        QTest::newRow("terminal") << "" << "" << 1 << false;
    }
    void where_files_go()
    {
        QFETCH(QString, file);
        QFETCH(QString, group);
        QFETCH(int, files);
        QFETCH(bool, scans);
        // Three separate folders, so that a file in the wrong place shows which of them the
        // program wrote to.
        QTemporaryDir home;
        QTemporaryDir work;     // a terminal's folder
        QTemporaryDir elsewhere; // the files handed over
        QStringList targets;
        QStringList names;
        for (int i = 0; i < files; ++i) {
            // For three files the names are "att skanna.txt", "fil 2.txt" and "fil 3.txt". The
            // spaces check that each path arrives as a single argument.
            names << (i == 0 ? QStringLiteral("att skanna.txt") : QStringLiteral("fil %1.txt").arg(i + 1));
            targets << elsewhere.path() + QLatin1Char('/') + names.last();
            write_file(targets.last(), "nothing here\n");
        }
        // Sorted to match what entries() returns; targets keeps the order in which the files are
        // handed over.
        names.sort();

        QStringList command;
        QString cwd = home.path();
        if (file.isEmpty()) {
            command = QStringList{program_path()} + targets;
            cwd = work.path();
        } else {
            // The command is built from the Exec line of the packaging file itself, so a change to
            // that line is what gets tested here.
            const KeyFile keys = read_key_file(packaging_file(file));
            QVERIFY2(keys.value(group).contains(QStringLiteral("Exec")), qPrintable(file + " [" + group + "]"));
            command = exec_arguments(keys.value(group).value(QStringLiteral("Exec")), program_path(), targets);
        }
        QProcess program;
        program.setProcessEnvironment(session_environment(home.path()));
        program.setWorkingDirectory(cwd);
        // The program's output goes straight to the test's own, so nothing has to be read from a
        // pipe while it runs.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(command.first(), command.mid(1));
        QVERIFY(program.waitForStarted());

        const QString user_dir = home.path() + QStringLiteral("/TALVIK_Antivirus");
        const QString files_dir = file.isEmpty() ? work.path() : user_dir;
        // Every file of the selection is scanned, each told in the log.
        const auto all_scanned = [&] {
            const QString log = log_text(files_dir);
            for (const QString& target : targets)
                if (!log.contains(target))
                    return false;
            return true;
        };
        // The settings are written at start-up; a scan's first lines reach the log.
        const bool up = wait_until([&] {
            // Settings in the wrong folder end the wait too.
            return program.state() != QProcess::Running
                || QFileInfo::exists(home.path() + QStringLiteral("/config.json"))
                || (QFileInfo::exists(files_dir + QStringLiteral("/config.json")) && (!scans || all_scanned()));
        }, 60'000);
        // Read before the signal is sent; afterwards the program has ended in any case, and an
        // early exit could no longer be told from the requested one.
        const bool ran = program.state() == QProcess::Running;
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(60'000));
        QVERIFY2(ran, "the program ended by itself");
        QVERIFY2(up, qPrintable(QStringLiteral("no config.json in %1; home holds: %2")
                                    .arg(files_dir, entries(home.path()).join(QLatin1Char(' ')))));

        // This holds for the terminal row as well: the folder is there in the home, but the next
        // check requires that it has no config.json.
        QCOMPARE(entries(home.path()), QStringList{QStringLiteral("TALVIK_Antivirus")});
        QCOMPARE(QFileInfo::exists(user_dir + QStringLiteral("/config.json")), !file.isEmpty());
        if (file.isEmpty())
            QVERIFY(entries(work.path()).contains(QStringLiteral("config.json")));
        // Scanning must leave the files' folder as it was, with nothing added and nothing removed.
        QCOMPARE(entries(elsewhere.path()), names);
        // Checked again after the end, since the wait may have stopped for another reason. A row
        // that does not scan must have no "Skannar" in its log; with no targets that check is
        // passed over.
        if (scans)
            QVERIFY2(all_scanned(), qPrintable(log_text(files_dir)));
        else
            QVERIFY(targets.isEmpty() || !log_text(files_dir).contains(QStringLiteral("Skannar")));
    }

    // Help, version and refusals print and end before any window or file.
    void command_line_ends_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // a part of standard output
        QTest::addColumn<QString>("err"); // all of standard error
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--scan" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "TALVIK Antivirus " TALVIK_VERSION << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "talvik-antivirus: okänt alternativ: --bogus (se talvik-antivirus --help)\n";
        // {work} stands for the folder the program is started in, since a relative path is
        // resolved against it.
        QTest::newRow("missing path") << QStringList{"--scan", "saknas"} << 2 << ""
                                      << "talvik-antivirus: filen eller mappen finns inte: {work}/saknas\n";
        QTest::newRow("a device") << QStringList{"--scan", "/dev/null"} << 2 << ""
                                  << "talvik-antivirus: varken en fil eller en mapp (en enhet, en namngiven pipe eller "
                                     "en socket): /dev/null\n";
        QTest::newRow("an empty path") << QStringList{"--scan", ""} << 2 << ""
                                       << "talvik-antivirus: en tom sökväg är ingen fil eller mapp\n";
        QTest::newRow("another machine") << QStringList{"file://server/x"} << 2 << ""
                                         << "talvik-antivirus: adressen pekar på en annan dator (server): "
                                            "file://server/x\n";
    }
    void command_line_ends()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        QTemporaryDir work;
        QProcessEnvironment e = session_environment(home.path());
        // With neither a platform nor a display set, creating a GUI application would fail, so a
        // clean exit shows that these calls are answered before one is needed.
        e.remove(QStringLiteral("QT_QPA_PLATFORM")); // no display at all: none is needed
        QProcess program;
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(work.path());
        program.start(program_path(), arguments);
        QVERIFY(program.waitForFinished(60'000));
        // Comes before the exit code, which means nothing if the program crashed.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString stdout_text = QString::fromUtf8(program.readAllStandardOutput());
        // Needed because contains() is true for an empty string: without this line a refusal could
        // print anything to standard output and still pass.
        QCOMPARE(stdout_text.isEmpty(), out.isEmpty());
        QVERIFY2(stdout_text.contains(out), qPrintable(stdout_text));
        // Standard error must match in full, final newline included, so a stray warning also fails
        // the row.
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), err.replace(QLatin1String("{work}"), work.path()));
        // Neither folder may hold anything afterwards: no settings, no logs and no
        // TALVIK_Antivirus folder.
        QCOMPARE(entries(home.path()), QStringList{});
        QCOMPARE(entries(work.path()), QStringList{});
    }
};

// The test opens no windows itself, so a core application is enough; program_path() needs one to
// find its folder.
QTEST_GUILESS_MAIN(TestDesktopLaunch)
#include "test_desktop_launch.moc"
