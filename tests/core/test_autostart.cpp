// The entry that starts the program at login: where it goes, that the
// desktop's validator accepts it, that its Exec line gives back the program
// and --background whatever the program's path holds, that a desktop
// launcher runs it so in its folder, and that it goes again.
#include "platform/autostart.h"
#include "support/key_file.h"
#include "support/scan_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {

// A value of type string as a reader of desktop entries takes it.
QString unescape_string(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next; // "\\" and anything else: the character itself
    }
    return out;
}

// An Exec value split into its arguments by the desktop-entry rules: the
// string escapes first, then double quotes (in which \" \` \$ \\ stand for
// the character), then "%%" for '%'. Any other field code is a fault here.
std::optional<QStringList> exec_words(const QString& value)
{
    const QString exec = unescape_string(value);
    QStringList words;
    QString word;
    bool in_word = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar next = exec[i + 1];
                if (QStringLiteral("\"`$\\").contains(next)) {
                    word += next;
                    ++i;
                    continue;
                }
                return std::nullopt; // a lone backslash in quotes is not allowed
            }
            if (c == QLatin1Char('"')) {
                quoted = false;
                continue;
            }
            word += c;
            continue;
        }
        if (c == QLatin1Char(' ')) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
            continue;
        }
        // Outside quotes no reserved character may stand.
        if (QStringLiteral("\t\n'\\><~|&;$*?#()`").contains(c))
            return std::nullopt;
        word += c;
    }
    if (quoted)
        return std::nullopt;
    if (in_word)
        words << word;
    QStringList out;
    for (const QString& w : words) {
        QString plain;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (w[i] != QLatin1Char('%')) {
                plain += w[i];
                continue;
            }
            if (i + 1 < w.size() && w[i + 1] == QLatin1Char('%')) {
                plain += QLatin1Char('%');
                ++i;
                continue;
            }
            return std::nullopt;
        }
        out << plain;
    }
    return out;
}

