// The protection status as the program judges it from what lies on disk: a
// signature folder, a history file, the schedule's timer units. Each case is
// a scene of records and files with the exact reasons it must give; then the
// history's reading: once whole, then only what was appended.
#include "protection/protection_inputs.h"
#include "protection/protection_status.h"
#include "schedule/scheduler.h"
#include "support/signature_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using file_ops::NativePath;
using protection::Level;

// Lets Level be a column of test data and be fetched again; it has to stand outside any namespace
// and before the first such use.
Q_DECLARE_METATYPE(protection::Level)

namespace {

// Noon, local time: the schedule's times are the clock's.
const QDateTime NOW(QDate(2026, 12, 18), QTime(12, 0));

// Takes fractions, so a case can place an event at an hour of the day: 0.3 days is 25920 seconds,
// 7 hours 12 minutes before noon, so 04:48 local time. Counted from the fixed NOW, the result does
// not depend on when the test runs.
QDateTime days_ago(double days)
{
    return NOW.addSecs(qint64(-days * 86400)).toUTC();
}

// A scene on disk: a home with its own configuration folder, the per-user
// folder with the history, a signature folder and the files found.
struct Scene {
    // Must stay the first member: the paths below are built from env.home(), and members are
    // initialised in the order they are declared and destroyed in the reverse order.
    TempEnvironment env;
    // Read before the constructor's body replaces the variable, so this holds the value from
    // outside the scene.
    QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    QString signatures = env.home() + QStringLiteral("/database");
    QString files = env.home() + QStringLiteral("/files");
    history::HistoryStore store{NativePath::from_qstring(env.home() + QStringLiteral("/TALVIK_Antivirus"))};
    Schedule schedule;

