/*
 * Runs the Settings store on real files and checks three things: what its getters return, what it
 * leaves on disk and what it prints. Apart from the check of the updater texts, a test first
 * creates a TempEnvironment, then puts the starting files in place and only then constructs
 * Settings, because construction loads config.json and may create the updater's file. The name
 * config.json is relative, so it belongs to the current folder, while the updater's file lives
 * below the home folder. Tests share no state beyond the process itself: each builds its own
 * environment, console capture and settings as locals.
 */
#include "config/freshclam_conf.h"
#include "config/settings.h"
#include "support/settings_access.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using json = nlohmann::ordered_json;

namespace {

// Standard paths inside the temporary home, present or not as a case asks.
struct FakeInstall {
    QString clamscan;
    QString freshclam;
    // Both paths are set whether or not the files are made, so a missing program is a path with
    // nothing behind it, not an empty string. The struct has no destructor, so the files outlast
    // it.
    FakeInstall(const QString& root, bool with_clamscan, bool with_freshclam)
    {
        QDir().mkpath(root + QStringLiteral("/ClamAV"));
        clamscan = root + QStringLiteral("/ClamAV/clamscan");
        freshclam = root + QStringLiteral("/ClamAV/freshclam");
        if (with_clamscan)
            write_file(clamscan, "#!/bin/sh\n");
        if (with_freshclam)
            write_file(freshclam, "#!/bin/sh\n");
    }
    Settings::StandardPaths paths() const { return {clamscan, freshclam}; }
};

// Parses from a pointer pair, so the file's size sets the end and not a zero byte. The ordered
// json type keeps members as they stand in the file, which the order checks through member_names
// rely on. Malformed text throws, which ends the test.
json load_json(const QString& path)
{
    const QByteArray bytes = read_file(path);
    return json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Gives the names in stored order, so comparing two lists also checks the order of the members. An
// empty object gives an empty list.
QStringList member_names(const json& j)
{
    QStringList names;
    for (auto it = j.begin(); it != j.end(); ++it)
        names.append(QString::fromStdString(it.key()));
    return names;
}

// Every file and folder below `root`, links not followed.
QStringList entries_below(const QString& root)
{
    QStringList out;
    // Hidden and System bring in dot files and special entries that a plain listing leaves out, so
    // a stray temporary file is seen as well. The root itself is not in the result.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

QStringList lines_of(const QString& text)
{
    // Empty parts are kept, so a text that ends in a line end gives one empty string at the back:
    // "a\nb\n" becomes "a", "b", "". The number of lines is then size() - 1.
    QStringList lines = text.split(QLatin1Char('\n'));
    return lines;
}

}

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for its
// namesake, which then runs once per row, so a row starts with a new environment. QVERIFY and
// QCOMPARE return from the function they stand in when they fail, and the locals are still
// destroyed in reverse order.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void firstStartWritesMembersInOrder_data()
    {
        QTest::addColumn<bool>("with_clamscan");
        QTest::addColumn<bool>("with_freshclam");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<bool>("configured");
        // These two members are expected in all rows, since defaults for them are stored even when
        // no program is found. The paths of programs follow them, scanner first.
        const QStringList base{QStringLiteral("freshclam_config"), QStringLiteral("database_dir")};
        QTest::newRow("both at the standard folder")
            << true << true << (base + QStringList{"clamscan_path", "freshclam_path"}) << true;
        QTest::newRow("neither") << false << false << base << false;
        // Discovery of the updater does not run when the scanner is missing.
        QTest::newRow("only the updater") << false << true << base << false;
        // The scanner's path is stored although the setup as a whole counts as not configured; no
        // member is written for the updater that was not found.
        QTest::newRow("only the scanner") << true << false << (base + QStringList{"clamscan_path"}) << false;
    }
    void firstStartWritesMembersInOrder()
    {
        QFETCH(bool, with_clamscan);
        QFETCH(bool, with_freshclam);
        QFETCH(QStringList, members);
        QFETCH(bool, configured);
        TempEnvironment env;
        ConsoleCapture console;
        const FakeInstall install(env.home() + QStringLiteral("/opt"), with_clamscan, with_freshclam);

        Settings settings(install.paths());
        // Asked before config.json is read, so that whatever this check finds and stores is part
        // of the file compared below.
        QCOMPARE(settings.is_configured(), configured);

        QCOMPARE(member_names(load_json(QStringLiteral("config.json"))), members);
        const QString conf = env.home() + QStringLiteral("/TALVIK_Antivirus/freshclam.conf");
        // The whole console output is compared, not just a prefix, so one extra warning on a
        // normal first start fails the test. A missing config.json is therefore no error and says
        // nothing.
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Created freshclam.conf: ") + conf});
        QVERIFY(QFileInfo(env.home() + QStringLiteral("/TALVIK_Antivirus/database")).isDir());
        QVERIFY(QDir(env.home() + QStringLiteral("/TALVIK_Antivirus/database")).isEmpty());
        const QString db = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
        // Ties the file on disk to the generator's output; the text of the generator is pinned
        // line by line in updaterTexts. The database folder comes first and the file's own path
        // second, and as both are strings a swap would still compile.
        QCOMPARE(QString::fromUtf8(read_file(conf)), freshclam_conf::DEFAULT_FRESHCLAM_CONF(db, conf));
    }

    void directGetterStoresTheUpdater()
    {
        TempEnvironment env;
        const FakeInstall install(env.home(), false, true);
        Settings settings(install.paths());
        QVERIFY(!settings.is_configured());
        // With the scanner missing, is_configured() has its answer before the updater matters, so
        // the settings in memory hold no path for it yet. The getter called next is what finds the
        // path, stores it and saves the file.
        QVERIFY(!SettingsTestAccess::data(settings).contains("freshclam_path"));
        QCOMPARE(settings.get_freshclam_path(), std::optional<QString>(install.freshclam));
        QCOMPARE(QString::fromStdString(load_json(QStringLiteral("config.json"))["freshclam_path"]),
                 install.freshclam);
    }

    // A stored path is kept while something exists there, even a folder;
    // a stale one gives way to the standard path, or stays when there is none.
    void storedExecutablePaths_data()
    {
        QTest::addColumn<QString>("stored"); // "folder", "stale" or "file"
        QTest::addColumn<bool>("standard_present");
        QTest::addColumn<QString>("expected"); // "stored", "standard" or "absent"
        QTest::addColumn<QString>("in_file");  // what config.json holds afterwards
        QTest::newRow("existing file kept") << "file" << true << "stored" << "stored";
        QTest::newRow("folder accepted") << "folder" << true << "stored" << "stored";
        QTest::newRow("stale replaced by standard") << "stale" << true << "standard" << "standard";
        // The getter's answer and the file differ here: the caller gets no value, yet config.json
        // keeps the user's path, so the setting works again once the program is back at that
        // place.
        QTest::newRow("stale kept without standard") << "stale" << false << "absent" << "stored";
    }
    void storedExecutablePaths()
    {
        QFETCH(QString, stored);
        QFETCH(bool, standard_present);
        QFETCH(QString, expected);
        QFETCH(QString, in_file);
        TempEnvironment env;
        const FakeInstall install(env.home() + QStringLiteral("/std"), standard_present, true);
        // Only a name at this point. The "file" and "folder" branches below make something there;
        // for "stale" neither runs and the path stays empty on disk.
        QString stored_path = env.home() + QStringLiteral("/mine/clamscan");
        if (stored == QLatin1String("file")) {
            QDir().mkpath(env.home() + QStringLiteral("/mine"));
            write_file(stored_path, "x");
        } else if (stored == QLatin1String("folder")) {
            // The folder itself bears the program's name, which shows that the test for a stored
            // path is mere existence, not being a file.
            QDir().mkpath(stored_path);
        }
        json initial = json::object();
        initial["clamscan_path"] = stored_path.toStdString();
        write_file(QStringLiteral("config.json"), QByteArray::fromStdString(initial.dump(2)));

        Settings settings(install.paths());
        const auto got = settings.get_clamscan_path();
        // For "absent" this picks the standard path too, but the value is not used then, as the
        // branch below asks for an empty optional.
        const QString want_value = expected == QLatin1String("stored") ? stored_path : install.clamscan;
        if (expected == QLatin1String("absent"))
            QVERIFY(!got.has_value());
        else
            QCOMPARE(got, std::optional<QString>(want_value));
        const QString want_file = in_file == QLatin1String("stored") ? stored_path : install.clamscan;
        QCOMPARE(QString::fromStdString(load_json(QStringLiteral("config.json"))["clamscan_path"]), want_file);
    }

    void unknownMembersKeepTheirPlaces()
    {
        TempEnvironment env;
        const FakeInstall install(env.home(), true, true);
        // The path in the middle is stale and the members around it are unknown to the store.
        // Replacing the path must not move it to the end, and a save must carry the unknown values
        // through.
        write_file(QStringLiteral("config.json"),
                   "{\n  \"zeta\": [1, 2],\n  \"clamscan_path\": \"/gone/clamscan\",\n  \"alpha\": {\"x\": null}\n}");
        Settings settings(install.paths());
        QVERIFY(settings.is_configured());
        const json saved = load_json(QStringLiteral("config.json"));
        // The first three names keep the order of the file, with clamscan_path changed in place.
        // The three that were missing are appended in the order they were stored:
        // freshclam_config, database_dir, then freshclam_path.
        QCOMPARE(member_names(saved), (QStringList{"zeta", "clamscan_path", "alpha", "freshclam_config",
                                                   "database_dir", "freshclam_path"}));
        QCOMPARE(saved["zeta"], json::parse("[1,2]"));
        QCOMPARE(saved["alpha"], json::parse("{\"x\": null}"));
        QCOMPARE(QString::fromStdString(saved["clamscan_path"]), install.clamscan);
    }

    // The file's exact bytes: two-space indent, ": ", non-ASCII as it is,
    // each backslash doubled, no line end after the closing brace.
    void fileFormatToTheByte()
    {
        TempEnvironment env;
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        // Drops the members that construction stored, so the file holds just what is set below, in
        // that order.
        SettingsTestAccess::data(settings) = json::object();
        settings.set_path(setting_keys::Key::FreshclamConfig, QStringLiteral("/hem/Åsa Öberg/TALVIK_Antivirus/freshclam.conf"));
        // A Windows path is plain text to the store on any platform: nothing here exists on disk,
        // and set_path keeps the separators as given.
        settings.set_path(setting_keys::Key::DatabaseDir, QStringLiteral("C:\\Users\\Åsa\\database"));
        SettingsTestAccess::data(settings)["n"] = 3;
        QVERIFY(settings.save_config());
        // The literal is split before "berg" because a hex escape takes in all hex digits that
        // follow: "\x96be" would be read as one oversized character. Four backslashes in this
        // source are two in the file and one in the stored value.
        QCOMPARE(read_file(QStringLiteral("config.json")),
                 QByteArray("{\n"
                            "  \"freshclam_config\": \"/hem/\xC3\x85sa \xC3\x96" "berg/TALVIK_Antivirus/freshclam.conf\",\n"
                            "  \"database_dir\": \"C:\\\\Users\\\\\xC3\x85sa\\\\database\",\n"
                            "  \"n\": 3\n"
                            "}"));
        // An empty object has no members to indent, so it is written as the two braces on one
        // line.
        SettingsTestAccess::data(settings) = json::object();
        QVERIFY(settings.save_config());
        QCOMPARE(read_file(QStringLiteral("config.json")), QByteArray("{}"));
    }

    void homeWithBlanksAndNonAsciiLetters()
    {
        TempEnvironment env;
        const QString home = env.home() + QStringLiteral("/Björn Ångström");
        QDir().mkpath(home);
        // Must come before Settings is constructed, because the default folder is derived from the
        // home folder and its file is written during construction.
        qputenv("HOME", home.toUtf8());
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        const QString conf = home + QStringLiteral("/TALVIK_Antivirus/freshclam.conf");
        QVERIFY(read_file(QStringLiteral("config.json")).contains(conf.toUtf8()));
        const QByteArray text = read_file(conf);
        // The path stands in the directive without quotes, blanks included, and the line end in
        // the pattern shows that nothing follows it.
        QVERIFY(text.contains(("DatabaseDirectory " + home + "/TALVIK_Antivirus/database\n").toUtf8()));
        QVERIFY(text.contains(("UpdateLogFile " + home + "/TALVIK_Antivirus/freshclam.log\n").toUtf8()));
    }

    // Broken files: one diagnostic line and a fresh file with the defaults.
    void unreadableJsonIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("malformed") << QByteArray("{\"clamscan_path\": ");
        // What follows the three bytes is valid JSON, so the mark alone makes the file count as
        // broken, and member "a" is lost with it.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\": 1}");
        // A file of no bytes differs from a missing one: it gives the error line, while a first
        // start without any file gives none.
        QTest::newRow("empty file") << QByteArray();
    }
    void unreadableJsonIsReplaced()
    {
        QFETCH(QByteArray, content);
        TempEnvironment env;
        ConsoleCapture console;
        write_file(QStringLiteral("config.json"), content);
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        QCOMPARE(console.count_starting_with(QStringLiteral("Error loading config: ")), 1);
        // Nothing of the old content is merged into the new file; only the defaults stored at
        // start are there.
        QCOMPARE(member_names(load_json(QStringLiteral("config.json"))),
                 (QStringList{"freshclam_config", "database_dir"}));
    }

