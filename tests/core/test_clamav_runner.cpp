#include "config/settings.h"
#include "utils/logger.h"
#include "scanner/clamav_runner.h"
#include "scanner/help_texts.h"
#include "utils/text_safety.h"
#include "support/scan_support.h"

#include <QDateTime>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtTest>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace scan_support;

namespace {

const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");

// The text comes from help_texts itself, so rows that expect {help} do not fix its wording.
// compatibility_help_is_one_entry_of_17_lines checks single lines of it against literals.
QString help_entry()
{
    return QStringLiteral("error|") + help_texts::COMPATIBILITY_HELP_TEXT(QStringLiteral("clamscan"));
}

// Spoils the fake scanner's file in the way a row names.
void spoil(const FakeScanner& fake, const QString& how)
{
    // An empty `how` matches no branch and leaves the script able to run, which is what the rows
    // with "" rely on.
    if (how == QLatin1String("missing")) {
        QFile::remove(fake.path());
    } else if (how == QLatin1String("noexec")) {
        // The file stays but nobody may execute it. Starting it then fails with a permission error
        // instead of "no such file", also for root, who needs at least one execute bit too.
        QFile::setPermissions(fake.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else if (how == QLatin1String("badformat")) {
        // Without a #! line or a binary header the kernel cannot tell how to run the file, so the
        // start fails on its format, not on its path or its permissions.
        write_file(fake.path(), "no interpreter line\n");
    }
}


}


// Each test row works on its own env_ and queue_, so no row sees messages or files of another. The
// helpers are plain private methods and not slots, which keeps Qt Test from running them as tests.
class TestClamAVRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // Shared with the runner: the runner adds entries, possibly from a Background thread, while
    // the test reads them through drain or a Collector.
    MessageQueuePtr queue_;

    // Needs init to have run, as it hands over queue_. The runner is shared so that a lambda on a
    // Background thread can hold its own reference for as long as its scan lasts.
    std::shared_ptr<ClamAVRunner> make_runner(const QString& path)
    {
        auto runner = std::make_shared<ClamAVRunner>(path, queue_);
        runner->database_dir = Settings::default_database_dir();
        return runner;
    }

    // Each setting must have the form NAME=value. Only the first '=' splits it, so a value may
    // hold further ones.
    static void apply_env(FakeScanner& fake, const QStringList& settings)
    {
        for (const QString& s : settings) {
            // For "FAKE_CLAMSCAN_EXIT=2" eq is 18: the first 18 characters are the name, and the
            // value "2" starts at 19.
            const qsizetype eq = s.indexOf(QLatin1Char('='));
            fake.set(s.left(eq).toUtf8().constData(), s.mid(eq + 1).toUtf8());
        }
    }

    // Used for the fake scanner's settings and for the expected messages alike, so both speak of
    // the same path. The list is taken by value: the rows' patterns stay as they are and the
    // filled-in copy is returned.
    static QStringList expand(QStringList patterns, const QString& exe, const QString& target)
    {
        for (QString& p : patterns) {
            // {help} counts only as a whole entry, while {exe} and {target} are replaced anywhere
            // inside one.
            if (p == QLatin1String("{help}"))
                p = help_entry();
            p.replace(QLatin1String("{exe}"), exe).replace(QLatin1String("{target}"), target);
        }
        return patterns;
    }

    // Shared by the file and the folder table because run_row fetches these columns by name and
    // type. A column renamed or retyped here must change in run_row as well.
    void add_run_columns()
    {
        QTest::addColumn<QString>("spoilt");      // missing | noexec | badformat | empty
        QTest::addColumn<QStringList>("settings"); // FAKE_CLAMSCAN_* variables
        QTest::addColumn<int>("probe_ms");        // the probe's limit; 0: the default
        QTest::addColumn<int>("file_ms");         // the file run's limit; 0: the default
        QTest::addColumn<QStringList>("expected");
    }

    // Runs one row and returns an empty list when the messages match, or the messages themselves
    // when they do not. The calling slot compares the result with an empty list, so a failed row
    // shows what came instead.
    QStringList run_row(bool folder)
    {
        QFETCH(QString, spoilt);
        QFETCH(QStringList, settings);
        QFETCH(int, probe_ms);
        QFETCH(int, file_ms);
        // Both names hold a blank, so a path split into two arguments on its way to the scanner
        // would show. The path is fixed before the fake is set up because its settings may name
        // {target}.
        const QString target = env_->work() + (folder ? QStringLiteral("/scan here") : QStringLiteral("/target file.txt"));
        FakeScanner fake;
        apply_env(fake, expand(settings, fake.path(), target));
        // Spoiling comes before the run, so the version probe is the first to meet the broken
        // file. Rows that need the probe to succeed and the scan to fail use
        // FAKE_CLAMSCAN_AFTER_PROBE instead.
        spoil(fake, spoilt);
        auto runner = make_runner(fake.path());
        // A limit of 0 in a row leaves the runner's own default in place.
        if (probe_ms > 0)
            runner->probe_timeout_ms = probe_ms;
        if (file_ms > 0)
            runner->file_timeout_ms = file_ms;
        // The target has to exist before the scan, or the runner would refuse the path and never
        // reach the scanner.
        if (folder)
            QDir().mkpath(target);
        else
            write_file(target, "content");
        if (folder)
            runner->scan_directory(target);
        else
            runner->scan_file(target);
        // The scan calls here return only when the run is over, so the flag must be down by now.
        // The text returned is not an empty list and therefore fails the row.
        if (runner->is_active())
            return {QStringLiteral("busy flag still raised")};
        const QStringList got = normalized(drain(*queue_));
        QFETCH(QStringList, expected);
        const QStringList want = expand(expected, fake.path(), target);
        // Expected entries may hold * as a wildcard, so a plain comparison of the lists would not
        // do. Both lists are printed whole because a failed QCOMPARE points only at the first
        // difference.
        if (!matches_all(got, want)) {
            qWarning().noquote() << "got:\n " << got.join(QStringLiteral("\n  "));
            qWarning().noquote() << "expected:\n " << want.join(QStringLiteral("\n  "));
        }
        return matches_all(got, want) ? QStringList{} : got;
    }

private slots:
    // Qt Test calls this before every test function and again before every data row.
    void init()
    {
        env_ = std::make_unique<TempEnvironment>();
        queue_ = std::make_shared<MessageQueue>();
    }
    void cleanup()
    {
        queue_.reset();
        env_.reset();
    }

    // One row for each way a path is refused. The target is a name below the work folder; of the
    // three only plain.txt is created.
    void argument_tests_come_before_the_busy_flag_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file missing") << false << "gone.txt" << "error|Filen finns inte: {target}";
        QTest::newRow("folder missing") << true << "gone" << "error|Mappen finns inte: {target}";
        QTest::newRow("folder is a file") << true << "plain.txt" << "error|Sökvägen är inte en mapp: {target}";
    }
    void argument_tests_come_before_the_busy_flag()
    {
        QFETCH(bool, folder);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        write_file(env_->work() + QStringLiteral("/plain.txt"), "x");
        FakeScanner fake;
        // Calls with --version are logged too, so a log that does not exist proves that not even
        // the probe was started.
        fake.set("FAKE_CLAMSCAN_LOG", (env_->work() + QStringLiteral("/calls.log")).toUtf8());
        auto runner = make_runner(fake.path());
        const QString path = env_->work() + QLatin1Char('/') + target;
        // The raised flag serves as a marker. An accepted run lowers it at its start, as
        // a_stop_before_the_run_is_forgotten shows, so finding it still raised means the path was
        // refused before the run began.
        runner->stop_scanning.store(true);
        if (folder)
            runner->scan_directory(path);
        else
            runner->scan_file(path);
        QCOMPARE(normalized(drain(*queue_)), QStringList{QString(expected).replace(QLatin1String("{target}"), path)});
        QVERIFY(!runner->is_active());
        QVERIFY2(runner->stop_scanning.load(), "a refused run must not touch the flags");
        QVERIFY2(!QFileInfo::exists(env_->work() + QStringLiteral("/calls.log")), "a refused run started the scanner");
    }