    Scene()
    {
        // Set before any step runs, so whatever goes by this variable finds the scene's own folder
        // and not that of the user running the test.
        qputenv("XDG_CONFIG_HOME", (env.home() + QStringLiteral("/.config")).toUtf8());
        QDir().mkpath(signatures);
        QDir().mkpath(files);
        QDir().mkpath(store.folder().to_qstring());
    }
    ~Scene()
    {
        // A null array means the variable was not set, an empty one that it was set to nothing.
        // The two are put back differently.
        if (old_config.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", old_config);
    }
    NativePath file(const QString& name) const { return NativePath::from_qstring(files + QLatin1Char('/') + name); }

    // One step of the scene, as a case's table writes it:
    //   "signatures 3"                  a daily database built 3 days ago
    //   "scan quick done 2"             a scan 2 days ago (quick, folder, file; done, incomplete, failed, stopped)
    //   "scheduled scan quick done 2"   the same, started by the schedule; also "scheduled update 2"
    //   "found a.exe 5"                 a folder scan 5 days ago found the file, which is there
    //   "quarantined a.exe 4"           the file went into the quarantine 4 days ago (and is gone)
    //   "restored a.exe 3"              the user put it back from the quarantine 3 days ago
    //   "deleted-outside a.exe"         the file is gone without the program
    //   "schedule scan 02:30 10"        a daily scan at 02:30, its timer set up 10 days ago; also "schedule update 08:00 10"
    void step(const QString& text)
    {
        // Words are picked by position, so a step needs single spaces and all its words; a double
        // space would shift them. A check that fails in here returns from step alone, so a caller
        // with more to do has to ask whether the test has failed.
        const QStringList w = text.split(QLatin1Char(' '));
        // Any word other than quick or file gives a folder scan, so a mistyped kind is not
        // reported.
        const auto scan_kind = [](const QString& k) {
            return k == QLatin1String("quick")  ? history::RunKind::QuickScan
                   : k == QLatin1String("file") ? history::RunKind::FileScan
                                                : history::RunKind::FolderScan;
        };
        // In the same way, any word not listed here counts as done.
        const auto outcome = [](const QString& o) {
            return o == QLatin1String("incomplete") ? history::Outcome::Incomplete
                   : o == QLatin1String("failed")   ? history::Outcome::Failed
                   : o == QLatin1String("stopped")  ? history::Outcome::Stopped
                                                    : history::Outcome::Done;
        };
        // The age is that of the scan's end; the start is set a minute earlier. Each record gets
        // an id of its own, so steps with the same words still make separate runs.
        const auto run = [](history::RunKind kind, history::Origin origin, history::Outcome outcome, double ago) {
            history::RunRecord r;
            r.id = history::new_run_id();
            r.kind = kind;
            r.origin = origin;
            r.outcome = outcome;
            r.ended = days_ago(ago);
            r.started = r.ended.addSecs(-60);
            r.engine = QStringLiteral("clamscan");
            if (kind == history::RunKind::FolderScan)
                r.targets << QStringLiteral("/home/anna");
            return r;
        };
        if (w[0] == QLatin1String("signatures")) {
            // The age is given to the signature file's own content, so the time at which the test
            // writes the file does not matter.
            write_file(signatures + QStringLiteral("/daily.cvd"), signature_support::cvd(27500, days_ago(w[1].toDouble())));
        } else if (w[0] == QLatin1String("scan")) {
            QVERIFY(store.append(run(scan_kind(w[1]), history::Origin::Window, outcome(w[2]), w[3].toDouble())));
        } else if (w[0] == QLatin1String("scheduled") && w[1] == QLatin1String("scan")) {
            // The leading word moves the rest one place on: kind, outcome and age are words 2, 3
            // and 4 here, against 1, 2 and 3 for a plain scan.
            QVERIFY(store.append(run(scan_kind(w[2]), history::Origin::Schedule, outcome(w[3]), w[4].toDouble())));
        } else if (w[0] == QLatin1String("scheduled")) {
            // Reached when the second word is not scan, so this branch has to come after the one
            // above. An update has no kind or outcome in the text, which leaves its age as word 2.
            QVERIFY(store.append(
                run(history::RunKind::Update, history::Origin::Schedule, history::Outcome::Done, w[2].toDouble())));
        } else if (w[0] == QLatin1String("found")) {
            // Both sides of a find are made: the file on disk and a finished folder scan that
            // names it. The scan counts like any other, so a case with a find needs no scan step
            // to avoid the reason about no scan.
            write_file(file(w[1]).to_qstring(), QByteArray("marker"));
            history::RunRecord r = run(history::RunKind::FolderScan, history::Origin::Window, history::Outcome::Done,
                                       w[2].toDouble());
            r.detections << history::Detection(file(w[1]), QStringLiteral("Talvik.Test.Marker"));
            QVERIFY(store.append(r));
        } else if (w[0] == QLatin1String("quarantined")) {
            // The removal is checked, so a quarantined step fails unless an earlier step put the
            // file there.
            QVERIFY(QFile::remove(file(w[1]).to_qstring()));
            QVERIFY(store.append(history::ActionRecord{days_ago(w[2].toDouble()), history::ActionKind::Quarantined,
                                                       file(w[1]), QStringLiteral("Talvik.Test.Marker"),
                                                       QStringLiteral("item1"), {}, {}}));
        } else if (w[0] == QLatin1String("restored")) {
            // The file is back with the same content, so only the action record tells it from a
            // threat that was left alone.
            write_file(file(w[1]).to_qstring(), QByteArray("marker"));
            QVERIFY(store.append(history::ActionRecord{days_ago(w[2].toDouble()), history::ActionKind::Restored,
                                                       file(w[1]), QStringLiteral("Talvik.Test.Marker"),
                                                       QStringLiteral("item1"), {}, {}}));
        } else if (w[0] == QLatin1String("deleted-outside")) {
            // Writes no record on purpose: the history still says the file was found, and just the
            // disk shows that it is gone.
            QVERIFY(QFile::remove(file(w[1]).to_qstring()));
        } else if (w[0] == QLatin1String("schedule")) {
            const bool scan = w[1] == QLatin1String("scan");
            const QTime at = QTime::fromString(w[2], QStringLiteral("HH:mm"));
            if (scan) {
                schedule.scan.enabled = true;
                schedule.scan.time = at;
            } else {
                schedule.update.enabled = true;
                schedule.update.repeat = Schedule::UpdateRepeat::Daily;
                schedule.update.time = at;
            }
            // The unit is written where the scheduler's own functions say it belongs, so the path
            // need not be repeated here.
            const QString unit = scheduler::job_location() + QLatin1Char('/')
                                 + schedule::job_name(scan ? schedule::Job::Scan : schedule::Job::Update)
                                 + QStringLiteral(".timer");
            QDir().mkpath(scheduler::job_location());
            write_file(unit, QByteArray("[Timer]\n"));
            QFile f(unit);
            // An open file is needed to set its time, and this mode does not empty it. The
            // modification time stands for the moment the timer was set up.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(days_ago(w[3].toDouble()), QFileDevice::FileModificationTime));
        } else {
            // A mistyped first word fails the test instead of leaving a scene with something
            // missing.
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + text));
        }
    }