QPair<int, QString> run_tool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForFinished(60'000))
        return {-1, QStringLiteral("did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

}

class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    // Paths as users have them: blanks, '%', both kinds of quotes, and what
    // a shell would read (a dollar, a backtick, a backslash).
    void entry_starts_the_program_in_the_background_data()
    {
        QTest::addColumn<QString>("program_dir"); // under the home
        QTest::addColumn<QString>("work_dir"); // under the home
        QTest::addColumn<QString>("config_home"); // XDG_CONFIG_HOME; "{home}" for the home
        QTest::addColumn<QString>("expected_dir"); // where the entry goes, under the home
        QTest::newRow("plain") << "bin" << "TALVIK_Antivirus" << "" << ".config/autostart";
        QTest::newRow("blanks") << "Mina program/TALVIK Antivirus" << "Mina dokument" << "" << ".config/autostart";
        QTest::newRow("percent") << "100% säker" << "50% klart" << "" << ".config/autostart";
        QTest::newRow("quotes") << "\"citat\" och 'enkla'" << "it's \"här\"" << "" << ".config/autostart";
        QTest::newRow("shell characters") << "$HOME `date` a\\b; (x) & y" << "c:\\d $PATH" << ""
                                          << ".config/autostart";
        QTest::newRow("XDG_CONFIG_HOME set") << "bin" << "work" << "{home}/andra inställningar"
                                             << "andra inställningar/autostart";
        QTest::newRow("XDG_CONFIG_HOME relative, so not used") << "bin" << "work" << "relativ/mapp"
                                                               << ".config/autostart";
    }
    void entry_starts_the_program_in_the_background()
    {
        QFETCH(QString, program_dir);
        QFETCH(QString, work_dir);
        QFETCH(QString, config_home);
        QFETCH(QString, expected_dir);
        TempEnvironment env;
        scan_support::ScopedEnv vars;
        if (!config_home.isEmpty())
            vars.set("XDG_CONFIG_HOME", QString(config_home).replace(QStringLiteral("{home}"), env.home()).toUtf8());
        const QString dir = env.home() + QLatin1Char('/') + program_dir;
        const QString work = env.home() + QLatin1Char('/') + work_dir;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir().mkpath(work));
        // A stand-in for the program that writes down how it was started.
        const QString record = env.home() + QStringLiteral("/started.txt");
        const QString program = write_script(dir, QStringLiteral("talvik-antivirus"),
                                             QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1'\npwd >> '%1'\n")
                                                 .arg(record));

        QVERIFY(!platform::autostart::enabled());
        const QString problem = platform::autostart::enable(program, {QStringLiteral("--background")}, work);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString entry = env.home() + QLatin1Char('/') + expected_dir + QStringLiteral("/se.talvik.Antivirus.desktop");
        QCOMPARE(platform::autostart::location(), entry);
        QVERIFY(QFileInfo(entry).isFile());
        QVERIFY(platform::autostart::enabled());

        const auto [status, said] = run_tool(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(status == 0 && said.trimmed().isEmpty(), qPrintable(said));

        const KeyFile keys = read_key_file(entry);
        QCOMPARE(keys.value(QStringLiteral("Desktop Entry")).value(QStringLiteral("Type")), QStringLiteral("Application"));
        const auto words = exec_words(keys.value(QStringLiteral("Desktop Entry")).value(QStringLiteral("Exec")));
        QVERIFY2(words, qPrintable(keys.value(QStringLiteral("Desktop Entry")).value(QStringLiteral("Exec"))));
        QCOMPARE(*words, (QStringList{program, QStringLiteral("--background")}));
        QCOMPARE(unescape_string(keys.value(QStringLiteral("Desktop Entry")).value(QStringLiteral("Path"))), work);

        // A launcher of the desktop runs it so. GLib looks for the program
        // before it takes "%%" as '%', so a '%' in the program's own path is
        // checked by the reading above alone.
        if (!program.contains(QLatin1Char('%')) && !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
            const auto [launched, told] = run_tool(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
            QVERIFY2(launched == 0, qPrintable(told));
            QVERIFY(wait_until([&] { return read_file(record).count('\n') >= 3; }, 30'000));
            QCOMPARE(QString::fromUtf8(read_file(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                     (QStringList{program, QStringLiteral("--background"), work}));
        }

        // Written again, it is replaced; then it goes, and going twice is no fault.
        QVERIFY(platform::autostart::enable(program, {QStringLiteral("--background")}, work).isEmpty());
        QCOMPARE(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(entry).fileName()});
        QCOMPARE(platform::autostart::disable(), QString());
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!platform::autostart::enabled());
        QCOMPARE(platform::autostart::disable(), QString());
    }

    // Where the entry cannot be written, it says why in Swedish and leaves
    // what was there.
    void a_failure_says_why_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("told"); // {dir}: the autostart folder
        QTest::newRow("a file where the folder belongs")
            << "file" << "Mappen {dir} kan inte skapas (en fil står där en mapp ska vara), så programmet kan inte "
                         "startas vid inloggning.";
        QTest::newRow("a folder where the entry belongs")
            << "folder" << "Autostartfilen {dir}/se.talvik.Antivirus.desktop kan inte skrivas (en mapp står där filen ska vara).";
        QTest::newRow("a read-only folder") << "read-only"
                                            << "Autostartfilen {dir}/se.talvik.Antivirus.desktop kan inte skrivas "
                                               "(åtkomst nekad).";
    }
    void a_failure_says_why()
    {
        QFETCH(QString, how);
        QFETCH(QString, told);
        TempEnvironment env;
        const QString dir = env.home() + QStringLiteral("/.config/autostart");
        const QString entry = dir + QStringLiteral("/se.talvik.Antivirus.desktop");
        QVERIFY(QDir().mkpath(env.home() + QStringLiteral("/.config")));
        if (how == QLatin1String("file")) {
            write_file(dir, "not a folder\n");
        } else if (how == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(entry));
        } else {
            // Root writes anywhere: the case needs an unprivileged user, in a child.
            QVERIFY(QDir().mkpath(dir));
            write_file(entry, "[Desktop Entry]\nType=Application\nName=old\nExec=old\n");
            if (::geteuid() == 0) {
                QVERIFY(QFile::setPermissions(env.home(), QFileDevice::Permissions(0x7777)));
                const QString me = QCoreApplication::applicationFilePath();
                QProcess child;
                child.setProcessChannelMode(QProcess::MergedChannels);
                QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
                vars.insert(QStringLiteral("TALVIK_AUTOSTART_CHILD"), QStringLiteral("1"));
                child.setProcessEnvironment(vars);
                child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                       QStringLiteral("--clear-groups"), me,
                                                       QStringLiteral("write_as_unprivileged_user")});
                QVERIFY(child.waitForFinished(60'000));
                const QString output = QString::fromUtf8(child.readAll());
                if (child.exitCode() != 0 && output.contains(QLatin1String("setpriv")))
                    QSKIP("cannot drop to an unprivileged user here");
                QVERIFY2(output.contains(told.replace(QStringLiteral("{dir}"), dir)), qPrintable(output));
                QCOMPARE(read_file(entry), QByteArray("[Desktop Entry]\nType=Application\nName=old\nExec=old\n"));
                return;
            }
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QByteArray before = QFileInfo(entry).isFile() ? read_file(entry) : QByteArray();
        const QString problem = platform::autostart::enable(QStringLiteral("/usr/bin/talvik-antivirus"),
                                                            {QStringLiteral("--background")}, env.work());
        QVERIFY2(problem.startsWith(told.replace(QStringLiteral("{dir}"), dir)), qPrintable(problem));
        if (how == QLatin1String("file"))
            QCOMPARE(read_file(dir), QByteArray("not a folder\n"));
        if (how == QLatin1String("folder"))
            QVERIFY(QFileInfo(entry).isDir());
        if (how == QLatin1String("read-only"))
            QCOMPARE(read_file(entry), before);
        QFile::setPermissions(dir, QFileDevice::Permissions(0x7700));
    }

    // The child of the read-only case, run as an unprivileged user: HOME is
    // the parent's, its entry's folder not writable by this user.
    void write_as_unprivileged_user()
    {
        if (qEnvironmentVariableIsEmpty("TALVIK_AUTOSTART_CHILD"))
            QSKIP("the read-only case's child");
        const QString problem = platform::autostart::enable(QStringLiteral("/usr/bin/talvik-antivirus"),
                                                            {QStringLiteral("--background")}, QDir::homePath());
        std::printf("%s\n", problem.toUtf8().constData());
        std::fflush(stdout);
    }

    // The Run key's value: the program always quoted, an argument quoted
    // where a blank or a quote is in it, as the C runtime splits it again.
    void windows_command_line_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "C:\\Program Files\\TALVIK\\talvik-antivirus.exe" << QStringList{"--background"}
                               << "\"C:\\Program Files\\TALVIK\\talvik-antivirus.exe\" --background";
        QTest::newRow("percent and ampersand") << "C:\\100% & mer\\talvik.exe" << QStringList{"--background"}
                                               << "\"C:\\100% & mer\\talvik.exe\" --background";
        QTest::newRow("an argument with a blank, a quote and backslashes")
            << "C:\\t.exe" << QStringList{"a b", "say \"hi\"", "C:\\dir\\", ""}
            << "\"C:\\t.exe\" \"a b\" \"say \\\"hi\\\"\" C:\\dir\\ \"\"";
        QTest::newRow("backslashes before a quote") << "C:\\t.exe" << QStringList{"x\\\"y z\\"}
                                                    << "\"C:\\t.exe\" \"x\\\\\\\"y z\\\\\"";
    }
    void windows_command_line()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, value);
        QCOMPARE(platform::autostart::windows_command_line(program, arguments), value);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