    // The rows fall into three groups: scans that ran, failures of the version probe, and failures
    // after it. A failed probe gives no version line and no "Skannar fil" line, only its error and
    // the failed status; later failures come after both lines.
    void file_run_data()
    {
        add_run_columns();
        const QString version = QStringLiteral("info|ClamAV version: ClamAV 0.0.0/fake");
        const QString scanning = QStringLiteral("status|Skannar fil: {target}");
        const QString done = QStringLiteral("status|Skanning klar");
        const QString found = QStringLiteral("status|Skanning klar: 1 hot hittades");
        // A file that was not scanned is no finished scan.
        const QString failed = QStringLiteral("status|Skanning misslyckades: {target}");
        QTest::newRow("exit 0") << "" << QStringList{} << 0 << 0
                                << QStringList{version, scanning, "clean|[ts] CLEAN: {target}", done};
        // The doubled backslash puts a backslash and an n into the setting, and the fake scanner
        // turns them into a line break. The "Known viruses" line after the detection gives no
        // entry of its own in a file run.
        QTest::newRow("exit 1 with detection")
            << "" << QStringList{"FAKE_CLAMSCAN_EXIT=1", "FAKE_CLAMSCAN_OUT={target}: Demo.Sig FOUND\\n\\nKnown viruses: 1\\n"} << 0 << 0
            << QStringList{version, scanning, "infected|[ts] INFECTED: {target} - Demo.Sig", found};
        QTest::newRow("exit 2 with reason") << "" << QStringList{"FAKE_CLAMSCAN_EXIT=2", "FAKE_CLAMSCAN_ERR=Can't open\\n"} << 0 << 0
                                            << QStringList{version, scanning, "error|[ts] ERROR: {target} - Can't open", failed};
        // With nothing on standard error the message ends after its colon and blank. The exit code
        // alone is enough to refuse the scanner.
        QTest::newRow("probe exit 2, empty stderr") << "" << QStringList{"FAKE_CLAMSCAN_VERSION_EXIT=2"} << 0 << 0
                                                    << QStringList{"error|ClamAV version check failed: ", failed};
        // The blanks around the reason are trimmed before it is shown.
        QTest::newRow("probe fails with reason")
            << "" << QStringList{"FAKE_CLAMSCAN_VERSION_EXIT=1", "FAKE_CLAMSCAN_VERSION_ERR=  broken install  "} << 0 << 0
            << QStringList{"error|ClamAV version check failed: broken install", failed};
        // The 300 ms limit of the probe appears in the message as 0.3 seconds. The file limit
        // stays at its default, so only the probe's own limit can end this run.
        QTest::newRow("probe hangs") << "" << QStringList{"FAKE_CLAMSCAN_VERSION_HANG=1"} << 300 << 0
                                     << QStringList{"error|ClamAV test failed: no answer from '{exe} --version' within 0.3 seconds", failed};
        // The wildcards leave the wording around the system's error text open, but the text and
        // the scanner's path must both appear, in that order.
        QTest::newRow("missing") << "missing" << QStringList{} << 0 << 0
                                 << QStringList{"error|ClamAV compatibility check failed: *No such file or directory*{exe}*", failed};
        QTest::newRow("no execute bit") << "noexec" << QStringList{} << 0 << 0
                                        << QStringList{"error|ClamAV compatibility check failed: *Permission denied*{exe}*", failed};
        QTest::newRow("no executable format") << "badformat" << QStringList{} << 0 << 0 << QStringList{"{help}", failed};
        // The scanner is spoilt after it answered the probe: the run's own failures.
        QTest::newRow("gone after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=remove"} << 0 << 0
                                              << QStringList{version, scanning, "error|clamscan hittades inte: {exe}", failed};
        // The same lost permission that is an error in the probe is a warning here, and it names
        // the target instead of the scanner.
        QTest::newRow("execute bit lost after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=noexec"} << 0 << 0
                                                          << QStringList{version, scanning, "warning|Åtkomst nekad: {target}", failed};
        QTest::newRow("format lost after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=badformat"} << 0 << 0
                                                     << QStringList{version, scanning, "{help}", failed};
        // The fake sleeps for 60 seconds against a limit of 300 ms for the file run. The probe
        // keeps its default limit, so the version and status lines still come first.
        QTest::newRow("time limit") << "" << QStringList{"FAKE_CLAMSCAN_SLEEP=60"} << 0 << 300
                                    << QStringList{version, scanning, "error|Timeout vid skanning av: {target}", failed};
        // The escape \0377 is the byte 0xff, which is not valid UTF-8. The output names /x/n plus
        // that byte, yet the entry shows the target: a file run takes the signature from the
        // output and the path from its own argument.
        QTest::newRow("invalid UTF-8 in the output")
            << "" << QStringList{"FAKE_CLAMSCAN_EXIT=1", "FAKE_CLAMSCAN_OUT=/x/n\\0377: Sig FOUND\\n"} << 0 << 0
            << QStringList{version, scanning, "infected|[ts] INFECTED: {target} - Sig", found};
    }
    void file_run()
    {
        QCOMPARE(run_row(false), QStringList{});
    }

