// The updater runner: its guidance texts, the interpretation of the updater's
// lines, the pre-flight check and the run with a fake updater, stops at every
// moment of a run, the two repairs, and the real freshclam offline and against
// a loopback HTTP server.
#include "config/freshclam_conf.h"
#include "utils/logger.h"
#include "config/settings.h"
#include "scanner/clamav_runner.h"
#include "scanner/freshclam_runner.h"
#include "scanner/help_texts.h"
#include "support/update_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <thread>

using namespace scan_support;
using namespace update_support;

namespace {

// The tests that use this path and the next one start the installed programs; the others run a
// fake updater, a small script of their own, or a path that doesn't exist.
const QString REAL_FRESHCLAM = QStringLiteral("/usr/bin/freshclam");
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
// Expected messages are written as kind, a bar, then the text, the form described() gives to a
// drained queue. A time stamp appears there as [ts], so the comparison doesn't depend on the
// clock.
const QString UPDATING = QStringLiteral("status|Uppdaterar virusdefinitioner...");
// The fallback cause for a failed run. It goes out as a second error line after the one with the
// exit code, when neither the code nor the printed lines point to a known cause.
const QString UNKNOWN_CAUSE = QStringLiteral(
    "error|Orsaken framgår inte av uppdaterarens utskrift: läs raderna ovan och försök igen om en stund.");
const QString FAKE_VERSION = QStringLiteral("info|freshclam version: ClamAV 0.0.0/fake");
// The run names the file beside the updater when none is set.
const QString USING_BESIDE = QStringLiteral("info|Använder konfigurationsfil: {beside}");

// {beside} as the per-user updater configuration of the home in use.
QStringList with_beside(QStringList texts)
{
    // The list is taken by value, so the loop edits the function's own copy. A list without the
    // placeholder comes back unchanged, which lets callers pass mixed lists through here.
    for (QString& t : texts)
        t.replace(QLatin1String("{beside}"), FakeUpdater::beside_dir() + QStringLiteral("/freshclam.conf"));
    return texts;
}


bool same_or_report(const QStringList& got, const QStringList& want)
{
    // An expected entry may hold * where the text varies, such as an operating system's error
    // message, so this is a pattern match and not plain equality.
    if (matches_all(got, want))
        return true;
    // Both lists are printed because a failed QVERIFY reports only that the condition was false.
    // Without noquote(), Qt would escape the line breaks inside the joined text and the lists
    // would be hard to compare by eye.
    qWarning().noquote() << "got:\n  " + got.join(QStringLiteral("\n  "));
    qWarning().noquote() << "expected:\n  " + want.join(QStringLiteral("\n  "));
    return false;
}

// Lets the user `clamav`, whom freshclam becomes when started by root, into
// the per-user folder and its signature folder.
void open_for_the_updater_user(const QString& home)
{
    // The folders must exist before their permissions are set, since setPermissions() fails on a
    // missing path, so mkpath() comes first. It creates both levels at once and does nothing if
    // they are already there.
    const QString user_dir = home + QStringLiteral("/TALVIK_Antivirus");
    QDir().mkpath(user_dir + QStringLiteral("/database"));
    // Other users may enter and list the home folder but not write in it. Entering is needed to
    // reach the folders below: without the execute bit here, their own open permissions would not
    // help.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Qt keeps these flags as hexadecimal digits, one digit for each of owner, current user, group
    // and others, with 4 for read, 2 for write and 1 for execute. 0x7777 therefore grants all
    // three to all four, and an octal 0777 would mean something else here.
    const auto all = QFileDevice::Permissions(0x7777);
    QFile::setPermissions(user_dir, all);
    QFile::setPermissions(user_dir + QStringLiteral("/database"), all);
}

}

// Qt Test runs the private slots, and a slot named like another plus _data fills that one's table
// of rows. The table is filled before init() runs for the first row, so env_ and queue_ are null
// in the _data slots. That is why rows carry placeholders such as {config} and {beside}, which the
// test replaces once the paths exist. A typical test prepares a fake updater and its files, runs
// the runner, then drains the queue and compares the messages in order.
class TestFreshclamRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // The runner and the test share this queue. Draining empties it, so a test drains once for
    // each step it checks, and a new queue for each row keeps messages from leaking into the next.
    MessageQueuePtr queue_;

    // A shared pointer is returned because tests with a background thread capture it by value: the
    // thread's copy keeps the runner alive while update_database() is still running. The path is
    // not checked here, and several tests pass one that doesn't exist.
    std::shared_ptr<FreshclamRunner> make_runner(const QString& path)
    {
        return std::make_shared<FreshclamRunner>(path, queue_);
    }

    // This only builds the path. The file or folder exists only if the test creates it, and the
    // missing-file cases rely on that.
    QString work(const QString& name) const { return env_->work() + QLatin1Char('/') + name; }

