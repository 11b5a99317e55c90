// The schedule: its settings, the systemd units and task definitions made
// from it (checked by systemd's own tools), and how they are installed with
// a stand-in systemctl and with the real one where no user instance answers.
#include "schedule/scheduler.h"
#include "schedule/schedule.h"
#include "platform/platform.h"
#include "support/scan_support.h"
#include "support/unit_words.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace scan_support;
using schedule::Job;
using unit_words::windows_words;

// Checks with Qt Test how a Schedule is stored, judged and described in words, how it becomes
// systemd units and Task Scheduler XML, and how scheduler::apply puts it in place. Pure functions
// are compared with tables of expected text, and the systemd text is also handed to
// systemd-analyze. The install tests put a shell script first on PATH and compare the calls it
// logs with the unit files left on disk. Each test row gets a fresh environment from init, and
// config.json is written to and read from the working folder. Because apply acts on what earlier
// calls left behind, the order of steps inside an install test matters.
Q_DECLARE_METATYPE(Schedule)

namespace {

// QStringLiteral works at compile time, so the macro must expand to a plain string literal.
// units_pass_verify copies the file it names, so that file must exist when the tests run.
const QString PROGRAM = QStringLiteral(TALVIK_PROGRAM);

// Sets no more than the switch and the time. Repeat, target and catch_up keep Schedule's defaults,
// and several tests lean on those: they expect a daily run, --quick-scan and catching up from this
// value. Changing a default there changes the results here.
Schedule scan_daily_quick()
{
    Schedule s;
    s.scan.enabled = true;
    s.scan.time = QTime(2, 30);
    return s;
}

// The scan at 02:30 plus an update every 6 hours, which means 00:00, 06:00, 12:00 and 18:00. Tests
// change single fields of the returned copy.
Schedule both_on()
{
    Schedule s = scan_daily_quick();
    s.update.enabled = true;
    s.update.repeat = Schedule::UpdateRepeat::EveryHours;
    s.update.hours = 6;
    return s;
}

// What run_tool saw: out holds standard output and standard error merged, and code is -1 when the
// process did not exit normally, so such a run cannot pass for exit code 0.
struct Tool {
    int code = -1;
    QString out;
};

// Blocks until the program ends, for at most 120 seconds before it is killed. A killed or crashed
// process gives -1 instead of its exit code. The environment is the caller's own unless another is
// handed in.
Tool run_tool(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120'000))
        p.kill();
    // After a kill this waits for the process to be really gone, so that its exit status and last
    // output are final when they are read. If it had already finished, the call returns at once.
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Builds the path where apply is expected to put a unit: the job's folder, its name and a suffix
// that brings its own dot, such as ".timer". It does not check that the file exists.
QString unit_file(Job job, const char* suffix)
{
    return scheduler::job_location() + QLatin1Char('/') + schedule::job_name(job) + QLatin1String(suffix);
}

}

class TestSchedule : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // Declared after env_, so that it is also destroyed before it, the same order that cleanup
    // uses.
    std::unique_ptr<ScopedEnv> vars_;

    // The settings of the working folder's config.json, as loaded now.
    static std::unique_ptr<Settings> settings()
    {
        // Each call makes a new object, so a test that saves through one and reads through the
        // next compares what reached config.json, not a value kept in memory. The two standard
        // paths lead nowhere, which keeps a ClamAV installed on the machine out of the result.
        return std::make_unique<Settings>(
            Settings::StandardPaths{QStringLiteral("/nonexistent/clamscan"), QStringLiteral("/nonexistent/freshclam")});
    }

