// Each scan setting means the same on both engines, with the real tools:
// the same tree scanned with the setting and without it, by the classic
// scanner and by the program's walk over the daemon. Marked false alarms,
// the daemon loaded ahead of the first scan, and what hostile settings
// leave in the daemon's configuration.
#include "config/settings.h"
#include "quarantine/false_alarms.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "support/scan_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <memory>

using json = nlohmann::ordered_json;
using namespace scan_support;

namespace {

// Handed to the runner as its scanner and to ClamdEngine::locate, so one path decides which tools
// both engines use.
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
// Tool paths that lead nowhere. The hostile settings test builds its Settings from them, while the
// scan itself runs through runner(), which has the real path.
const Settings::StandardPaths NOWHERE{QStringLiteral("/nonexistent/clamscan"), QStringLiteral("/nonexistent/freshclam")};

// Lines that differ by engine and nothing else.
const QStringList ENGINE_LINES = {
    QStringLiteral("info|ClamAV version: *"),     QStringLiteral("info|ClamAV-motorn *"),
    QStringLiteral("info|[ts] Known viruses: *"), QStringLiteral("info|[ts] Engine version: *"),
    QStringLiteral("info|[ts] Data scanned: *"),  QStringLiteral("info|[ts] Data read: *"),
    QStringLiteral("info|[ts] Time: *"),          QStringLiteral("info|[ts] Start Date: *"),
    QStringLiteral("info|[ts] End Date: *"),      QStringLiteral("info|[ts] "),
};

// Normalizes the messages and drops those that fit an ENGINE_LINES pattern, keeping the rest in
// order. Tests that look for the engine's own start and ready lines must use normalized()
// directly, since those lines are dropped here.
QStringList comparable(const QList<QueueMessage>& messages)
{
    QStringList out;
    for (const QString& line : normalized(messages)) {
        bool engine_line = false;
        for (const QString& pattern : ENGINE_LINES)
            engine_line = engine_line || matches(line, pattern);
        if (!engine_line)
            out << line;
    }
    return out;
}

// Two engines may report the same files in different order, so runs are compared sorted. The list
// is taken by value, which leaves the caller's copy in scan order for the failure text.
QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

// A second signature, of a potentially unwanted program: in an .ndu file,
// which ClamAV loads only when asked to look for such programs.
QByteArray pua_marker()
{
    // Joined at run time, so this source does not hold the marker in one piece.
    return QByteArray("TALVIK-TEST-") + QByteArray("PUA-7Q");
}
// ClamAV adds .UNOFFICIAL to names from databases it did not sign itself; the entry written in
// init() is therefore named without it.
const QString PUA_SIGNATURE = QStringLiteral("PUA.Talvik.Test.Pua.UNOFFICIAL");

// The complete list of names the daemon's configuration may use. The hostile settings test fails
// on any other first word, so a directive newly written by the engine has to be added here too.
const char* DIRECTIVE_NAMES[] = {"LocalSocket",  "LocalSocketMode",    "FixStaleSocket", "Foreground",
                                 "MaxThreads",   "MaxQueue",           "AlertExceedsMax", "AlertEncrypted", "SelfCheck",
                                 "TemporaryDirectory", "DatabaseDirectory", "DetectPUA", "ScanArchive",
                                 "MaxFileSize",  "MaxScanSize"};

}

