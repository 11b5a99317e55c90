// The quick scan's folders and texts, and the run over several folders with
// a fake scanner and with the real clamscan.
#include "scanner/clamav_runner.h"
#include "support/quick_scan_texts.h"
#include "support/scan_support.h"
#include "support/test_support.h"
#include "utils/text_safety.h"
#include "utils/quick_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <sys/stat.h>

using scan_support::hostile_names;
using scan_support::marker;
using scan_support::matches;
using scan_support::plant_hostile_names;
using scan_support::remove_hostile_names;
using scan_support::reported_signature;
using scan_support::write_signature_db;

namespace {

// Replaces the candidate folders for the life of the object.
struct CandidateOverride {
    explicit CandidateOverride(const QStringList& list) { QuickScanLocations::set_candidates_for_testing(list); }
    // Passing nullopt ends the override, also when a failed check leaves the test early, so later
    // tests do not see this list.
    ~CandidateOverride() { QuickScanLocations::set_candidates_for_testing(std::nullopt); }
};

// Sets an environment variable for the life of the object.
struct EnvVar {
    EnvVar(const char* name, const QString& value)
        : name_(name)
    {
        qputenv(name_, value.toUtf8());
    }
    // The variable is removed, not set back to an earlier value, so this suits names that the
    // surrounding environment does not use.
    ~EnvVar() { qunsetenv(name_); }
    // The pointer is kept and read again in the destructor, so the name must outlive the object.
    // The callers pass string literals.
    const char* name_;
};


// "type|text" with every time stamp of the runner shown as [ts].
QStringList normalized(const QList<QueueMessage>& messages)
{
    // Matches a stamp such as [2026-03-01 08:05:00]. Progress marks such as [1/4] do not fit the
    // pattern and stay as they are.
    static const QRegularExpression stamp(QStringLiteral("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]"));
    QStringList out = summarize(messages);
    for (QString& line : out)
        line.replace(stamp, QStringLiteral("[ts]"));
    return out;
}

// Compares line by line; an expected line ending in '*' matches by prefix.
void compare_lines(const QStringList& actual, const QStringList& expected)
{
    // Both lists are put in the failure text, because one missing line shifts the rest and a
    // single differing line would say little.
    const QString shown = QStringLiteral("\nactual:\n  ") + actual.join(QStringLiteral("\n  "))
        + QStringLiteral("\nexpected:\n  ") + expected.join(QStringLiteral("\n  "));
    // The sizes are compared first. This check returns on a mismatch, which keeps at(i) below
    // within both lists.
    QVERIFY2(actual.size() == expected.size(), qPrintable(shown));
    for (int i = 0; i < expected.size(); ++i) {
        const QString& e = expected.at(i);
        // The star is cut off before comparing, so "error|Fel vid snabbskanning: *" accepts any
        // reason after the colon. Without a star the whole line must be equal.
        const bool ok = e.endsWith(QLatin1Char('*')) ? actual.at(i).startsWith(e.chopped(1)) : actual.at(i) == e;
        QVERIFY2(ok, qPrintable(QStringLiteral("line %1 differs").arg(i) + shown));
    }
}

// A copy of the fake scanner that a test may break without touching the sources.
QString copy_fake_scanner(const QString& dir)
{
    const QString path = dir + QStringLiteral("/clamscan");
    // QFile::copy does not overwrite, so a copy left at the same path has to go first.
    QFile::remove(path);
    if (!QFile::copy(fixture(QStringLiteral("fake_quickscan_clamscan")), path))
        qFatal("cannot copy the fake scanner");
    // The mode is set outright instead of relying on what the fixture has: the copy must be
    // executable to be started and writable to be changed.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// True while the process runs (a zombie has ended).
bool process_running(qint64 pid)
{
    // The file has the form "pid (name) state ...". It cannot be read once the process is gone,
    // and then the content is taken to be empty.
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    // The name may itself hold brackets and spaces, so the last closing bracket is the one that
    // ends it. In "42 (a) b) Z 1" that bracket is at index 8 and the state, Z, at index 10; the
    // first bracket would have led to the b.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// Empty parts are dropped, so the line break at the end of the file does not count as one more
// line.
QStringList lines_of(const QString& path)
{
    return QString::fromUtf8(read_file(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

class TestQuickScan : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test by its name with _data added, so the two slots of a pair
    // must be renamed together.
    void critical_locations_data();
    void critical_locations();
    void summary_counts_existing_candidates_afresh();
    void summary_names_the_areas_scanned_here();
    void location_descriptions();

    void empty_list_is_refused();
    void scan_multiple_directories_data();
    void scan_multiple_directories();
    void real_scanner_finds_marker_in_each_folder();
    void real_quick_scan_with_failing_areas_data();
    void real_quick_scan_with_failing_areas();
    void real_quick_scan_shows_hostile_names();
};

void TestQuickScan::critical_locations_data()
{
    QTest::addColumn<QStringList>("folders"); // made in the home folder, in this order
    QTest::addColumn<QStringList>("files");   // regular files made there
    QTest::addColumn<QStringList>("expected"); // the home entries listed, in order

    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{};
    // The folders are made in the opposite order to the one expected, so a result in order of
    // creation would fail.
    QTest::newRow("all four, made in reverse order")
        << QStringList{QStringLiteral(".local"), QStringLiteral(".config"), QStringLiteral("Desktop"),
                       QStringLiteral("Downloads")}
        << QStringList{}
        << QStringList{QStringLiteral("Downloads"), QStringLiteral("Desktop"), QStringLiteral(".config"),
                       QStringLiteral(".local")};
    // Existence is what counts: the regular file .config is listed in its place between the two
    // folders.
    QTest::newRow("some, and a file in place of a folder")
        << QStringList{QStringLiteral("Downloads"), QStringLiteral(".local")}
        << QStringList{QStringLiteral(".config")}
        << QStringList{QStringLiteral("Downloads"), QStringLiteral(".config"), QStringLiteral(".local")};
    // Names are compared with case, so "downloads" is not Downloads. Making Desktop/Downloads also
    // makes Desktop, which is why that one entry is expected; the Downloads inside it is not at
    // the top of the home folder.
    QTest::newRow("look-alikes do not count")
        << QStringList{QStringLiteral("downloads"), QStringLiteral("Desktop/Downloads"), QStringLiteral("AppData/Local")}
        << QStringList{}
        << QStringList{QStringLiteral("Desktop")};
}

void TestQuickScan::critical_locations()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    TempEnvironment env;
    for (const QString& f : folders)
        QVERIFY(QDir(env.home()).mkpath(f));
    for (const QString& f : files)
        write_file(env.home() + QLatin1Char('/') + f, "x");

    // The system folders are listed when this machine has them.
    QStringList want;
    // The system entries come ahead of those in the home folder, and the comparison below is
    // sensitive to order. Each is looked up first, so the test also runs on a machine without an
    // autostart folder.
    for (const QString& fixed : {QStringLiteral("/etc/xdg/autostart"), QStringLiteral("/tmp")})
        if (QFileInfo::exists(fixed))
            want.append(fixed);
    for (const QString& e : expected)
        want.append(env.home() + QLatin1Char('/') + e);

    QCOMPARE(QuickScanLocations::get_critical_locations(), want);
}

void TestQuickScan::summary_counts_existing_candidates_afresh()
{
    TempEnvironment env;
    QStringList candidates;
    // Six candidates, c1 to c6, none of which exists yet, so the first summary must count 0.
    for (int i = 1; i <= 6; ++i)
        candidates.append(env.home() + QStringLiteral("/c%1").arg(i));
    CandidateOverride override(candidates);

    QCOMPARE(QuickScanLocations::get_quick_scan_summary(), expected_summary(0));
    QVERIFY(QDir(env.home()).mkdir(QStringLiteral("c2")));
    // A regular file counts as well as a folder: c2 and c5 make 2.
    write_file(env.home() + QStringLiteral("/c5"), "not a folder");
    QCOMPARE(QuickScanLocations::get_quick_scan_summary(), expected_summary(2));
    // The remaining four bring the count to 6, and removing c2 afterwards brings it down to 5. A
    // count kept from an earlier call would fail at one of these steps.
    for (int i : {1, 3, 4, 6})
        QVERIFY(QDir(env.home()).mkdir(QStringLiteral("c%1").arg(i)));
    QCOMPARE(QuickScanLocations::get_quick_scan_summary(), expected_summary(6));
    QVERIFY(QDir(env.home() + QStringLiteral("/c2")).removeRecursively());
    QCOMPARE(QuickScanLocations::get_quick_scan_summary(), expected_summary(5));
}

// The question names what a quick scan here scans: the system's autostart
// and temporary folders, the desktop's own download and desktop folders, and
// the two folders of program data; nothing of Windows.
void TestQuickScan::summary_names_the_areas_scanned_here()
{
    TempEnvironment env;
    scan_support::ScopedEnv xdg;
    // With this variable set, the user-dirs.dirs file would be looked for somewhere other than in
    // the .config folder made here.
    xdg.unset("XDG_CONFIG_HOME");
    QVERIFY(QDir(env.home()).mkpath(QStringLiteral(".config")));
    // The two folders named in the file are not created. The summary must still show them under
    // these names, with the home folder shortened to ~.
    write_file(env.home() + QStringLiteral("/.config/user-dirs.dirs"),
               "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\nXDG_DESKTOP_DIR=\"$HOME/Skrivbord\"\n");
    const QStringList lines = QuickScanLocations::get_quick_scan_summary().split(QLatin1Char('\n'));
    // The six area lines are entries 4 to 9 of the split text. Entry 10 must be empty, so a
    // seventh area cannot slip in after them.
    const QStringList areas = lines.mid(4, 6);
    QCOMPARE(areas, (QStringList{
        QStringLiteral("✓ Autostart-mappen /etc/xdg/autostart (program som startar automatiskt)"),
        QStringLiteral("✓ Temporära filer i /tmp"),
        QStringLiteral("✓ Nedladdningsmappen ~/Hämtningar (nyligen nedladdade filer)"),
        QStringLiteral("✓ Skrivbordet ~/Skrivbord (användarnedladdningar)"),
        QStringLiteral("✓ Programinställningar i ~/.config (där malware ofta gömmer sig)"),
        QStringLiteral("✓ Programdata i ~/.local (där malware ofta gömmer sig)"),
    }));
    QCOMPARE(lines.value(10), QString());
    for (const QString& windows_only : {QStringLiteral("AppData"), QStringLiteral("Senast använda filer")})
        QVERIFY2(!lines.join(QLatin1Char('\n')).contains(windows_only), qPrintable(windows_only));
    // One place is "plats", more are "platser".
    CandidateOverride one({env.home() + QStringLiteral("/.config")});
    QVERIFY(QuickScanLocations::get_quick_scan_summary().startsWith(
        QStringLiteral("SNABBSKANNING - Kritiska områden (1 plats)\n")));
}

void TestQuickScan::location_descriptions()
{
    // These texts stand apart from the summary: the list has the AppData and Recent entries whose
    // words the summary test forbids. The order of the pairs is compared too.
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("Startup"), QStringLiteral("Autostart-mappar (program som startar automatiskt)")},
        {QStringLiteral("Temp"), QStringLiteral("Temporära filer (ofta används för nedladdningar)")},
        {QStringLiteral("Downloads"), QStringLiteral("Nedladdningsmapp (nyligen nedladdade filer)")},
        {QStringLiteral("AppData"), QStringLiteral("Applikationsdata (ofta målområde för malware)")},
        {QStringLiteral("Desktop"), QStringLiteral("Skrivbord (användarnedladdningar)")},
        {QStringLiteral("Recent"), QStringLiteral("Senast använda filer")},
    };
    QCOMPARE(QuickScanLocations::get_location_descriptions(), expected);
}

void TestQuickScan::empty_list_is_refused()
{
    TempEnvironment env;
    const QString log = env.home() + QStringLiteral("/invocations");
    // Set before the run, because a child process gets its environment when it is started.
    EnvVar log_var("FAKE_QUICKSCAN_LOG", log);
    auto queue = std::make_shared<MessageQueue>();
    ClamAVRunner runner(copy_fake_scanner(env.home()), queue);
    // Set beforehand so that the check at the end can tell whether the refused run touched it.
    runner.stop_scanning = true;

    runner.scan_multiple_directories({});

    // The error is the whole output: no version line, no count of areas and no closing status.
    compare_lines(normalized(drain(*queue)), {QStringLiteral("error|Inga mappar att skanna")});
    QVERIFY(!QFileInfo::exists(log)); // not even the version probe ran
    QVERIFY(!runner.is_active());
    QVERIFY(runner.stop_scanning.load()); // a refused run does not reset the stop request
}

void TestQuickScan::scan_multiple_directories_data()
{
    QTest::addColumn<QStringList>("setup");     // entries made under the base folder; "x/" is a folder
    QTest::addColumn<QStringList>("folders");   // the list handed to the run
    QTest::addColumn<QString>("scanner");       // "fake" or "missing"
    QTest::addColumn<QString>("stop_when");     // "", "probe" or the folder whose child is waiting
    QTest::addColumn<QStringList>("expected");  // messages; {b} is the base folder, {burst:x} 20 detections
    QTest::addColumn<QStringList>("scanned");   // folders the scanner was started on, in order

    const QString version = QStringLiteral("info|ClamAV version: ClamAV 1.4.0/fake");
    const QString summary = QStringLiteral("info|----------- SCAN SUMMARY -----------");
    const QStringList four = {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4")};

    // Each .bad file gives one detection, and the two from different folders are added up in the
    // closing line. The clean folders d2 and d4 give only the scanner's summary heading.
    QTest::newRow("four folders")
        << QStringList{QStringLiteral("d1/a.bad"), QStringLiteral("d2/"), QStringLiteral("d3/b.bad"), QStringLiteral("d4/")}
        << four << QStringLiteral("fake") << QString()
        << QStringList{version,
                       QStringLiteral("status|Snabbskanning: 4 kritiska områden"),
                       QStringLiteral("info|[1/4] Skannar: {b}/d1"),
                       QStringLiteral("infected|[ts] INFECTED: {b}/d1/a.bad - Fake.Sig-1"),
                       summary,
                       QStringLiteral("info|[2/4] Skannar: {b}/d2"),
                       summary,
                       QStringLiteral("info|[3/4] Skannar: {b}/d3"),
                       QStringLiteral("infected|[ts] INFECTED: {b}/d3/b.bad - Fake.Sig-1"),
                       summary,
                       QStringLiteral("info|[4/4] Skannar: {b}/d4"),
                       summary,
                       QStringLiteral("status|Snabbskanning klar: 4 områden skannade — 2 hot hittades")}
        << four;

    // The missing folder keeps its number, [2/3], and is part of the 3 in the closing line, though
    // the scanner was started on only two folders. Without detections the closing line has no part
    // about threats.
    QTest::newRow("a vanished folder is skipped and still counted")
        << QStringList{QStringLiteral("d1/"), QStringLiteral("d3/")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("gone"), QStringLiteral("d3")}
        << QStringLiteral("fake") << QString()
        << QStringList{version,
                       QStringLiteral("status|Snabbskanning: 3 kritiska områden"),
                       QStringLiteral("info|[1/3] Skannar: {b}/d1"),
                       summary,
                       QStringLiteral("warning|[2/3] Hoppar över (finns inte): {b}/gone"),
                       QStringLiteral("info|[3/3] Skannar: {b}/d3"),
                       summary,
                       QStringLiteral("status|Snabbskanning klar: 3 områden skannade")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("d3")};

    // The 20 detections reported before the stop must all arrive. The stopped folder gives no
    // summary heading, d3 and d4 are not announced, and the run ends with the warning instead of a
    // closing status.
    QTest::newRow("stop during the second of four")
        << QStringList{QStringLiteral("d1/"), QStringLiteral("d2/.burst"), QStringLiteral("d3/"), QStringLiteral("d4/")}
        << four << QStringLiteral("fake") << QStringLiteral("d2")
        << QStringList{version,
                       QStringLiteral("status|Snabbskanning: 4 kritiska områden"),
                       QStringLiteral("info|[1/4] Skannar: {b}/d1"),
                       summary,
                       QStringLiteral("info|[2/4] Skannar: {b}/d2"),
                       QStringLiteral("{burst:d2}"),
                       QStringLiteral("warning|Snabbskanning avbruten")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("d2")};

    // No folder is left after d4 before which the stop could be noticed, so this row checks that a
    // stop during the last scan still ends as interrupted and not as finished.
    QTest::newRow("stop during the last folder")
        << QStringList{QStringLiteral("d1/"), QStringLiteral("d2/"), QStringLiteral("d3/"), QStringLiteral("d4/.burst")}
        << four << QStringLiteral("fake") << QStringLiteral("d4")
        << QStringList{version,
                       QStringLiteral("status|Snabbskanning: 4 kritiska områden"),
                       QStringLiteral("info|[1/4] Skannar: {b}/d1"),
                       summary,
                       QStringLiteral("info|[2/4] Skannar: {b}/d2"),
                       summary,
                       QStringLiteral("info|[3/4] Skannar: {b}/d3"),
                       summary,
                       QStringLiteral("info|[4/4] Skannar: {b}/d4"),
                       QStringLiteral("{burst:d4}"),
                       QStringLiteral("warning|Snabbskanning avbruten")}
        << four;

    // The version and the count of areas are still reported, since the probe is allowed to answer.
    // No folder is announced after that, and the list of started scans is empty.
    QTest::newRow("stop during the version probe")
        << QStringList{QStringLiteral("d1/"), QStringLiteral("d2/")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("d2")} << QStringLiteral("fake") << QStringLiteral("probe")
        << QStringList{version, QStringLiteral("status|Snabbskanning: 2 kritiska områden"),
                       QStringLiteral("warning|Snabbskanning avbruten")}
        << QStringList{};

    // The scan of d1 runs to its end. The next start, for d2, fails: d2 has been announced but is
    // not in the scanner's log, and d3 is not tried.
    QTest::newRow("a start failure ends the quick scan")
        << QStringList{QStringLiteral("d1/.break"), QStringLiteral("d2/"), QStringLiteral("d3/")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")}
        << QStringLiteral("fake") << QString()
        << QStringList{version,
                       QStringLiteral("status|Snabbskanning: 3 kritiska områden"),
                       QStringLiteral("info|[1/3] Skannar: {b}/d1"),
                       summary,
                       QStringLiteral("info|[2/3] Skannar: {b}/d2"),
                       QStringLiteral("error|Fel vid snabbskanning: *"),
                       QStringLiteral("status|Snabbskanning misslyckades: *")}
        << QStringList{QStringLiteral("d1")};

    // The program path does not exist, so there is neither a version line nor a count of areas,
    // only the error and the failed status.
    QTest::newRow("a failed probe scans nothing")
        << QStringList{QStringLiteral("d1/")} << QStringList{QStringLiteral("d1")} << QStringLiteral("missing")
        << QString()
        << QStringList{QStringLiteral("error|ClamAV compatibility check failed: *"),
                       QStringLiteral("status|Snabbskanning misslyckades: ClamAV:s skanner svarade inte på versionsfrågan")}
        << QStringList{};
}

void TestQuickScan::scan_multiple_directories()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, folders);
    QFETCH(QString, scanner);
    QFETCH(QString, stop_when);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, scanned);

    TempEnvironment env;
    const QString base = env.home() + QStringLiteral("/areas");
    for (const QString& entry : setup) {
        // Only the part before the first slash is made as a folder: "d2/.burst" gives the folder
        // d2 and a file in it, while "d1/" gives the folder alone.
        const QString dir = entry.section(QLatin1Char('/'), 0, 0);
        QVERIFY(QDir(base).mkpath(dir));
        if (!entry.endsWith(QLatin1Char('/')))
            write_file(base + QLatin1Char('/') + entry, "x");
    }
    QStringList list;
    // Built from the folders column and not from the setup, so a name such as "gone" becomes a
    // path that does not exist.
    for (const QString& f : folders)
        list.append(base + QLatin1Char('/') + f);

    const QString log = env.home() + QStringLiteral("/invocations");
    const QString probe_marker = env.home() + QStringLiteral("/probe_started");
    EnvVar log_var("FAKE_QUICKSCAN_LOG", log);
    // Held by pointer so that the variable is set for the probe row alone, yet lasts until the
    // test ends.
    std::unique_ptr<EnvVar> probe_var;
    if (stop_when == QLatin1String("probe"))
        probe_var = std::make_unique<EnvVar>("FAKE_QUICKSCAN_PROBE_WAIT", probe_marker);

    // The missing program is placed below the temporary home, where no folder "no" is made, so no
    // installed scanner can be picked up by mistake.
    const QString program = scanner == QLatin1String("fake") ? copy_fake_scanner(env.home())
                                                             : env.home() + QStringLiteral("/no/clamscan");
    auto queue = std::make_shared<MessageQueue>();
    auto runner = std::make_shared<ClamAVRunner>(program, queue);
    runner->stop_scanning = true; // a stop left from before must not count

    // Shared with the thread, which holds its own references to the flag and the runner.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Stops and joins the run on every way out of the test.
    struct Joiner {
        std::shared_ptr<ClamAVRunner> runner;
        std::thread thread;
        ~Joiner()
        {
            // A failed check returns from the test at once, and destroying a thread that is not
            // joined would end the program. The stop comes before the join, because a scanner that
            // is still waiting could otherwise keep the join from returning.
            runner->stop();
            thread.join();
        }
    } worker{runner, std::thread([runner, list, done] {
        // The call blocks until the run is over, so it needs a thread of its own while the test
        // waits and stops it. The flag is set only after it returns.
        runner->scan_multiple_directories(list);
        *done = true;
    })};

    qint64 waiting_pid = 0;
    if (stop_when == QLatin1String("probe")) {
        // Also ends when the run does, so a run that finishes too early does not use up the whole
        // wait.
        QVERIFY(wait_until([&] { return QFileInfo::exists(probe_marker) || *done; }, 20000));
        runner->stop();
    } else if (!stop_when.isEmpty()) {
        const QString pid_file = base + QLatin1Char('/') + stop_when + QStringLiteral("/.pid");
        // Waits for content and not just for the file, which may exist for a moment before the
        // process id has been written to it.
        QVERIFY(wait_until([&] { return !read_file(pid_file).trimmed().isEmpty() || *done; }, 30000));
        // The wait above also ends when the run does; without this check a stop that came too late
        // could look like a success.
        QVERIFY2(!*done, "the run ended before the stop");
        waiting_pid = read_file(pid_file).trimmed().toLongLong();
        // Checked while the child is known to be waiting, as the counterpart of the check after
        // the end that the runner is idle.
        QVERIFY(runner->is_active());
        runner->stop();
    }
    QVERIFY2(wait_until([&] { return done->load(); }, 60000), "the quick scan did not end");

    QStringList want;
    for (const QString& e : expected) {
        if (e.startsWith(QLatin1String("{burst:"))) {
            // For "{burst:d2}" the first seven characters are dropped, leaving "d2}", and chopping
            // one more gives "d2". The loop then expects burst_1 to burst_20 in that order.
            const QString dir = e.mid(7).chopped(1);
            for (int i = 1; i <= 20; ++i)
                want.append(QStringLiteral("infected|[ts] INFECTED: %1/%2/burst_%3 - Fake.Sig-1").arg(base, dir).arg(i));
        } else {
            // Works on a copy, since replace changes the string in place and the expected list is
            // const here.
            want.append(QString(e).replace(QLatin1String("{b}"), base));
        }
    }
    const QStringList got = normalized(drain(*queue));
    compare_lines(got, want);
    for (const QString& m : got)
        QVERIFY2(!m.contains(QLatin1String("noise")) && !m.contains(QLatin1String("ClamAV fel")),
                 qPrintable(m)); // standard error is never shown

    QStringList started;
    // The log has the line "probe" for the version question and otherwise the folder of each scan.
    // Keeping the order shows that the scans were started in the order of the list.
    for (const QString& line : lines_of(log))
        if (line != QLatin1String("probe"))
            started.append(line);
    QStringList want_started;
    for (const QString& s : scanned)
        want_started.append(base + QLatin1Char('/') + s);
    QCOMPARE(started, want_started);

    QVERIFY(!runner->is_active());
    // The id stays 0 in rows where no folder's scanner was waiting, including the probe row, and
    // there is then no process to look for.
    if (waiting_pid > 0)
        QVERIFY2(!process_running(waiting_pid), "the stopped folder's scanner still runs");
}

void TestQuickScan::real_scanner_finds_marker_in_each_folder()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
        QSKIP("clamscan is not installed");
    TempEnvironment env;
    const QByteArray marker = "talvik-quickscan-marker-51c0";
    const QString database = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
    QVERIFY(QDir().mkpath(database));
    // The signature holds the marker in hex, for any file type (0) at any offset (*). This is why
    // it is found both between other text in setup.bin and as the whole of payload.dat.
    write_file(database + QStringLiteral("/test.ndb"),
               "Talvik.Test.Marker:0:*:" + marker.toHex() + "\n");