    // A systemctl on PATH that writes each call to a file and answers as
    // FAKE_SYSTEMCTL_FAIL (a word of the call that makes it fail) says.
    QString fake_systemctl()
    {
        const QString dir = env_->home() + QStringLiteral("/bin");
        QDir().mkpath(dir);
        // The call is logged before it can fail, so failed calls are on record too. Blanks around
        // both the call and the word make the match a whole word: "enable" hits "--user enable
        // x.timer" but not "--user disable x.timer". The verb is $2 because $1 is --user. A show
        // call answers with a fixed time in seconds, which install_change_remove expects back from
        // next_run.
        write_script(dir, QStringLiteral("systemctl"),
                     QStringLiteral("#!/bin/sh\n"
                                    "echo \"$*\" >> \"$FAKE_SYSTEMCTL_LOG\"\n"
                                    "case \" $* \" in *\" $FAKE_SYSTEMCTL_FAIL \"*)\n"
                                    "  echo \"Failed to $2: Access denied\" >&2; exit 1;;\n"
                                    "esac\n"
                                    "case \"$2\" in show) echo @1893456000;; esac\n"
                                    "exit 0\n"));
        // The folder goes in front of the old PATH, so this script is found before a real
        // systemctl while other programs can still be found.
        vars_->set("PATH", (dir + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
        vars_->set("FAKE_SYSTEMCTL_LOG", calls_file().toUtf8());
        // No call holds this word, so calls succeed until a test sets another one.
        vars_->set("FAKE_SYSTEMCTL_FAIL", "no-such-word");
        return dir;
    }
    // Outside the bin folder and named through the environment, so the script and take_calls agree
    // on one file.
    QString calls_file() const { return env_->home() + QStringLiteral("/calls.txt"); }
    QStringList take_calls() const
    {
        // Reading also empties the log, so each comparison covers the calls made since the last
        // one. The script appends and creates the file again at its next call.
        const QStringList calls = QString::fromUtf8(read_file(calls_file())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QFile::remove(calls_file());
        return calls;
    }

private slots:
    // A time as it is typed, key by key: what it means so far, whether it is
    // whole, and what can never become a time.
    void typed_times_data()
    {
        // The columns expect two separate answers: valid says whether the text can still be a
        // time, complete whether it is a whole one. Minutes are read as the number typed so far,
        // so "03:3" means 03:03 until the next digit makes it 03:30.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("complete");
        QTest::newRow("hour begun") << "0" << true << QTime(0, 0) << false;
        QTest::newRow("hour") << "03" << true << QTime(3, 0) << false;
        QTest::newRow("hour and colon") << "03:" << true << QTime(3, 0) << false;
        QTest::newRow("minute begun") << "03:3" << true << QTime(3, 3) << false;
        QTest::newRow("with colon") << "03:30" << true << QTime(3, 30) << true;
        QTest::newRow("one-digit hour") << "3:30" << true << QTime(3, 30) << true;
        QTest::newRow("with full stop") << "3.30" << true << QTime(3, 30) << true;
        // Without a separator the last two digits are the minutes, so "330" reads as 3:30, but it
        // takes four digits to count as whole. With a separator a one-digit hour is enough, as in
        // "3:30".
        QTest::newRow("three digits") << "330" << true << QTime(3, 30) << false;
        QTest::newRow("four digits") << "0330" << true << QTime(3, 30) << true;
        QTest::newRow("last minute of the day") << "23:59" << true << QTime(23, 59) << true;
        QTest::newRow("midnight") << "0000" << true << QTime(0, 0) << true;
        // From here on the text is refused. The time and complete columns merely fill the row,
        // since typed_times looks at them only when valid is true.
        QTest::newRow("hour 24") << "24" << false << QTime() << false;
        QTest::newRow("minute 60") << "12:60" << false << QTime() << false;
        QTest::newRow("five digits") << "03300" << false << QTime() << false;
        QTest::newRow("three minute digits") << "3:300" << false << QTime() << false;
        QTest::newRow("two separators") << "3:3:0" << false << QTime() << false;
        QTest::newRow("no hour") << ":30" << false << QTime() << false;
        QTest::newRow("letter") << "3a" << false << QTime() << false;
        QTest::newRow("nothing") << "" << false << QTime() << false;
    }
    void typed_times()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(QTime, time);
        QFETCH(bool, complete);
        const auto t = schedule::typed_time(typed);
        QCOMPARE(t.has_value(), valid);
        if (valid) {
            QCOMPARE(t->time, time);
            QCOMPARE(t->complete, complete);
        }
    }

    void init()
    {
        // Runs before each row of each test. Qt Test calls a _data slot before this, so a table
        // cannot use env_ and paths below the temporary home have to be put together in the test
        // itself.
        env_ = std::make_unique<TempEnvironment>();
        vars_ = std::make_unique<ScopedEnv>();
        // A value inherited from the session that runs the tests would point configuration lookups
        // away from the test's own home.
        vars_->unset("XDG_CONFIG_HOME");
    }
    void cleanup()
    {
        // Undone in the reverse order of init: the variables a test set on top of the environment
        // go before the environment itself.
        vars_.reset();
        env_.reset();
    }

    void settings_round_trip()
    {
        // Starts from both jobs on and then moves further fields off their defaults, so that a
        // field lost in saving shows up as a difference. The folder names bring a blank and a
        // letter outside ASCII.
        Schedule s = both_on();
        s.scan.target = Schedule::ScanTarget::Folders;
        s.scan.folders = {QStringLiteral("/data/Mina filer"), QStringLiteral("/srv/ä")};
        s.scan.repeat = Schedule::ScanRepeat::Weekly;
        s.scan.weekday = 7;
        s.catch_up = false;
        // A config.json with a member of its own is there before saving, so the test also sees
        // whether save_to merges into the file or replaces it.
        write_file(QStringLiteral("config.json"), R"({"clamscan_path": "/usr/bin/clamscan"})");
        QVERIFY(s.save_to(*settings()));
        QStringList problems;
        QCOMPARE(Schedule::stored(*settings(), &problems), s);
        QVERIFY(problems.isEmpty());
        // The other members stay as they were, first.
        const auto config = nlohmann::ordered_json::parse(read_file(QStringLiteral("config.json")).toStdString());
        // ordered_json is needed for this check. Plain nlohmann::json sorts its keys, so
        // "clamscan_path" would come before "schedule" whatever order the file had.
        QCOMPARE(config.begin().key(), std::string("clamscan_path"));
    }

    void unreadable_members_keep_defaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem");
        QTest::newRow("time") << QByteArray(R"({"schedule":{"scan":{"enabled":true,"time":"25:00"}}})")
                              << "schedule.scan.time kan inte läsas; standardvärdet används";
        // The hours must divide 24. With 5 the runs would fall at 0, 5, 10, 15 and 20, and the
        // next midnight would come after 4 hours instead of 5.
        QTest::newRow("hours that do not divide the day")
            << QByteArray(R"({"schedule":{"update":{"enabled":true,"hours":5}}})")
            << "schedule.update.hours kan inte läsas; standardvärdet används";
        // Weekdays run from 1 for Monday to 7 for Sunday, so 0 is just outside the range.
        QTest::newRow("weekday") << QByteArray(R"({"schedule":{"scan":{"weekday":0}}})")
                                 << "schedule.scan.weekday kan inte läsas; standardvärdet används";
        QTest::newRow("target") << QByteArray(R"({"schedule":{"scan":{"target":"everything"}}})")
                                << "schedule.scan.target kan inte läsas; standardvärdet används";
        // When the whole member has the wrong type there is no single field to fall back on, so
        // the expected message says that nothing is scheduled.
        QTest::newRow("not an object") << QByteArray(R"({"schedule":[1]})")
                                       << "schedule kan inte läsas; inget är schemalagt";
    }
    void unreadable_members_keep_defaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        QStringList problems;
        write_file(QStringLiteral("config.json"), json);
        const Schedule read = Schedule::stored(*settings(), &problems);
        // Exactly one problem, for the one bad member. The fields compared below must all equal
        // the defaults in each row, because a row sets at most one of them and that one cannot be
        // read.
        QCOMPARE(problems, QStringList{problem});
        const Schedule defaults;
        QCOMPARE(read.scan.time, defaults.scan.time);
        QCOMPARE(read.update.hours, defaults.update.hours);
        QCOMPARE(read.scan.weekday, defaults.scan.weekday);
        QCOMPARE(read.scan.target, defaults.scan.target);
    }