// Every test, and every row of a table, gets its own environment, queue and engine from init().
// Within one test the engine is shared by all runners, so a daemon started by one scan can serve
// the next, which the process id checks rely on.
class TestScanSettingsEngines : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // One queue for all runners of a test, so whoever reads it must first empty it of what earlier
    // runs left.
    MessageQueuePtr queue_;
    std::shared_ptr<ClamdEngine> engine_;

    QString work(const QString& name) const { return env_->work() + QLatin1Char('/') + name; }

    // Makes a fresh runner for each scan around the shared queue and engine. Both engines get the
    // same database folder, so a difference in what they find cannot come from the signatures.
    std::shared_ptr<ClamAVRunner> runner(ScanEngine choice, const ScanSettings& settings)
    {
        auto r = std::make_shared<ClamAVRunner>(REAL_CLAMSCAN, queue_);
        r->database_dir = Settings::default_database_dir();
        r->scan_engine = choice;
        r->clamd_engine = engine_;
        r->scan_settings = settings;
        return r;
    }

    // Runs one scan from start to end and returns its comparable lines. The queue is read as soon
    // as the scan call returns, so that call must not return before the scan is done.
    QStringList scan(ScanEngine choice, const ScanSettings& settings, const QString& target, bool file = false)
    {
        auto r = runner(choice, settings);
        // Lines left from an earlier run would otherwise be counted as this one's, and most checks
        // here demand an exact number of matches.
        drain(*queue_);
        if (file)
            r->scan_file(target);
        else
            r->scan_directory(target);
        return comparable(drain(*queue_));
    }

    // Fills root with the files a table row names. The QVERIFY and QFAIL macros in here only leave
    // this function, so a caller that must not go on with a half-built tree has to ask
    // QTest::currentTestFailed().
    void build(const QString& tree, const QString& root)
    {
        // Creates the parent folder first, so a relative name such as skip/hit.txt works without
        // further preparation.
        const auto file = [&](const QString& rel, const QByteArray& content) {
            QDir().mkpath(QFileInfo(root + QLatin1Char('/') + rel).absolutePath());
            write_file(root + QLatin1Char('/') + rel, content);
        };
        QDir().mkpath(root);
        // Four infected files in three folders, the root included. x.iso.txt holds .iso in the
        // middle of its name and must survive the pattern *.iso, which has to fit the whole name.
        if (tree == QLatin1String("exclusions")) {
            file(QStringLiteral("skip/hit.txt"), marker());
            file(QStringLiteral("keep/hit.txt"), marker());
            file(QStringLiteral("keep/image.iso"), marker());
            file(QStringLiteral("keep/x.iso.txt"), marker());
        } else if (tree == QLatin1String("one character")) {
            // In UTF-8 the single characters a, å and € take one, two and three bytes. The name ab
            // has two characters in two bytes, as many bytes as å, so a ? that counted bytes would
            // get one of them wrong.
            file(QStringLiteral("a.txt"), marker());
            file(QStringLiteral("å.txt"), marker());
            file(QStringLiteral("€.txt"), marker());
            file(QStringLiteral("åä.txt"), marker());
            file(QStringLiteral("ab.txt"), marker());
        } else if (tree == QLatin1String("pua")) {
            // The marker lies between other bytes, which the signature allows because its offset
            // is *.
            file(QStringLiteral("pua.txt"), "x" + pua_marker() + "x");
            file(QStringLiteral("clean.txt"), "clean\n");
        } else if (tree == QLatin1String("archive")) {
            file(QStringLiteral("inner/hit.txt"), marker());
            QProcess tar;
            // With -C the archive stores the relative name inner/hit.txt instead of the full path
            // of the temporary tree.
            tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), root + QStringLiteral("/packed.tar.gz"),
                                              QStringLiteral("-C"), root, QStringLiteral("inner")});
            QVERIFY(tar.waitForFinished(30'000) && tar.exitCode() == 0);
            // With the loose copy gone, the archive is the only file left, and the marker can be
            // found only by unpacking it.
            QVERIFY(QDir(root + QStringLiteral("/inner")).removeRecursively());
        } else if (tree == QLatin1String("sizes")) {
            // The marker first: found at once when the file is scanned at all.
            file(QStringLiteral("small.bin"), marker() + QByteArray(512 * 1024, '\0'));
            // With max_file_mb at 1, the 512 KiB file is under the limit and this one, 2 MiB plus
            // the marker, is over it.
            file(QStringLiteral("big.bin"), marker() + QByteArray(2 * 1024 * 1024, '\0'));
        } else if (tree == QLatin1String("scan size")) {
            // 3 MiB lies between the two limits of its row: below max_file_mb 10 and above
            // max_scan_mb 1.
            file(QStringLiteral("big.bin"), marker() + QByteArray(3 * 1024 * 1024, '\0'));
        } else {
            // A misspelt tree name in the table fails here instead of scanning an empty folder.
            QFAIL("no such tree");
        }
    }

