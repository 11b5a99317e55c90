// The quick scan's downloads and desktop areas: the desktop's own user
// folders, read from a temporary home, or the English names without them.
#include "scanner/clamav_runner.h"
#include "support/scan_support.h"
#include "support/test_support.h"
#include "utils/quick_scan.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using scan_support::ScopedEnv;

namespace {

QString passwd_home()
{
    // getpwuid() returns null when the user has no entry, and its result lives in storage that a
    // later call may overwrite, so the path is copied out at once. An empty string means that no
    // home is known.
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QDir::cleanPath(QFile::decodeName(entry->pw_dir)) : QString();
}

}

class TestUserFolders : public QObject {
    Q_OBJECT

private slots:
    void areas_data()
    {
        // {home}: the temporary home; {other}: a folder outside it.
        QTest::addColumn<QString>("config_home");  // where user-dirs.dirs goes; empty: ~/.config
        QTest::addColumn<QByteArray>("user_dirs"); // its text; empty: no file
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("desktop");
        // The music entry is there to be passed over: the candidates are compared as a complete
        // list, so an extra folder would fail the row.
        const QByteArray swedish = "# written by the desktop\n"
                                   "XDG_DESKTOP_DIR=\"$HOME/Skrivbord\"\n"
                                   "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n"
                                   "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
        QTest::newRow("Swedish desktop") << "" << swedish << "{home}/Hämtningar" << "{home}/Skrivbord";
        // Only the place of the settings file moves. "$HOME" inside it still means the home, not
        // the folder the file is in.
        QTest::newRow("settings in XDG_CONFIG_HOME") << "{other}/conf" << swedish << "{home}/Hämtningar"
                                                     << "{home}/Skrivbord";
        QTest::newRow("no user folders") << "" << QByteArray() << "{home}/Downloads" << "{home}/Desktop";
        // Each folder falls back by itself: the missing desktop entry gives the English name while
        // the downloads entry is still followed.
        QTest::newRow("only downloads set") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n")
                                            << "{home}/Hämtningar" << "{home}/Desktop";
        // An entry that names the home, with or without a final slash, counts as not set.
        // Following it would make the quick scan cover the whole home.
        QTest::newRow("desktop turned off (the home itself)")
            << "" << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n") << "{home}/Downloads"
            << "{home}/Desktop";
        QTest::newRow("a name with a blank") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Mina hämtningar\"\n")
                                             << "{home}/Mina hämtningar" << "{home}/Desktop";
        // An absolute path is taken as it stands, even when it leads out of the home.
        QTest::newRow("outside the home") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"{other}/nedladdat\"\n")
                                          << "{other}/nedladdat" << "{home}/Desktop";
    }
    void areas()
    {
        QFETCH(QString, config_home);
        QFETCH(QByteArray, user_dirs);
        QFETCH(QString, downloads);
        QFETCH(QString, desktop);
        TempEnvironment env;
        QTemporaryDir other;
        ScopedEnv vars;
        // The text is taken by value, so the table's string stays as it was. "$HOME" is left in
        // place on purpose, since resolving it is the job of the code being tested.
        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("{home}"), env.home()).replace(QLatin1String("{other}"), other.path());
        };
        if (config_home.isEmpty()) {
            // A value inherited from the session running the tests would otherwise send the lookup
            // to that user's settings.
            vars.unset("XDG_CONFIG_HOME");
            config_home = env.home() + QStringLiteral("/.config");
        } else {
            config_home = expand(config_home);
            vars.set("XDG_CONFIG_HOME", config_home.toUtf8());
        }
        if (!user_dirs.isEmpty()) {
            QDir().mkpath(config_home);
            write_file(config_home + QStringLiteral("/user-dirs.dirs"), expand(QString::fromUtf8(user_dirs)).toUtf8());
        }
        downloads = expand(downloads);
        desktop = expand(desktop);
        // Every folder is there, the English ones too: the choice is by the settings.
        for (const QString& name : {QStringLiteral("Hämtningar"), QStringLiteral("Skrivbord"),
                                    QStringLiteral("Downloads"), QStringLiteral("Desktop"),
                                    QStringLiteral("Mina hämtningar"), QStringLiteral(".config"),
                                    QStringLiteral(".local")})
            QDir().mkpath(env.home() + QLatin1Char('/') + name);
        QDir().mkpath(other.path() + QStringLiteral("/nedladdat"));

        const QStringList candidates = QuickScanLocations::candidates();
        // The order is part of the check: home_from_user_database() picks downloads and desktop by
        // their positions, 2 and 3.
        QCOMPARE(candidates, (QStringList{QStringLiteral("/etc/xdg/autostart"), QStringLiteral("/tmp"), downloads,
                                          desktop, env.home() + QStringLiteral("/.config"),
                                          env.home() + QStringLiteral("/.local")}));
        const QStringList scanned = QuickScanLocations::get_critical_locations();
        QVERIFY(scanned.contains(downloads));
        QVERIFY(scanned.contains(desktop));
        for (const QString& english : {QStringLiteral("/Downloads"), QStringLiteral("/Desktop")}) {
            const QString path = env.home() + english;
            // An English folder is scanned exactly when the row expects it. With only downloads
            // set, Desktop must be in the list and Downloads must not, although both exist.
            QCOMPARE(scanned.contains(path), path == downloads || path == desktop);
        }
    }

    // A quick scan on a Swedish desktop scans the Swedish folders.
    void quick_scan_runs_there()
    {
        TempEnvironment env;
        ScopedEnv vars;
        vars.unset("XDG_CONFIG_HOME");
        QDir().mkpath(env.home() + QStringLiteral("/.config"));
        write_file(env.home() + QStringLiteral("/.config/user-dirs.dirs"),
                   "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\nXDG_DESKTOP_DIR=\"$HOME/Skrivbord\"\n");
        // Downloads is created as well, so its absence from the log comes from the settings and
        // not from a missing folder.
        for (const char* name : {"Hämtningar", "Skrivbord", "Downloads"})
            QDir().mkpath(env.home() + QLatin1Char('/') + QString::fromUtf8(name));
        scan_support::FakeScanner fake;
        const QString calls = fake.dir() + QStringLiteral("/calls.log");
        // The fake scanner writes its calls to this file, which shows the folders that really
        // reach the command line.
        fake.set("FAKE_CLAMSCAN_LOG", calls.toUtf8());
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(fake.path(), queue);
        runner.scan_multiple_directories(QuickScanLocations::get_critical_locations());
        // Read straight after the call, which therefore has to return only when the scans are
        // done.
        const QString log = QString::fromUtf8(read_file(calls));
        QVERIFY2(log.contains(env.home() + QStringLiteral("/Hämtningar")), qPrintable(log));
        QVERIFY2(log.contains(env.home() + QStringLiteral("/Skrivbord")), qPrintable(log));
        QVERIFY2(!log.contains(env.home() + QStringLiteral("/Downloads")), qPrintable(log));
    }

    // Without HOME the home comes from the user database; the desktop's
    // settings, read from HOME, are not looked at then.
    void home_from_user_database()
    {
        const QString home = passwd_home();
        // Without a home there is nothing to compare with, and a home of "/" would make the
        // expected text below start with two slashes.
        if (home.isEmpty() || home == QLatin1String("/"))
            QSKIP("this user has no home folder in the user database");
        TempEnvironment env;
        ScopedEnv vars;
        // HOME is set to an empty value, after TempEnvironment has been made, so that the
        // temporary home is not used for the lookup.
        vars.set("HOME", QByteArray());
        const QStringList candidates = QuickScanLocations::candidates();
        // The positions follow the list in areas(). The names are the English ones because no
        // settings file was consulted.
        QCOMPARE(candidates.at(2), home + QStringLiteral("/Downloads"));
        QCOMPARE(candidates.at(3), home + QStringLiteral("/Desktop"));
    }
};

QTEST_GUILESS_MAIN(TestUserFolders)
#include "test_user_folders.moc"