    void calendar_data()
    {
        // A Schedule can be a column because it is declared as a metatype above. The job travels
        // as an int, since Job has no such declaration here, and is cast back in the test.
        QTest::addColumn<Schedule>("s");
        QTest::addColumn<int>("job");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("normalized");
        Schedule weekly = scan_daily_quick();
        weekly.scan.repeat = Schedule::ScanRepeat::Weekly;
        weekly.scan.weekday = 7;
        Schedule daily_update;
        daily_update.update.enabled = true;
        daily_update.update.repeat = Schedule::UpdateRepeat::Daily;
        daily_update.update.time = QTime(23, 5);
        Schedule hourly = both_on();
        hourly.update.hours = 1;
        QTest::newRow("scan daily") << scan_daily_quick() << int(Job::Scan) << "*-*-* 02:30:00" << "*-*-* 02:30:00";
        QTest::newRow("scan weekly") << weekly << int(Job::Scan) << "Sun *-*-* 02:30:00" << "Sun *-*-* 02:30:00";
        QTest::newRow("update daily") << daily_update << int(Job::Update) << "*-*-* 23:05:00" << "*-*-* 23:05:00";
        // "00/6" means start at hour 0 and step by 6, giving 00:00, 06:00, 12:00 and 18:00. The
        // runs follow the clock, not the moment the timer was switched on.
        QTest::newRow("update every 6 hours")
            << both_on() << int(Job::Update) << "*-*-* 00/6:00:00" << "*-*-* 00/6:00:00";
        QTest::newRow("update every hour") << hourly << int(Job::Update) << "*-*-* 00/1:00:00" << "*-*-* 00/1:00:00";
    }
    void calendar()
    {
        QFETCH(Schedule, s);
        QFETCH(int, job);
        QFETCH(QString, expression);
        QFETCH(QString, normalized);
        QCOMPARE(schedule::on_calendar(s, Job(job)), expression);
        // systemd reads it as meant.
        const Tool tool = run_tool(QStringLiteral("systemd-analyze"), {QStringLiteral("calendar"), expression});
        // An exit code of 0 shows that systemd can parse the expression. The normalized form below
        // shows that it took it for the time that was meant.
        QVERIFY2(tool.code == 0, qPrintable(tool.out));
        QVERIFY2(tool.out.contains(QStringLiteral("Normalized form: ") + normalized), qPrintable(tool.out));
    }