private slots:
    void init()
    {
        // Runs before each row as well as before each plain test, so files written for one row are
        // not there for the next.
        env_ = std::make_unique<TempEnvironment>();
        queue_ = std::make_shared<MessageQueue>();
    }
    void cleanup()
    {
        // The queue goes first and the environment last. Runners and fakes are locals of the test
        // function and have been destroyed by the time this runs.
        queue_.reset();
        env_.reset();
    }

    // The two guidance texts, line by line, with the platform's separator.
    void guidance_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // The space in the folder and the non-ASCII letter in the home are deliberate: the
        // expected lines show both arriving unchanged, without quotes or escapes around the path.
        const QString dir = QStringLiteral("/opt/Clam AV");
        const QString conf = QStringLiteral("/home/åsa/freshclam.conf");
        // The error spans two lines. The text quotes it as it is, so after the split it fills two
        // entries of the expected list, and only the first of them carries the Swedish lead-in.
        const QString error = QStringLiteral("ERROR: Parse error at x:1: Unknown option Foo\nERROR: Can't open/parse the config file x");
        QTest::newRow("missing configuration")
            << help_texts::MISSING_CONFIG_HELP_TEXT(dir, conf)
            << QStringList{
                   "",
                   "KONFIGURATIONSFIL SAKNAS: freshclam.conf",
                   "",
                   "Filen /home/åsa/freshclam.conf saknas. Detta är nödvändigt för att uppdatera virusdefinitioner.",
                   "",
                   "LÖSNINGAR:",
                   "1. Ladda ner en komplett ClamAV-installation (inte bara .exe-filer)",
                   "2. Skapa en grundläggande freshclam.conf manuellt:",
                   "   - Skapa filen: /home/åsa/freshclam.conf",
                   "   - Lägg till rad: \"DatabaseDirectory /opt/Clam AV/database\"",
                   "   - Lägg till rad: \"UpdateLogFile /opt/Clam AV/freshclam.log\"",
                   "",
                   "REKOMMENDATION:",
                   "Ladda ner hela ClamAV-paketet från: https://www.clamav.net/downloads",
                   "",
                   "FÖRSÖK SKAPA AUTOMATISKT?",
                   "Klicka på \"Skapa freshclam.conf\" i konfigurationsfönstret för att skapa en grundläggande "
                   "konfigurationsfil.",
               };
        QTest::newRow("configuration error")
            << help_texts::CONFIG_ERROR_HELP_TEXT(dir, conf, error)
            << QStringList{
                   "",
                   "KONFIGURATIONSFEL: freshclam.conf",
                   "",
                   "Fel i konfigurationsfilen: ERROR: Parse error at x:1: Unknown option Foo",
                   "ERROR: Can't open/parse the config file x",
                   "",
                   "MÖJLIKA ORSAKER:",
                   "1. Konfigurationsfilen är korrupt eller felaktigt formatterad",
                   "2. Saknade nödvändiga inställningar",
                   "3. Felaktiga sökvägar i konfigurationen",
                   "",
                   "LÖSNINGAR:",
                   "1. Öppna filen: /home/åsa/freshclam.conf",
                   "2. Kontrollera att den innehåller:",
                   "   - DatabaseDirectory <sökväg-till-database-mapp>",
                   "   - UpdateLogFile <sökväg-till-loggfil>",
                   "",
                   "3. Eller ladda ner en komplett ClamAV-installation",
                   "",
                   "EXEMPEL PÅ MINIMIKONFIGURATION:",
                   "DatabaseDirectory /opt/Clam AV/database",
                   "UpdateLogFile /opt/Clam AV/freshclam.log",
               };
    }
    void guidance_texts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // Checked before chopped(1) below, which removes the last character whatever it is.
        // Without this check a text lacking its final line feed would lose a real character and
        // fail with a misleading difference.
        QVERIFY2(text.endsWith(QLatin1Char('\n')), "the text ends with a line feed");
        QCOMPARE(text.chopped(1).split(QLatin1Char('\n')), lines);
    }

    void line_interpretation_data()
    {
        // The rows pin down that the kind depends on how a line begins and on letter case. A
        // keyword further along the line, or in another case, leaves the line as plain
        // information.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type"); // empty: nothing is posted
        QTest::newRow("start") << "ClamAV update process started at Tue Dec 15 18:59:37 2026" << "info";
        QTest::newRow("downloading") << "Downloading daily-27001.cdiff [100%]" << "info";
        // ERROR: stands in the middle of this line, so it remains information. Matching the word
        // anywhere would turn progress lines that quote an error into errors.
        QTest::newRow("downloading, ERROR: later") << "Downloading x ERROR: y" << "info";
        QTest::newRow("database updated") << "Database updated (8700000 signatures) from 127.0.0.1" << "success";
        QTest::newRow("database updated, other case") << "database updated" << "info";
        QTest::newRow("up to date") << "Database is up to date" << "info";
        // The line fits two rules, the warning at its start and the byte count. The warning must
        // win, otherwise a problem would be shown as progress.
        QTest::newRow("warning with bytes") << "WARNING: 512 byte(s) received" << "warning";
        QTest::newRow("error") << "ERROR: Update failed." << "error";
        QTest::newRow("error, other case") << "Error: something" << "info";
        QTest::newRow("warning later in the line") << "daily.cvd WARNING: late" << "info";
        // This wording carries no WARNING: prefix, yet it is reported as a warning, so it needs a
        // rule of its own beside the prefix rules.
        QTest::newRow("don't know") << "Don't know how to handle --foo" << "warning";
        QTest::newRow("bytes received") << "Received 100 byte(s) received" << "info";
        QTest::newRow("any other") << "test.ndb updated (version: custom database, sigs: 1)" << "info";
        QTest::newRow("empty") << "" << "";
    }
    void line_interpretation()
    {
        QFETCH(QString, line);
        QFETCH(QString, type);
        // The line handler is called directly and starts no process, so the path may point at
        // nothing.
        auto runner = make_runner(QStringLiteral("/nonexistent/freshclam"));
        runner->_process_freshclam_line(line);
        const QList<QueueMessage> got = drain(*queue_);
        if (type.isEmpty()) {
            QVERIFY(got.isEmpty());
            return;
        }
        // The size is settled before got[0] is read, and a failed QCOMPARE leaves the function.
        // Exactly one message also shows that a line is not posted under two kinds.
        QCOMPARE(got.size(), 1);
        QCOMPARE(Logger::kind_name(got[0].type_or_default()), type);
        // The pattern takes a stamp such as [2026-12-15 18:59:37] followed by one space, and
        // captures what follows. Comparing that capture with the input shows that the stamp is the
        // only thing added to the line.
        static const QRegularExpression stamped(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const auto m = stamped.match(got[0].message_or_default());
        QVERIFY2(m.hasMatch(), qPrintable(got[0].message_or_default()));
        QCOMPARE(m.captured(1), line);
    }

    // Every outcome of the pre-flight check, and the argument lists that follow.
    void preflight_data()
    {
        // The four values are: set, a path whose file exists; missing, a path whose file does not;
        // absent, config_file left untouched; and empty, config_file holding an empty string.
        QTest::addColumn<QString>("config");    // set | missing | absent | empty
        QTest::addColumn<bool>("beside");       // a freshclam.conf beside the executable
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("calls");

        // The \\n reaches the fake updater as a backslash and an n, and the fake turns it into a
        // line feed when it prints. The same holds for the other escapes in the FAKE_FRESHCLAM_
        // settings.
        const QStringList run_line{"FAKE_FRESHCLAM_OUT=Database updated\\n"};
        const QString line = QStringLiteral("success|[ts] Database updated");
        const QString done = QStringLiteral("success|Virusdefinitioner uppdaterade");
        const QString using_config = QStringLiteral("info|Använder konfigurationsfil: {config}");

        // With a usable configured file its path is announced twice, once before the probe and
        // once when the run starts. The calls column shows the two command lines: the probe puts
        // --version first, while the run puts --config-file first and ends with --verbose.
        QTest::newRow("configured file exists")
            << "set" << false << run_line
            << QStringList{using_config, FAKE_VERSION, UPDATING, using_config, line, done}
            << QStringList{"--version --config-file {config}", "--config-file {config} --verbose"};
        // The probe already uses the file beside the updater, but the warning about the missing
        // configured file comes only after the status line, when the run picks its file.
        QTest::newRow("configured file missing, one beside")
            << "missing" << true << run_line
            << QStringList{FAKE_VERSION, UPDATING, "warning|Konfigurationsfil hittas inte: {config}", USING_BESIDE,
                           line, done}
            << QStringList{"--version --config-file {beside}", "--config-file {beside} --verbose"};
        QTest::newRow("none configured, one beside")
            << "absent" << true << run_line << QStringList{FAKE_VERSION, UPDATING, USING_BESIDE, line, done}
            << QStringList{"--version --config-file {beside}", "--config-file {beside} --verbose"};
        QTest::newRow("empty text counts as none")
            << "empty" << true << run_line << QStringList{FAKE_VERSION, UPDATING, USING_BESIDE, line, done}
            << QStringList{"--version --config-file {beside}", "--config-file {beside} --verbose"};
        // With no file to use, the updater is not started at all, which is why the calls column is
        // empty in both rows. The last message carries the two paths as key=value pairs joined by
        // a semicolon, for whoever offers to create the file.
        const QStringList missing{"warning|Konfigurationsfil saknas: {beside}", "{missing help}",
                                  "create_config_needed|freshclam_conf={beside};freshclam_dir={dir}"};
        QTest::newRow("configured file missing, none beside") << "missing" << false << run_line << missing << QStringList{};
        QTest::newRow("none configured, none beside") << "absent" << false << run_line << missing << QStringList{};

        const QString probe_call = QStringLiteral("--version --config-file {config}");
        // A failed probe leads to the mirror repair when its error output names DatabaseMirror or
        // PrivateMirror in exactly that case and also mentions the configuration in any case. Here
        // CONFIG FILE in capitals satisfies the second half.
        QTest::newRow("mirror named, CONFIG FILE in capitals")
            << "set" << false
            << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=2",
                           "FAKE_FRESHCLAM_VERSION_ERR=ERROR: No DatabaseMirror servers set in CONFIG FILE.\\n"}
            << QStringList{using_config, "error|Konfigurationsfel: ERROR: No DatabaseMirror servers set in CONFIG FILE.",
                           "fix_config_needed|config_file={config}"}
            << QStringList{probe_call};
        // Blanks surround the error text here, and the expected message has none, so the output is
        // trimmed before it is quoted. The repair names the file the probe was given, in this row
        // the one beside the updater.
        QTest::newRow("PrivateMirror named, FreshClam.Conf in mixed case, file beside")
            << "absent" << true
            << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=1",
                           "FAKE_FRESHCLAM_VERSION_ERR=  ERROR: FreshClam.Conf has no PrivateMirror  \\n"}
            << QStringList{"error|Konfigurationsfel: ERROR: FreshClam.Conf has no PrivateMirror",
                           "fix_config_needed|config_file={beside}"}
            << QStringList{"--version --config-file {beside}"};
        // The configuration is mentioned, but the mirror word is in lower case, so the repair is
        // not offered. The general guidance about a faulty file is posted instead.
        QTest::newRow("mirror named only in lower case")
            << "set" << false
            << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=2",
                           "FAKE_FRESHCLAM_VERSION_ERR=ERROR: no databasemirror in config file\\n"}
            << QStringList{using_config, "error|Konfigurationsfel: ERROR: no databasemirror in config file",
                           "{config help:ERROR: no databasemirror in config file}"}
            << QStringList{probe_call};
        QTest::newRow("parse error over two lines")
            << "set" << false
            << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=2",
                           "FAKE_FRESHCLAM_VERSION_ERR=ERROR: Parse error at c:1: Unknown option Foo\\n"
                           "ERROR: Can't open/parse the config file c\\n"}
            << QStringList{using_config,
                           "error|Konfigurationsfel: ERROR: Parse error at c:1: Unknown option Foo\n"
                           "ERROR: Can't open/parse the config file c",
                           "{config help:ERROR: Parse error at c:1: Unknown option Foo\n"
                           "ERROR: Can't open/parse the config file c}"}
            << QStringList{probe_call};
        // A mirror word alone is not enough. Without any mention of the configuration the failure
        // may lie elsewhere, so neither repair nor guidance follows, just the plain failure line.
        QTest::newRow("mirror named without a configuration word")
            << "set" << false
            << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=2", "FAKE_FRESHCLAM_VERSION_ERR=ERROR: DatabaseMirror unreachable\\n"}
            << QStringList{using_config, "error|freshclam version check failed: ERROR: DatabaseMirror unreachable"}
            << QStringList{probe_call};
        // The message keeps its trailing colon and blank when the updater gave no reason. The exit
        // code alone makes the check fail.
        QTest::newRow("non-zero exit, nothing on standard error")
            << "set" << false << QStringList{"FAKE_FRESHCLAM_VERSION_EXIT=1"}
            << QStringList{using_config, "error|freshclam version check failed: "} << QStringList{probe_call};
        // Exit code 0 settles the matter, even with a warning about the config file on standard
        // error. The version is trimmed: the output with blanks at both ends is posted as ClamAV
        // 1.4.6/27000.
        QTest::newRow("exit 0 decides, whatever standard error says")
            << "set" << false
            << (QStringList{"FAKE_FRESHCLAM_VERSION_OUT=  ClamAV 1.4.6/27000  ",
                            "FAKE_FRESHCLAM_VERSION_ERR=WARNING: config file is old\\n"} + run_line)
            << QStringList{using_config, "info|freshclam version: ClamAV 1.4.6/27000", UPDATING, using_config, line, done}
            << QStringList{probe_call, "--config-file {config} --verbose"};
    }
    // The calls are compared as well as the messages, so a row also fails when the updater is
    // started once too often or with the wrong file.
    void preflight()
    {
        QFETCH(QString, config);
        QFETCH(bool, beside);
        QFETCH(QStringList, settings);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, calls);
        FakeUpdater fake;
        fake.set_all(settings);
        // The name contains a space. It has to reach the updater as one argument, which the
        // expected command lines confirm.
        const QString config_path = work(QStringLiteral("my freshclam.conf"));
        if (config == QLatin1String("set"))
            write_file(config_path, "DatabaseMirror x\n");
        if (beside)
            write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        // For missing, the path is set but nothing was written there. For absent, no branch
        // applies and config_file keeps the value the constructor gave it.
        if (config == QLatin1String("set") || config == QLatin1String("missing"))
            runner->config_file = std::optional<QString>(config_path);
        else if (config == QLatin1String("empty"))
            runner->config_file = std::optional<QString>(QString());

        runner->update_database();
        QVERIFY(!runner->is_active());

        // The parameter is a copy, because replace() edits the string in place. The two help
        // placeholders are handled first and return early, since they stand for whole messages and
        // not for a path inside one.
        auto expand = [&](QString p) {
            // The captured error can span two lines, as in the parse error row, so the dot has to
            // match line feeds too. The anchors make the placeholder fill the whole entry.
            static const QRegularExpression config_help(QStringLiteral("^\\{config help:(.*)\\}$"),
                                                        QRegularExpression::DotMatchesEverythingOption);
            // The file the updater was actually given: the configured one when it exists,
            // otherwise the one beside the updater. The guidance has to name this one.
            const QString chosen = config == QLatin1String("set") ? config_path : fake.conf_beside();
            if (p == QLatin1String("{missing help}"))
                return QStringLiteral("error|") + help_texts::MISSING_CONFIG_HELP_TEXT(Settings::user_dir(), fake.conf_beside());
            if (const auto m = config_help.match(p); m.hasMatch())
                return QStringLiteral("error|") + help_texts::CONFIG_ERROR_HELP_TEXT(Settings::user_dir(), chosen, m.captured(1));
            return p.replace(QLatin1String("{config}"), config_path)
                .replace(QLatin1String("{beside}"), fake.conf_beside())
                .replace(QLatin1String("{dir}"), Settings::user_dir());
        };
        QStringList want;
        for (const QString& p : expected)
            want << expand(p);
        QStringList want_calls;
        for (const QString& c : calls)
            want_calls << expand(c);
        QVERIFY(same_or_report(described(drain(*queue_)), want));
        QCOMPARE(fake.calls(), want_calls);
    }

    // Start failures of the probe and of the run, and a probe that hangs.
    void start_failures_data()
    {
        // These changes are made before update_database() and so hit the probe. Failures of the
        // run itself need the executable to pass the probe first, which is what
        // FAKE_FRESHCLAM_AFTER_PROBE is for.
        QTest::addColumn<QString>("spoilt"); // missing | noexec | badformat, before the probe
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QStringList>("expected");
        const QString compat = QStringLiteral("error|") + help_texts::COMPATIBILITY_HELP_TEXT(QStringLiteral("freshclam"));
        // The star covers the system's own error text, which is not this program's to fix.
        QTest::newRow("probe: not found") << "missing" << QStringList{}
                                          << QStringList{"error|freshclam compatibility check failed: *"};
        QTest::newRow("probe: no execute bit") << "noexec" << QStringList{}
                                               << QStringList{"error|freshclam compatibility check failed: *"};
        QTest::newRow("probe: cannot run here") << "badformat" << QStringList{} << QStringList{compat};
        // The limit in the expected text, 1 second, comes from probe_timeout_ms = 1000 in the test
        // below. The two must change together.
        QTest::newRow("probe: hangs")
            << "" << QStringList{"FAKE_FRESHCLAM_VERSION_HANG=1"}
            << QStringList{"error|freshclam test failed: no answer from '* --version --config-file *' within 1 seconds"};
        // The probe succeeds and the fake then removes itself, so the version, the status line and
        // the chosen file are already posted when the start of the run fails. Run failures
        // therefore have wordings of their own, different from those of the probe.
        QTest::newRow("run: gone after the probe") << "" << QStringList{"FAKE_FRESHCLAM_AFTER_PROBE=remove"}
                                                   << QStringList{FAKE_VERSION, UPDATING, USING_BESIDE,
                                                                  "error|freshclam hittades inte: {exe}"};
        QTest::newRow("run: execute bit gone after the probe") << "" << QStringList{"FAKE_FRESHCLAM_AFTER_PROBE=noexec"}
                                                               << QStringList{FAKE_VERSION, UPDATING, USING_BESIDE,
                                                                              "error|Åtkomst nekad vid uppdatering"};
        QTest::newRow("run: spoilt after the probe") << "" << QStringList{"FAKE_FRESHCLAM_AFTER_PROBE=badformat"}
                                                     << QStringList{FAKE_VERSION, UPDATING, USING_BESIDE, compat};
    }
    void start_failures()
    {
        QFETCH(QString, spoilt);
        QFETCH(QStringList, settings);
        QFETCH(QStringList, expected);
        FakeUpdater fake;
        fake.set_all(settings);
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        if (spoilt == QLatin1String("missing"))
            QFile::remove(fake.path());
        else if (spoilt == QLatin1String("noexec"))
            QFile::setPermissions(fake.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        else if (spoilt == QLatin1String("badformat"))
            write_file(fake.path(), "no interpreter line\n");
        auto runner = make_runner(fake.path());
        // Shortened so that the row with a hanging probe ends quickly. The limit applies to the
        // other rows too, whose probe has to answer within this second.
        runner->probe_timeout_ms = 1000;
        runner->update_database();
        QVERIFY(!runner->is_active());
        QStringList want;
        // Each entry is copied because replace() changes it. {exe} is filled in here, and {beside}
        // by with_beside() in the comparison.
        for (QString p : expected)
            want << p.replace(QLatin1String("{exe}"), fake.path());
        QVERIFY(same_or_report(described(drain(*queue_)), with_beside(want)));
    }

    // The run's merged stream, its line ends and the outcome by exit code.
    void run_output_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QStringList>("lines"); // what follows the status line
        const QString ok = QStringLiteral("success|Virusdefinitioner uppdaterade");
        // A carriage return alone, a carriage return with line feed, and a line feed alone all end
        // a line. The input one\rtwo\r\nthree\n gives exactly three messages, which matters for
        // progress output that overwrites itself with carriage returns.
        QTest::newRow("every kind of line end")
            << QStringList{"FAKE_FRESHCLAM_OUT=one\\rtwo\\r\\nthree\\n"}
            << QStringList{"info|[ts] one", "info|[ts] two", "info|[ts] three", ok};
        // The middle line is written to standard error, yet it lands between the two from standard
        // output. Reading the streams separately could lose that order, and an error would no
        // longer stand next to the step it belongs to.
        QTest::newRow("standard error merged in order")
            << QStringList{"FAKE_FRESHCLAM_OUT=ClamAV update process started\\n", "FAKE_FRESHCLAM_ERR=ERROR: in between\\n",
                           "FAKE_FRESHCLAM_OUT_AFTER=WARNING: after\\n", "FAKE_FRESHCLAM_EXIT=0"}
            << QStringList{"info|[ts] ClamAV update process started", "error|[ts] ERROR: in between",
                           "warning|[ts] WARNING: after", ok};
        // Blank lines post nothing. The remaining line is trimmed before it is interpreted, so a
        // tab and blanks in front don't keep it from counting as a success line.
        QTest::newRow("blank lines and surrounding blanks")
            << QStringList{"FAKE_FRESHCLAM_OUT=\\n   \\n\\t  Database updated  \\n\\n"}
            << QStringList{"success|[ts] Database updated", ok};
        // The unfinished last line is still in the reader's buffer when the updater ends, and must
        // be handed on before the outcome is posted.
        QTest::newRow("last line without an end")
            << QStringList{"FAKE_FRESHCLAM_OUT=Downloading main.cvd\\nDatabase is up to date"}
            << QStringList{"info|[ts] Downloading main.cvd", "info|[ts] Database is up to date", ok};
        // The octal escapes stand for the bytes FF and FE, which cannot occur in UTF-8. Each
        // becomes one replacement character U+FFFD, and the following line is still read normally.
        QTest::newRow("invalid UTF-8 does not end the run")
            << QStringList{"FAKE_FRESHCLAM_OUT=bad \\0377\\0376 name\\nDatabase updated\\n"}
            << QStringList{QStringLiteral("info|[ts] bad \uFFFD\uFFFD name"), "success|[ts] Database updated", ok};
        // Forty lines are printed in one go, so the child can end while many are still unread. The
        // expected list holds them all, which means the remainder must be read after the child has
        // exited and before the outcome is posted.
        QStringList many_out;
        QStringList many_lines;
        for (int i = 1; i <= 40; ++i) {
            many_out << QStringLiteral("Downloading part %1\\n").arg(i);
            many_lines << QStringLiteral("info|[ts] Downloading part %1").arg(i);
        }
        QTest::newRow("more lines than the loop reads while the child runs")
            << QStringList{"FAKE_FRESHCLAM_OUT=" + many_out.join(QString())} << (many_lines + QStringList{ok});
        QTest::newRow("exit code 1 with information only")
            << QStringList{"FAKE_FRESHCLAM_OUT=Database is up to date\\n", "FAKE_FRESHCLAM_EXIT=1"}
            << QStringList{"info|[ts] Database is up to date", "error|Uppdatering misslyckades (kod: 1)", UNKNOWN_CAUSE};
        // The exit code alone decides the outcome. A success line printed earlier stays as it was
        // posted, but the run still ends as failed.
        QTest::newRow("exit code 11 after a success line")
            << QStringList{"FAKE_FRESHCLAM_OUT=Database updated\\n", "FAKE_FRESHCLAM_EXIT=11"}
            << QStringList{"success|[ts] Database updated", "error|Uppdatering misslyckades (kod: 11)", UNKNOWN_CAUSE};
    }
    void run_output()
    {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, lines);
        FakeUpdater fake;
        fake.set_all(settings);
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        runner->update_database();
        QVERIFY(!runner->is_active());
        // The first three messages are the same for each row, so the table lists only what follows
        // them.
        QVERIFY(same_or_report(described(drain(*queue_)), with_beside(QStringList{FAKE_VERSION, UPDATING, USING_BESIDE} + lines)));
    }

    // A failed update ends with one line that names the likely cause and
    // what to do, read from the updater's exit code and what it printed.
    void a_failure_names_its_cause_data()
    {
        // The output is given as real line feeds here, unlike the escaped \\n of the other tables.
        // The cause column omits the error| prefix, which the test adds.
        QTest::addColumn<QString>("out");  // what the updater prints
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("cause"); // the start of the last line
        const QString network = QStringLiteral("Trolig orsak: ingen nätverksanslutning, eller så gick serverns namn "
                                               "inte att slå upp (DNS). Kontrollera anslutningen till internet och "
                                               "försök igen.");
        const QString refused = QStringLiteral("Trolig orsak: signaturservern vägrar eller begränsar hämtningar från "
                                               "din adress (för många försök på kort tid). Vänta några timmar innan "
                                               "du försöker igen.");
        const QString disk = QStringLiteral("Trolig orsak: disken är full. Frigör utrymme på disken där "
                                            "signaturmappen ligger och försök igen.");
        const QString write = QStringLiteral("Trolig orsak: uppdateraren får inte skriva i signaturmappen eller "
                                             "loggfilen. Ge skrivrätt till mapparna som DatabaseDirectory och "
                                             "UpdateLogFile anger i {conf}.");
        const QString config = QStringLiteral("Trolig orsak: konfigurationsfilen {conf} är felaktig. Rätta raden som "
                                              "uppdateraren nämner ovan, eller ta bort filen och uppdatera igen för "
                                              "att skapa en ny.");
        // Exit code 11 is used by several rows with different causes, so there the printed text
        // has to decide and not the code.
        QTest::newRow("name not resolved")
            << "ERROR: remote_cvdhead: Download failed (6) ERROR:  Message: Couldn't resolve host name\n"
               "ERROR: Update failed.\n" << 11 << network;
        QTest::newRow("no connection")
            << "ERROR: Download failed (7) ERROR:  Message: Couldn't connect to server\n" << 11 << network;
        // The text says nothing useful in this row, so exit code 52 must be enough to name the
        // network. Together with the rows for code 11, this shows that both sources are needed.
        QTest::newRow("network, by the exit code alone") << "ERROR: Update failed.\n" << 52 << network;
        QTest::newRow("rate-limited")
            << "WARNING: FreshClam received error code 429 from the ClamAV Content Delivery Network (CDN).\n"
               "WARNING: You are on cool-down until after: 2026-01-01 10:00:00\n" << 11 << refused;
        QTest::newRow("refused")
            << "ERROR: FreshClam received error code 403 from the ClamAV Content Delivery Network (CDN).\n"
               "ERROR: Database update process failed: Forbidden; Blocked by CDN\n" << 17 << refused;
        // The output says both that a file can't be written and that no space is left. The full
        // disk has to win over the advice about write permission, which would not help here.
        QTest::newRow("disk full")
            << "ERROR: buildcld: Can't add daily.cfg to new daily.cld - please check if there is enough disk space "
               "available\nERROR: Can't write to /db/daily.cld: No space left on device\n" << 11 << disk;
        QTest::newRow("folder not writable")
            << "ERROR: Can't create temporary directory /db/tmp.1a2b\nHint: The database directory must be writable "
               "for UID 100 or GID 101\n" << 11 << write;
        // A log file that can't be opened gets the same advice as a signature folder that can't be
        // written, which is why that text names both DatabaseDirectory and UpdateLogFile.
        QTest::newRow("log file not writable")
            << "ERROR: Failed to open log file /var/log/fc.log: Permission denied\n" << 62 << write;
        QTest::newRow("broken configuration")
            << "ERROR: Parse error at /c.conf:3: Unknown option BogusOption\n"
               "ERROR: Can't open/parse the config file /c.conf\n" << 2 << config;
        // section() from field 1 drops the error| in front, as this column holds the bare text.
        QTest::newRow("nothing telling") << "Something went wrong\n" << 1
                                         << UNKNOWN_CAUSE.section(QLatin1Char('|'), 1);
    }
    void a_failure_names_its_cause()
    {
        QFETCH(QString, out);
        QFETCH(int, exit);
        QFETCH(QString, cause);
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_OUT", out.toUtf8());
        fake.set("FAKE_FRESHCLAM_EXIT", QByteArray::number(exit));
        const QString conf = work(QStringLiteral("failing.conf"));
        write_file(conf, "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        const QStringList got = described(drain(*queue_));
        // The line with the exit code must be second to last and the cause last. value() returns
        // an empty string for an index out of range, so a queue with fewer than two messages fails
        // here and never reaches last() on an empty list.
        QCOMPARE(got.value(got.size() - 2), QStringLiteral("error|Uppdatering misslyckades (kod: %1)").arg(exit));
        QCOMPARE(got.last(), QStringLiteral("error|") + QString(cause).replace(QLatin1String("{conf}"), conf));
        // The two patterns cover the likely cause and the fallback. Their counts must add up to 1,
        // so a failure that fits several causes still posts one explanation and never the fallback
        // beside it.
        QCOMPARE(count_matching(got, QStringLiteral("*Trolig orsak*")) + count_matching(got, QStringLiteral("*Orsaken*")), 1);
    }

    // An updater that prints without end: its plain lines are shown up to a
    // bound and then counted; its warnings, errors and outcome always.
    void a_flood_of_updater_lines_is_bounded()
    {
        const QString conf = work(QStringLiteral("flood.conf"));
        write_file(conf, "DatabaseMirror x\n");
        // The script answers the probe and exits. The run passes --config-file as its first
        // argument, so it falls through to the 20000 noise lines, one error and one success line.
        const QString flood = write_script(env_->work(), QStringLiteral("freshclam"),
                                           QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && { echo 'ClamAV 1.4.6'; exit 0; }\n"
                                                          "yes 'Downloading noise' | head -n 20000\n"
                                                          "echo 'ERROR: a real problem'\necho 'Database updated'\n"));
        auto runner = make_runner(flood);
        runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        const QStringList got = described(drain(*queue_));
        // Exactly the permitted number of plain lines is shown. The rest appears as one message
        // with the count, 20000 minus that bound, so the reader knows that something was left out.
        QCOMPARE(got.filter(QStringLiteral("info|[ts] Downloading noise")).size(), FreshclamRunner::OUTPUT_LINES_SHOWN);
        QVERIFY(got.contains(QStringLiteral("info|Ytterligare %1 rader från uppdateraren visas inte")
                                 .arg(20000 - FreshclamRunner::OUTPUT_LINES_SHOWN)));
        // This line comes after the flood, when the bound for plain lines has long been reached.
        // Counting it against that bound would hide the one line that matters.
        QVERIFY(got.contains(QStringLiteral("error|[ts] ERROR: a real problem")));
        QVERIFY(got.contains(QStringLiteral("success|[ts] Database updated")));
        QCOMPARE(got.last(), QStringLiteral("success|Virusdefinitioner uppdaterade"));
    }

    // A stop with nothing running must not linger: update_database() clears the request when it
    // starts. If it did not, the next update would end at once as cancelled. Compare the stop
    // during the probe, which comes after the start and does count.
    void a_stop_while_idle_is_forgotten_by_the_next_run()
    {
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_OUT", "Database updated\\n");
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        runner->stop();
        runner->update_database();
        QVERIFY(same_or_report(described(drain(*queue_)),
                               with_beside({FAKE_VERSION, UPDATING, USING_BESIDE, "success|[ts] Database updated",
                                            "success|Virusdefinitioner uppdaterade"})));
    }

    // The stop arrives while the updater sleeps after a burst of twenty lines. The test checks
    // that the child is gone, that none of the printed lines is lost, and that neither success nor
    // failure is reported.
    void a_stop_during_the_run()
    {
        FakeUpdater fake;
        const QString pid_file = work(QStringLiteral("updater.pid"));
        QStringList out;
        QStringList lines;
        for (int i = 1; i <= 20; ++i) {
            out << QStringLiteral("Downloading part %1\\n").arg(i);
            lines << QStringLiteral("info|[ts] Downloading part %1").arg(i);
        }
        fake.set("FAKE_FRESHCLAM_OUT", out.join(QString()).toUtf8());
        // The sleep of 120 seconds is far longer than the 30 seconds allowed below, so the run
        // can't pass by the child ending on its own.
        fake.set("FAKE_FRESHCLAM_SLEEP", "120");
        fake.set("FAKE_FRESHCLAM_PID_FILE", pid_file.toUtf8());
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        Collector collector(*queue_, described);
        Background worker([runner] { runner->update_database(); });
        // Waiting for the first line makes sure the run itself has begun. A stop sent earlier
        // could fall into the probe and test something else.
        QVERIFY(collector.wait_for(QStringLiteral("info|[ts] Downloading part 1")));
        // The process number is read while the child is known to be running, so the last check of
        // the test can ask about this very process.
        const qint64 pid = read_pid(pid_file);
        QVERIFY(pid_alive(pid));
        runner->stop();
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 30'000));
        // The worker is joined before the remaining messages are collected, so nothing can be
        // posted after take_rest() has looked.
        worker.join();
        const QStringList got = collector.take_rest();
        QCOMPARE(count_matching(got, QStringLiteral("warning|Uppdatering avbruten")), 1);
        // take_rest() also returns what wait_for() has already seen, so part 1 is in this list and
        // it can be compared with all twenty lines in order.
        QStringList interpreted;
        for (const QString& g : got)
            if (g.startsWith(QLatin1String("info|[ts] Downloading")))
                interpreted << g;
        QCOMPARE(interpreted, lines);
        QCOMPARE(count_matching(got, QStringLiteral("*Virusdefinitioner uppdaterade")), 0);
        QCOMPARE(count_matching(got, QStringLiteral("*Uppdatering misslyckades*")), 0);
        // Lines still unread at the stop come after its warning.
        QVERIFY(got.indexOf(QStringLiteral("warning|Uppdatering avbruten")) < got.indexOf(lines.last()));
        QVERIFY(!pid_alive(pid));
    }

    // The stop arrives while the version check sleeps for a second. The check is not cut short:
    // its version, the status line and the chosen file are still posted. The request survives the
    // change from probe to run and then ends the update with the warning.
    void a_stop_while_the_probe_runs()
    {
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_VERSION_SLEEP", "1");
        fake.set("FAKE_FRESHCLAM_SLEEP", "120");
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        Background worker([runner] { runner->update_database(); });
        // The fake has recorded its first call, so the probe has started and update_database() has
        // already cleared any earlier stop request. Stopping sooner could be forgotten, as in the
        // idle case.
        QVERIFY(wait_until([&] { return !fake.calls().isEmpty(); }));
        runner->stop();
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 30'000));
        worker.join();
        QVERIFY(same_or_report(described(drain(*queue_)),
                               with_beside({FAKE_VERSION, UPDATING, USING_BESIDE, "warning|Uppdatering avbruten"})));
    }

    // The stop comes in the short gap between the child's end and the outcome message. The
    // expected list then has neither the success line nor the warning, just the lines the updater
    // had printed.
    void a_stop_after_the_child_ended_suppresses_the_outcome()
    {
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_OUT", "Database updated\\n");
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        // The hook is stored in the runner itself. Capturing the shared pointer there would make
        // the runner own itself and never be freed, so a raw pointer is used; it stays valid
        // because the runner outlives the call.
        FreshclamRunner* raw = runner.get();
        runner->before_outcome = [raw] { raw->stop(); };
        runner->update_database();
        QVERIFY(!runner->is_active());
        QVERIFY(same_or_report(described(drain(*queue_)),
                               with_beside({FAKE_VERSION, UPDATING, USING_BESIDE, "success|[ts] Database updated"})));
    }

    // While one thread runs an update, a second call from this thread has to return with a warning
    // and leave the first untouched: still active, stop flag unchanged, no further process.
    void a_second_run_reaching_a_busy_runner_is_refused()
    {
        FakeUpdater fake;
        const QString pid_file = work(QStringLiteral("updater.pid"));
        fake.set("FAKE_FRESHCLAM_SLEEP", "120");
        fake.set("FAKE_FRESHCLAM_PID_FILE", pid_file.toUtf8());
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        Collector collector(*queue_, described);
        Background worker([runner] { runner->update_database(); });
        // The file with the process number is written by the run, so once it can be read the probe
        // is over and the updater itself is running. That makes the call count of 2 below
        // dependable.
        QVERIFY(wait_until([&] { return read_pid(pid_file) > 0; }));
        // The messages of the first run are taken and then cleared, so the next take_rest()
        // returns just what the refused call posted.
        collector.take_rest();
        collector.all.clear();

        runner->update_database(); // returns at once
        QCOMPARE(collector.take_rest(), QStringList{"warning|Uppdatering pågår redan"});
        QVERIFY(runner->is_active());
        // A run clears the flag when it starts and stop() sets it. The refused call must do
        // neither, otherwise it could cancel the first run or undo a stop meant for it.
        QVERIFY2(!runner->stop_updating.load(), "the refused run changed the stop flag");
        QCOMPARE(fake.calls().size(), 2); // one probe, one run: nothing started twice

        runner->stop();
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 30'000));
    }

    // The pre-flight check applies the mirror repair's own test to the file
    // the probe accepted: without an active mirror the updater would fail,
    // so the repair is offered instead of a run.
    void preflight_needs_an_active_mirror_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("configured"); // set as config_file, else beside the updater
        QTest::addColumn<bool>("runs");
        // The fake's probe accepts whatever file it gets, so in these rows the decision comes from
        // the runner reading the file. A name behind a # doesn't count as an active mirror.
        QTest::newRow("mirror only in a comment")
            << QByteArray("DatabaseDirectory /db\n# DatabaseMirror database.clamav.net\n") << true << false;
        QTest::newRow("no mirror, the file beside the updater") << QByteArray("Checks 24\n") << false << false;
        QTest::newRow("an empty file") << QByteArray() << true << false;
        // The updater refuses a custom address without a mirror as well.
        QTest::newRow("only a custom address")
            << QByteArray("DatabaseCustomURL http://127.0.0.1/x.ndb\nExcludeDatabase daily\n") << true << false;
        // PrivateMirror alone is enough; a DatabaseMirror beside it is not required.
        QTest::newRow("an active PrivateMirror") << QByteArray("PrivateMirror 127.0.0.1\n") << true << true;
        // Blanks before the directive and a tab after it are accepted. Being stricter here would
        // offer a repair for a file that already names a mirror.
        QTest::newRow("an indented mirror after a tab") << QByteArray("  DatabaseMirror\tx\n") << false << true;
    }
    void preflight_needs_an_active_mirror()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, configured);
        QFETCH(bool, runs);
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_OUT", "Database updated\\n");
        const QString conf = configured ? work(QStringLiteral("my.conf")) : fake.conf_beside();
        write_file(conf, content);
        auto runner = make_runner(fake.path());
        if (configured)
            runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        const QStringList got = described(drain(*queue_));
        if (runs) {
            QVERIFY2(got.contains(UPDATING), qPrintable(got.join(QLatin1Char('\n'))));
            QCOMPARE(got.last(), QStringLiteral("success|Virusdefinitioner uppdaterade"));
            // One probe and one run. In the rows that are refused, only the probe appears in the
            // calls.
            QCOMPARE(fake.calls().size(), 2);
            return;
        }
        // The version line comes before the error, so the file is examined after the probe has
        // accepted it. The configured path is announced at the very start, hence only in the rows
        // that set one.
        QStringList want;
        if (configured)
            want << "info|Använder konfigurationsfil: " + conf;
        want << FAKE_VERSION
             << "error|Konfigurationsfel: " + conf + " anger ingen aktiv DatabaseMirror eller PrivateMirror"
             << "fix_config_needed|config_file=" + conf;
        QCOMPARE(got, want);
        QCOMPARE(fake.calls(), QStringList{"--version --config-file " + conf});
    }

    // A run that fails because the updater found no mirror offers the repair
    // too, for the file the run used; other failures do not.
    void a_run_without_a_mirror_offers_the_repair_data()
    {
        // The updater's file does name a mirror in these rows, so the check before the run lets it
        // pass. The complaint comes from the run itself, with exit code 9.
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("tail"); // the last messages
        const QString no_mirror =
            QStringLiteral("ERROR: No DatabaseMirror or PrivateMirror servers set in freshclam config file.");
        const QStringList updater_words{"FAKE_FRESHCLAM_OUT=" + no_mirror + "\\nERROR: Unable to find DatabaseMirror or "
                                        "PrivateMirror option(s) that specify database server FQDNs.\\n",
                                        "FAKE_FRESHCLAM_EXIT=9"};
        // Here the repair is offered in addition to the cause. The cause line is still posted
        // first, so the reader sees an explanation before the offer.
        const QStringList repair{"error|Uppdatering misslyckades (kod: 9)",
                                 "error|Trolig orsak: konfigurationsfilen {conf} är felaktig. Rätta raden som "
                                 "uppdateraren nämner ovan, eller ta bort filen och uppdatera igen för att skapa en ny.",
                                 "fix_config_needed|config_file={conf}"};
        QTest::newRow("the updater's words, configured file") << updater_words << true << repair;
        QTest::newRow("the updater's words, file beside the updater") << updater_words << false << repair;
        QTest::newRow("another failure")
            << QStringList{"FAKE_FRESHCLAM_OUT=ERROR: Update failed.\\n", "FAKE_FRESHCLAM_EXIT=1"} << true
            << QStringList{"error|[ts] ERROR: Update failed.", "error|Uppdatering misslyckades (kod: 1)", UNKNOWN_CAUSE};
        // The same words with exit code 0 must not lead to a repair: the line is shown as an
        // error, but the run succeeded and there is nothing to mend.
        QTest::newRow("the words, yet a success")
            << QStringList{"FAKE_FRESHCLAM_OUT=" + no_mirror + "\\n"} << true
            << QStringList{"error|[ts] " + no_mirror, "success|Virusdefinitioner uppdaterade"};
    }
    void a_run_without_a_mirror_offers_the_repair()
    {
        QFETCH(QStringList, settings);
        QFETCH(bool, configured);
        QFETCH(QStringList, tail);
        FakeUpdater fake;
        fake.set_all(settings);
        const QString conf = configured ? work(QStringLiteral("my.conf")) : fake.conf_beside();
        write_file(conf, "DatabaseMirror x\n");
        auto runner = make_runner(fake.path());
        if (configured)
            runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        const QStringList got = described(drain(*queue_));
        QStringList want;
        for (QString t : tail)
            want << t.replace(QLatin1String("{conf}"), conf);
        // Only the end of the list is compared, as many entries as the row names. What comes
        // before depends on whether a file was configured.
        QVERIFY(same_or_report(got.mid(got.size() - want.size()), want));
        // Counts the offers in the whole list and not just its tail, so a second offer, or one
        // posted earlier in the run, is noticed too.
        QCOMPARE(count_matching(got, QStringLiteral("fix_config_needed|*")), tail.last().startsWith("fix") ? 1 : 0);
    }

    // A path with a line break or another control character never reaches
    // the updater's arguments, a configuration file or a folder name.
    void paths_with_control_characters_are_refused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("the updater's path") << "freshclam_path";
        QTest::newRow("the configuration file") << "config_file";
        QTest::newRow("the folder of a basic file") << "create dir";
        QTest::newRow("the basic file") << "create file";
        QTest::newRow("the file of the mirror repair") << "mirror file";
    }
    void paths_with_control_characters_are_refused()
    {
        QFETCH(QString, where);
        FakeUpdater fake;
        // Written into a configuration file, the part after the line feed would stand on a line of
        // its own and be read as a separate directive. That is why such a path is refused as a
        // whole.
        const QString hostile = QStringLiteral("x\nOnErrorExecute s.sh");
        const QString escaped = QStringLiteral("x\\nOnErrorExecute s.sh");
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        QString refused;
        // Starts as true so that the check after the branches passes only if one of them has
        // really set the result to false.
        bool result = true;
        if (where == QLatin1String("freshclam_path") || where == QLatin1String("config_file")) {
            QString exe = fake.path();
            if (where == QLatin1String("freshclam_path")) {
                exe = fake.dir() + QLatin1Char('/') + hostile;
                // The copy puts a working updater under the odd name. The refusal can then only
                // come from the name, not from a missing file.
                QVERIFY(QFile::copy(fake.path(), exe));
                refused = exe;
            }
            auto runner = make_runner(exe);
            if (where == QLatin1String("config_file")) {
                refused = work(hostile);
                write_file(refused, "DatabaseMirror x\n");
                runner->config_file = std::optional<QString>(refused);
            }
            runner->update_database();
            // update_database() returns nothing, so the result is set by hand for the shared check
            // below. What proves the refusal in this branch is the empty call list.
            result = false;
            QVERIFY2(fake.calls().isEmpty(), "the updater was started");
        } else {
            auto runner = make_runner(fake.path());
            if (where == QLatin1String("create dir")) {
                refused = work(hostile);
                result = runner->create_basic_config(refused, work(QStringLiteral("freshclam.conf")));
                QVERIFY(!QFileInfo::exists(work(QStringLiteral("freshclam.conf"))));
            } else if (where == QLatin1String("create file")) {
                // Here the control character is an escape, which a terminal or log viewer could
                // act on. It shows that the rule covers more than line breaks.
                refused = work(QStringLiteral("f\x1b[2J.conf"));
                result = runner->create_basic_config(work(QStringLiteral("clamav")), refused);
                QVERIFY(!QFileInfo::exists(refused));
            } else {
                refused = work(QStringLiteral("a\rb.conf"));
                // The file exists and names no mirror, so the repair would append its block if the
                // path were accepted. Unchanged content shows that it stopped before writing.
                write_file(refused, "Checks 24\n");
                result = runner->update_config_with_mirrors(refused);
                QCOMPARE(read_file(refused), QByteArray("Checks 24\n"));
            }
        }
        QVERIFY(!result);
        const QStringList got = described(drain(*queue_));
        QCOMPARE(got.size(), 1);
        QVERIFY2(matches(got[0], QStringLiteral("error|Sökvägen innehåller en radbrytning eller ett annat styrtecken "
                                                "och används inte: *")),
                 qPrintable(got[0]));
        // The message quotes the refused path, so it must not carry the raw characters on into the
        // log. They appear in written-out form, a line feed as a backslash and an n.
        QVERIFY2(!got[0].contains(QLatin1Char('\n')) && !got[0].contains(QChar(0x1b)), qPrintable(got[0]));
        if (where == QLatin1String("create dir"))
            QVERIFY(got[0].endsWith(escaped));
        // No folder was made by the repairs.
        QVERIFY(!QFileInfo::exists(work(QStringLiteral("clamav"))));
        QVERIFY(!QFileInfo::exists(work(hostile + QStringLiteral("/database"))));
    }

    // On Linux the updater's own folder is a system folder: the place beside
    // it is the per-user folder, for the file looked for, the repair offered
    // and the guidance, and nothing goes next to /usr/bin.
    void beside_the_real_updater_is_the_user_folder()
    {
        // No Settings object is created here, only its static user_dir() is used. The offline test
        // further down finds a default freshclam.conf as soon as a Settings object exists, and
        // such a file would spoil the missing case expected here.
        auto runner = make_runner(REAL_FRESHCLAM);
        runner->update_database();
        const QString user_dir = Settings::user_dir();
        const QString conf = user_dir + QStringLiteral("/freshclam.conf");
        QCOMPARE(described(drain(*queue_)),
                 (QStringList{"warning|Konfigurationsfil saknas: " + conf,
                              "error|" + help_texts::MISSING_CONFIG_HELP_TEXT(user_dir, conf),
                              "create_config_needed|freshclam_conf=" + conf + ";freshclam_dir=" + user_dir}));
        // The repair the message asks for writes the per-user file.
        QVERIFY(runner->create_basic_config(user_dir, conf));
        QCOMPARE(described(drain(*queue_)), QStringList{"success|Konfigurationsfil skapad: " + conf});
        QCOMPARE(QString::fromUtf8(read_file(conf)),
                 freshclam_conf::BASIC_FRESHCLAM_CONF(user_dir + QStringLiteral("/database"), conf));
        // Checked even though the tests may run as root, when writing to /usr/bin would succeed
        // and the mistake would otherwise pass unnoticed.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/freshclam.conf")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/database")));
    }

    // A stopped update removes what it left in the signature folder; what
    // was there before stays, links are not followed, and files of other
    // names stay.
    void a_stopped_run_leaves_no_debris()
    {
        const QString db = work(QStringLiteral("signatures"));
        const QString outside = work(QStringLiteral("outside"));
        // A folder and a file that match the updater's naming are there before the run starts.
        // Names alone therefore can't decide what is removed: the runner has to know what already
        // existed.
        QDir().mkpath(db + QStringLiteral("/tmp.0123456789"));
        write_file(db + QStringLiteral("/tmp.0123456789/clamav-old.tmp"), "from before");
        write_file(db + QStringLiteral("/clamav-before.tmp"), "from before");
        QDir().mkpath(outside);
        write_file(outside + QStringLiteral("/precious"), "keep");
        // An updater that leaves what the real one leaves, then waits.
        const QString exe = write_script(env_->home(), QStringLiteral("freshclam"), QStringLiteral(R"(#!/bin/sh
if [ "$1" = "--version" ]; then echo "ClamAV 0.0.0/fake"; exit 0; fi
db=$(sed -n 's/^DatabaseDirectory //p' "$2")
mkdir "$db/tmp.a1b2c3d4e5" && echo partial > "$db/tmp.a1b2c3d4e5/clamav-1234.tmp"
echo part > "$db/clamav-5678.tmp"
echo state > "$db/freshclam.dat"
ln -s %1 "$db/tmp.link"
echo "Downloading daily.cvd"
exec sleep 120
)").arg(outside));
        // The run is called with --config-file and this path as its first two arguments, so the
        // script finds the file in $2 and takes the signature folder from its DatabaseDirectory
        // line.
        const QString conf = work(QStringLiteral("my.conf"));
        write_file(conf, ("DatabaseDirectory " + db + "\nDatabaseMirror x\n").toUtf8());
        auto runner = make_runner(exe);
        runner->config_file = std::optional<QString>(conf);
        Collector collector(*queue_, described);
        Background worker([runner] { runner->update_database(); });
        // The script prints this line after it has made its files, so once it arrives the
        // leftovers are complete. The script then replaces itself with sleep, so the process to be
        // stopped is the sleeping one and no child is left behind.
        QVERIFY(collector.wait_for(QStringLiteral("info|[ts] Downloading daily.cvd")));
        QVERIFY(QFileInfo::exists(db + QStringLiteral("/tmp.a1b2c3d4e5/clamav-1234.tmp")));
        runner->stop();
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 30'000));
        worker.join();
        QCOMPARE(count_matching(collector.take_rest(), QStringLiteral("warning|Uppdatering avbruten")), 1);
        QDir folder(db);
        // Hidden and system entries are listed too, so an overlooked leftover can't escape the
        // comparison. Of what the script made, the temporary folder and clamav-5678.tmp are gone,
        // while freshclam.dat and the link remain.
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"clamav-before.tmp", "freshclam.dat", "tmp.0123456789", "tmp.link"}));
        QCOMPARE(read_file(db + QStringLiteral("/tmp.0123456789/clamav-old.tmp")), QByteArray("from before"));
        // The link's name starts with tmp. and it points to this folder. Had the cleanup gone
        // through the link, the file would have been deleted outside the signature folder.
        QCOMPARE(read_file(outside + QStringLiteral("/precious")), QByteArray("keep"));
    }

    // The real updater stopped mid-download from a slow loopback server: its
    // temporary folder goes, one that was there before stays.
    void a_stopped_real_update_leaves_no_debris()
    {
        QTemporaryDir served;
        LoopbackServer server(served.path(), fixture(QStringLiteral("slow_http_server.py")));
        QVERIFY2(server.port() > 0, "the slow loopback server did not start");
        Settings settings;
        const QString conf = settings.get_freshclam_config_path();
        const QString db = settings.get_database_dir();
        // Started by root, freshclam changes to another user, who needs to write here. Without
        // this the update would fail on permissions before any download began.
        open_for_the_updater_user(env_->home());
        // Created before the run and named like the updater's own temporary folders, so the
        // cleanup has to tell old from new and can't go by the pattern.
        QDir().mkpath(db + QStringLiteral("/tmp.feedc0ffee"));
        write_file(db + QStringLiteral("/tmp.feedc0ffee/kept"), "from before");
        write_file(conf, loopback_config(db, Settings::user_dir(), server.url(QStringLiteral("slow.ndb"))).toUtf8());
        auto runner = make_runner(REAL_FRESHCLAM);
        runner->config_file = std::optional<QString>(conf);
        // Evaluated afresh at each call, since the folder changes during the run: it serves first
        // to spot the download and later to see what the stop left behind.
        auto temporaries = [&] {
            return QDir(db).entryList({QStringLiteral("tmp.*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        Collector collector(*queue_, described);
        Background worker([runner] { runner->update_database(); });
        // The download has begun once its temporary file is there.
        QVERIFY(wait_until(
            [&] {
                // The older folder is skipped, because it already contains a file and would end
                // the wait at once. A new folder must also hold something, as an empty one doesn't
                // yet show that data is arriving.
                for (const QString& t : temporaries())
                    if (t != QLatin1String("tmp.feedc0ffee") && !QDir(db + QLatin1Char('/') + t).isEmpty())
                        return true;
                return false;
            },
            120'000));
        QVERIFY(runner->is_active());
        runner->stop();
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 60'000));
        worker.join();
        QCOMPARE(count_matching(collector.take_rest(), QStringLiteral("warning|Uppdatering avbruten")), 1);
        QCOMPARE(temporaries(), QStringList{QStringLiteral("tmp.feedc0ffee")});
        QCOMPARE(read_file(db + QStringLiteral("/tmp.feedc0ffee/kept")), QByteArray("from before"));
    }

    // The basic file beside the executable, and the fallback when the
    // database folder may not be made there.
    void create_basic_config_beside_the_executable()
    {
        const QString dir = work(QStringLiteral("Clam AV"));
        QDir().mkpath(dir);
        const QString conf = dir + QStringLiteral("/freshclam.conf");
        // An existing file is replaced as a whole: the comparison below expects exactly the basic
        // text, with nothing of the old one left.
        write_file(conf, "old text\n");
        auto runner = make_runner(dir + QStringLiteral("/freshclam"));
        // Creating a file must not change which file the runner uses. The value set here is
        // compared again after the call.
        runner->config_file = std::optional<QString>(QStringLiteral("/somewhere/else.conf"));
        QVERIFY(runner->create_basic_config(dir, conf));
        QCOMPARE(described(drain(*queue_)), QStringList{"success|Konfigurationsfil skapad: " + conf});
        QVERIFY(QFileInfo(dir + QStringLiteral("/database")).isDir());
        QCOMPARE(QString::fromUtf8(read_file(conf)),
                 freshclam_conf::BASIC_FRESHCLAM_CONF(dir + QStringLiteral("/database"), conf));
        QCOMPARE(runner->config_file.load(), std::optional<QString>(QStringLiteral("/somewhere/else.conf")));
        QVERIFY(!QFileInfo::exists(Settings::user_dir() + QStringLiteral("/freshclam.conf")));
    }

    // When the database folder can't be made beside the updater for lack of permission, everything
    // moves to the per-user folder. Further messages then say where the file ended up, and one
    // asks for the new path to be stored, since the requested path stays empty.
    void create_basic_config_falls_back_when_the_folder_is_denied()
    {
        DeniedFolder denied;
        // A root user can usually write anywhere, so the case can't be produced on each system.
        // Skipping is more honest than a pass that checked nothing.
        if (denied.path().isEmpty())
            QSKIP("no folder here refuses root a new folder");
        const QString user_dir = Settings::user_dir();
        QDir().mkpath(user_dir);
        // An older file in the per-user folder doesn't stop the fallback; it is overwritten with
        // the basic text, as the comparison below shows.
        write_file(user_dir + QStringLiteral("/freshclam.conf"), "an older per-user file\n");
        const QString conf = denied.path() + QStringLiteral("/freshclam.conf");
        auto runner = make_runner(denied.path() + QStringLiteral("/freshclam"));
        QVERIFY(runner->create_basic_config(denied.path(), conf));
        const QString written = user_dir + QStringLiteral("/freshclam.conf");
        QCOMPARE(described(drain(*queue_)),
                 (QStringList{"info|Använder användarmapp på grund av behörighetsproblem: " + user_dir,
                              "success|Konfigurationsfil skapad: " + written,
                              "warning|VIKTIGT: Konfigurationsfilen skapades på: " + written,
                              "info|Du behöver uppdatera freshclam sökvägen till denna fil i konfigurationen.",
                              "update_freshclam_config|new_config_path=" + written}));
        QCOMPARE(QString::fromUtf8(read_file(written)),
                 freshclam_conf::BASIC_FRESHCLAM_CONF(user_dir + QStringLiteral("/database"), written));
        QVERIFY(QFileInfo(user_dir + QStringLiteral("/database")).isDir());
        QVERIFY(!QFileInfo::exists(conf));
    }

    void create_basic_config_failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("database exists, folder immutable") << "immutable";
        QTest::newRow("the file's name taken by a folder") << "folder in the way";
        QTest::newRow("a file named database") << "database is a file";
        QTest::newRow("folder beneath a file") << "parent is a file";
    }
    // None of these cases may use the per-user fallback, which is kept for a denied database
    // folder. Each has to return false with one error and leave no configuration file.
    void create_basic_config_failures()
    {
        QFETCH(QString, situation);
        QString dir = work(QStringLiteral("clamav"));
        // The database folder exists already, so in the first two cases that step succeeds and the
        // failure comes from writing the file itself.
        QDir().mkpath(dir + QStringLiteral("/database"));
        QString conf = dir + QStringLiteral("/freshclam.conf");
        // Declared outside the branch so that the flag stays on while the runner works. It has to
        // be gone again before cleanup() removes the temporary folder, and the end of this
        // function sees to that.
        std::unique_ptr<Immutable> immutable;
        if (situation == QLatin1String("immutable")) {
            immutable = std::make_unique<Immutable>(dir);
            if (!immutable->active())
                QSKIP("this file system has no immutable flag");
        } else if (situation == QLatin1String("folder in the way")) {
            QDir().mkpath(conf);
        } else if (situation == QLatin1String("database is a file")) {
            // A different folder is needed, because the one prepared above already has database as
            // a real folder.
            dir = work(QStringLiteral("other"));
            QDir().mkpath(dir);
            write_file(dir + QStringLiteral("/database"), "x");
            conf = dir + QStringLiteral("/freshclam.conf");
        } else {
            // The parent is a plain file, so no folder can be made below it. This is an error
            // other than denied permission, and so it must not trigger the fallback.
            write_file(work(QStringLiteral("plain")), "x");
            dir = work(QStringLiteral("plain/clamav"));
            conf = dir + QStringLiteral("/freshclam.conf");
        }
        auto runner = make_runner(dir + QStringLiteral("/freshclam"));
        QVERIFY(!runner->create_basic_config(dir, conf));
        const QStringList got = described(drain(*queue_));
        QCOMPARE(got.size(), 1);
        QVERIFY2(matches(got[0], QStringLiteral("error|Kunde inte skapa konfigurationsfil: *: '*'")), qPrintable(got[0]));
        QVERIFY2(!QFileInfo::exists(Settings::user_dir() + QStringLiteral("/freshclam.conf")), "fell back");
        // isFile() is asked instead of exists(), since in one case a folder of that name is there
        // on purpose.
        QVERIFY(!QFileInfo(conf).isFile());
    }

    // The mirror block: appended where no directive names a mirror.
    void mirror_repair_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("appends");
        QTest::newRow("no mirror at all") << QByteArray("DatabaseDirectory /db\nUpdateLogFile /l\n") << true;
        // The expected result is the old bytes followed directly by the block, with nothing put in
        // between. The second repair must still find the new directive, so it can't end up glued
        // to this unfinished line.
        QTest::newRow("last line without an end") << QByteArray("DatabaseDirectory /db") << true;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("mirror lines only in comments")
            << QByteArray("# DatabaseMirror db.local.clamav.net\n#DatabaseMirror x\nChecks 24\n") << true;
        // The directive's name has to match as a whole word. Finding it inside a longer one would
        // leave the file without a working mirror and report that all is well.
        QTest::newRow("the word inside another directive") << QByteArray("MyDatabaseMirrors x\n") << true;
        QTest::newRow("the word in another case") << QByteArray("databasemirror x\n") << true;
        QTest::newRow("an active DatabaseMirror") << QByteArray("Checks 24\nDatabaseMirror database.clamav.net\n") << false;
        QTest::newRow("an active PrivateMirror, indented") << QByteArray("  PrivateMirror mirror.local\r\n") << false;
        // The literal is split after the byte-order mark on purpose. A hexadecimal escape runs on
        // as long as hexadecimal digits follow, and the D of DatabaseMirror is one, so a joined
        // literal would give a different and too large value.
        QTest::newRow("after a byte-order mark") << QByteArray("\xEF\xBB\xBF" "DatabaseMirror x\n") << false;
    }
    void mirror_repair()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, appends);
        const QString conf = work(QStringLiteral("fresh clam.conf"));
        write_file(conf, content);
        auto runner = make_runner(QStringLiteral("/nonexistent/freshclam"));
        QVERIFY(runner->update_config_with_mirrors(conf));
        // Finding a mirror already in place counts as success, not as failure: the call returned
        // true, and the message is plain information.
        if (!appends) {
            QCOMPARE(described(drain(*queue_)),
                     QStringList{"info|Konfigurationsfilen innehåller redan DatabaseMirror-inställningar"});
            // The bytes are compared, so the carriage return and the byte-order mark of the rows
            // above must survive as well. The file is not rewritten in a tidier form.
            QCOMPARE(read_file(conf), content);
            return;
        }
        QCOMPARE(described(drain(*queue_)), QStringList{"success|Databasservrar tillagda i: " + conf});
        QCOMPARE(read_file(conf), content + freshclam_conf::MIRROR_LINES().toUtf8());
        // A second repair finds the block's directive and writes nothing.
        QVERIFY(runner->update_config_with_mirrors(conf));
        QCOMPARE(described(drain(*queue_)),
                 QStringList{"info|Konfigurationsfilen innehåller redan DatabaseMirror-inställningar"});
        QCOMPARE(read_file(conf), content + freshclam_conf::MIRROR_LINES().toUtf8());
    }

    // Four ways to fail, in reading or in writing. Each must return false with one error message
    // and leave an existing file as it was.
    void mirror_repair_failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("not UTF-8") << "not utf8";
        QTest::newRow("immutable file") << "immutable";
    }
    void mirror_repair_failures()
    {
        QFETCH(QString, situation);
        const QString conf = work(QStringLiteral("freshclam.conf"));
        // The byte E5 opens a three-byte sequence in UTF-8, but E4 can't continue one, so the text
        // is invalid. Decoding it with replacements and writing it back would destroy the comment,
        // hence the refusal and the byte comparison at the end.
        const QByteArray content("Checks 24\n# \xE5\xE4\xF6 in Latin-1\n");
        std::unique_ptr<Immutable> immutable;
        if (situation == QLatin1String("folder")) {
            QDir().mkpath(conf);
        } else if (situation == QLatin1String("not utf8")) {
            write_file(conf, content);
        } else if (situation == QLatin1String("immutable")) {
            // The file names no mirror, so the repair has to try to write, and the failure then
            // comes from the immutable flag.
            write_file(conf, "Checks 24\n");
            immutable = std::make_unique<Immutable>(conf);
            if (!immutable->active())
                QSKIP("this file system has no immutable flag");
        }
        auto runner = make_runner(QStringLiteral("/nonexistent/freshclam"));
        QVERIFY(!runner->update_config_with_mirrors(conf));
        const QStringList got = described(drain(*queue_));
        QCOMPARE(got.size(), 1);
        QVERIFY2(matches(got[0], QStringLiteral("error|Kunde inte uppdatera konfiguration: *: '*'")), qPrintable(got[0]));
        if (situation == QLatin1String("not utf8"))
            QCOMPARE(read_file(conf), content);
        if (situation == QLatin1String("immutable"))
            QCOMPARE(read_file(conf), QByteArray("Checks 24\n"));
    }

    // The real updater, offline, with the start-up default file.
    void real_updater_offline_with_the_default_file()
    {
        Settings settings;
        const QString conf = settings.get_freshclam_config_path();
        // Confirms the starting point first: the Settings object has put the default file in
        // place. Otherwise the run below could fail for reasons that have nothing to do with the
        // network.
        QCOMPARE(QString::fromUtf8(read_file(conf)),
                 freshclam_conf::DEFAULT_FRESHCLAM_CONF(settings.get_database_dir(), conf));
        append_file(conf, LOOPBACK_ONLY);
        open_for_the_updater_user(env_->home());
        auto runner = make_runner(REAL_FRESHCLAM);
        runner->config_file = std::optional<QString>(conf);
        Collector collector(*queue_, described);
        Background worker([runner] { runner->update_database(); });
        // The updater's own lines arrive while it still runs.
        QVERIFY(collector.wait_for(QStringLiteral("*|[ts] *"), 60'000));
        // Lines have to be passed on while the updater works. If they were gathered and posted at
        // the end, the first one would arrive with the runner no longer active.
        QVERIFY2(runner->is_active(), "the first line came only after the run");
        QVERIFY(wait_until([&] { return !runner->is_active(); }, 300'000));
        worker.join();
        const QStringList got = collector.take_rest();
        QVERIFY(got.size() > 5);
        QCOMPARE(got[0], "info|Använder konfigurationsfil: " + conf);
        QVERIFY2(matches(got[1], QStringLiteral("info|freshclam version: ClamAV 1.*")), qPrintable(got[1]));
        QCOMPARE(got[2], UPDATING);
        // The same path is announced a second time because the probe and the run each name the
        // file they use. The updater's own lines begin after this, at index 4.
        QCOMPARE(got[3], "info|Använder konfigurationsfil: " + conf);
        QVERIFY(count_matching(got, QStringLiteral("error|[ts] ERROR: *")) > 0);
        QVERIFY(count_matching(got, QStringLiteral("warning|[ts] WARNING: *")) > 0);
        // Between the run's first messages and its outcome: the updater's lines.
        for (const QString& g : got.mid(4, got.size() - 6)) {
            // The slice leaves out the first four messages and the last two. With 20 messages,
            // mid(4, 14) covers indexes 4 to 17, and 18 and 19 are the exit code and the cause.
            QVERIFY2(g.contains(QLatin1String("|[ts] ")), qPrintable(g));
            const QString line = g.section(QStringLiteral("|[ts] "), 1);
            if (line.startsWith(QLatin1String("ERROR:")))
                QCOMPARE(g.section(QLatin1Char('|'), 0, 0), QStringLiteral("error"));
            if (line.startsWith(QLatin1String("WARNING:")))
                QCOMPARE(g.section(QLatin1Char('|'), 0, 0), QStringLiteral("warning"));
        }
        const QString outcome = got.value(got.size() - 2);
        QVERIFY2(matches(outcome, QStringLiteral("error|Uppdatering misslyckades (kod: *)")), qPrintable(outcome));
        // A failure with code 0 would contradict itself, as 0 is the code for success. The pattern
        // above accepts any code, so this one is ruled out separately.
        QVERIFY(!outcome.endsWith(QLatin1String("(kod: 0)")));
        // No way out through the proxy: the network is named as the cause.
        QVERIFY2(matches(got.last(), QStringLiteral("error|Trolig orsak: ingen nätverksanslutning*")), qPrintable(got.last()));
    }

    // The file does name a mirror, so the only fault is the unknown directive. The probe already
    // rejects it, no run follows, and the general guidance is posted rather than the mirror
    // repair.
    void real_updater_rejects_an_unknown_directive()
    {
        const QString conf = work(QStringLiteral("bad.conf"));
        write_file(conf, "DatabaseMirror database.clamav.net\nNoSuchDirective yes\n");
        auto runner = make_runner(REAL_FRESHCLAM);
        runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        // The messages are kept in their raw form, because the updater's error text is needed word
        // for word to build the guidance expected below.
        const QList<QueueMessage> got = drain(*queue_);
        QCOMPARE(got.size(), 3);
        QCOMPARE(described({got[0]}), QStringList{"info|Använder konfigurationsfil: " + conf});
        const QString error = got[1].message_or_default();
        QVERIFY2(matches(error, QStringLiteral("Konfigurationsfel: *NoSuchDirective*")), qPrintable(error));
        // Cutting off the lead-in leaves the text the updater printed, whatever its version words
        // it like. The third message must quote exactly the same text.
        const QString stderr_text = error.mid(QStringLiteral("Konfigurationsfel: ").size());
        QCOMPARE(Logger::kind_name(got[2].type_or_default()), QStringLiteral("error"));
        // The guidance names the per-user folder, never the updater's system folder.
        QCOMPARE(got[2].message_or_default(), help_texts::CONFIG_ERROR_HELP_TEXT(Settings::user_dir(), conf, stderr_text));
    }

    // A real update against a loopback server; the scanner then uses what came.
    void real_update_from_a_loopback_server_feeds_the_scanner()
    {
        QTemporaryDir served;
        // The signature file has to be in the served folder before the updater asks for it, so it
        // is written before the server starts.
        write_signature_db(served.path());
        LoopbackServer server(served.path());
        QVERIFY2(server.port() > 0, "the loopback HTTP server did not start");

        Settings settings;
        const QString conf = settings.get_freshclam_config_path();
        const QString database_dir = settings.get_database_dir();
        QDir().mkpath(database_dir);
        write_file(conf, loopback_config(database_dir, Settings::user_dir(), server.url(QStringLiteral("test.ndb"))).toUtf8());
        auto runner = make_runner(REAL_FRESHCLAM);
        runner->config_file = std::optional<QString>(conf);
        runner->update_database();
        // Draining here also clears the queue for the second half, where the scanner posts to the
        // same queue and its messages are checked on their own.
        const QStringList got = described(drain(*queue_));
        QVERIFY(got.size() > 4);
        QCOMPARE(got[2], UPDATING);
        QVERIFY(count_matching(got, QStringLiteral("info|[ts] *test.ndb updated*")) > 0);
        QVERIFY(same_or_report({got.last()}, {"success|Virusdefinitioner uppdaterade"}));
        QVERIFY(QFileInfo::exists(database_dir + QStringLiteral("/test.ndb")));

        // The scanner made as the application makes it finds the new signature.
        const QString target = work(QStringLiteral("to scan"));
        QDir().mkpath(target);
        // The marker sits between other text, so the signature has to be found inside the file and
        // not only at its start.
        write_file(target + QStringLiteral("/sample.bin"), "before " + marker() + " after");
        auto scanner = std::make_shared<ClamAVRunner>(REAL_CLAMSCAN, queue_);
        // The scanner is pointed at the folder the update has just filled. A hit under the
        // expected name shows that the downloaded file is complete and can be loaded, which its
        // mere existence would not.
        scanner->database_dir = settings.get_database_dir();
        scanner->scan_directory(target);
        const QStringList scan = normalized(drain(*queue_));
        QCOMPARE(count_matching(scan, "infected|[ts] INFECTED: " + target + "/sample.bin - " + reported_signature()), 1);
    }
};

// No window is needed, so the main function comes without the graphical part of Qt and runs
// without a display. The class is declared in a source file and uses Q_OBJECT, so the generated
// .moc file has to be included after it or the build fails at linking.
QTEST_GUILESS_MAIN(TestFreshclamRunner)
#include "test_freshclam_runner.moc"
