// The scan settings as config.json holds them: bad values fall back to their
// defaults with one console line each, the window's checks, what a save
// writes, how the settings reach the classic scanner's arguments, and the
// store of false alarms.
#include "config/settings.h"
#include "quarantine/false_alarms.h"
#include "scanner/clamav_runner.h"
#include "support/scan_support.h"
#include "support/settings_access.h"
#include "utils/text_safety.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using json = nlohmann::ordered_json;
using namespace scan_support;

namespace {

// Standard program paths that lead nowhere, so that the results do not hang on a ClamAV installed
// on the machine running the tests.
const Settings::StandardPaths NOWHERE{QStringLiteral("/nonexistent/clamscan"), QStringLiteral("/nonexistent/freshclam")};

// The file name is relative, so the current folder decides where it lands; the callers create a
// TempEnvironment first.
void write_config(const json& data)
{
    write_file(QStringLiteral("config.json"), QByteArray::fromStdString(data.dump(2)));
}

// A scanner that records each argument of each scan, NUL-separated, one
// invocation a line.
QString recording_scanner(const QString& dir, const QString& log)
{
    // The version question is answered before anything is logged, so it does not count as a scan.
    // One arg call fills both %1 places. The log's path stands within single quotes in the script
    // and so must not hold one.
    return write_script(dir, QStringLiteral("clamscan"),
                        QStringLiteral("#!/bin/sh\n"
                                       "if [ \"$1\" = --version ]; then echo 'ClamAV 1.4.0/fake'; exit 0; fi\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '%1'; done\n"
                                       "echo >> '%1'\n")
                            .arg(log));
}

QList<QStringList> recorded_invocations(const QString& log)
{
    QList<QStringList> out;
    // A run with the arguments a and b is logged as a, NUL, b, NUL, line break. An argument that
    // itself held a line break would show up here as two invocations.
    for (const QByteArray& line : read_file(log).split('\n')) {
        // The log ends in a line break, so the split yields an empty last piece, which is no run.
        if (line.isEmpty())
            continue;
        QStringList args;
        for (const QByteArray& a : line.split('\0'))
            args << QString::fromUtf8(a);
        args.removeLast(); // after the last separator
        out << args;
    }
    return out;
}

}