    void units_pass_verify_data()
    {
        QTest::addColumn<Schedule>("s");
        QTest::addColumn<QString>("folder");
        // The target is Folders but the list stays empty here, as the folder lies below a home
        // that does not exist yet while the table is built. The test fills it in from the folder
        // column.
        Schedule folders = both_on();
        folders.scan.target = Schedule::ScanTarget::Folders;
        Schedule home = both_on();
        home.scan.target = Schedule::ScanTarget::Home;
        home.catch_up = false;
        QTest::newRow("quick scan") << both_on() << QString();
        QTest::newRow("home, no catching up") << home << QString();
        // Quotes, blanks and backslashes matter when systemd splits a command line, '%' starts a
        // specifier and '$' a variable. Any of them written out raw could change the command.
        QTest::newRow("a folder with quotes, blanks, % and $") << folders << "Mina \"bästa\" filer 100% $HOME \\x";
        QTest::newRow("a folder that starts with a dash") << folders << "-r";
    }
    void units_pass_verify()
    {
        QFETCH(Schedule, s);
        QFETCH(QString, folder);
        // The real program, at a path that needs quoting.
        const QString dir = env_->home() + QStringLiteral("/Program Files 50% $PATH");
        QDir().mkpath(dir);
        const QString program = dir + QStringLiteral("/talvik-antivirus");
        // verify looks at whether the command can be run, so a file of the right name is not
        // enough: it has to be an executable copy.
        QVERIFY(QFile::copy(PROGRAM, program));
        // The folder is not created, so the units must come out of systemd_units from the name
        // alone. Whether a folder exists is a matter for Schedule::problem.
        if (!folder.isEmpty())
            s.scan.folders = {env_->home() + QLatin1Char('/') + folder};
        const QString units_dir = env_->home() + QStringLiteral("/units");
        QDir().mkpath(units_dir);
        QStringList files;
        for (const Job job : {Job::Scan, Job::Update}) {
            const auto units = schedule::systemd_units(s, job, program, env_->home(), dir);
            QVERIFY(units);
            const QString base = units_dir + QLatin1Char('/') + schedule::job_name(job);
            write_file(base + QStringLiteral(".service"), units->service.toUtf8());
            // A timer starts the service with the same base name unless it names another unit, so
            // the two files share base and folder.
            write_file(base + QStringLiteral(".timer"), units->timer.toUtf8());
            files << base + QStringLiteral(".service") << base + QStringLiteral(".timer");
            // The line breaks on both sides make this match a whole line, so a longer value such
            // as Nice=190 would not pass.
            QVERIFY(units->service.contains(QStringLiteral("\nNice=19\n")));
            QVERIFY(units->service.contains(QStringLiteral("\nIOSchedulingClass=idle\n")));
            QVERIFY(units->timer.contains(s.catch_up ? QStringLiteral("\nPersistent=true\n")
                                                     : QStringLiteral("\nPersistent=false\n")));
            // No closing line break here, so the setting must be present but its value is left
            // open.
            QVERIFY(units->timer.contains(QStringLiteral("\nRandomizedDelaySec=")));
        }
        // The user manager's checks, without a user manager running.
        QTemporaryDir runtime;
        // The XDG rules ask for a runtime directory that its owner alone can use. The temporary
        // folder lives until the end of the test and so outlasts the systemd-analyze run.
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const Tool tool = run_tool(QStringLiteral("systemd-analyze"), QStringList{QStringLiteral("--user"),
                                                                                  QStringLiteral("verify")} + files, e);
        // verify can warn about a line and still exit with 0, so the output must be empty as well.
        QVERIFY2(tool.code == 0 && tool.out.trimmed().isEmpty(), qPrintable(tool.out));
    }

    void verify_catches_a_broken_command()
    {
        // The check above would see a command that systemd cannot run.
        const QString units_dir = env_->home() + QStringLiteral("/units");
        QDir().mkpath(units_dir);
        // No file is made at this program path. The units are still built, which leaves it to
        // verify to notice the command.
        const auto units = schedule::systemd_units(scan_daily_quick(), Job::Scan,
                                                   env_->home() + QStringLiteral("/not there"), env_->home(), env_->work());
        QVERIFY(units);
        write_file(units_dir + QStringLiteral("/x.service"), units->service.toUtf8());
        QTemporaryDir runtime;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const Tool tool = run_tool(QStringLiteral("systemd-analyze"),
                                   {QStringLiteral("--user"), QStringLiteral("verify"), units_dir + QStringLiteral("/x.service")}, e);
        QVERIFY(tool.code != 0);
        QVERIFY2(tool.out.contains(QStringLiteral("is not executable")), qPrintable(tool.out));
    }