    void folder_run_data()
    {
        add_run_columns();
        const QString version = QStringLiteral("info|ClamAV version: ClamAV 0.0.0/fake");
        const QString scanning = QStringLiteral("status|Skannar mapp: {target}");
        const QString done = QStringLiteral("status|Skanning av mapp klar: {target}");
        const QString found = QStringLiteral("status|Skanning av mapp klar: {target} — 2 hot hittades");
        // A run that could not start its scanner ends as a failure, also when
        // the scanner failed the probe.
        const QString failed = QStringLiteral("status|Skanning misslyckades: {target}");
        // The path ends at the last ": ", so "/d/b: c.txt: Sig.B FOUND" gives "/d/b: c.txt" and
        // "Sig.B". Trailing carriage returns go, the line of blanks gives no entry, and "Time: 0.1
        // sec" counts although no line break ends it. The two error lines become one entry after
        // the output. Two detections and exit code 2 still make a finished scan.
        QTest::newRow("detections, summary, errors; exit 2 after a scan")
            << "" << QStringList{"FAKE_CLAMSCAN_EXIT=2",
                                 "FAKE_CLAMSCAN_OUT=/d/a: Sig.A FOUND\\r\\n/d/b: c.txt: Sig.B FOUND\\r\\r\\n----------- SCAN SUMMARY -----------\\nKnown viruses: 1\\n   \\nTime: 0.1 sec",
                                 "FAKE_CLAMSCAN_ERR=LibClamAV Warning: one\\nERROR: two\\n\\n"} << 0 << 0
            << QStringList{version, scanning, "infected|[ts] INFECTED: /d/a - Sig.A", "infected|[ts] INFECTED: /d/b: c.txt - Sig.B",
                           "info|----------- SCAN SUMMARY -----------", "info|[ts] Known viruses: 1", "info|[ts] Time: 0.1 sec",
                           "error|ClamAV fel: LibClamAV Warning: one\nERROR: two", found};
        // Exit code 0 with no output is a finished scan, and its status then carries no count.
        QTest::newRow("no output at all") << "" << QStringList{} << 0 << 0 << QStringList{version, scanning, done};
        // The bytes 0xff 0xfe are shown as the text \xff\xfe instead of being dropped, and the
        // line after them is read as usual, so both detections count.
        QTest::newRow("invalid UTF-8 goes on")
            << "" << QStringList{"FAKE_CLAMSCAN_OUT=/d/\\0377\\0376: Sig.A FOUND\\n/d/after: Sig.B FOUND\\n"} << 0 << 0
            << QStringList{version, scanning, "infected|[ts] INFECTED: /d/\\xff\\xfe - Sig.A",
                           "infected|[ts] INFECTED: /d/after - Sig.B", found};
        // From here on the rows repeat failures of the file table. The messages are the same, but
        // the status before a late failure speaks of a folder.
        QTest::newRow("probe exit 2, empty stderr") << "" << QStringList{"FAKE_CLAMSCAN_VERSION_EXIT=2"} << 0 << 0
                                                    << QStringList{"error|ClamAV version check failed: ", failed};
        QTest::newRow("probe hangs") << "" << QStringList{"FAKE_CLAMSCAN_VERSION_HANG=1"} << 300 << 0
                                     << QStringList{"error|ClamAV test failed: no answer from '{exe} --version' within 0.3 seconds", failed};
        QTest::newRow("missing") << "missing" << QStringList{} << 0 << 0
                                 << QStringList{"error|ClamAV compatibility check failed: *No such file or directory*{exe}*", failed};
        QTest::newRow("no executable format") << "badformat" << QStringList{} << 0 << 0 << QStringList{"{help}", failed};
        QTest::newRow("gone after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=remove"} << 0 << 0
                                              << QStringList{version, scanning, "error|clamscan hittades inte: {exe}", failed};
        QTest::newRow("execute bit lost after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=noexec"} << 0 << 0
                                                          << QStringList{version, scanning, "warning|Åtkomst nekad: {target}", failed};
        QTest::newRow("format lost after the probe") << "" << QStringList{"FAKE_CLAMSCAN_AFTER_PROBE=badformat"} << 0 << 0
                                                     << QStringList{version, scanning, "{help}", failed};
    }
    void folder_run()
    {
        QCOMPARE(run_row(true), QStringList{});
    }