private slots:
    void init()
    {
        // Without the daemon there is nothing to compare, so the test is skipped before any member
        // is set.
        if (!ClamdEngine::locate(REAL_CLAMSCAN))
            QSKIP("clamd is not installed");
        // The environment comes first, before Settings is asked for the user and database folders
        // that the lines below use.
        env_ = std::make_unique<TempEnvironment>();
        queue_ = std::make_shared<MessageQueue>();
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        write_signature_db(Settings::default_database_dir());
        // The fields of an .ndu line are name, target type, offset and the pattern in hex. Type 0
        // means any file and offset * means anywhere in it.
        write_file(Settings::default_database_dir() + QStringLiteral("/pua.ndu"),
                   QByteArray("PUA.Talvik.Test.Pua:0:*:") + pua_marker().toHex() + "\n");
    }
    void cleanup()
    {
        // Reverse order of init(): the engine is let go while the environment it was made in still
        // stands. Resetting a pointer that is still null does nothing.
        engine_.reset();
        queue_.reset();
        env_.reset();
    }

    // The table: each setting given and not given, on both engines; the
    // daemon starts afresh when what it holds changes.
    void each_setting_on_both_engines_data()
    {
        QTest::addColumn<QString>("tree");
        // Qt Test calls this function before init(), when no temporary folder exists yet, so the
        // rows cannot hold real paths. The test puts the tree's path in place of @ROOT@ later.
        QTest::addColumn<QString>("given");      // config.json with the setting; @ROOT@ the tree
        QTest::addColumn<QStringList>("told");   // with it: patterns that must be told
        QTest::addColumn<QStringList>("never");  // with it: patterns that no line matches
        QTest::addColumn<QStringList>("without"); // without it: patterns that must be told
        // Only %1 is left open, for each row to fill with a file's path below the root.
        const QString hit = QStringLiteral("infected|[ts] INFECTED: @ROOT@/%1 - ") + reported_signature();
        // Four files in three folders (root, skip, keep) become two files in two folders: skip
        // goes with its one file, and image.iso goes by its name.
        QTest::newRow("excluded folder and pattern")
            << "exclusions" << R"({"exclude": ["@ROOT@/skip", "*.iso"]})"
            << QStringList{hit.arg(QStringLiteral("keep/hit.txt")), hit.arg(QStringLiteral("keep/x.iso.txt")),
                           QStringLiteral("info|[ts] Scanned files: 2"), QStringLiteral("info|[ts] Scanned directories: 2")}
            << QStringList{QStringLiteral("*skip/hit.txt*"), QStringLiteral("*image.iso*")}
            << QStringList{hit.arg(QStringLiteral("skip/hit.txt")), hit.arg(QStringLiteral("keep/image.iso")),
                           QStringLiteral("info|[ts] Scanned files: 4"), QStringLiteral("info|[ts] Scanned directories: 3")};
        // Five files become two. The patterns that must not occur begin with a slash, so they
        // speak of the whole file name.
        QTest::newRow("one character, of any length in bytes")
            << "one character" << R"({"exclude": ["?.txt"]})"
            << QStringList{hit.arg(QStringLiteral("åä.txt")), hit.arg(QStringLiteral("ab.txt")),
                           QStringLiteral("info|[ts] Scanned files: 2")}
            << QStringList{QStringLiteral("*/a.txt*"), QStringLiteral("*/å.txt*"), QStringLiteral("*/€.txt*")}
            << QStringList{hit.arg(QStringLiteral("å.txt")), hit.arg(QStringLiteral("€.txt")),
                           QStringLiteral("info|[ts] Scanned files: 5")};
        // Without the setting the .ndu database is not loaded, so both files are scanned and
        // neither is reported.
        QTest::newRow("PUA")
            << "pua" << R"({"detect_pua": true})"
            << QStringList{QStringLiteral("infected|[ts] INFECTED: @ROOT@/pua.txt - ") + PUA_SIGNATURE}
            << QStringList{QStringLiteral("*clean.txt*")}
            << QStringList{QStringLiteral("info|[ts] Infected files: 0"), QStringLiteral("info|[ts] Scanned files: 2")};
        // With archives off the packed file still counts as one scanned file; only its contents
        // are left unopened.
        QTest::newRow("archives off")
            << "archive" << R"({"scan_archives": false})"
            << QStringList{QStringLiteral("info|[ts] Infected files: 0"), QStringLiteral("info|[ts] Scanned files: 1")}
            << QStringList{QStringLiteral("infected|*")}
            << QStringList{hit.arg(QStringLiteral("packed.tar.gz"))};
        // A file over the limit must not pass in silence: it is named in a warning, while the
        // smaller one is still found.
        QTest::newRow("max_file_mb")
            << "sizes" << R"({"max_file_mb": 1})"
            << QStringList{hit.arg(QStringLiteral("small.bin")),
                           QStringLiteral("warning|1 fil eller mapp kunde inte skannas: @ROOT@/big.bin (större än gränsen 1 MB i Inställningar)")}
            << QStringList{QStringLiteral("infected|*big.bin*")}
            << QStringList{hit.arg(QStringLiteral("small.bin")), hit.arg(QStringLiteral("big.bin"))};
        // max_file_mb is raised to 10 so that the 3 MiB file passes the file limit and only the
        // limit on scanned data can stop it.
        QTest::newRow("max_scan_mb")
            << "scan size" << R"({"max_file_mb": 10, "max_scan_mb": 1})"
            << QStringList{QStringLiteral("warning|1 fil eller mapp kunde inte skannas: @ROOT@/big.bin (innehåller mer data än gränsen 1 MB i Inställningar)")}
            << QStringList{QStringLiteral("infected|*")}
            << QStringList{hit.arg(QStringLiteral("big.bin"))};
    }
    void each_setting_on_both_engines()
    {
        QFETCH(QString, tree);
        QFETCH(QString, given);
        QFETCH(QStringList, told);
        QFETCH(QStringList, never);
        QFETCH(QStringList, without);
        const QString root = work(QStringLiteral("tree"));
        build(tree, root);
        // A failed check inside build() returns only from build(), so the test has to stop itself
        // here.
        if (QTest::currentTestFailed())
            return;
        const auto at_root = [&root](QStringList patterns) {
            return patterns.replaceInStrings(QStringLiteral("@ROOT@"), root);
        };
        // The setting goes through the same JSON reading as config.json, so each row also checks
        // its key name and value type.
        const ScanSettings with = ScanSettings::read(json::parse(QString(given).replace(QStringLiteral("@ROOT@"), root).toStdString()));
        const ScanSettings plain;
        // If the key were not understood, both passes would run with the defaults and the
        // comparison would say nothing about the setting.
        QVERIFY(!(with == plain));

        qint64 daemon_before = 0;
        // The pass with the setting must come first: the second pass compares its daemon with the
        // one remembered from the first.
        for (const bool setting : {true, false}) {
            const ScanSettings& settings = setting ? with : plain;
            const QStringList classic = scan(ScanEngine::Clamscan, settings, root);
            const QStringList daemon = scan(ScanEngine::Clamd, settings, root);
            const QString both = QStringLiteral("setting %1\n").arg(setting) + classic.join('\n')
                                 + QStringLiteral("\n=== daemon ===\n") + daemon.join('\n');
            // Exactly one match, so a finding reported twice fails as well. The patterns are
            // looked up in the classic run; the comparison below carries them over to the daemon,
            // except for the lines without_scanner_counts() takes out.
            for (const QString& pattern : at_root(setting ? told : without))
                QVERIFY2(count_matching(classic, pattern) == 1, qPrintable(pattern + "\n---\n" + both));
            if (setting)
                for (const QString& pattern : at_root(never))
                    QVERIFY2(count_matching(classic, pattern) == 0, qPrintable(pattern + "\n---\n" + both));
            QVERIFY2(sorted(without_scanner_counts(daemon)) == sorted(without_scanner_counts(classic)), qPrintable(both));
            // This warning says that clamscan did the scanning. Had the daemon run fallen back to
            // it, the two results would agree without the daemon being tested.
            QVERIFY2(count_matching(daemon, QStringLiteral("warning|Skannar med clamscan: *")) == 0, qPrintable(both));
            // What the daemon holds changed: another daemon served the run.
            const qint64 daemon_now = engine_->daemon_pid();
            QVERIFY(daemon_now != 0);
            // Works in both directions: different directives demand a new process, equal ones
            // demand that the same process served both passes.
            if (!setting)
                QCOMPARE(daemon_now != daemon_before, with.clamd_directives() != plain.clamd_directives());
            daemon_before = daemon_now;
        }
    }

    // A file run of an excluded file scans nothing and says so, on both
    // engines; one left out by the folder it lies in as well.
    void an_excluded_file_is_not_scanned()
    {
        const QString root = work(QStringLiteral("tree"));
        build(QStringLiteral("exclusions"), root);
        ScanSettings settings;
        // The first entry excludes by folder and the second by name, one for each of the two files
        // tried below.
        settings.exclude = {root + QStringLiteral("/skip"), QStringLiteral("*.iso")};
        for (const QString& name : {QStringLiteral("keep/image.iso"), QStringLiteral("skip/hit.txt")}) {
            for (const ScanEngine engine : {ScanEngine::Clamscan, ScanEngine::Clamd}) {
                // The last argument selects scan_file(), where the user named the file directly.
                const QStringList got = scan(engine, settings, root + QLatin1Char('/') + name, true);
                const QString all = got.join('\n');
                QVERIFY2(got.contains(QStringLiteral("warning|Filen är undantagen i inställningarna och skannades inte: ")
                                      + root + QLatin1Char('/') + name),
                         qPrintable(all));
                QVERIFY2(count_matching(got, QStringLiteral("infected|*")) == 0, qPrintable(all));
            }
        }
        // Not excluded, the same file is found.
        const QStringList found = scan(ScanEngine::Clamd, settings, root + QStringLiteral("/keep/hit.txt"), true);
        QVERIFY2(count_matching(found, QStringLiteral("infected|*")) == 1, qPrintable(found.join('\n')));
    }

    // Marked, a detection is one information line and counts as clean; the
    // same file changed by one byte is a detection again, and so is the
    // file once the mark is removed. Folder and file runs, both engines.
    void false_alarms_on_both_engines()
    {
        const QString root = work(QStringLiteral("tree"));
        const QString marked = root + QStringLiteral("/marked.txt");
        QDir().mkpath(root);
        write_file(marked, marker());
        // Hit by the same signature but with other content. It must stay a detection while
        // marked.txt is marked, so a mark may not cover everything the signature finds.
        write_file(root + QStringLiteral("/other.txt"), marker() + " other");
        const FalseAlarms store(FalseAlarms::default_file());
        QVERIFY(store.mark(file_ops::NativePath::from_qstring(marked), reported_signature()).ok);
        const QString told = QStringLiteral("info|Tidigare markerad som falsklarm: %1 (%2)").arg(marked, reported_signature());
        const QString found = QStringLiteral("infected|[ts] INFECTED: %1 - %2").arg(marked, reported_signature());

        // Scans the folder and then the marked file alone, on each engine. With the mark only
        // other.txt counts as infected, so the folder total is 1; without it the total is 2. The
        // file run must end with a plain finish or with one threat.
        const auto check = [&](bool is_marked, const QString& step) {
            for (const ScanEngine engine : {ScanEngine::Clamscan, ScanEngine::Clamd}) {
                const QStringList folder = scan(engine, ScanSettings{}, root);
                const QStringList file = scan(engine, ScanSettings{}, marked, true);
                const QString all = step + QStringLiteral(" engine %1\n").arg(int(engine)) + folder.join('\n')
                                    + QStringLiteral("\n=== file ===\n") + file.join('\n');
                QVERIFY2(count_matching(folder, told) == (is_marked ? 1 : 0), qPrintable(all));
                QVERIFY2(count_matching(folder, found) == (is_marked ? 0 : 1), qPrintable(all));
                QVERIFY2(count_matching(folder, QStringLiteral("infected|*other.txt*")) == 1, qPrintable(all));
                QVERIFY2(folder.contains(QStringLiteral("info|[ts] Infected files: %1").arg(is_marked ? 1 : 2)), qPrintable(all));
                QVERIFY2(count_matching(file, told) == (is_marked ? 1 : 0), qPrintable(all));
                QVERIFY2(count_matching(file, QStringLiteral("infected|*")) == (is_marked ? 0 : 1), qPrintable(all));
                QCOMPARE(file.last(), is_marked ? QStringLiteral("status|Skanning klar")
                                                : QStringLiteral("status|Skanning klar: 1 hot hittades"));
            }
        };
        check(true, QStringLiteral("marked"));
        write_file(marked, marker() + "!");
        check(false, QStringLiteral("changed by one byte"));
        // The original bytes are back and no new mark is made, so the mark has to follow the
        // content and outlast the change in between.
        write_file(marked, marker());
        check(true, QStringLiteral("as marked again"));
        // Saving an empty list removes every mark.
        QVERIFY(store.save({}));
        check(false, QStringLiteral("unmarked"));
    }

    // A marked harmless file put in a threat's place right after the scanner
    // closed it hides nothing: each of 100 threats is reported, on both
    // engines, whether the file is replaced or rewritten in place.
    void a_marked_file_swapped_in_after_the_verdict_hides_nothing_data()
    {
        // The engine travels as an int, which Qt Test can store in a column as it is; the test
        // casts it back.
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("clamscan, replaced") << int(ScanEngine::Clamscan) << true;
        QTest::newRow("clamscan, rewritten") << int(ScanEngine::Clamscan) << false;
        QTest::newRow("daemon, replaced") << int(ScanEngine::Clamd) << true;
        QTest::newRow("daemon, rewritten") << int(ScanEngine::Clamd) << false;
    }
    void a_marked_file_swapped_in_after_the_verdict_hides_nothing()
    {
        QFETCH(int, engine);
        QFETCH(bool, replaced);
        constexpr int TRIES = 100;
        // Contains the marker, so it is hit by the same signature as the threats, and its mark
        // would fit them if the check looked at the swapped file.
        const QByteArray harmless = marker() + " harmless";
        const QString marked = work(QStringLiteral("harmless.txt"));
        // Marked outside the scanned tree, so it adds no line of its own to the result.
        write_file(marked, harmless);
        QVERIFY(FalseAlarms(FalseAlarms::default_file()).mark(file_ops::NativePath::from_qstring(marked), reported_signature()).ok);
        const QString root = work(QStringLiteral("tree"));
        QDir().mkpath(root);
        // The number at the end makes each threat's content differ from the others and from the
        // harmless file.
        for (int i = 0; i < TRIES; ++i)
            write_file(root + QStringLiteral("/threat %1.txt").arg(i), marker() + " payload " + QByteArray::number(i));

        int swaps = 0;
        // Called with the path of a detected file before its mark is looked up, which is the
        // moment the swap has to happen.
        FalseAlarms::before_check = [&](const file_ops::NativePath& path) {
            const QString target = path.to_qstring();
            if (replaced) {
                write_file(target + QStringLiteral(".new"), harmless);
                // QFile::rename does not overwrite, so the target is removed first. The path then
                // leads to a new file, whereas the other branch keeps the file and changes its
                // content. A failure here leaves only the lambda, before the swap is counted, so
                // the count check fails too.
                QVERIFY(QFile::remove(target) && QFile::rename(target + QStringLiteral(".new"), target));
            } else {
                write_file(target, harmless);
            }
            ++swaps;
        };
        // The hook is static and refers to local variables of this test. It has to be cleared on
        // every way out, including the early return of a failed check, or a later test would call
        // into a dead frame.
        const auto unhook = qScopeGuard([] { FalseAlarms::before_check = nullptr; });
        const QStringList got = scan(static_cast<ScanEngine>(engine), ScanSettings{}, root);
        const QString all = got.join('\n');
        // Shows that every threat was really swapped, once each; without this the test could pass
        // with the hook never called.
        QCOMPARE(swaps, TRIES);
        QVERIFY2(count_matching(got, QStringLiteral("infected|[ts] INFECTED: %1/threat * - %2").arg(root, reported_signature()))
                     == TRIES,
                 qPrintable(all));
        QVERIFY2(count_matching(got, QStringLiteral("info|Tidigare markerad som falsklarm: *")) == 0, qPrintable(all));
        QVERIFY2(got.contains(QStringLiteral("info|[ts] Infected files: %1").arg(TRIES)), qPrintable(all));
    }

    // Loaded ahead, the daemon is ready before the first scan begins: the
    // scan does not start it, load it or wait for it, and the daemon that
    // was loaded serves it, with the settings it was loaded with.
    void a_preloaded_engine_serves_the_first_scan()
    {
        const QString root = work(QStringLiteral("tree"));
        build(QStringLiteral("pua"), root);
        ScanSettings settings;
        settings.detect_pua = true;
        auto r = runner(ScanEngine::Auto, settings);
        // A process id of 0 means that no daemon is running.
        QCOMPARE(engine_->daemon_pid(), 0);
        std::atomic<bool> stop{false};
        r->preload_engine(stop);
        // Loaded, and told so, before any scan.
        const QStringList loading = normalized(drain(*queue_));
        QVERIFY2(count_matching(loading, QStringLiteral("info|ClamAV-motorn (clamd) startar*")) == 1, qPrintable(loading.join('\n')));
        QVERIFY2(count_matching(loading, QStringLiteral("info|ClamAV-motorn är redo*")) == 1, qPrintable(loading.join('\n')));
        const qint64 loaded = engine_->daemon_pid();
        QVERIFY(loaded != 0);
        QVERIFY(engine_->answers());

        drain(*queue_);
        r->scan_directory(root);
        // Read with normalized() and not through scan(), because comparable() would drop the very
        // start and ready lines that are counted here.
        const QStringList lines = normalized(drain(*queue_));
        const QString all = lines.join('\n');
        QVERIFY2(count_matching(lines, QStringLiteral("info|ClamAV-motorn (clamd) startar*")) == 0, qPrintable(all));
        QVERIFY2(count_matching(lines, QStringLiteral("info|ClamAV-motorn är redo*")) == 0, qPrintable(all));
        // Found only if the daemon was loaded with detect_pua, so preloading must have used the
        // runner's settings.
        QVERIFY2(count_matching(lines, QStringLiteral("infected|*pua.txt - ") + PUA_SIGNATURE) == 1, qPrintable(all));
        QCOMPARE(engine_->daemon_pid(), loaded);
        // A scan that starts while the preloading is on its way waits for
        // that same loading: one daemon is started, not two.
        engine_->shut_down();
        drain(*queue_);
        {
            // Declared before the thread that refers to it, so it is destroyed after it. The block
            // ends before the queue is read.
            std::atomic<bool> keep{false};
            Background preload([&] { r->preload_engine(keep); });
            // A second runner on the same engine. Either side may get there first; the checks
            // below hold in both cases, with one start line and one finding.
            auto other = runner(ScanEngine::Clamd, settings);
            other->scan_directory(root);
        }
        const QStringList both = normalized(drain(*queue_));
        QVERIFY2(count_matching(both, QStringLiteral("info|ClamAV-motorn (clamd) startar*")) == 1, qPrintable(both.join('\n')));
        QVERIFY2(count_matching(both, QStringLiteral("infected|*pua.txt - ") + PUA_SIGNATURE) == 1, qPrintable(both.join('\n')));
        // Chosen by name as the classic scanner, nothing is loaded.
        auto engine = std::make_shared<ClamdEngine>(Settings::user_dir());
        // Given an engine of its own, because the shared one already runs a daemon and its process
        // id could not show that nothing was started.
        auto classic = runner(ScanEngine::Clamscan, settings);
        classic->clamd_engine = engine;
        classic->preload_engine(stop);
        QCOMPARE(engine->daemon_pid(), 0);
    }

    // Hostile values in every new key reach neither the daemon's
    // configuration nor anything else: it holds only its own directives,
    // the defaults in place of the bad values.
    void hostile_settings_leave_the_daemon_configuration_alone()
    {
        // In a raw string the \n is left for the JSON parser, so the values read really contain
        // line breaks. Written out unchecked, the text after each break would become a directive
        // of its own.
        write_file(QStringLiteral("config.json"),
                   R"({"detect_pua": "yes\nLogFile /tmp/injected", "scan_archives": "no\nExcludePath .",
                       "max_file_mb": "1M\nMaxFileSize 0", "max_scan_mb": 1e99,
                       "exclude": ["/tmp\nDatabaseDirectory /tmp/evil", "*.x\r\nLogFile /tmp/injected"],
                       "preload_engine": "yes\nUser root"})");
        // Set up before Settings is made, so that errors printed while the file is read are
        // caught.
        ConsoleCapture console;
        Settings settings(NOWHERE);
        const ScanSettings read = settings.get_scan_settings();
        // As many errors as there are keys in the file; the list under exclude has two bad
        // entries.
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config:")), 6);
        QDir().mkpath(work(QStringLiteral("tree")));
        write_file(work(QStringLiteral("tree/hit.txt")), marker());
        // The scan makes the engine write its configuration, and the finding shows that the daemon
        // runs with it.
        const QStringList lines = scan(ScanEngine::Clamd, read, work(QStringLiteral("tree")));
        QVERIFY2(count_matching(lines, QStringLiteral("infected|*hit.txt*")) == 1, qPrintable(lines.join('\n')));

        const QString config = QString::fromUtf8(read_file(engine_->config_path()));
        QStringList names;
        for (const QString& line : config.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            // The directive's name is the text up to the first space. Comment lines were passed
            // over above, but the search for injected words below covers the whole file.
            const QString name = line.section(QLatin1Char(' '), 0, 0);
            bool known = false;
            for (const char* allowed : DIRECTIVE_NAMES)
                known = known || name == QLatin1String(allowed);
            QVERIFY2(known, qPrintable(line));
            names << name;
        }
        QVERIFY2(!config.contains(QLatin1String("injected")) && !config.contains(QLatin1String("evil"))
                     && !config.contains(QLatin1String("User")) && !config.contains(QLatin1String("ExcludePath")),
                 qPrintable(config));
        // The line breaks around the first two make them match as whole lines. The limits fall
        // back to not being written at all.
        QVERIFY2(config.contains(QLatin1String("\nDetectPUA no\n")) && config.contains(QLatin1String("\nScanArchive yes\n"))
                     && !config.contains(QLatin1String("MaxFileSize")) && !config.contains(QLatin1String("MaxScanSize")),
                 qPrintable(config));
        // removeDuplicates() returns how many entries it took out, so 0 means that no directive is
        // given twice.
        QCOMPARE(names.removeDuplicates(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestScanSettingsEngines)
#include "test_scan_settings_engines.moc"