    // Copies the schedule as it is at the call, so it is called after the steps. The false alarm
    // file is only named here; most scenes have none.
    protection::Sources sources() const
    {
        protection::Sources s;
        s.signature_folder = signatures;
        s.schedule = schedule;
        s.false_alarms_file = store.folder().to_qstring() + QStringLiteral("/false_alarms.json");
        return s;
    }
};

// Joins remedy and text into one string, such as "Snabbskanning | Ingen fullständig skanning
// ännu", so one comparison covers what is said, the remedy offered and the order of the reasons.
QStringList shown(const protection::Status& status)
{
    QStringList out;
    for (const protection::Reason& r : status.reasons)
        out << protection::remedy_text(r.remedy) + QStringLiteral(" | ") + r.text;
    return out;
}

}

// Each test builds its own Scene and its own digest, so no history or file is carried from one to
// the next.
class TestProtection : public QObject {
    Q_OBJECT
private slots:
    void judged_from_the_scene_data()
    {
        // The reasons are the full list in order, so a row also fails on a reason too many.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<Level>("level");
        QTest::addColumn<QStringList>("reasons");
        const QString update = QStringLiteral("Uppdatera definitioner | ");
        const QString scan = QStringLiteral("Snabbskanning | ");
        const QString quarantine = QStringLiteral("Öppna karantänen | ");
        const QString schedule = QStringLiteral("Öppna schemaläggningen | ");

        QTest::newRow("fresh") << QStringList{"signatures 1", "scan quick done 2"} << Level::Protected
                               << QStringList{};
        // Both ages lie just below where a reason starts. With the rows on 9.2 and 15.5 days they
        // enclose the two limits.
        QTest::newRow("signatures of 7 days still fresh")
            << QStringList{"signatures 6.9", "scan folder done 13.9"} << Level::Protected << QStringList{};
        QTest::newRow("old signatures") << QStringList{"signatures 9.2", "scan quick done 2"}
                                        << Level::ActionRecommended
                                        << QStringList{update + "Virusdefinitionerna är 9 dagar gamla"};
        // The signature folder exists but is empty. A recent scan does not make up for that, and
        // the level drops to the lowest.
        QTest::newRow("no signatures") << QStringList{"scan quick done 2"} << Level::NotProtected
                                       << QStringList{update + "Inga virusdefinitioner hittades"};
        QTest::newRow("no scan yet") << QStringList{"signatures 1"} << Level::ActionRecommended
                                     << QStringList{scan + "Ingen fullständig skanning ännu"};
        // 15.5 days is told as 15: days are cut to whole ones, not rounded.
        QTest::newRow("last complete scan too long ago")
            << QStringList{"signatures 1", "scan quick done 15.5"} << Level::ActionRecommended
            << QStringList{scan + "Ingen fullständig skanning på 15 dagar"};
        // The file scan is the newer record, yet the age is still counted from the folder scan 20
        // days ago.
        QTest::newRow("a single file is no scan of the machine")
            << QStringList{"signatures 1", "scan folder done 20", "scan file done 1"} << Level::ActionRecommended
            << QStringList{scan + "Ingen fullständig skanning på 20 dagar"};
        // The complete scan 3 days ago is recent enough, so there is no reason about age; the
        // outcome of the latest scan gives its own.
        QTest::newRow("incomplete last scan")
            << QStringList{"signatures 1", "scan folder done 3", "scan folder incomplete 1"}
            << Level::ActionRecommended << QStringList{scan + "Den senaste skanningen var ofullständig"};
        QTest::newRow("failed last scan") << QStringList{"signatures 1", "scan quick done 3", "scan quick failed 1"}
                                          << Level::ActionRecommended
                                          << QStringList{scan + "Den senaste skanningen misslyckades"};
        // A stopped scan gives no reason of its own, and the complete one 3 days ago still counts.
        QTest::newRow("a stop is the user's choice")
            << QStringList{"signatures 1", "scan quick done 3", "scan quick stopped 1"} << Level::Protected
            << QStringList{};
        QTest::newRow("a threat left") << QStringList{"signatures 1", "found a.exe 1"} << Level::NotProtected
                                       << QStringList{quarantine + "1 hot ligger kvar där det hittades"};
        // Two different files count as two, and the text changes to the plural.
        QTest::newRow("threats left") << QStringList{"signatures 1", "found a.exe 2", "found b.exe 1"}
                                      << Level::NotProtected
                                      << QStringList{quarantine + "2 hot ligger kvar där de hittades"};
        QTest::newRow("a threat then quarantined")
            << QStringList{"signatures 1", "found a.exe 2", "quarantined a.exe 1"} << Level::Protected
            << QStringList{};
        // Both finds are of the same path, so the one quarantine settles them together.
        QTest::newRow("found twice, quarantined after the second")
            << QStringList{"signatures 1", "found a.exe 3", "found a.exe 2", "quarantined a.exe 1"}
            << Level::Protected << QStringList{};
        // The earlier detection of the same file is the same threat: the latest decides.
        QTest::newRow("found twice, restored by the user after the second")
            << QStringList{"signatures 1", "found a.exe 4", "found a.exe 3", "quarantined a.exe 2", "restored a.exe 1"}
            << Level::Protected << QStringList{};
        // The find is newer than the quarantine, so the earlier action no longer covers the file.
        QTest::newRow("found again after the quarantine")
            << QStringList{"signatures 1", "found a.exe 3", "quarantined a.exe 2", "found a.exe 1"}
            << Level::NotProtected << QStringList{quarantine + "1 hot ligger kvar där det hittades"};
        // No action was recorded; the threat stops counting because the file is no longer there.
        QTest::newRow("a threat gone by other means")
            << QStringList{"signatures 1", "found a.exe 2", "deleted-outside a.exe"} << Level::Protected
            << QStringList{};
        // At noon the 02:30 run is 9.5 hours overdue. The timer has been there for 10 days and the
        // last scheduled scan is 2 days old, so today's run was due and did not happen.
        QTest::newRow("a stale scheduled scan")
            << QStringList{"signatures 1", "scan quick done 3", "schedule scan 02:30 10", "scheduled scan quick done 2"}
            << Level::ActionRecommended
            << QStringList{schedule + "Den schemalagda skanningen skulle ha körts i dag 02:30 men har inte körts"};
        // 0.3 days ago is 04:48 today, after 02:30, so today's run is accounted for. It also
        // serves as the recent complete scan.
        QTest::newRow("a scheduled scan that ran")
            << QStringList{"signatures 1", "schedule scan 02:30 10", "scheduled scan quick done 0.3"}
            << Level::Protected << QStringList{};
        // 0.1 days ago is 09:36 today. The timer came after 02:30, so today's time had passed
        // before there was anything to run.
        QTest::newRow("a schedule set up after its time")
            << QStringList{"signatures 1", "scan quick done 1", "schedule scan 02:30 0.1"} << Level::Protected
            << QStringList{};
        // The last run, 1.1 days ago, was at 09:36 yesterday, after that day's 08:00. Today's run
        // is 4 hours late, which is not yet held against it.
        QTest::newRow("a scheduled scan still within its grace")
            << QStringList{"signatures 1", "scan quick done 1", "schedule scan 08:00 10",
                           "scheduled scan quick done 1.1"}
            << Level::Protected << QStringList{};
        // 1.2 days ago is 07:12 yesterday, so this update ran before yesterday's 08:00 as well as
        // today's.
        QTest::newRow("a stale scheduled update")
            << QStringList{"signatures 1", "scan quick done 1", "schedule update 08:00 10", "scheduled update 1.2"}
            << Level::ActionRecommended
            << QStringList{schedule + "Den schemalagda uppdateringen skulle ha körts i dag 08:00 men har inte körts"};
        // The scheduled scan is 25 days old but is appended last, so the outcome must follow the
        // times in the records and not their place in the file. The latest scan is the incomplete
        // one at 16 days; the last complete one is the scan that found the file, at 20.
        QTest::newRow("several at once, worst first")
            << QStringList{"signatures 12", "found a.exe 20", "scan folder incomplete 16", "schedule scan 02:30 30",
                           "scheduled scan quick done 25"}
            << Level::NotProtected
            << QStringList{quarantine + "1 hot ligger kvar där det hittades",
                           update + "Virusdefinitionerna är 12 dagar gamla",
                           scan + "Den senaste skanningen var ofullständig",
                           scan + "Ingen fullständig skanning på 20 dagar",
                           schedule + "Den schemalagda skanningen skulle ha körts i dag 02:30 men har inte körts"};
    }
    void judged_from_the_scene()
    {
        QFETCH(QStringList, steps);
        QFETCH(Level, level);
        QFETCH(QStringList, reasons);
        Scene scene;
        for (const QString& s : steps) {
            scene.step(s);
            // A failed check inside step does not end this function, and judging a half-built
            // scene would only add a misleading second failure.
            if (QTest::currentTestFailed())
                return;
        }
        protection::HistoryDigest digest;
        // gather reads the disk and judge decides from its inputs and the given time alone, so the
        // fixed NOW makes the ages exact. The digest is new, so this reads the whole history.
        const protection::Gathered g = protection::gather(scene.sources(), digest, scene.store);
        const protection::Status status = protection::judge(g.inputs, NOW);
        // Compared before the level, as a difference in the texts says more about what went wrong.
        QCOMPARE(shown(status), reasons);
        QCOMPARE(status.level, level);
    }