    void words_systemd_cannot_carry()
    {
        // A blank is carried by putting the word in quotes. A line break has no accepted form, and
        // the answer is nullopt instead of a changed word.
        QCOMPARE(schedule::systemd_word(QStringLiteral("a b")), std::optional<QString>(QStringLiteral("\"a b\"")));
        QCOMPARE(schedule::systemd_word(QStringLiteral("line\nbreak")), std::nullopt);
        Schedule s = scan_daily_quick();
        s.scan.target = Schedule::ScanTarget::Folders;
        s.scan.folders = {env_->home() + QStringLiteral("/tab\there")};
        // The folder is really created, so that problem() has to complain about the tab in its
        // name and cannot stop at the message for a missing folder.
        QDir().mkpath(s.scan.folders.first());
        QVERIFY(!schedule::systemd_units(s, Job::Scan, PROGRAM, env_->home(), env_->work()));
        QVERIFY(s.problem().startsWith(QStringLiteral("Mappens namn kan inte skrivas i schemat")));
        // The folder the job starts in: a whole path, its '%' doubled.
        QCOMPARE(schedule::systemd_directory(QStringLiteral("/home/a/50% rabatt")),
                 std::optional<QString>(QStringLiteral("/home/a/50%% rabatt")));
        // Each of these is refused: no path, a relative one, a line break, a blank at the end and
        // a backslash at the end. In a unit file a closing backslash joins the next line to this
        // one, and the last string ends in a single backslash once C++ has read it.
        for (const char* folder : {"", "relative/folder", "/line\nbreak", "/ends in a blank ", "/ends\\"})
            QVERIFY2(!schedule::systemd_directory(QString::fromUtf8(folder)), folder);
        // A start folder that cannot be written must refuse the units as a whole, although the
        // rest of this schedule is fine.
        QVERIFY(!schedule::systemd_units(scan_daily_quick(), Job::Scan, PROGRAM, env_->home(), QStringLiteral("/a\nb")));
    }