    const QString downloads = env.home() + QStringLiteral("/Downloads");
    const QString desktop = env.home() + QStringLiteral("/Desktop");
    const QString local = env.home() + QStringLiteral("/.local");
    // The paths hold a space, letters outside ASCII and a hidden folder, and must come through to
    // the messages unchanged. The two text files lack the marker and must not be reported.
    QVERIFY(QDir().mkpath(downloads + QStringLiteral("/nya filer")));
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(QDir().mkpath(local + QStringLiteral("/share/åäö")));
    write_file(downloads + QStringLiteral("/nya filer/setup.bin"), "head " + marker + " tail");
    write_file(downloads + QStringLiteral("/readme.txt"), "nothing here");
    write_file(desktop + QStringLiteral("/notes.txt"), "nothing here either");
    write_file(local + QStringLiteral("/share/åäö/payload.dat"), marker);

    auto queue = std::make_shared<MessageQueue>();
    ClamAVRunner runner(QStringLiteral("/usr/bin/clamscan"), queue);
    runner.database_dir = database;
    // The .config folder has not been made, so the third area has to be skipped while the fourth
    // is still scanned.
    runner.scan_multiple_directories({downloads, desktop, env.home() + QStringLiteral("/.config"), local});

    const QStringList got = normalized(drain(*queue));
    // Any 1.x scanner is accepted. The check for an empty list comes first because first() must
    // not be called on one.
    QVERIFY2(!got.isEmpty() && got.first().startsWith(QLatin1String("info|ClamAV version: ClamAV 1.")),
             qPrintable(got.join(QLatin1Char('\n'))));