    // A file marked as a false alarm of the signature that found it is no
    // threat left; the same content found by another signature is.
    void false_alarms_are_no_threats_data()
    {
        QTest::addColumn<QString>("marked_signature");
        QTest::addColumn<int>("left");
        // The find is recorded under Talvik.Test.Marker, so this mark covers it and the other one
        // does not.
        QTest::newRow("same signature") << QStringLiteral("Talvik.Test.Marker") << 0;
        QTest::newRow("another signature") << QStringLiteral("Talvik.Other") << 1;
    }
    void false_alarms_are_no_threats()
    {
        QFETCH(QString, marked_signature);
        QFETCH(int, left);
        Scene scene;
        scene.step(QStringLiteral("found a.exe 1"));
        const FalseAlarms marks(scene.sources().false_alarms_file);
        // A mark ties the hash of the content to one signature. The hash can be taken without a
        // check for failure because the step has just written the file. The marks are saved at the
        // path the sources name, so they have to be there before gather runs.
        QVERIFY(marks.save({FalseAlarms::Mark{*FalseAlarms::sha256_of(scene.file(QStringLiteral("a.exe"))),
                                              marked_signature, QStringLiteral("a.exe"), QString()}}));
        protection::HistoryDigest digest;
        // Looks at the count itself, before judge turns it into a reason and a level.
        QCOMPARE(protection::gather(scene.sources(), digest, scene.store).inputs.threats_left, left);
    }