// The tests that touch files each create their own TempEnvironment, so neither settings nor marks
// carry over from one row to the next.
class TestScanSettings : public QObject {
    Q_OBJECT
private slots:
    // Every new key with a value of the wrong type, out of range, with
    // control characters or too many entries: one console line naming the
    // key, and the default in its place; the other keys are kept.
    void bad_values_fall_back_to_defaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text
        // The limit's number of "*.a" entries plus one "*.x" makes exactly one entry too many.
        const QString many = QStringLiteral("[%1\"*.x\"]").arg(QStringLiteral("\"*.a\",").repeated(ScanSettings::EXCLUDE_ENTRIES_LIMIT));
        // The slash plus as many letters as the limit allows makes an entry one character too
        // long.
        const QString long_entry = QStringLiteral("[\"/%1\"]").arg(QString(ScanSettings::EXCLUDE_LENGTH_LIMIT, QLatin1Char('d')));
        // The values are JSON text, parsed later, so a row can hold any type. The largest unsigned
        // 64-bit number would turn into -1 if it were forced into a signed one. In the rows with
        // "/ok" a single bad entry sits next to a good one, and the whole list must fall.
        const QList<std::pair<const char*, QString>> rows = {
            {"detect_pua", "\"yes\""},         {"detect_pua", "1"},
            {"detect_pua", "null"},            {"detect_pua", "[true]"},
            {"scan_archives", "\"false\""},    {"scan_archives", "0"},
            {"preload_engine", "\"true\""},    {"preload_engine", "{}"},
            {"max_file_mb", "\"150\""},        {"max_file_mb", "0"},
            {"max_file_mb", "-5"},             {"max_file_mb", "2048"},
            {"max_file_mb", "1.5"},            {"max_file_mb", "1e30"},
            {"max_file_mb", "true"},           {"max_file_mb", "18446744073709551615"},
            {"max_file_mb", "-9223372036854775808"},
            {"max_scan_mb", "4096"},           {"max_scan_mb", "\"100M\\nMaxFileSize 0\""},
            {"exclude", "\"/tmp\""},           {"exclude", "[1]"},
            {"exclude", "[\"/ok\", null]"},    {"exclude", "[\"/ok\\n--remove=yes\"]"},
            {"exclude", "[\"*.iso\\u0000\"]"}, {"exclude", "[\"rel/path\"]"},
            {"exclude", "[\"\"]"},             {"exclude", "[\"..\"]"},
            {"exclude", "[\"a\\\\b\"]"},       {"exclude", many},
            {"exclude", long_entry},           {"exclude", "{\"/tmp\": true}"},
        };
        // Just the row's name is shortened to 40 characters; the value itself is passed whole.
        for (const auto& [key, value] : rows)
            QTest::addRow("%s = %s", key, qPrintable(value.left(40))) << QString::fromLatin1(key) << value;
    }
    void bad_values_fall_back_to_defaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        TempEnvironment env;
        // Valid values to start from. detect_pua and scan_archives are the opposite of their
        // defaults, and the limits and exclusions are set, so a fallback in the wrong place would
        // show.
        json data = {{"scan_engine", "clamscan"}, {"detect_pua", true}, {"scan_archives", false},
                     {"max_file_mb", 7}, {"max_scan_mb", 9}, {"exclude", {"/kept", "*.kept"}}, {"preload_engine", true}};
        // Replaces the one key under test and leaves its neighbours valid.
        data[key.toStdString()] = json::parse(value.toStdString());
        write_config(data);
        // Created before the settings, so that lines printed while they are being constructed are
        // caught as well.
        ConsoleCapture console;
        Settings settings(NOWHERE);
        const ScanSettings got = settings.get_scan_settings();

        // Together the two counts say that the one complaint names this key and that no other key
        // was complained about.
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config: %1 ").arg(key)), 1);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config:")), 1);
        // The line stays one line, whatever the value held.
        for (const QString& line : console.lines())
            QVERIFY2(!text_safety::has_control_chars(line) && line.size() < 400, qPrintable(line));

        // The expected result begins as the starting values, in the order of the struct's fields,
        // and then has the tested field alone put back to its default.
        ScanSettings want{true, false, 7, 9, {QStringLiteral("/kept"), QStringLiteral("*.kept")}, true};
        const ScanSettings defaults;
        if (key == QLatin1String("detect_pua"))
            want.detect_pua = defaults.detect_pua;
        else if (key == QLatin1String("scan_archives"))
            want.scan_archives = defaults.scan_archives;
        else if (key == QLatin1String("preload_engine"))
            want.preload_engine = defaults.preload_engine;
        else if (key == QLatin1String("max_file_mb"))
            want.max_file_mb.reset();
        else if (key == QLatin1String("max_scan_mb"))
            want.max_scan_mb.reset();
        else
            want.exclude.clear();
        QVERIFY(got == want);
        // A bad scan setting must not take the choice of engine with it.
        QCOMPARE(settings.get_scan_engine(), ScanEngine::Clamscan);
        // The file is not rewritten: the user's text stays for mending.
        QVERIFY(json::parse(read_file(QStringLiteral("config.json")).toStdString())[key.toStdString()]
                == json::parse(value.toStdString()));
    }

    // Absent keys: ClamAV's behaviour (archives scanned, no PUA, its own
    // limits), no exclusion, no line on the console.
    void absent_keys_are_the_defaults()
    {
        // The test writes no config.json, so each key is absent.
        TempEnvironment env;
        ConsoleCapture console;
        Settings settings(NOWHERE);
        const ScanSettings got = settings.get_scan_settings();
        QVERIFY(got == ScanSettings{});
        // Comparing with a default-constructed object would still pass if the defaults themselves
        // were changed; this line pins the values.
        QVERIFY(!got.detect_pua && got.scan_archives && !got.max_file_mb && !got.max_scan_mb && got.exclude.isEmpty());
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config:")), 0);
    }

    // What the window saves is what is read back; a limit that is not set
    // leaves the file, and the keys the window does not own stay.
    void a_save_is_read_back()
    {
        TempEnvironment env;
        // Set up to be partly overwritten: max_file_mb is a limit that the save below leaves
        // unset, while "mine" and clamscan_path are not among the saved settings.
        write_config({{"clamscan_path", "/somewhere/clamscan"}, {"max_file_mb", 50}, {"mine", "kept"}});
        Settings settings(NOWHERE);
        // max_file_mb is left unset on purpose, so the 50 in the file has to go.
        ScanSettings s;
        s.detect_pua = true;
        s.scan_archives = false;
        s.max_scan_mb = 800;
        s.exclude = {QStringLiteral("/data/iso"), QStringLiteral("*.iso"), QStringLiteral("ü?.bin")};
        s.preload_engine = true;
        QVERIFY(settings.save_scan_settings(s, ScanEngine::Clamd, OnDetection::Quarantine));

        // A second object reads the file anew, so the values come from disk and not from the
        // memory of the first.
        Settings again(NOWHERE);
        QVERIFY(again.get_scan_settings() == s);
        QCOMPARE(again.get_scan_engine(), ScanEngine::Clamd);
        QCOMPARE(again.get_on_detection(), OnDetection::Quarantine);
        // The key itself has to be gone, which the typed settings alone would not tell apart from
        // a key holding null.
        QVERIFY(!SettingsTestAccess::data(again).contains("max_file_mb"));
        QVERIFY(SettingsTestAccess::data(again)["mine"] == json("kept"));
        QVERIFY(SettingsTestAccess::data(again)["clamscan_path"] == json("/somewhere/clamscan"));
    }

    // The window's checks: the message for the field, or none.
    void the_window_checks_each_field_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        // The texts are what the user reads, in Swedish. The limit is filled in from the constant,
        // so a new limit does not require a new expectation.
        const QString range = QStringLiteral("Ange ett värde från 1 till %1 MB.").arg(ScanSettings::MAX_FILE_MB_LIMIT);
        const QString number = QStringLiteral("Ange ett heltal (MB), eller lämna fältet tomt för ClamAV:s gräns.");
        const QString whole =
            QStringLiteral("Ange en hel sökväg till en mapp, eller ett filnamnsmönster utan snedstreck (som *.iso).");
        QTest::newRow("mb empty") << "mb" << "" << "";
        // A field of blanks counts as empty and means ClamAV's own limit; a blank exclusion
        // further down is refused instead.
        QTest::newRow("mb blank") << "mb" << "  " << "";
        QTest::newRow("mb one") << "mb" << "1" << "";
        QTest::newRow("mb largest") << "mb" << QString::number(ScanSettings::MAX_FILE_MB_LIMIT) << "";
        QTest::newRow("mb zero") << "mb" << "0" << range;
        // One above the largest accepted value, so the two rows pin both sides of the boundary.
        QTest::newRow("mb too large") << "mb" << QString::number(ScanSettings::MAX_FILE_MB_LIMIT + 1) << range;
        // Twenty nines do not fit in 64 bits. It is still a whole number, so the message is about
        // the range and not about the form.
        QTest::newRow("mb overflowing") << "mb" << "99999999999999999999" << range;
        // The minus sign makes it a matter of form, so -3 gets the message about whole numbers,
        // while 0 gets the one about the range.
        QTest::newRow("mb negative") << "mb" << "-3" << number;
        QTest::newRow("mb fraction") << "mb" << "1,5" << number;
        QTest::newRow("mb with unit") << "mb" << "100M" << number;
        QTest::newRow("exclude folder") << "exclude" << "/home/u/Stora filer" << "";
        QTest::newRow("exclude pattern") << "exclude" << "*.iso" << "";
        QTest::newRow("exclude name") << "exclude" << "pagefile.sys" << "";
        QTest::newRow("exclude blank") << "exclude" << "  " << "Ange en mapp eller ett filnamnsmönster.";
        QTest::newRow("exclude relative folder") << "exclude" << "Hämtade filer/iso" << whole;
        QTest::newRow("exclude backslash") << "exclude" << "a\\b" << whole;
        // Two dots hold no slash and could pass for a file name, but they mean the parent folder
        // and so are refused.
        QTest::newRow("exclude dots") << "exclude" << ".." << whole;
        // The line break would start a new line wherever the entry were written out as text. It
        // has its own message, different from the one for a path that is not whole.
        QTest::newRow("exclude line break") << "exclude" << "/tmp\nDatabaseDirectory /x"
                                            << "Undantaget innehåller ett styrtecken.";
        QTest::newRow("exclude too long") << "exclude" << QString(5000, QLatin1Char('a'))
                                          << QStringLiteral("Undantaget är längre än %1 tecken.").arg(ScanSettings::EXCLUDE_LENGTH_LIMIT);
    }
    void the_window_checks_each_field()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The field column chooses which of the two checks the row is about.
        const auto got = field == QLatin1String("mb") ? scan_settings::check_megabytes(text, ScanSettings::MAX_FILE_MB_LIMIT)
                                                      : scan_settings::check_exclusion(text);
        // No message and an empty message compare as equal here; an empty column therefore stands
        // for an accepted value.
        QCOMPARE(got.value_or(QString()), message);
    }

    // Entries that leave nothing to scan anywhere are told as such; others,
    // however wide, are not.
    void an_exclusion_of_everything_is_told_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("told"); // empty: nothing
        const QString whole_home = QStringLiteral("Mappen %1 rymmer hela din hemmapp (/home/anna): ingen fil där "
                                                  "skannas, inte heller vid en snabbskanning.");
        QTest::newRow("star") << "*" << "Mönstret * passar varje filnamn: ingen fil skannas, vad du än skannar.";
        QTest::newRow("stars") << "**" << "Mönstret ** passar varje filnamn: ingen fil skannas, vad du än skannar.";
        // "*?" asks for at least one character, which each file name has, so it equals "*". The
        // next row asks for two, so names of one character are still scanned and nothing is told.
        QTest::newRow("one character or more") << "*?" << "Mönstret *? passar varje filnamn: ingen fil skannas, vad du än skannar.";
        QTest::newRow("two characters or more") << "??*" << "";
        // Names without a dot do not match, so this pattern leaves files to scan.
        QTest::newRow("a name with a dot") << "*.*" << "";
        QTest::newRow("the root") << "/" << "Mappen / rymmer hela filsystemet: ingen fil skannas, vad du än skannar.";
        // The path is resolved before it is judged, as /tmp/.. is the root, but the message shows
        // it as it was written.
        QTest::newRow("the root, spelt long") << "/tmp/.." << "Mappen /tmp/.. rymmer hela filsystemet: ingen fil skannas, vad du än skannar.";
        QTest::newRow("the home folder") << "/home/anna/" << whole_home.arg(QStringLiteral("/home/anna/"));
        QTest::newRow("the folder of homes") << "/home" << whole_home.arg(QStringLiteral("/home"));
        // "/home/ann" is the beginning of "/home/anna" as text but does not contain it as a
        // folder. The comparison has to go by whole path parts.
        QTest::newRow("a name that begins alike") << "/home/ann" << "";
        QTest::newRow("a folder in the home") << "/home/anna/iso" << "";
    }
    void an_exclusion_of_everything_is_told()
    {
        QFETCH(QString, entry);
        QFETCH(QString, told);
        // The home folder is passed in, so the result does not depend on the user who runs the
        // tests.
        QCOMPARE(scan_settings::excludes_everything(entry, QStringLiteral("/home/anna")).value_or(QString()), told);
    }

    // A file-name pattern means the same on both engines: the program's
    // walk matches names with it, the classic scanner its expression.
    void patterns_match_alike_on_both_engines_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("suffix") << "*.iso" << QByteArray("disk.iso") << true;
        QTest::newRow("suffix, other case") << "*.iso" << QByteArray("disk.ISO") << false;
        QTest::newRow("suffix inside") << "*.iso" << QByteArray("disk.iso.txt") << false;
        // Unescaped in an expression, the dot would match the x.
        QTest::newRow("dot is no wildcard") << "a.b" << QByteArray("axb") << false;
        QTest::newRow("whole name") << "pagefile.sys" << QByteArray("pagefile.sys") << true;
        // The pattern has to cover the name from its first character, not just its end.
        QTest::newRow("name is not a suffix") << "file.sys" << QByteArray("pagefile.sys") << false;
        QTest::newRow("one character") << "a?c" << QByteArray("abc") << true;
        QTest::newRow("one character, none") << "a?c" << QByteArray("ac") << false;
        QTest::newRow("stars around") << "*cache*" << QByteArray("thumbcache_32.db") << true;
        // Brackets, plus, braces, bar, caret and dollar sign all mean something in an expression;
        // here they must match as plain characters.
        QTest::newRow("expression characters") << "(1)+[x]{2}|^$.txt" << QByteArray("(1)+[x]{2}|^$.txt") << true;
        QTest::newRow("expression characters, not as such") << "(1)+.txt" << QByteArray("11.txt") << false;
        QTest::newRow("star alone") << "*" << QByteArray("anything") << true;
        QTest::newRow("not UTF-8") << "*.bin" << QByteArray("\xff\xfe.bin") << true;
        // The first b, after "xax", is not the end of the name. The second star has to stretch
        // over it to reach the last b.
        QTest::newRow("backtracking") << "*a*b" << QByteArray("xaxbxab") << true;
        QTest::newRow("backtracking, no end") << "*a*b" << QByteArray("xaxbxa") << false;
        // "?" is one character, however many bytes it takes.
        QTest::newRow("one character of two bytes") << "?.txt" << QByteArray("\xc3\xa5.txt") << true;
        QTest::newRow("one character of three bytes") << "?.txt" << QByteArray("\xe2\x82\xac.txt") << true;
        QTest::newRow("one character of four bytes") << "?.txt" << QByteArray("\xf0\x9f\x98\x80.txt") << true;
        // å and ä take four bytes but are two characters, one more than a single "?" allows.
        QTest::newRow("two characters of two bytes") << "?.txt" << QByteArray("\xc3\xa5\xc3\xa4.txt") << false;
        QTest::newRow("two bytes, two characters") << "??.txt" << QByteArray("\xc3\xa5\xc2\xa9.txt") << true;
        QTest::newRow("one character is not two") << "??.txt" << QByteArray("\xc3\xa5.txt") << false;
        // The literal is split before the c, since c is a hexadecimal digit and would otherwise be
        // read as part of the escape.
        QTest::newRow("between letters") << "a?c" << QByteArray("a\xc3\xb6" "c") << true;
        QTest::newRow("after a star") << "*?" << QByteArray("\xc3\xa5") << true;
        // A byte that cannot belong to UTF-8 counts as one character, while a lone continuation
        // byte, as in the next row, does not count as one.
        QTest::newRow("not UTF-8, one byte") << "?.bin" << QByteArray("\xff.bin") << true;
        QTest::newRow("not UTF-8, a lone continuation") << "?.bin" << QByteArray("\xa5.bin") << false;
    }
    void patterns_match_alike_on_both_engines()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        QCOMPARE(scan_settings::name_matches(pattern.toUtf8(), name), matches);
        // The scanner matches the whole path byte by byte, its expression
        // given as UTF-8: both as Latin-1 here, one character a byte.
        const QRegularExpression regex(QString::fromLatin1(scan_settings::pattern_regex(pattern).toUtf8()));
        // An expression that fails to compile matches nothing, which would let the rows that
        // expect no match pass for the wrong reason.
        QVERIFY2(regex.isValid(), qPrintable(regex.pattern()));
        // The expression sees a whole path, not a bare name, so it has to find the start of the
        // name after the last slash by itself.
        const QString path = QString::fromLatin1(QByteArray("/home/u/sub dir/") + name);
        QCOMPARE(regex.match(path).hasMatch(), matches);
        // Never across a folder boundary.
        QVERIFY(!regex.match(QString::fromLatin1(name + "/child")).hasMatch()
                || scan_settings::excludes_everything(pattern, QString()));
    }

    // Values, valid or hostile, never become options of their own: the
    // scanner gets exactly its options and the target as the last
    // argument, each exclusion in one argument.
    void the_scanner_gets_one_argument_per_option_data()
    {
        QTest::addColumn<QString>("config"); // JSON text
        QTest::addColumn<QStringList>("expected"); // the arguments between the database and the run's own
        // Each value is of the wrong type or holds a control character, so none gives an argument.
        // The valid "*.iso" goes too, since its list also has a bad entry. In the raw literal, \n
        // is a JSON escape that becomes a real line break when parsed.
        QTest::newRow("hostile everywhere")
            << R"({"detect_pua": "yes --remove", "scan_archives": "--move=/tmp", "max_file_mb": "1 --remove",
                  "max_scan_mb": [1, "--remove"], "exclude": ["/x\n--remove=yes", "*.iso"], "preload_engine": 7})"
            << QStringList{};
        // The dashes are harmless inside a folder or a pattern. In the expression the star becomes
        // [^/]*, which stops at a slash, and the dot is escaped. The folder does not appear among
        // these arguments; it is handled with the rest below.
        QTest::newRow("odd but valid")
            << R"({"detect_pua": true, "scan_archives": false, "max_file_mb": 3, "max_scan_mb": 4,
                  "exclude": ["/data/--remove=yes dir", "--remove=yes *.iso"]})"
            << QStringList{QStringLiteral("--detect-pua=yes"), QStringLiteral("--scan-archive=no"),
                           QStringLiteral("--max-filesize=3M"), QStringLiteral("--max-scansize=4M"),
                           QStringLiteral("--exclude=(^|[/])--remove=yes [^/]*\\.iso$")};
    }
    void the_scanner_gets_one_argument_per_option()
    {
        QFETCH(QString, config);
        QFETCH(QStringList, expected);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), config.toUtf8());
        Settings settings(NOWHERE);
        const QString log = env.work() + QStringLiteral("/args.log");
        const QString scanner = recording_scanner(env.work(), log);
        write_signature_db(Settings::default_database_dir());
        const QString target = env.work() + QStringLiteral("/target");
        QDir().mkpath(target);

        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(scanner, queue);
        runner.database_dir = Settings::default_database_dir();
        // The classic engine is set directly, so the recording script is the scanner whose
        // arguments are examined.
        runner.scan_engine = ScanEngine::Clamscan;
        runner.scan_settings = settings.get_scan_settings();
        // The log is read straight afterwards, so the test relies on the scan having ended when
        // this returns. The database, engine and settings must be in place before the call.
        runner.scan_directory(target);

        const QList<QStringList> runs = recorded_invocations(log);
        // This also guards against line breaks in an argument, as these would split the log into
        // more than one run.
        QCOMPARE(runs.size(), 1);
        QStringList args = runs.first();
        // The target is taken off as it is checked, so that what remains is made up of options.
        QCOMPARE(args.takeLast(), target);
        QCOMPARE(args.mid(0, 2), (QStringList{QStringLiteral("--database"), Settings::default_database_dir()}));
        // The settings' arguments have to stand together and in this order, directly after the two
        // for the database.
        QCOMPARE(args.mid(2, expected.size()), expected);
        // The rest is the run's own: recursion, limits told, the quarantine
        // and the settings' folders left out.
        QStringList rest = args.mid(2 + expected.size());
        // removeIf returns how many entries it took out, so this demands exactly one exclusion of
        // a quarantine folder and removes it from the list in the same step.
        QVERIFY2(rest.removeIf([](const QString& a) {
            return a.startsWith(QLatin1String("--exclude-dir=^")) && a.endsWith(QLatin1String("/quarantine$"));
        }) == 1, qPrintable(args.join(QLatin1Char('|'))));
        // Present in the row with the odd but valid folder; in the hostile row there is nothing to
        // take out, which removeAll accepts.
        rest.removeAll(QStringLiteral("--exclude-dir=^/data/--remove=yes dir$"));
        // The private folders of this user's running programs, any there are.
        rest.removeIf([](const QString& a) {
            return a.startsWith(QLatin1String("--exclude-dir=^")) && a.contains(QLatin1String("/talvik-"));
        });
        // An exact comparison of what is left, so one option too many fails here as surely as one
        // too few.
        QCOMPARE(rest, (QStringList{QStringLiteral("--recursive"), QStringLiteral("--alert-exceeds-max=yes"),
                                    QStringLiteral("--alert-encrypted=yes"), QStringLiteral("--max-dir-recursion=4096")}));
        for (const QString& a : args)
            QVERIFY2(!text_safety::has_control_chars(a), qPrintable(text_safety::escape_controls(a)));
    }

    // The store of false alarms: a mark holds the content and the
    // signature; other content, another signature or a link put in the
    // file's place is no marked false alarm.
    void false_alarm_marks()
    {
        TempEnvironment env;
        const QString file = env.work() + QStringLiteral("/found.bin");
        const QString other = env.work() + QStringLiteral("/other.bin");
        // Both files start with the same bytes, so a mark made on the first can be looked up for
        // the second.
        write_file(file, "content");
        write_file(other, "content");
        const auto path = file_ops::NativePath::from_qstring(file);
        FalseAlarms store(FalseAlarms::default_file());
        // Creating the store does not create its file; the first mark does.
        QVERIFY(!QFile::exists(store.file()));
        const FalseAlarms::Outcome marked = store.mark(path, QStringLiteral("Sig.A"));
        QVERIFY(marked.ok);
        QCOMPARE(marked.message, QStringLiteral("Markerad som falsklarm: %1 (Sig.A)").arg(file));
        // Marked twice, kept once.
        QVERIFY(store.mark(path, QStringLiteral("Sig.A")).ok);
        const QList<FalseAlarms::Mark> marks = store.load();
        QCOMPARE(marks.size(), 1);
        // The digest is of the content alone and is kept in lower-case hexadecimal, as toHex
        // writes it.
        QCOMPARE(marks.first().sha256, QCryptographicHash::hash("content", QCryptographicHash::Sha256).toHex());
        QCOMPARE(marks.first().path, file);

        // Scanned by a scanner that walked by itself: unchanged since the run began.
        const auto began = [] {
            return FalseAlarms::Scanned{std::nullopt, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count()};
        };
        const auto at = [](const QString& name) { return file_ops::NativePath::from_qstring(name); };
        QVERIFY(FalseAlarms::is_marked(marks, path, QStringLiteral("Sig.A"), began()));
        // The same content elsewhere is the same false alarm.
        QVERIFY(FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), began()));
        QVERIFY(!FalseAlarms::is_marked(marks, path, QStringLiteral("Sig.B"), began()));
        // Kept in a variable, as this start time has to lie before the rewrite below.
        const FalseAlarms::Scanned before_change = began();
        QTest::qWait(20); // the clocks' steps lie between the run's start and the change
        write_file(other, "content");
        QVERIFY2(!FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), before_change),
                 "changed after the run began, even to the marked content");
        // The start time is fresh here, so the changed content alone is the reason for the
        // refusal.
        write_file(other, "content!");
        QVERIFY(!FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), began()));

        // Scanned as the program opened it: the very same file, unchanged.
        write_file(other, "content");
        file_ops::Info opened;
        QVERIFY(file_ops::info_of(at(other), opened).ok());
        // A start time of 0 lies before the file's last change, yet the mark holds: with the
        // opened file's details given, these are what is compared.
        const FalseAlarms::Scanned as_opened{opened, 0};
        QVERIFY(FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), as_opened));
        const QString copy = other + QStringLiteral(".copy");
        write_file(copy, "content");
        // The old file is removed first because QFile::rename does not overwrite. The name and the
        // content are then as before, but it is another file.
        QVERIFY(QFile::remove(other) && QFile::rename(copy, other));
        QVERIFY2(!FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), as_opened),
                 "another file with the marked content in its place");
        // Taken again from the new file, so the next check is about the change of permissions and
        // not about the swap.
        QVERIFY(file_ops::info_of(at(other), opened).ok());
        QTest::qWait(20);
        // Leaves the content and its modification time as they are and changes the permissions and
        // the time of the last status change.
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY2(!FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), {opened, 0}),
                 "the file's status changed since it was opened");

        // A link in the file's place is not followed, whatever it points to.
        QVERIFY(QFile::remove(other));
        // The link leads to the file that bears the mark for Sig.A, so the link itself is the one
        // reason left for a refusal.
        QVERIFY(QFile::link(file, other));
        QVERIFY(!FalseAlarms::is_marked(marks, at(other), QStringLiteral("Sig.A"), began()));
        // Marking refuses a link as well, and in the next line a folder, so neither can get into
        // the store.
        QVERIFY(!store.mark(file_ops::NativePath::from_qstring(other), QStringLiteral("Sig.C")).ok);
        QVERIFY(!store.mark(file_ops::NativePath::from_qstring(env.work()), QStringLiteral("Sig.C")).ok);

        // Removing a mark is saving the rest.
        QVERIFY(store.save({}));
        QVERIFY(store.load().isEmpty());
    }

    // A list that is no list of marks counts as none, with a line saying so;
    // entries that could never match are passed over.
    void a_broken_list_of_marks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("marks");
        QTest::addColumn<int>("lines");
        // A digest of 64 lower-case hexadecimal digits and a signature are enough for an entry to
        // count; the path is left out here.
        const QByteArray good = "{\"sha256\": \"" + QByteArray(64, 'a') + "\", \"signature\": \"S\"}";
        QTest::newRow("not JSON") << QByteArray("{{{") << 0 << 1;
        QTest::newRow("not a list") << QByteArray("{}") << 0 << 1;
        // Passed over are a digest that is too short, one in capitals, a bare number and an entry
        // without a signature. The list itself is valid, so one mark is loaded and no line is
        // printed.
        QTest::newRow("bad digests passed over")
            << "[" + good + ", {\"sha256\": \"xyz\", \"signature\": \"S\"}, {\"sha256\": \"" + QByteArray(64, 'A')
                   + "\", \"signature\": \"S\"}, 5, {\"sha256\": \"" + QByteArray(64, 'b') + "\"}]"
            << 1 << 0;
    }
    void a_broken_list_of_marks()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, marks);
        QFETCH(int, lines);
        TempEnvironment env;
        // Writing the file does not depend on the program having created its folder before.
        QDir().mkpath(Settings::user_dir());
        write_file(FalseAlarms::default_file(), content);
        ConsoleCapture console;
        // The capture is already running at this point, so the line printed while loading is
        // counted below.
        QCOMPARE(FalseAlarms(FalseAlarms::default_file()).load().size(), marks);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error loading false alarms:")), lines);
    }
};

QTEST_GUILESS_MAIN(TestScanSettings)
#include "test_scan_settings.moc"