    // Files the store must not touch: construction fails and the file stays.
    void constructionFailsAndKeepsTheFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // This row and the next four are valid JSON but not objects. They are refused, whereas
        // text that does not parse is replaced by defaults as in unreadableJsonIsReplaced, so the
        // kind of error decides whether the file survives.
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("text") << QByteArray("\"hello\"");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("true") << QByteArray("true");
        // The structure is sound and only two bytes in the text are not UTF-8. That counts among
        // the refused files, so the path in it is not overwritten.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"clamscan_path\": \"/x/\xFF\xFE\"}");
    }
    void constructionFailsAndKeepsTheFile()
    {
        QFETCH(QByteArray, content);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), content);
        bool failed = false;
        try {
            Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        } catch (const std::exception& e) {
            failed = true;
            // The message has to name the file, since it is what tells the user which file stopped
            // the start.
            QVERIFY(QByteArray(e.what()).contains("config.json"));
        }
        QVERIFY(failed);
        QCOMPARE(read_file(QStringLiteral("config.json")), content);
    }

    void folderNamedConfigJson()
    {
        TempEnvironment env;
        ConsoleCapture console;
        // A folder in the file's place can be neither read nor replaced, so both loading and
        // saving fail, yet unlike the refused contents above this does not stop construction.
        QDir().mkdir(QStringLiteral("config.json"));
        const FakeInstall install(env.home(), true, true);
        Settings settings(install.paths());
        QCOMPARE(console.count_starting_with(QStringLiteral("Error loading config: ")), 1);
        // Taken before any getter runs, as the baseline for the later comparison. The lower bound
        // of two leaves room for more save attempts at start without breaking the test.
        const int saves_failed_at_start = console.count_starting_with(QStringLiteral("Error saving config: "));
        QVERIFY(saves_failed_at_start >= 2);
        QVERIFY(settings.is_configured()); // runs on the settings in memory
        QCOMPARE(settings.get_clamscan_path(), std::optional<QString>(install.clamscan));
        QVERIFY(!settings.save_config());
        // Compared with "greater than" and not "one more", because the calls in between may try to
        // save as well.
        QVERIFY(console.count_starting_with(QStringLiteral("Error saving config: ")) > saves_failed_at_start);
        QVERIFY(QFileInfo(QStringLiteral("config.json")).isDir());
    }

    // A failed save leaves the old file whole: writes beyond a file-size
    // limit fail for every user, root included.
    void failedSaveKeepsOldFile()
    {
        TempEnvironment env;
        ConsoleCapture console;
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        const QByteArray before = read_file(QStringLiteral("config.json"));
        // The old file must be longer than the 32-byte limit used below. If a save wrote straight
        // over it, the cut would then show in the comparison.
        QVERIFY(before.size() > 40);
        SettingsTestAccess::data(settings)["extra"] = std::string(4096, 'x');
        bool saved = true;
        {
            // The limit covers the save call alone. Its scope ends before the checks, so that
            // reading back and the test's own output do not run under it; the result is carried
            // out in a variable declared outside.
            const FileSizeLimit limit(32);
            saved = settings.save_config();
        }
        QVERIFY(!saved);
        QCOMPARE(read_file(QStringLiteral("config.json")), before);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error saving config: ")), 1);
        // The working folder must hold the old file and nothing else, so a temporary file left by
        // the failed save is caught, hidden ones included.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
    }

    void configPathFallsBackToDefault()
    {
        TempEnvironment env;
        json initial = json::object();
        // Neither stored path exists, but they are treated differently: the updater's file gives
        // way to the default path, while the database folder is used as it is.
        initial["freshclam_config"] = (env.home() + QStringLiteral("/deleted.conf")).toStdString();
        initial["database_dir"] = (env.home() + QStringLiteral("/no such folder")).toStdString();
        write_file(QStringLiteral("config.json"), QByteArray::fromStdString(initial.dump(2)));
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        QCOMPARE(settings.get_freshclam_config_path(), Settings::default_config_path());
        // The stored signature folder is returned untested, and the default
        // file written at start-up names it.
        QCOMPARE(settings.get_database_dir(), env.home() + QStringLiteral("/no such folder"));
        QVERIFY(read_file(Settings::default_config_path())
                    .contains(("DatabaseDirectory " + env.home() + "/no such folder\n").toUtf8()));
    }

    void existingDefaultConfIsNeverRewritten()
    {
        TempEnvironment env;
        ConsoleCapture console;
        QDir().mkpath(env.home() + QStringLiteral("/TALVIK_Antivirus"));
        // Put in place before construction, which would otherwise create the file. The text
        // differs from the generated one, so any rewrite would show.
        write_file(Settings::default_config_path(), "DatabaseDirectory /x\n");
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        QCOMPARE(read_file(Settings::default_config_path()), QByteArray("DatabaseDirectory /x\n"));
        QCOMPARE(console.count_starting_with(QStringLiteral("Created freshclam.conf")), 0);
    }

    void creatingTheConfFails()
    {
        TempEnvironment env;
        ConsoleCapture console;
        // A file where the per-user folder should be.
        write_file(env.home() + QStringLiteral("/TALVIK_Antivirus"), "in the way");
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        // Counted before the getter below is called, so the number covers the attempt made during
        // construction only. The failure is reported there and does not throw.
        QCOMPARE(console.count_starting_with(QStringLiteral("Error creating freshclam.conf: ")), 1);
        QCOMPARE(console.count_starting_with(QStringLiteral("Created freshclam.conf")), 0);
        // Every later call stores and saves the default again.
        QCOMPARE(settings.get_freshclam_config_path(), Settings::default_config_path());
    }

    void summaryReportsGetters()
    {
        TempEnvironment env;
        const FakeInstall install(env.home(), true, false);
        Settings settings(install.paths());
        const ConfigSummary s = settings.get_config_summary();
        QVERIFY(s.clamscan_found);
        QCOMPARE(s.clamscan_path, std::optional<QString>(install.clamscan));
        QVERIFY(!s.freshclam_found);
        QVERIFY(!s.freshclam_path);
        // One program is not enough: with the scanner found and the updater missing, the summary
        // as a whole is still not configured.
        QVERIFY(!s.fully_configured);
    }

    void startedElsewhereStartsAfresh()
    {
        TempEnvironment env;
        // The inner block ends the first object's life, with its config.json written, before the
        // current folder changes.
        const FakeInstall install(env.home(), true, true);
        { Settings first(install.paths()); QVERIFY(first.is_configured()); }
        QDir().mkdir(QStringLiteral("other"));
        QDir::setCurrent(QStringLiteral("other"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("config.json")));
        // The programs still exist in the first folder, so if this object read the earlier
        // config.json it would be configured. Standard paths that lead nowhere make sure nothing
        // else can configure it.
        Settings second({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        QVERIFY(!second.is_configured());
        QVERIFY(QFileInfo::exists(QStringLiteral("config.json")));
    }

    // A path setting holding a line break or another control character is
    // never used: no directive of its own in the updater's file, no folder
    // with such a name, and a console line naming the setting.
    // What becomes of a run's detections: "report" unless the file says
    // "quarantine"; anything else is said on the console and reported.
    void onDetection_data()
    {
        QTest::addColumn<QByteArray>("config");
        // The enum travels as an int because a column's type must be known to Qt's type system,
        // and int is so without a declaration.
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("absent") << QByteArray("{}") << int(OnDetection::Report) << false;
        QTest::newRow("report") << QByteArray(R"({"on_detection": "report"})") << int(OnDetection::Report) << false;
        QTest::newRow("quarantine") << QByteArray(R"({"on_detection": "quarantine"})") << int(OnDetection::Quarantine)
                                    << false;
        QTest::newRow("unknown word") << QByteArray(R"({"on_detection": "delete"})") << int(OnDetection::Report) << true;
        // The word is compared with its case, so "Quarantine" is as unknown as "delete" and falls
        // back to reporting.
        QTest::newRow("another case") << QByteArray(R"({"on_detection": "Quarantine"})") << int(OnDetection::Report)
                                      << true;
        // A value of the wrong type is handled like an unknown word: a console line and the
        // default, not an exception from the getter.
        QTest::newRow("not a text") << QByteArray(R"({"on_detection": true})") << int(OnDetection::Report) << true;
    }
    void onDetection()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, expected);
        QFETCH(bool, complaint);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), config);
        ConsoleCapture console;
        // The FakeInstall is a temporary, but its files stay on disk and paths() returns its
        // strings by value, so nothing refers to it afterwards.
        const Settings settings(FakeInstall(env.home() + QStringLiteral("/std"), true, true).paths());
        QCOMPARE(int(settings.get_on_detection()), expected);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config: on_detection is not \"report\" or "
                                                            "\"quarantine\"; \"report\" is used: ")),
                 complaint ? 1 : 0);
    }

    // A bad value is said once however often it is read, and again when
    // the file is loaded again.
    void aBadValueIsSaidOnce_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("line");
        QTest::newRow("scan_engine") << QByteArray(R"({"scan_engine": "fast"})")
                                     << "Error in config: scan_engine is not \"auto\", \"clamscan\" or \"clamd\"";
        QTest::newRow("on_detection") << QByteArray(R"({"on_detection": "delete"})")
                                      << "Error in config: on_detection is not \"report\" or \"quarantine\"";
        // Zero is a whole number but not an accepted count of days, so it gives the same message
        // as other bad values.
        QTest::newRow("history_days") << QByteArray(R"({"history_days": 0})")
                                      << "Error in config: history_days is not a whole number of days";
    }
    void aBadValueIsSaidOnce()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, line);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), config);
        ConsoleCapture console;
        Settings settings(FakeInstall(env.home() + QStringLiteral("/std"), true, true).paths());
        // Reads all three settings in every row although only one is bad; the other two are absent
        // from the file.
        const auto read_all = [&settings] {
            settings.get_scan_engine();
            settings.get_on_detection();
            settings.get_history_days();
        };
        read_all();
        read_all();
        QCOMPARE(console.count_starting_with(line), 1);
        // Loading starts the reporting anew. Traced for one row: the first read_all prints the
        // line, the second is silent, so the count is 1; after this call the third prints again
        // and the count is 2.
        settings.load_config();
        read_all();
        QCOMPARE(console.count_starting_with(line), 2);
    }

    void pathsWithControlCharactersAreRefused_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value"); // {home} is the temporary home
        QTest::addColumn<bool>("make_it"); // create a file of that name, so it exists
        QTest::newRow("database_dir, a directive after a line break")
            << "database_dir" << "/x\nOnErrorExecute /path/script.sh" << false;
        QTest::newRow("database_dir inside the home")
            << "database_dir" << "{home}/db\nOnErrorExecute {home}/script.sh" << false;
        QTest::newRow("database_dir with a carriage return")
            << "database_dir" << "{home}/db\rOnErrorExecute {home}/script.sh" << false;
        QTest::newRow("database_dir with an escape") << "database_dir" << "{home}/db\x1b[2J" << false;
        // The file is created so that it cannot be refused for being missing. An existing path is
        // normally kept, which leaves the line break as the only reason to turn it down.
        QTest::newRow("freshclam_config naming an existing file")
            << "freshclam_config" << "{home}/f\nOnErrorExecute script.sh" << true;
        QTest::newRow("clamscan_path naming an existing file")
            << "clamscan_path" << "{home}/c\nOnErrorExecute x" << true;
        QTest::newRow("freshclam_path with a tab") << "freshclam_path" << "{home}/f\tx" << true;
    }
    void pathsWithControlCharactersAreRefused()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(bool, make_it);
        TempEnvironment env;
        ConsoleCapture console;
        const FakeInstall install(env.home() + QStringLiteral("/std"), true, true);
        // Done before the value is used anywhere, as the file made, the member stored and the
        // comparison in the folder walk must all have the same name.
        value.replace(QLatin1String("{home}"), env.home());
        if (make_it)
            write_file(value, "x");
        json initial = json::object();
        // dump() writes the control character as an escape, so config.json is valid JSON and the
        // real character appears only once the store has parsed it.
        initial[member.toStdString()] = value.toStdString();
        write_file(QStringLiteral("config.json"), QByteArray::fromStdString(initial.dump(2)));

        Settings settings(install.paths());
        QVERIFY(settings.is_configured());
        const QStringList got{settings.get_freshclam_config_path(), settings.get_database_dir(),
                              settings.get_clamscan_path().value_or(QString()),
                              settings.get_freshclam_path().value_or(QString())};
        // simplified() turns tabs and line breaks into blanks and trims the ends, so a changed
        // result reveals them. An escape character is no white space and passes this test; the
        // comparisons with the defaults below catch that row.
        for (const QString& g : got)
            QVERIFY2(!g.contains(QLatin1String("OnErrorExecute")) && g == g.simplified(), qPrintable(g));
        // All four getters must give their defaults in every row: the bad member falls back and
        // the other three were not in the file.
        QCOMPARE(settings.get_database_dir(), Settings::default_database_dir());
        QCOMPARE(settings.get_freshclam_config_path(), Settings::default_config_path());
        QCOMPARE(settings.get_clamscan_path(), std::optional<QString>(install.clamscan));
        QCOMPARE(settings.get_freshclam_path(), std::optional<QString>(install.freshclam));
        QVERIFY(console.count_starting_with("Error in config: " + member + " holds a control character") >= 1);

        // The updater's file names the default folder, and no file holds the
        // directive; no folder anywhere got the hostile name.
        const QByteArray conf = read_file(Settings::default_config_path());
        QVERIFY(conf.contains(("DatabaseDirectory " + Settings::default_database_dir() + "\n").toUtf8()));
        for (const QString& root : {env.home(), env.work()}) {
            // The walk takes in config.json as well, so the bad value must be gone from the saved
            // settings too and not just ignored in memory. The file the test made itself is left
            // out by name.
            for (const QString& entry : entries_below(root)) {
                if (QFileInfo(entry).isDir())
                    QVERIFY2(entry == entry.simplified(), qPrintable(entry));
                else if (entry != value)
                    QVERIFY2(!read_file(entry).contains("OnErrorExecute"), qPrintable(entry));
            }
        }
        // The first row's path starts at the root of the file system, outside both folders walked
        // above, so the parent folder it would need is looked for directly.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/x\nOnErrorExecute /path")));
    }

    // Creating the updater's file with such a path, as a direct call, writes
    // nothing and makes no folder.
    void creatingWithControlCharactersWritesNothing_data()
    {
        QTest::addColumn<QString>("config_path");
        QTest::addColumn<QString>("database_dir");
        // Each row spoils one argument and leaves the other usable, so both have to be checked
        // before any folder is made for either.
        QTest::newRow("signature folder") << "{home}/u/freshclam.conf" << "{home}/u/db\nOnErrorExecute /s.sh";
        QTest::newRow("file name") << "{home}/u/f\nOnErrorExecute /s.sh/freshclam.conf" << "{home}/u/db";
    }
    void creatingWithControlCharactersWritesNothing()
    {
        QFETCH(QString, config_path);
        QFETCH(QString, database_dir);
        TempEnvironment env;
        Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
        config_path.replace(QLatin1String("{home}"), env.home());
        database_dir.replace(QLatin1String("{home}"), env.home());
        // Starts after construction, so messages from start-up are not counted with those of the
        // direct call.
        ConsoleCapture console;
        settings._create_freshclam_config(config_path, database_dir);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error creating freshclam.conf: ")), 1);
        // Both arguments lie below this folder, so its absence proves that not even the parent of
        // the usable one was made.
        QVERIFY(!QFileInfo::exists(env.home() + QStringLiteral("/u")));
    }

    // A file nested far deeper than any settings file is refused before it
    // is parsed: start-up fails with a message and the file stays as it is.
    // Brackets inside a text do not count, and ordinary nesting loads.
    void deepNesting_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        const int deep = 100'000;
        QTest::newRow("arrays 100 000 deep")
            << "{\"a\": " + QByteArray(deep, '[') + QByteArray(deep, ']') + "}" << true;
        QByteArray objects;
        for (int i = 0; i < deep; ++i)
            objects += "{\"k\":";
        // Closes the nest around one number: 100 000 openings of {"k": come first, then 1, then as
        // many closing braces, which makes a well-formed document.
        objects += "1" + QByteArray(deep, '}');
        QTest::newRow("objects 100 000 deep") << objects << true;
        // This text is malformed as well, and malformed files are normally replaced. The depth has
        // to be noticed first for the file to be kept.
        QTest::newRow("unclosed, 100 000 deep") << "{\"a\": " + QByteArray(deep, '[') << true;
        // The text holds an escaped quote between its two runs of brackets. A depth count that
        // took this quote for the end of the text would count the 100 000 braces after it and
        // refuse the file.
        QTest::newRow("brackets inside a text")
            << "{\"a\": \"" + QByteArray(deep, '[') + "\\\"" + QByteArray(deep, '{') + "\"}" << false;
        // Fifty arrays inside the outer object make 51 levels, which must still load.
        QTest::newRow("ordinary nesting")
            << "{\"a\": " + QByteArray(50, '[') + QByteArray(50, ']') + "}" << false;
    }
    void deepNesting()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), content);
        QString error;
        try {
            Settings settings({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")});
            // Shows that the content was really loaded and not replaced by defaults. The rows to
            // be refused do not get this far, as the constructor throws.
            QVERIFY(SettingsTestAccess::data(settings).contains("a"));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!refused) {
            QCOMPARE(error, QString());
            // Member "a" stays first and the two defaults are added behind it, as for any loaded
            // file.
            QCOMPARE(member_names(load_json(QStringLiteral("config.json"))),
                     (QStringList{"a", "freshclam_config", "database_dir"}));
            return;
        }
        // The message is decoded as UTF-8 first, since the words looked for contain a letter
        // outside ASCII.
        QVERIFY2(error.contains(QLatin1String("config.json")) && error.contains(QStringLiteral("nästlad djupare")),
                 qPrintable(error));
        QCOMPARE(read_file(QStringLiteral("config.json")), content);
    }

    // The updater texts against their line tables.
    void updaterTexts()
    {
        const QString db = QStringLiteral("/home/u/TALVIK_Antivirus/database");
        const QString conf = QStringLiteral("/home/u/TALVIK_Antivirus/freshclam.conf");
        // The log and process files are not passed in: their paths are the folder of the
        // configuration file with other names. The block is common to both texts, which differ
        // only in their heading lines.
        const QStringList shared{
            "DatabaseDirectory /home/u/TALVIK_Antivirus/database",
            "UpdateLogFile /home/u/TALVIK_Antivirus/freshclam.log",
            "",
            "# VIKTIGT: DatabaseMirror MÅSTE vara aktiv (ingen #)",
            "DatabaseMirror database.clamav.net",
            "",
            "# Rekommenderade inställningar",
            "MaxAttempts 5",
            "Checks 24",
            "LogRotate yes",
            "LogFileMaxSize 2M",
            "",
            "# PidFile används inte på Windows - kan vara utkommenterad",
            "# PidFile /home/u/TALVIK_Antivirus/freshclam.pid",
            "# DatabaseOwner clamav",
            "", // after the last line end
        };
        const QStringList def = QStringList{"# Generated by TALVIK Antivirus"} + shared;
        const QStringList basic = QStringList{"# Basic freshclam.conf configuration",
                                              "# Generated by TALVIK Antivirus", ""} + shared;
        QCOMPARE(lines_of(freshclam_conf::DEFAULT_FRESHCLAM_CONF(db, conf)), def);
        // One heading and the 16 entries of the shared block make 17, less the empty one after the
        // last line end. The basic text has three headings, hence 18.
        QCOMPARE(def.size() - 1, 16);
        QCOMPARE(lines_of(freshclam_conf::BASIC_FRESHCLAM_CONF(db, conf)), basic);
        QCOMPARE(basic.size() - 1, 18);
        // The two empty strings in front mean that the text starts with two line ends; the one at
        // the back is its closing line end.
        QCOMPARE(lines_of(freshclam_conf::MIRROR_LINES()),
                 (QStringList{"", "", "# VIKTIGT: DatabaseMirror MÅSTE vara aktiv (ingen #)",
                              "DatabaseMirror database.clamav.net", "", "# Ytterligare servrar (valfria)",
                              "# DatabaseMirror db.se.clamav.net", "# DatabaseMirror db.de.clamav.net", ""}));
        // The default file on disk is UTF-8 without a byte-order mark.
        const QByteArray bytes = freshclam_conf::DEFAULT_FRESHCLAM_CONF(db, conf).toUtf8();
        // Å is the byte pair C3 85 in UTF-8, so text garbled by a wrong source or target encoding
        // fails here.
        QVERIFY(bytes.contains("M\xC3\x85STE"));
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    }
};

// Builds a main() with a core application only, so the tests run without a display. The include
// below brings in the generated code that a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