    // Custom signature files without a header are signatures too, of no
    // known age; the resident engine asked for by name and missing is said,
    // and so is one that could not be loaded.
    void headerless_signatures_and_the_engine_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QStringList>("reasons");
        // Starts with the separator because shown puts the remedy's text in front of it, and this
        // reason has no remedy text.
        const QString missing = QStringLiteral(" | ClamAV-motorn (clamd) är vald men inte installerad: skanningarna "
                                               "görs med clamscan");
        const QString failed = QStringLiteral(" | ClamAV-motorn (clamd) kunde inte laddas: skanningarna görs med "
                                              "clamscan");
        QTest::newRow("asked for, not installed") << true << false << QStringList{missing};
        QTest::newRow("could not load") << false << true << QStringList{failed};
        // With both true just one reason is given: an engine that is not installed explains why it
        // did not load.
        QTest::newRow("not installed says more") << true << true << QStringList{missing};
        QTest::newRow("neither") << false << false << QStringList{};
    }
    void headerless_signatures_and_the_engine()
    {
        QFETCH(bool, asked);
        QFETCH(bool, failed);
        QFETCH(QStringList, reasons);
        Scene scene;
        // A recent complete scan, so that no scan reason mixes with those about the engine.
        scene.step(QStringLiteral("scan quick done 1"));
        // Plain text without a header, so there is no build time to take an age from, and no
        // reason about old signatures may appear.
        write_file(scene.signatures + QStringLiteral("/talvik.ndb"), QByteArray("Marker:0:*:6d61726b6572\n"));
        protection::Sources sources = scene.sources();
        // Tells the judgement that the folder holds usable signatures, although there is no daily
        // database in it.
        sources.folder_can_detect = true;
        sources.engine_asked = asked;
        sources.engine_failed = failed;
        sources.clamscan_path = scene.env.home() + QStringLiteral("/bin/clamscan"); // no daemon beside it
        protection::HistoryDigest digest;
        const protection::Status status = protection::judge(protection::gather(sources, digest, scene.store).inputs, NOW);
        QCOMPARE(shown(status), reasons);
        // A missing or failed engine lowers the level by one step only, since scans still run with
        // clamscan.
        QCOMPARE(status.level, reasons.isEmpty() ? Level::Protected : Level::ActionRecommended);
    }

    // The history is read whole once; then only what was appended, however
    // long it is. A compacted file (a new first record) is read whole again,
    // and a line cut short by a crash is read once it is whole.
    void history_read_once_then_what_was_appended()
    {
        Scene scene;
        // 200 scans, aged 229 down to 30 days. With the find below, the file holds 201 records
        // before it is first read.
        for (int i = 229; i >= 30; --i) // the oldest first, as they were written
            scene.step(QStringLiteral("scan folder done %1").arg(i));
        scene.step(QStringLiteral("found a.exe 20"));
        protection::HistoryDigest digest;
        QVERIFY(digest.read(scene.store));
        const qint64 size = QFileInfo(scene.store.file().to_qstring()).size();
        // bytes_read adds up over all reads of this digest; after the first it equals the file's
        // size.
        QCOMPARE(digest.bytes_read(), size);
        QCOMPARE(digest.full_reads(), 1);
        QCOMPARE(digest.in_place().size(), 1);

        QVERIFY(digest.read(scene.store));
        QCOMPARE(digest.bytes_read(), size); // nothing new, nothing read

        // Newer than the find at 20 days, so once it is read the file no longer counts as in
        // place.
        scene.step(QStringLiteral("quarantined a.exe 10"));
        scene.step(QStringLiteral("scan quick done 5"));
        QVERIFY(digest.read(scene.store));
        const qint64 grown = QFileInfo(scene.store.file().to_qstring()).size();
        // The total equals the new size, so only the added bytes were read. A second whole read
        // would have brought it to the old size plus the new.
        QCOMPARE(digest.bytes_read(), grown);
        QCOMPARE(digest.full_reads(), 1);
        QCOMPARE(digest.in_place().size(), 0);
        QCOMPARE(digest.last_complete_scan(), days_ago(5));

        // Half a record at the end: not taken, and read again once whole.
        history::RunRecord late;
        // The outcome is left at its default, and the checks below count this scan as complete.
        late.id = history::new_run_id();
        late.kind = history::RunKind::QuickScan;
        late.started = days_ago(1);
        late.ended = late.started.addSecs(60);
        const QByteArray line = history::to_line(late);
        {
            QFile f(scene.store.file().to_qstring());
            QVERIFY(f.open(QIODevice::Append));
            // The line is cut in the middle and has no newline. The file object closes with its
            // block, so these bytes are on disk before the next read.
            f.write(line.left(line.size() / 2));
        }
        QVERIFY(digest.read(scene.store));
        // The half record must be neither taken nor treated as damage: the scan 5 days ago is
        // still the last.
        QCOMPARE(digest.last_complete_scan(), days_ago(5));
        {
            QFile f(scene.store.file().to_qstring());
            QVERIFY(f.open(QIODevice::Append));
            // Adds the rest and the newline that completes the record, as to_line's text is
            // written here without one.
            f.write(line.mid(line.size() / 2) + '\n');
        }
        QVERIFY(digest.read(scene.store));
        // The whole record is understood, so the first half was not skipped for good when it was
        // met earlier.
        QCOMPARE(digest.last_complete_scan(), late.ended);
        // Picking up the finished line took no new read from the start.
        QCOMPARE(digest.full_reads(), 1);

        // Compacted: the oldest records go, the file is replaced.
        const auto compaction = scene.store.compact(100, NOW.toUTC());
        // 204 records are in the file by now: 200 scans, the find, the quarantine, the quick scan
        // and the late one. Unless the file really was replaced, the next read would have no
        // reason to start over.
        QVERIFY(compaction.rewritten);
        QVERIFY(digest.read(scene.store));
        // The replaced file is noticed and read from its start, the second whole read of this
        // digest.
        QCOMPARE(digest.full_reads(), 2);
        QCOMPARE(digest.last_complete_scan(), late.ended);
        // Reading again must not bring the quarantined file back as a threat, nor lose the last
        // scan checked above.
        QCOMPARE(digest.in_place().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProtection)
#include "test_protection.moc"