    void folder_choice_checked_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("problem");
        QTest::newRow("none") << QStringList{} << "Välj minst en mapp att skanna";
        QTest::newRow("gone") << QStringList{QStringLiteral("/no/such/folder")} << "Mappen finns inte: /no/such/folder";
        // An empty string means that there is no problem. The row relies on /tmp existing on the
        // machine.
        QTest::newRow("there") << QStringList{QStringLiteral("/tmp")} << "";
    }
    void folder_choice_checked()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, problem);
        Schedule s = scan_daily_quick();
        s.scan.target = Schedule::ScanTarget::Folders;
        s.scan.folders = folders;
        QCOMPARE(s.problem(), problem);
    }

    // On, a change, off: the files and the calls of systemctl --user.
    void install_change_remove()
    {
        fake_systemctl();
        const QString scan_timer = unit_file(Job::Scan, ".timer");
        const QString update_timer = unit_file(Job::Update, ".timer");

        Schedule s = scan_daily_quick();
        QVERIFY(scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        // The order carries meaning. show-environment asks whether a user manager answers at all,
        // daemon-reload makes it read the new files before enable names them, and restart makes a
        // timer that is already running take up a changed time.
        QCOMPARE(take_calls(), (QStringList{
                                   QStringLiteral("--user show-environment"),
                                   QStringLiteral("--user daemon-reload"),
                                   QStringLiteral("--user enable talvik-antivirus-scan.timer"),
                                   QStringLiteral("--user restart talvik-antivirus-scan.timer"),
                               }));
        QVERIFY(QString::fromUtf8(read_file(scan_timer)).contains(QStringLiteral("OnCalendar=*-*-* 02:30:00\n")));
        QVERIFY(QFileInfo::exists(unit_file(Job::Scan, ".service")));
        QVERIFY(!QFileInfo::exists(update_timer));
        // The time the manager reports.
        QCOMPARE(scheduler::next_run(s, Job::Scan), std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(1893456000)));
        // Throws away what next_run logged, so that the next comparison holds the calls of apply
        // alone.
        take_calls();

        // A change: the new time, and the update switched on.
        s.scan.time = QTime(4, 0);
        s.update.enabled = true;
        QVERIFY(scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        // The scan timer gets the same enable and restart as at first, now with 04:00 in its file,
        // and the update follows it after a single daemon-reload.
        QCOMPARE(take_calls(), (QStringList{
                                   QStringLiteral("--user show-environment"),
                                   QStringLiteral("--user daemon-reload"),
                                   QStringLiteral("--user enable talvik-antivirus-scan.timer"),
                                   QStringLiteral("--user restart talvik-antivirus-scan.timer"),
                                   QStringLiteral("--user enable talvik-antivirus-update.timer"),
                                   QStringLiteral("--user restart talvik-antivirus-update.timer"),
                               }));
        QVERIFY(QString::fromUtf8(read_file(scan_timer)).contains(QStringLiteral("OnCalendar=*-*-* 04:00:00\n")));
        QVERIFY(QFileInfo::exists(update_timer));

        // The scan off: stopped, disabled, its files gone; the update stays.
        s.scan.enabled = false;
        QVERIFY(scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        // The scan is disabled and stopped while systemd still knows its unit, and daemon-reload
        // comes after that. The update is enabled and restarted again although nothing in it
        // changed.
        QCOMPARE(take_calls(), (QStringList{
                                   QStringLiteral("--user show-environment"),
                                   QStringLiteral("--user disable --now talvik-antivirus-scan.timer"),
                                   QStringLiteral("--user daemon-reload"),
                                   QStringLiteral("--user enable talvik-antivirus-update.timer"),
                                   QStringLiteral("--user restart talvik-antivirus-update.timer"),
                               }));
        QVERIFY(!QFileInfo::exists(scan_timer));
        QVERIFY(!QFileInfo::exists(unit_file(Job::Scan, ".service")));
        QVERIFY(QFileInfo::exists(update_timer));
        // The script would answer a show call with a time even now, so nullopt has to come from
        // the scan being off. The list of calls checked after the next apply also shows that no
        // systemctl call was made for this question.
        QCOMPARE(scheduler::next_run(s, Job::Scan), std::nullopt);

        // Both off: nothing of ours is left.
        s.update.enabled = false;
        QVERIFY(scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        QCOMPARE(take_calls(), (QStringList{
                                   QStringLiteral("--user show-environment"),
                                   QStringLiteral("--user disable --now talvik-antivirus-update.timer"),
                                   QStringLiteral("--user daemon-reload"),
                               }));
        // Looks at the whole folder instead of known names, so a leftover file of any name would
        // be seen.
        QCOMPARE(QDir(scheduler::job_location()).entryList(QDir::Files), QStringList{});
    }

    void failed_enable_leaves_nothing()
    {
        fake_systemctl();
        // The check and daemon-reload pass, and the first enable, that of the scan, fails. A
        // disable made while cleaning up would still succeed, because the script matches whole
        // words.
        vars_->set("FAKE_SYSTEMCTL_FAIL", "enable");
        const scheduler::Result result = scheduler::apply(both_on(), PROGRAM, env_->home(), env_->work());
        QVERIFY(!result.ok);
        // The message is made of the failed call and what systemctl wrote to standard error, so
        // the user sees systemd's own reason.
        QCOMPARE(result.message, QStringLiteral("systemctl --user enable talvik-antivirus-scan.timer misslyckades: "
                                                "Failed to enable: Access denied"));
        QCOMPARE(QDir(scheduler::job_location()).entryList(QDir::Files), QStringList{});
    }

    void failed_change_keeps_the_old_units()
    {
        fake_systemctl();
        Schedule s = scan_daily_quick();
        QVERIFY(scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        const QByteArray before = read_file(unit_file(Job::Scan, ".timer"));
        // Set only after a first apply has succeeded. The second gets as far as restart, and by
        // then the file for 05:00 has to be in place, so the old content must be put back. A
        // further restart would fail too, and the restoring must not hinge on it.
        vars_->set("FAKE_SYSTEMCTL_FAIL", "restart");
        s.scan.time = QTime(5, 0);
        QVERIFY(!scheduler::apply(s, PROGRAM, env_->home(), env_->work()).ok);
        QCOMPARE(read_file(unit_file(Job::Scan, ".timer")), before);
    }

    // This machine's real systemctl, where no user manager runs.
    void no_user_instance()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
            QSKIP("systemctl is not installed");
        // Skips where a user manager does answer, since apply would then install real timers in
        // the session of whoever runs the tests.
        if (run_tool(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show-environment")}).code == 0)
            QSKIP("a systemd user instance answers here");
        const QString reason = scheduler::unavailable_reason();
        QVERIFY2(reason.startsWith(QStringLiteral("Schemaläggning är inte möjlig här: ingen systemd-användarinstans "
                                                  "svarar (systemctl --user: ")),
                 qPrintable(reason));
        const scheduler::Result result = scheduler::apply(both_on(), PROGRAM, env_->home(), env_->work());
        QVERIFY(!result.ok);
        // apply must give the same reason as unavailable_reason. The missing job folder below
        // shows that it gave up before writing anything.
        QCOMPARE(result.message, reason);
        QVERIFY(!QFileInfo::exists(scheduler::job_location()));
    }

    void next_run_by_rule_data()
    {
        QTest::addColumn<Schedule>("s");
        QTest::addColumn<int>("job");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("next");
        const QDateTime thursday_noon(QDate(2026, 12, 17), QTime(12, 0));
        Schedule weekly = scan_daily_quick();
        weekly.scan.repeat = Schedule::ScanRepeat::Weekly;
        weekly.scan.weekday = 4; // Thursday
        QTest::newRow("later today") << scan_daily_quick() << int(Job::Scan) << QDateTime(QDate(2026, 12, 17), QTime(1, 0))
                                     << QDateTime(QDate(2026, 12, 17), QTime(2, 30));
        QTest::newRow("passed today") << scan_daily_quick() << int(Job::Scan) << thursday_noon
                                      << QDateTime(QDate(2026, 12, 18), QTime(2, 30));
        // Thursday 12:00 is past this Thursday's 02:30, so the next run is seven days later, on
        // the 24th, and not the next day as in the daily case.
        QTest::newRow("weekly, passed this week") << weekly << int(Job::Scan) << thursday_noon
                                                  << QDateTime(QDate(2026, 12, 24), QTime(2, 30));
        // 12:00 is itself one of the run times, and the answer is 18:00: the next run lies
        // strictly after now. The row below shows the same at 18:00, where the step leads into the
        // next day and year.
        QTest::newRow("every 6 hours") << both_on() << int(Job::Update) << thursday_noon
                                       << QDateTime(QDate(2026, 12, 17), QTime(18, 0));
        QTest::newRow("every 6 hours, over midnight")
            << both_on() << int(Job::Update) << QDateTime(QDate(2026, 12, 31), QTime(18, 0))
            << QDateTime(QDate(2027, 1, 1), QTime(0, 0));
    }
    void next_run_by_rule()
    {
        QFETCH(Schedule, s);
        QFETCH(int, job);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, next);
        QCOMPARE(schedule::next_run_after(s, Job(job), now), std::optional<QDateTime>(next));
    }

    void glance_line_data()
    {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing scheduled") << false << false
                                           << "Senaste skanning: ingen ännu — nästa schemalagda: ingen";
        // Seen from Thursday the 17th, the scan on the 18th is told as tomorrow, while the update
        // on the 19th is given by weekday and date.
        QTest::newRow("both") << true << true
                              << "Senaste skanning: ingen ännu — nästa schemalagda: skanning i morgon 02:30, "
                                 "uppdatering lördag 19 december 06:00";
        QTest::newRow("update only") << false << true
                                     << "Senaste skanning: ingen ännu — nästa schemalagda: uppdatering lördag 19 december 06:00";
    }
    void glance_line()
    {
        QFETCH(bool, scan);
        QFETCH(bool, update);
        QFETCH(QString, line);
        const QDateTime now(QDate(2026, 12, 17), QTime(12, 0));
        const QDateTime tomorrow(QDate(2026, 12, 18), QTime(2, 30));
        const QDateTime saturday(QDate(2026, 12, 19), QTime(6, 0));
        // A job that is switched off is handed over as nullopt and left out of the line. With both
        // missing the line says that there is none.
        QCOMPARE(schedule::glance_line(schedule::last_scan_text(std::nullopt, now),
                                       scan ? std::optional(tomorrow) : std::nullopt,
                                       update ? std::optional(saturday) : std::nullopt, now),
                 line);
    }

    void last_scan_told()
    {
        const QDateTime now(QDate(2026, 12, 17), QTime(15, 0));
        history::RunRecord run;
        run.kind = history::RunKind::QuickScan;
        run.ended = QDateTime(QDate(2026, 12, 17), QTime(14, 52));
        run.outcome = history::Outcome::Done;
        // Two empty records are enough, since the text gives only their number.
        run.detections.resize(2);
        QCOMPARE(schedule::last_scan_text(run, now), QStringLiteral("snabbskanning i dag 14:52, klar, 2 hot"));
        run.detections.clear();
        run.outcome = history::Outcome::Failed;
        // One day back turns "today" into weekday and date: the 17th is a Thursday, so this reads
        // Wednesday the 16th, with the time unchanged.
        run.ended = run.ended.addDays(-1);
        QCOMPARE(schedule::last_scan_text(run, now), QStringLiteral("snabbskanning onsdag 16 december 14:52, misslyckades, inga hot"));
    }

    // Windows programs split their command line by these rules.
    void windows_arguments_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "--headless" << "--headless";
        QTest::newRow("blank") << "C:\\Mina filer" << "\"C:\\Mina filer\"";
        // A backslash right before the closing quote would escape it, so it is doubled. The
        // backslash inside the path stands before a letter and stays single.
        QTest::newRow("trailing backslash") << "C:\\Mina filer\\" << "\"C:\\Mina filer\\\\\"";
        QTest::newRow("quote") << "a\"b" << "\"a\\\"b\"";
        // Backslashes before a quote are doubled and one more escapes the quote itself: two become
        // 2 * 2 + 1 = 5.
        QTest::newRow("backslashes before a quote") << "a\\\\\"b" << "\"a\\\\\\\\\\\"b\"";
        // Without the quotes an empty argument would vanish from the command line and the ones
        // after it would move up.
        QTest::newRow("empty") << "" << "\"\"";
    }
    void windows_arguments()
    {
        QFETCH(QString, word);
        QFETCH(QString, quoted);
        QCOMPARE(platform::windows_argument(word), quoted);
    }

    // The Task Scheduler expands %NAME% in a task's arguments: a folder
    // holding '%' leaves none in them, and the run gets the folder back.
    void task_arguments_hold_no_percent_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("a variable's name") << "D:\\Mina filer\\%USERNAME%";
        QTest::newRow("two variables") << "C:\\%PATH%%TEMP%\\x";
        QTest::newRow("a lone percent") << "D:\\50% rabatt";
        QTest::newRow("percent, quote and backslash") << "D:\\a\\%b%\\\"c\\";
    }
    void task_arguments_hold_no_percent()
    {
        QFETCH(QString, folder);
        Schedule s = scan_daily_quick();
        s.scan.target = Schedule::ScanTarget::Folders;
        s.scan.folders = {QStringLiteral("D:/plain"), folder};
        const QString xml = schedule::task_xml(s, Job::Scan, QStringLiteral("C:/Program Files/TALVIK/talvik-antivirus.exe"),
                                               QStringLiteral("C:/Users/anna"), QStringLiteral("C:/Users/anna/Mina 100% dokument"),
                                               QDate(2026, 12, 17));
        // 11 is the length of "<Arguments>", so the text starts right after the tag. Cutting it
        // out matters, because the working folder elsewhere in the XML does hold a '%'.
        const qsizetype from = xml.indexOf(QLatin1String("<Arguments>")) + 11;
        QString arguments = xml.mid(from, xml.indexOf(QLatin1String("</Arguments>")) - from);
        QVERIFY2(!arguments.contains(QLatin1Char('%')), qPrintable(arguments));
        // Undoes the XML escapes, with &amp; last. Done first, it would turn "&amp;lt;" into
        // "&lt;" and then into "<", which was never in the text.
        arguments.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        QStringList words;
        // Goes the way of a real run: the line is first split by the Windows rules, then each word
        // is turned back. The other order could bring back a quote or blank that changes the
        // splitting.
        for (const QString& word : windows_words(arguments))
            words << schedule::from_task_argument(word);
        // The "--" stands before the folders, so a folder's name cannot be taken for an option.
        // "D:/plain" comes back with a backslash, and the folder under test comes back exactly as
        // it was given.
        QCOMPARE(words, (QStringList{"--headless", "--scheduled", "--scan", "--", "D:\\plain", folder}));
    }

    void task_definitions_data()
    {
        QTest::addColumn<Schedule>("s");
        QTest::addColumn<int>("job");
        QTest::addColumn<QStringList>("parts");
        Schedule weekly = scan_daily_quick();
        weekly.scan.repeat = Schedule::ScanRepeat::Weekly;
        weekly.scan.weekday = 3;
        weekly.scan.target = Schedule::ScanTarget::Folders;
        weekly.scan.folders = {QStringLiteral("D:/Mina filer & bilder")};
        weekly.catch_up = false;
        QTest::newRow("quick scan daily")
            << scan_daily_quick() << int(Job::Scan)
            << QStringList{QStringLiteral("<StartBoundary>2026-12-17T02:30:00</StartBoundary>"),
                           QStringLiteral("<DaysInterval>1</DaysInterval>"),
                           QStringLiteral("<StartWhenAvailable>true</StartWhenAvailable>"),
                           QStringLiteral("<Priority>7</Priority>"),
                           QStringLiteral("<Arguments>--headless --scheduled --quick-scan</Arguments>")};
        QTest::newRow("folders weekly, no catching up")
            << weekly << int(Job::Scan)
            << QStringList{QStringLiteral("<DaysOfWeek><Wednesday /></DaysOfWeek>"),
                           QStringLiteral("<StartWhenAvailable>false</StartWhenAvailable>"),
                           QStringLiteral("<Arguments>--headless --scheduled --scan -- &quot;D:\\Mina filer &amp; "
                                          "bilder&quot;</Arguments>")};
        // Counted from midnight, a repeat every 6 hours for the length of one day gives 00:00,
        // 06:00, 12:00 and 18:00, the same times as the systemd expression 00/6.
        QTest::newRow("update every 6 hours")
            << both_on() << int(Job::Update)
            << QStringList{QStringLiteral("<StartBoundary>2026-12-17T00:00:00</StartBoundary>"),
                           QStringLiteral("<Interval>PT6H</Interval>"), QStringLiteral("<Duration>P1D</Duration>"),
                           QStringLiteral("<Arguments>--headless --scheduled --update</Arguments>")};
    }
    void task_definitions()
    {
        QFETCH(Schedule, s);
        QFETCH(int, job);
        QFETCH(QStringList, parts);
        const QString xml = schedule::task_xml(s, Job(job), QStringLiteral("C:/Program Files/TALVIK/talvik-antivirus.exe"),
                                               QStringLiteral("C:/Users/anna"), QStringLiteral("C:/Users/anna/Mina 100% dokument"),
                                               QDate(2026, 12, 17));
        // The paths are handed in with forward slashes and must be written with backslashes. The
        // '%' in the working folder below stays as it is, unlike one in the arguments.
        QVERIFY(xml.contains(QStringLiteral("<Command>C:\\Program Files\\TALVIK\\talvik-antivirus.exe</Command>")));
        QVERIFY(xml.contains(QStringLiteral("<WorkingDirectory>C:\\Users\\anna\\Mina 100% dokument</WorkingDirectory>")));
        for (const QString& part : parts)
            QVERIFY2(xml.contains(part), qPrintable(part + QStringLiteral("\n") + xml));
    }
};

// Makes a main without a GUI application, so the tests need no display. The moc file has to be
// included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSchedule)
#include "test_schedule.moc"