    // What matters here: progress, detections, the skip and the end; the
    // summary lines of each folder in between are the scanner's own.
    static const QRegularExpression progress(QStringLiteral("^info\\|\\[\\d+/\\d+\\] "));
    QStringList key;
    // Leaves out the version line, then keeps the messages that are not info and the info lines
    // with a mark such as [1/4]. A line starting "info|[ts]" is dropped, because the pattern wants
    // digits in the brackets.
    for (const QString& m : got.mid(1))
        if (!m.startsWith(QLatin1String("info|")) || progress.match(m).hasMatch())
            key.append(m);
    // ClamAV adds .UNOFFICIAL to the names of signatures from databases that are not its own, so
    // the name differs from the one written to the file.
    const QString sig = QStringLiteral("Talvik.Test.Marker.UNOFFICIAL");
    compare_lines(key, {
        QStringLiteral("status|Snabbskanning: 4 kritiska områden"),
        QStringLiteral("info|[1/4] Skannar: ") + downloads,
        QStringLiteral("infected|[ts] INFECTED: %1/nya filer/setup.bin - %2").arg(downloads, sig),
        QStringLiteral("info|[2/4] Skannar: ") + desktop,
        QStringLiteral("warning|[3/4] Hoppar över (finns inte): %1/.config").arg(env.home()),
        QStringLiteral("info|[4/4] Skannar: ") + local,
        QStringLiteral("infected|[ts] INFECTED: %1/share/åäö/payload.dat - %2").arg(local, sig),
        QStringLiteral("status|Snabbskanning klar: 4 områden skannade — 2 hot hittades"),
    });
    QVERIFY(!runner.is_active());
}