    // The text begins and ends with a line break, so splitting it gives an empty first and last
    // element around 15 lines. The checks below go by index, and adding or removing a line of the
    // text shifts them.
    void compatibility_help_is_one_entry_of_17_lines()
    {
        FakeScanner fake;
        spoil(fake, QStringLiteral("badformat"));
        auto runner = make_runner(fake.path());
        write_file(env_->work() + QStringLiteral("/f"), "x");
        runner->scan_file(env_->work() + QStringLiteral("/f"));
        const auto messages = drain(*queue_);
        // One entry for the whole help text and one for the failed status. Were the text cut into
        // lines, there would be far more.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(Logger::kind_name(messages[0].type_or_default()), QStringLiteral("error"));
        const QStringList lines = messages[0].message_or_default().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 17);
        QCOMPARE(lines.first(), QString());
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines[1], QStringLiteral("KOMPATIBILITETSFEL: clamscan"));
        QCOMPARE(lines[6], QStringLiteral("- OS: ") + QSysInfo::prettyProductName());
        QCOMPARE(lines[7], QStringLiteral("- Arkitektur: ") + QSysInfo::currentCpuArchitecture());
        QCOMPARE(lines[15], QStringLiteral("Ladda ner ClamAV från: https://www.clamav.net/downloads"));
        QCOMPARE(summarize({messages[1]}), QStringList{"status|Skanning misslyckades: " + env_->work() + "/f"});
    }

    void a_flood_on_standard_error_is_one_bounded_error_entry()
    {
        FakeScanner fake;
        // Six million times the letter e, far more than the runner keeps, and not a single line
        // break. The entries must still be just version, status, one error and the completion.
        fake.set("FAKE_CLAMSCAN_ERR_BYTES", "6000000");
        auto runner = make_runner(fake.path());
        runner->scan_directory(env_->work());
        const QStringList got = normalized(drain(*queue_));
        QCOMPARE(got.size(), 4);
        QCOMPARE(got[1], QStringLiteral("status|Skannar mapp: ") + env_->work());
        // Its first and last part, and how much was left out between them.
        const QString& entry = got[2];
        QVERIFY(entry.startsWith(QLatin1String("error|ClamAV fel: eeee")));
        QVERIFY(entry.endsWith(QLatin1String("eeee")));
        // The runner keeps the first `head` and the last `tail` bytes. The number in the entry
        // must be the six million less these two.
        const qsizetype kept = tool_process::CAPTURE_LIMITS.head + tool_process::CAPTURE_LIMITS.tail;
        QVERIFY2(entry.contains(QStringLiteral("[... %1 byte utelämnade ...]").arg(6'000'000 - kept)), qPrintable(entry.right(200)));
        // The fixed words of the entry hold five e's themselves: one each in "error", "fel" and
        // "byte" and two in "utelämnade". Taking them off leaves the letters of the flood, one for
        // each byte kept.
        QCOMPARE(entry.count(QLatin1Char('e')) - QStringLiteral("error|ClamAV fel: [... byte utelämnade ...]").count(QLatin1Char('e')),
                 kept);
        QCOMPARE(got[3], QStringLiteral("status|Skanning av mapp klar: ") + env_->work());
    }

    // A scanner that floods its standard output: every detection is shown,
    // the other lines only up to a bound, and how many were left out.
    void a_flood_on_standard_output_loses_no_detection()
    {
        // The second detection follows 300,000 lines of noise, long after the bound on shown lines
        // is reached. Exit code 1 goes with detections, and --version is answered first because
        // the probe runs the same script.
        const QString flood = write_script(env_->work(), QStringLiteral("clamscan"),
                                           QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && { echo 'ClamAV 1.4.6'; exit 0; }\n"
                                                          "echo '/d/first: Sig.A FOUND'\nyes '/d/noise' | head -n 300000\n"
                                                          "echo '/d/last: Sig.B FOUND'\nexit 1\n"));
        auto runner = make_runner(flood);
        runner->scan_directory(env_->work());
        const QStringList got = normalized(drain(*queue_));
        QCOMPARE(got.filter(QStringLiteral("infected|")),
                 (QStringList{"infected|[ts] INFECTED: /d/first - Sig.A", "infected|[ts] INFECTED: /d/last - Sig.B"}));
        // The detections do not use up the bound: exactly OUTPUT_LINES_SHOWN noise lines appear,
        // and the count of hidden lines is 300,000 less that number.
        QCOMPARE(got.filter(QStringLiteral("info|[ts] /d/noise")).size(), ClamAVRunner::OUTPUT_LINES_SHOWN);
        QVERIFY(got.contains(QStringLiteral("info|Ytterligare %1 rader från skannern visas inte")
                                 .arg(300000 - ClamAVRunner::OUTPUT_LINES_SHOWN)));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + env_->work() + QStringLiteral(" — 2 hot hittades"));
    }

    void stop_ends_a_silent_folder_scan_promptly()
    {
        FakeScanner fake;
        const QString pid_file = env_->work() + QStringLiteral("/scanner.pid");
        fake.set("FAKE_CLAMSCAN_PID_FILE", pid_file.toUtf8());
        // One whole line, then a line still open, then silence.
        fake.set("FAKE_CLAMSCAN_OUT", "/d/first: Sig.A FOUND\\n/d/late: Sig.B FOUND");
        fake.set("FAKE_CLAMSCAN_ERR", "oops\\n");
        fake.set("FAKE_CLAMSCAN_SLEEP", "60");
        auto runner = make_runner(fake.path());
        const QString dir = env_->work();
        // Set up before the worker starts and reading while the scan runs. Entries met by wait_for
        // are still in the list take_rest returns, which is why the comparison at the end begins
        // with the version line.
        Collector seen(*queue_);
        Background worker([runner, dir] { runner->scan_directory(dir); });

        QVERIFY(seen.wait_for(QStringLiteral("infected|[ts] INFECTED: /d/first - Sig.A")));
        QVERIFY(runner->is_active());
        // The fake writes its process id itself, so the file may not exist or may be empty yet. A
        // value above 0 means it is complete enough to use.
        QVERIFY(wait_until([&] { return read_pid(pid_file) > 0; }));
        const qint64 pid = read_pid(pid_file);
        QVERIFY(pid_alive(pid));
        // The pause gives the open line time to reach the runner, so the stop finds text that is
        // still waiting for its line break.
        QTest::qWait(500); // the scanner is silent now, its last line unfinished

        QElapsedTimer since_stop;
        since_stop.start();
        runner->stop();
        // Waiting longer than the five seconds allowed lets a slow stop arrive and fail below with
        // its measured time, not here as a missing message. The fake itself would sleep for 60
        // seconds.
        QVERIFY(seen.wait_for(QStringLiteral("warning|Skanning avbruten"), 10'000));
        const qint64 latency = since_stop.elapsed();
        qInfo("stop took effect after %lld ms", latency);
        QVERIFY2(latency < 5'000, "the stop waited for the silent scanner");
        // Only once scan_directory has returned must the process be gone and the flag be down;
        // checking earlier would race with the worker.
        worker.join();
        QVERIFY(!pid_alive(pid));
        QVERIFY(!runner->is_active());
        // What was read before the stop is not lost: the unfinished line counts as a detection,
        // and the error output follows. Both come after the warning, and no completion status is
        // given.
        QCOMPARE(seen.take_rest(), (QStringList{"info|ClamAV version: ClamAV 0.0.0/fake", "status|Skannar mapp: " + dir,
                                                "infected|[ts] INFECTED: /d/first - Sig.A", "warning|Skanning avbruten",
                                                "infected|[ts] INFECTED: /d/late - Sig.B", "error|ClamAV fel: oops"}));
    }

    void stop_does_not_reach_a_file_scan()
    {
        FakeScanner fake;
        // One second of sleep leaves room for the stop to arrive while the scanner runs.
        fake.set("FAKE_CLAMSCAN_SLEEP", "1");
        fake.set("FAKE_CLAMSCAN_EXIT", "1");
        fake.set("FAKE_CLAMSCAN_OUT", "/f: Sig FOUND\\n");
        auto runner = make_runner(fake.path());
        const QString file = env_->work() + QStringLiteral("/f");
        write_file(file, "x");
        Collector seen(*queue_);
        Background worker([runner, file] { runner->scan_file(file); });
        // The stop has to come after the run has begun. An earlier one would be forgotten at the
        // start, and the test would pass without showing anything.
        QVERIFY(seen.wait_for(QStringLiteral("status|Skannar fil: ") + file));
        runner->stop();
        worker.join();
        QCOMPARE(seen.take_rest(), (QStringList{"info|ClamAV version: ClamAV 0.0.0/fake", "status|Skannar fil: " + file,
                                                "infected|[ts] INFECTED: " + file + " - Sig", "status|Skanning klar: 1 hot hittades"}));
    }

    // One run at a time on a runner: a second one is refused, the first goes on.
    void a_second_run_is_refused_while_one_runs()
    {
        FakeScanner fake;
        const QString log = env_->work() + QStringLiteral("/calls.log");
        fake.set("FAKE_CLAMSCAN_LOG", log.toUtf8());
        // Keeps the first run going for two seconds while the calls on this thread are refused.
        fake.set("FAKE_CLAMSCAN_SLEEP", "2");
        fake.set("FAKE_CLAMSCAN_EXIT", "0");
        auto runner = make_runner(fake.path());
        const QString dir = env_->work();
        Collector seen(*queue_);
        Background first([runner, dir] { runner->scan_directory(dir); });
        QVERIFY(seen.wait_for(QStringLiteral("status|Skannar mapp: ") + dir));
        // calls.log exists by now because the probe of the first run was logged to it. A path that
        // does not exist would be refused as such, before the busy flag is looked at.
        runner->scan_file(dir + QStringLiteral("/calls.log"));
        runner->scan_multiple_directories({dir});
        // A refused call must not lower the flag that belongs to the first run.
        QVERIFY(runner->is_active());
        first.join();
        QVERIFY(!runner->is_active());
        const QStringList got = seen.take_rest();
        QCOMPARE(got.filter(QStringLiteral("warning|En skanning pågår redan")).size(), 2);
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + dir);
        // One line for the probe and one for the folder scan: the two refused calls started no
        // process.
        QCOMPARE(QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2);
    }

    void a_stop_before_the_run_is_forgotten()
    {
        FakeScanner fake;
        auto runner = make_runner(fake.path());
        runner->stop();
        runner->scan_directory(env_->work());
        const QStringList got = normalized(drain(*queue_));
        QVERIFY(!got.contains(QStringLiteral("warning|Skanning avbruten")));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + env_->work());
    }

    // The scanner that answered the probe is asked again only when its file
    // changed or it did not answer; its version line comes before every run.
    void the_probe_is_asked_again_when_the_scanner_changed_data()
    {
        // `probes` is the number of --version calls over both runs. The first run makes one in
        // every row, so 1 means the second run used the answer already known.
        QTest::addColumn<QString>("between");
        QTest::addColumn<int>("probes");
        QTest::newRow("unchanged") << "" << 1;
        QTest::newRow("rewritten") << "rewrite" << 2;
        QTest::newRow("modification time set back") << "touch" << 2;
        QTest::newRow("made not executable and back") << "chmod" << 2;
        QTest::newRow("the first probe failed") << "fail first" << 2;
    }
    void the_probe_is_asked_again_when_the_scanner_changed()
    {
        QFETCH(QString, between);
        QFETCH(int, probes);
        FakeScanner fake;
        const QString log = env_->work() + QStringLiteral("/calls.log");
        fake.set("FAKE_CLAMSCAN_LOG", log.toUtf8());
        if (between == QLatin1String("fail first"))
            fake.set("FAKE_CLAMSCAN_VERSION_EXIT", "1");
        auto runner = make_runner(fake.path());
        const QString folder = env_->work() + QStringLiteral("/folder");
        QDir().mkpath(folder);
        runner->scan_directory(folder);
        QFile tool(fake.path());
        // The added comment line leaves the script working as before, while its size and
        // modification time change.
        if (between == QLatin1String("rewrite")) {
            const QByteArray script = read_file(fake.path());
            QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
            tool.write(script + "\n# changed\n");
            tool.close();
        } else if (between == QLatin1String("touch")) {
            // The content stays the same and the time moves three days back, so a check that looks
            // only for a newer file would miss it. setFileTime needs the file to be open.
            QVERIFY(tool.open(QIODevice::ReadWrite));
            QVERIFY(tool.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
            tool.close();
        } else if (between == QLatin1String("chmod")) {
            // Afterwards the content, the modification time and the permissions are what they
            // were. Only the change time, which the system sets on each change of permissions,
            // still tells that something happened.
            const QFileDevice::Permissions was = tool.permissions();
            QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QThread::msleep(20); // a change time of its own
            QVERIFY(tool.setPermissions(was));
        } else if (between == QLatin1String("fail first")) {
            // Settled between the runs without touching the script: a failed answer must not be
            // kept, even when the file is the same.
            fake.set("FAKE_CLAMSCAN_VERSION_EXIT", "0");
        }
        // Empties the queue of the first run, so the version line found below has to come from the
        // second run, whether or not that run asked the probe.
        drain(*queue_);
        runner->scan_directory(folder);
        const QStringList calls = QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(calls.count(QStringLiteral("--version")), probes);
        const QStringList got = normalized(drain(*queue_));
        QVERIFY2(got.contains(QStringLiteral("info|ClamAV version: ClamAV 0.0.0/fake")), qPrintable(got.join(u'\n')));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + folder);
    }

    // An empty list makes no folder at all, since the loop that creates it never runs, while a
    // list with one empty name makes the folder and puts nothing in it. The names then go by
    // extension, in either case of letters.
    void database_folder_is_passed_when_it_holds_signatures_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("passed");
        QTest::newRow("no folder") << QStringList{} << false;
        QTest::newRow("empty folder") << QStringList{""} << false;
        QTest::newRow("other files only") << QStringList{"freshclam.dat", "readme.txt", "mirrors.dat"} << false;
        QTest::newRow("custom ndb") << QStringList{"test.ndb"} << true;
        QTest::newRow("official cvd") << QStringList{"main.cvd"} << true;
        QTest::newRow("cld, upper case") << QStringList{"DAILY.CLD"} << true;
        QTest::newRow("yara") << QStringList{"rules.yar"} << true;
    }
    void database_folder_is_passed_when_it_holds_signatures()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, passed);
        const QString db = Settings::default_database_dir();
        for (const QString& f : files) {
            QDir().mkpath(db);
            if (!f.isEmpty())
                write_file(db + QLatin1Char('/') + f, "x");
        }
        FakeScanner fake;
        const QString log = env_->work() + QStringLiteral("/calls.log");
        fake.set("FAKE_CLAMSCAN_LOG", log.toUtf8());
        auto runner = make_runner(fake.path());
        const QString file = env_->work() + QStringLiteral("/f");
        write_file(file, "x");
        runner->scan_file(file);
        runner->scan_directory(env_->work());
        // Ends with a blank because the fake logs a call as its arguments joined by blanks. When
        // no folder is passed, the lines begin straight with the first option.
        const QString prefix = passed ? QStringLiteral("--database ") + db + QLatin1Char(' ') : QString();
        // Three lines for two scans, as the probe is asked only once. The ^ and $ around the
        // quarantine path keep the exclusion to that very folder, so others whose path merely
        // contains it are still scanned.
        QCOMPARE(QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{"--version", prefix + "--infected --alert-exceeds-max=yes --alert-encrypted=yes " + file,
                              prefix + "--recursive --alert-exceeds-max=yes --alert-encrypted=yes --max-dir-recursion=4096 --exclude-dir=^"
                                  + Settings::user_dir() + "/quarantine$ " + env_->work()}));
    }

    // The real scanner, with a database made here in the per-user folder.
    void real_folder_scan_reports_every_detection_in_order()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        write_signature_db(Settings::default_database_dir());
        const QString root = env_->work() + QStringLiteral("/tree");
        // Blanks and letters beyond ASCII in the folder, ": " in one file name and invalid UTF-8
        // in another: each could break the reading of a line that separates path and signature by
        // a colon and a blank.
        const QString odd = root + QStringLiteral("/mapp med blanksteg åäö Ω");
        QDir().mkpath(odd);
        QDir().mkpath(root + QStringLiteral("/sub"));
        write_file(odd + QStringLiteral("/infected one.txt"), "head " + marker() + " tail");
        write_file(root + QStringLiteral("/sub/a: b.txt"), marker());
        QVERIFY(write_raw_named_file(root, "bad\xff\xfe-name.txt", "x" + marker()));
        // QTemporaryDir cannot remove a name that is not valid UTF-8.
        const auto remove_raw = qScopeGuard([&] { remove_raw_named_file(root, "bad\xff\xfe-name.txt"); });
        // Five harmless files and the three marked ones make the eight scanned files expected in
        // the summary.
        for (int i = 0; i < 5; ++i)
            write_file(root + QStringLiteral("/clean %1.txt").arg(i), "nothing to see " + QByteArray::number(i));

        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_directory(root);
        QVERIFY(!runner->is_active());
        const QStringList got = normalized(drain(*queue_));

        QVERIFY2(got.size() > 5, qPrintable(got.join('\n')));
        QVERIFY2(got[0].startsWith(QLatin1String("info|ClamAV version: ClamAV 1.")), qPrintable(got[0]));
        QCOMPARE(got[1], QStringLiteral("status|Skannar mapp: ") + root);
        const QString sig = QStringLiteral(" - ") + reported_signature();
        // The scanner walks the tree in the file system's order.
        QStringList infected = got.mid(2, 3);
        QStringList expected{"infected|[ts] INFECTED: " + odd + "/infected one.txt" + sig,
                             "infected|[ts] INFECTED: " + root + "/bad\\xff\\xfe-name.txt" + sig,
                             "infected|[ts] INFECTED: " + root + "/sub/a: b.txt" + sig};
        // Both sides are sorted, so the walk's order cannot fail the test, while a lost, doubled
        // or altered entry still does.
        infected.sort();
        expected.sort();
        QCOMPARE(infected, expected);
        // Index 5 follows from the entries before it: version, status and three detections.
        QCOMPARE(got[5], QStringLiteral("info|----------- SCAN SUMMARY -----------"));
        QVERIFY(got.contains(QStringLiteral("info|[ts] Infected files: 3")));
        QVERIFY(got.contains(QStringLiteral("info|[ts] Scanned files: 8")));
        // Takes everything between the summary's heading and the final status. With 16 entries
        // that is 9 of them, from index 6 to 14.
        for (const QString& s : got.mid(6, got.size() - 7))
            QVERIFY2(s.startsWith(QLatin1String("info|[ts] ")), qPrintable(s));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + root + QStringLiteral(" — 3 hot hittades"));
    }

    // Every detection is one entry with its whole path, whatever the name holds.
    void real_folder_scan_shows_hostile_names()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        write_signature_db(Settings::default_database_dir());
        const QString root = env_->work() + QStringLiteral("/planted");
        QDir().mkpath(root);
        // Set before anything is planted, so names already created are removed even when planting
        // fails halfway.
        const auto cleanup = qScopeGuard([&] { remove_hostile_names(root); });
        QVERIFY(plant_hostile_names(root));

        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_directory(root);
        const QStringList got = normalized(drain(*queue_));

        QStringList infected;
        for (const QString& s : got) {
            if (s.startsWith(QLatin1String("infected|")))
                infected << s;
        }
        // The folder scan reads names from the scanner's output as bytes, so the expected entries
        // escape the bytes of each name.
        QStringList expected;
        for (const QByteArray& name : hostile_names())
            expected << "infected|[ts] INFECTED: " + root + QLatin1Char('/') + text_safety::escape_bytes(name) + " - "
                            + reported_signature();
        infected.sort();
        expected.sort();
        QCOMPARE(infected, expected);
        QVERIFY2(got.contains(QStringLiteral("info|[ts] Infected files: %1").arg(hostile_names().size())),
                 qPrintable(got.join('\n')));
        // Neither the escape character, which starts terminal sequences, nor U+202E, which
        // reverses the direction of the text, may reach a message unescaped.
        for (const QString& s : got)
            QVERIFY2(!s.contains(QLatin1Char('\x1b')) && !s.contains(QChar(0x202e)), qPrintable(s));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + root + QStringLiteral(" — %1 hot hittades").arg(infected.size()));
    }

    // Single-file scans name the signature, never the path.
    void real_file_scan_names_the_signature_data()
    {
        // Each name holds something the reading of the output looks for: the word FOUND, the colon
        // and blank before a signature, or a line that looks like the summary's heading.
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("FOUND in the folder and the name") << QByteArray("FOUND/x FOUND.bin");
        QTest::newRow("colon blank") << QByteArray("a: b.txt");
        QTest::newRow("line break") << QByteArray("a\nSCAN SUMMARY");
    }
    void real_file_scan_names_the_signature()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        QFETCH(QByteArray, name);
        write_signature_db(Settings::default_database_dir());
        QDir().mkpath(env_->work() + QStringLiteral("/FOUND"));
        QVERIFY(write_raw_named_file(env_->work(), name, "x" + marker()));
        const QString file = env_->work() + QLatin1Char('/') + QString::fromUtf8(name);
        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_file(file);
        const QStringList got = normalized(drain(*queue_));
        // Version, status, verdict and completion. A line break in the name must not split the
        // verdict into further entries.
        QCOMPARE(got.size(), 4);
        QCOMPARE(got[2], "infected|[ts] INFECTED: " + text_safety::escape_controls(file) + " - " + reported_signature());
    }

    // The whole tree the user chose, past the scanner's default depth.
    void real_folder_scan_covers_a_deep_tree()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        write_signature_db(Settings::default_database_dir());
        // Builds tree/0/1/ and so on down to 39, with the only marked file at the bottom. It is
        // found only if the runner raises the scanner's limit on depth, which it does with
        // --max-dir-recursion=4096.
        QString deep = env_->work() + QStringLiteral("/tree");
        for (int i = 0; i < 40; ++i)
            deep += QStringLiteral("/%1").arg(i);
        QDir().mkpath(deep);
        write_file(deep + QStringLiteral("/deep.txt"), "x" + marker());
        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_directory(env_->work() + QStringLiteral("/tree"));
        const QStringList got = normalized(drain(*queue_));
        QVERIFY2(got.contains("infected|[ts] INFECTED: " + deep + "/deep.txt - " + reported_signature()),
                 qPrintable(got.join('\n')));
    }

    // Entries the scanner could not read are said before the completion.
    void real_folder_scan_says_what_it_could_not_read()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        if (!QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable())
            QSKIP("setpriv is not installed");
        // Only root may switch to another user, and root itself would read the closed entries,
        // leaving nothing to report.
        if (::geteuid() != 0)
            QSKIP("needs to run the scanner as another user");
        const QString db = env_->work() + QStringLiteral("/db");
        write_signature_db(db);
        const QString dir = env_->work() + QStringLiteral("/mixed");
        QDir().mkpath(dir + QStringLiteral("/closed"));
        write_file(dir + QStringLiteral("/open.txt"), "harmless");
        write_file(dir + QStringLiteral("/secret.txt"), "harmless");
        // Without read permission for others, the unprivileged scanner can see secret.txt in its
        // folder but not open it. The closed folder cannot even be listed.
        QFile::setPermissions(dir + QStringLiteral("/secret.txt"), QFileDevice::WriteOwner);
        QFile::setPermissions(dir + QStringLiteral("/closed"), QFileDevice::WriteOwner);
        // The other user must be able to pass through the work folder and list the database and
        // the target. Otherwise the scan would fail as a whole and not on the two chosen entries.
        for (const QString& d : {env_->work(), db, dir})
            QFile::setPermissions(d, QFile::permissions(d) | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile::setPermissions(db + QStringLiteral("/test.ndb"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
        // A scanner that runs as an unprivileged user, as on a desktop.
        const QString wrapper = write_script(env_->work(), QStringLiteral("clamscan-as-nobody"),
                                             QStringLiteral("#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup "
                                                            "--clear-groups /usr/bin/clamscan \"$@\"\n"));
        auto runner = make_runner(wrapper);
        // Replaces the folder set by make_runner with the one opened to the other user above.
        runner->database_dir = db;
        runner->scan_directory(dir);
        const QStringList got = normalized(drain(*queue_));
        // The warning is the last entry but one. value() gives an empty string when there are too
        // few entries, so the check below fails with a message instead of reading past the list.
        const QString warning = got.value(got.size() - 2);
        // The two are the closed folder and secret.txt; open.txt is scanned. Each is listed with a
        // reason of its own, and the completion status repeats the number.
        QVERIFY2(warning.startsWith(QLatin1String("warning|2 filer eller mappar kunde inte skannas: ")), qPrintable(warning));
        QVERIFY2(warning.contains(dir + QStringLiteral("/closed (ingen åtkomst till mappen)")), qPrintable(warning));
        QVERIFY2(warning.contains(dir + QStringLiteral("/secret.txt (kunde inte läsas: ")), qPrintable(warning));
        QCOMPARE(got.last(), "status|Skanning av mapp klar, men 2 filer eller mappar kunde inte skannas: " + dir);
    }

    void real_file_scan_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("end");
        QTest::newRow("matching") << QByteArray("x") + marker() << QString("infected|[ts] INFECTED: {f} - ") + reported_signature()
                                  << "status|Skanning klar: 1 hot hittades";
        QTest::newRow("clean") << QByteArray("harmless text") << QStringLiteral("clean|[ts] CLEAN: {f}") << "status|Skanning klar";
    }
    void real_file_scan()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        QFETCH(QByteArray, content);
        QFETCH(QString, verdict);
        QFETCH(QString, end);
        write_signature_db(Settings::default_database_dir());
        const QString file = env_->work() + QStringLiteral("/to scan åä.bin");
        write_file(file, content);
        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_file(file);
        const QStringList got = normalized(drain(*queue_));
        QCOMPARE(got.size(), 4);
        QVERIFY(got[0].startsWith(QLatin1String("info|ClamAV version: ClamAV 1.")));
        // The signature or the clean verdict must be the only thing between the two status lines.
        // {f} is replaced in this row's own copy of the verdict.
        QCOMPARE(got.mid(1), (QStringList{"status|Skannar fil: " + file, verdict.replace(QLatin1String("{f}"), file), end}));
    }

    // A real scan that scanned nothing ends as a failure, never as done.
    void real_scan_that_scans_nothing_fails_data()
    {
        QTest::addColumn<QString>("database"); // none | malformed
        QTest::addColumn<QString>("reason");   // in the scanner's error lines
        QTest::addColumn<bool>("hint");        // the line that says to update first
        QTest::newRow("no signatures anywhere") << "none" << "No supported database files found" << true;
        QTest::newRow("a malformed file beside a good one") << "malformed" << "Malformed database" << false;
    }
    void real_scan_that_scans_nothing_fails()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
        QFETCH(QString, database);
        QFETCH(QString, reason);
        QFETCH(bool, hint);
        const QString db = Settings::default_database_dir();
        if (database == QLatin1String("none")) {
            // With no usable folder of its own to pass, the runner leaves the scanner to its
            // default one. Signatures there would let the scan succeed, so the failure could not
            // be seen.
            if (!QDir(QStringLiteral("/var/lib/clamav")).entryList(QDir::Files).isEmpty())
                QSKIP("the system has a signature database");
            QDir().mkpath(db);
            write_file(db + QStringLiteral("/local.ign2"), "Some.Signature\n"); // detects nothing
        } else {
            write_signature_db(db);
            // The good database stays beside the broken file. The scanner gives up on the whole
            // folder, so even the marked file goes undetected, and the run must not end as if it
            // were done.
            write_file(db + QStringLiteral("/broken.ndb"), "garbage:::\n");
        }
        const QString dir = env_->work() + QStringLiteral("/area");
        QDir().mkpath(dir);
        write_file(dir + QStringLiteral("/infected.txt"), "x" + marker());
        auto runner = make_runner(REAL_CLAMSCAN);
        runner->scan_directory(dir);
        QVERIFY(!runner->is_active());
        const QStringList got = normalized(drain(*queue_));

        // "klar" occurs in every form of the completion status, so no entry may hold it. A user
        // must not take a scan that read nothing for a finished one.
        for (const QString& s : got) {
            QVERIFY2(!s.contains(QLatin1String("klar")), qPrintable(s));
            QVERIFY2(!s.startsWith(QLatin1String("success|")), qPrintable(s));
        }
        // The scanner's own lines as they are, then the failure, the hint, the status.
        QStringList tail{"error|ClamAV kunde inte skanna: " + dir};
        if (hint)
            tail << QStringLiteral("warning|") + ClamAVRunner::_no_signatures_hint();
        tail << "status|Skanning misslyckades: " + dir;
        // Two entries without the hint and three with it, compared from the end because the number
        // of the scanner's own lines before them is left open.
        QCOMPARE(got.mid(got.size() - tail.size()), tail);
        const QString errors = got.at(got.size() - tail.size() - 1);
        QVERIFY2(errors.startsWith(QLatin1String("error|ClamAV fel: LibClamAV Error: ")), qPrintable(errors));
        QVERIFY2(errors.contains(reason), qPrintable(errors));
    }

    // What the signature folder holds decides whether the scanner is given it.
    void only_a_folder_that_can_detect_is_passed_data()
    {
        // These rows ask _signature_dir directly and start no scanner. A leading '!' in a name
        // stands for a file without content.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("passed");
        QTest::newRow("an ignore-list alone") << QStringList{"local.ign2"} << false;
        QTest::newRow("allow-lists and auxiliary files") << QStringList{"local.fp", "local.sfp", "x.ftm", "x.info"} << false;
        QTest::newRow("an empty ndb") << QStringList{"!empty.ndb"} << false;
        QTest::newRow("signatures and an ignore-list") << QStringList{"local.ign2", "test.ndb"} << true;
        QTest::newRow("hashes") << QStringList{"x.hdb"} << true;
    }
    void only_a_folder_that_can_detect_is_passed()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, passed);
        const QString db = Settings::default_database_dir();
        QDir().mkpath(db);
        for (QString f : files) {
            // Read before the next line, which strips the '!' from f. The loop takes each name by
            // value because of that change.
            const bool empty = f.startsWith(QLatin1Char('!'));
            write_file(db + QLatin1Char('/') + f.remove(QLatin1Char('!')), empty ? QByteArray() : QByteArray("x"));
        }
        auto runner = make_runner(QStringLiteral("clamscan"));
        // An empty string means that no folder is passed to the scanner.
        QCOMPARE(runner->_signature_dir(), passed ? db : QString());
    }

    // The folder is the one the updater configuration in use names.
    void the_updater_configurations_database_directory_is_used_data()
    {
        // An empty config leaves the file unwritten, so the last row points the runner at a path
        // that does not exist. It then falls back to the default folder, as it does when the
        // setting is absent.
        QTest::addColumn<QString>("config");   // {other} stands for another folder
        QTest::addColumn<bool>("other_used");
        QTest::newRow("named") << "DatabaseMirror x\nDatabaseDirectory {other}\n" << true;
        QTest::newRow("named twice, the first counts, as for the updater")
            << "DatabaseDirectory {other}\nDatabaseDirectory /nowhere\n" << true;
        QTest::newRow("only in a comment") << "# DatabaseDirectory {other}\nDatabaseMirror x\n" << false;
        QTest::newRow("not named") << "DatabaseMirror x\n" << false;
        QTest::newRow("no such file") << "" << false;
    }
    void the_updater_configurations_database_directory_is_used()
    {
        QFETCH(QString, config);
        QFETCH(bool, other_used);
        const QString other = env_->work() + QStringLiteral("/other db");
        // Both folders hold signatures, so either could be used and only the configuration
        // decides. The blank in the folder's name also checks that its value is read to the end of
        // the line.
        write_signature_db(other);
        write_signature_db(Settings::default_database_dir());
        const QString conf = env_->work() + QStringLiteral("/chosen.conf");
        if (!config.isEmpty())
            write_file(conf, config.replace(QLatin1String("{other}"), other).toUtf8());
        auto runner = make_runner(QStringLiteral("clamscan"));
        runner->updater_config = conf;
        QCOMPARE(runner->_signature_dir(), other_used ? other : Settings::default_database_dir());
    }
};

// Runs the tests with a QCoreApplication and without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestClamAVRunner)
#include "test_clamav_runner.moc"