// Areas the real scanner cannot scan: the quick scan ends as a failure that
// names them, never with its success.
void TestQuickScan::real_quick_scan_with_failing_areas_data()
{
    QTest::addColumn<QString>("database"); // good | none
    QTest::addColumn<int>("failing");      // areas that fail
    // With signatures present only the named pipe fails, 1 of 3. Without any signatures the
    // scanner cannot work on a single area, so all 3 fail.
    QTest::newRow("one area failing") << "good" << 1;
    QTest::newRow("no signatures anywhere") << "none" << 3;
}

void TestQuickScan::real_quick_scan_with_failing_areas()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
        QSKIP("clamscan is not installed");
    QFETCH(QString, database);
    QFETCH(int, failing);
    // The row without signatures needs the system's own database folder to be empty too. A folder
    // that does not exist gives an empty list and lets the test go on.
    if (database == QLatin1String("none") && !QDir(QStringLiteral("/var/lib/clamav")).entryList(QDir::Files).isEmpty())
        QSKIP("the system has a signature database");
    TempEnvironment env;
    const QString db = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
    QVERIFY(QDir().mkpath(db));
    if (database == QLatin1String("good"))
        write_signature_db(db);
    const QString downloads = env.home() + QStringLiteral("/Downloads");
    const QString desktop = env.home() + QStringLiteral("/Desktop");
    QVERIFY(QDir().mkpath(downloads));
    QVERIFY(QDir().mkpath(desktop));
    write_file(downloads + QStringLiteral("/setup.bin"), "x" + marker());
    // A named pipe where an area should be: the scanner scans nothing there.
    const QString pipe = env.home() + QStringLiteral("/pipe");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);

    auto queue = std::make_shared<MessageQueue>();
    ClamAVRunner runner(QStringLiteral("/usr/bin/clamscan"), queue);
    runner.database_dir = db;
    // The failing area is in the middle, so the test also shows that the run goes on to the third.
    // The pipe exists, so it is not skipped as missing but handed to the scanner.
    const QStringList areas{downloads, pipe, desktop};
    runner.scan_multiple_directories(areas);
    const QStringList got = normalized(drain(*queue));

    for (const QString& m : got) {
        // "klar" belongs to the closing line of a successful run and must not appear when an area
        // has failed.
        QVERIFY2(!m.startsWith(QLatin1String("success|")) && !m.contains(QLatin1String("klar")), qPrintable(m));
        QVERIFY2(!m.startsWith(QLatin1String("error|ClamAV fel")), qPrintable(m));
    }
    QStringList area_errors;
    for (const QString& m : got) {
        // Errors that concern one area begin with its number, as in "error|[2/3]", which tells
        // them from errors about the whole run.
        if (m.startsWith(QLatin1String("error|[")))
            area_errors << m;
    }
    // Also guards the indexing below, as the test returns here when the count is wrong.
    QCOMPARE(area_errors.size(), failing);
    if (database == QLatin1String("good")) {
        QVERIFY2(matches(area_errors[0], "error|[2/3] ClamAV kunde inte skanna: " + pipe + " (*Not supported file type)"),
                 qPrintable(area_errors[0]));
        // A failure in one area does not take away the detection made in another, though the run
        // as a whole ends as failed.
        QVERIFY(got.contains("infected|[ts] INFECTED: " + downloads + "/setup.bin - " + reported_signature()));
        QCOMPARE(got.last(), QStringLiteral("status|Snabbskanning misslyckades: 1 av 3 områden kunde inte skannas"));
    } else {
        for (int i = 0; i < 3; ++i)
            QVERIFY2(matches(area_errors[i], QStringLiteral("error|[%1/3] ClamAV kunde inte skanna: %2 (LibClamAV Error: *No supported database files found*)")
                                                 .arg(i + 1).arg(areas[i])),
                     qPrintable(area_errors[i]));
        // The hint about missing signatures comes after the errors of the areas and just before
        // the closing status, so the last two messages are compared together and in order.
        QCOMPARE(got.mid(got.size() - 2),
                 (QStringList{"warning|" + ClamAVRunner::_no_signatures_hint(),
                              "status|Snabbskanning misslyckades: 3 av 3 områden kunde inte skannas"}));
    }
}

void TestQuickScan::real_quick_scan_shows_hostile_names()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
        QSKIP("clamscan is not installed");
    TempEnvironment env;
    const QString db = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
    write_signature_db(db);
    const QString downloads = env.home() + QStringLiteral("/Downloads");
    const QString desktop = env.home() + QStringLiteral("/Desktop");
    QVERIFY(QDir().mkpath(downloads));
    QVERIFY(QDir().mkpath(desktop));
    // Declared after the environment and so run before it is destroyed, while the folders still
    // exist. It is set up ahead of the planting, so names from a planting that fails halfway are
    // removed as well.
    const auto cleanup = qScopeGuard([&] {
        remove_hostile_names(downloads);
        remove_hostile_names(desktop);
    });
    QVERIFY(plant_hostile_names(downloads));
    QVERIFY(plant_hostile_names(desktop));

    auto queue = std::make_shared<MessageQueue>();
    ClamAVRunner runner(QStringLiteral("/usr/bin/clamscan"), queue);
    runner.database_dir = db;
    runner.scan_multiple_directories({downloads, desktop});
    const QStringList got = normalized(drain(*queue));

    QStringList infected;
    qint64 reported = 0;
    for (const QString& m : got) {
        if (m.startsWith(QLatin1String("infected|")))
            infected << m;
        // The scanner gives one such total for each area, so the numbers are added up over the two
        // runs.
        if (m.startsWith(QLatin1String("info|[ts] Infected files: ")))
            reported += m.mid(QStringLiteral("info|[ts] Infected files: ").size()).toLongLong();
    }
    QStringList expected;
    for (const QString& area : {downloads, desktop}) {
        // Each name is planted in both areas and expected once for each, in the escaped form, so
        // control characters and bytes that are not text do not reach the message as they are.
        for (const QByteArray& name : hostile_names())
            expected << "infected|[ts] INFECTED: " + area + QLatin1Char('/') + text_safety::escape_bytes(name) + " - "
                            + reported_signature();
    }
    // The order in which the scanner visits the files of a folder is not fixed. Sorting removes it
    // from the comparison but keeps duplicates, so a name reported twice or not at all still
    // fails.
    infected.sort();
    expected.sort();
    QCOMPARE(infected, expected);
    // The shown detections are held against the scanner's own count, so a detection lost or split
    // in two while its output was read would show up here.
    QCOMPARE(reported, qint64(infected.size()));
    // The number of threats in the closing line covers both areas together.
    QCOMPARE(got.last(), QStringLiteral("status|Snabbskanning klar: 2 områden skannade — %1 hot hittades").arg(infected.size()));
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestQuickScan)
#include "test_quick_scan.moc"
