// The program without a window, as a scheduler starts it: the real scanner
// on real trees, no display, a temporary home. Run as root, the program is
// started without the right to read what the user may not, so that an
// unreadable file is one.
#include "history/history_store.h"
#include "quarantine/quarantine_store.h"
#include "schedule/schedule.h"
#include "support/scan_support.h"
#include "support/tmpfs.h"
#include "support/unit_words.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <nlohmann/json.hpp>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace scan_support;
using unit_words::systemd_words;

namespace {

// Checks a program from the outside: each test builds a small tree, starts the built binary as a
// child process and judges it by exit code, printed text, log and stored history. Before each test
// init() makes a fresh home and signature database, and the path helpers build on that home. A
// test writes its settings first, then goes through start() and finish(), and reads log and
// history only once the child has ended, since the disk is all the two processes share. cleanup()
// restores access rights before the home is dropped.
const QString PROGRAM = QStringLiteral(TALVIK_PROGRAM);

struct Ran {
    // Stays outside the statuses 0, 1 and 2 that the tests expect, so a crashed or killed process
    // cannot pass for any of them.
    int code = -1;
    QString out;
    QString err; // kept apart only when asked
};

}

class TestHeadless : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;

    // Needs env_, which exists only between init() and cleanup(); calling this from a _data()
    // function would follow a null pointer.
    QString user_dir() const { return env_->home() + QStringLiteral("/TALVIK_Antivirus"); }
    QString database() const { return env_->home() + QStringLiteral("/signatures"); }

    // Lays extra over two defaults. Assigning to a key already there replaces its value, so
    // {"scan_engine": "clamd"} turns the default clamscan into clamd, while {} leaves both
    // defaults as they are.
    void write_config(const nlohmann::ordered_json& extra)
    {
        nlohmann::ordered_json config = {{"database_dir", database().toStdString()}, {"scan_engine", "clamscan"}};
        for (const auto& [key, value] : extra.items())
            config[key] = value;
        QDir().mkpath(user_dir());
        write_file(user_dir() + QStringLiteral("/config.json"), QByteArray::fromStdString(config.dump(2)));
    }

    // The program as a scheduler starts it: no display of any kind, the
    // temporary home, the per-user folder (where a job made from a window
    // started from the desktop runs, and its config.json is).
    QProcess* start(const QStringList& args, const QString& program = PROGRAM,
                    QProcess::ProcessChannelMode channels = QProcess::MergedChannels, const QString& folder = {})
    {
        auto* p = new QProcess(this);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a test run set to an offscreen platform would otherwise hand
        // it down, and a program that wrongly opened a window would still pass.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), env_->home());
        p->setProcessEnvironment(e);
        // The working directory must exist before the start, because QProcess cannot start a child
        // in a folder that is missing.
        QDir().mkpath(user_dir());
        p->setWorkingDirectory(folder.isEmpty() ? user_dir() : folder);
        p->setProcessChannelMode(channels);
        // Root passes file modes by capability, so a chmod to 0 would hide nothing. On exec root
        // is granted the union of its inheritable and bounding sets, which is why both lists drop
        // the two capabilities. setpriv then replaces itself with the program, so a signal sent
        // through this QProcess reaches the program and not a wrapper.
        if (::geteuid() == 0) {
            p->start(QStringLiteral("setpriv"),
                     QStringList{QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                                 QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), program}
                         + args);
        } else {
            p->start(program, args);
        }
        // The process is still running here. Hand it to finish(), which collects its output and
        // schedules its deletion; until then it belongs to the test object.
        return p;
    }

    // A process that has not ended within `bound_ms` is taken to hang.
    Ran finish(QProcess* p, int bound_ms = 300'000)
    {
        Ran ran;
        // After a timeout the process is killed, and the second wait collects it so that its exit
        // status is known. For a process that has already ended that wait returns at once.
        if (!p->waitForFinished(bound_ms))
            p->kill();
        p->waitForFinished();
        // exitCode() means something only after a normal exit, so an end by signal, the kill above
        // included, is reported as -1.
        ran.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        ran.out = QString::fromUtf8(p->readAllStandardOutput());
        // Empty under MergedChannels, where both streams arrive in ran.out in the order they were
        // written.
        ran.err = QString::fromUtf8(p->readAllStandardError());
        // The caller's pointer must not be used after this; what it needs has been copied into
        // ran.
        p->deleteLater();
        return ran;
    }

    Ran run(const QStringList& args) { return finish(start(args)); }

    // Looks only in the per-user folder. A run that took its settings from another folder logs
    // there, and its lines do not show up here.
    QString log_text() const
    {
        return QString::fromUtf8(read_file(user_dir() + QStringLiteral("/logs/clamav_scanner_%1.log")
                                               .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
    }

    // Opens the store anew at each call, so a test sees what the child has written up to that
    // moment.
    history::HistoryStore history() const
    {
        return history::HistoryStore(file_ops::NativePath::from_qstring(user_dir()));
    }

private slots:
    void init()
    {
        // The environment comes first, because database() takes its path from it.
        env_ = std::make_unique<TempEnvironment>();
        write_signature_db(database());
    }
    void cleanup()
    {
        // Tests leave a file at mode 0 and a folder at 0555, and an ordinary user cannot remove
        // entries from a folder without write permission. The capital X gives search permission to
        // folders without making plain files executable.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), env_->home()});
        env_.reset();
    }

    void exit_code_and_record_data()
    {
        // The tree column is a set of words the test looks for, so "unreadable infected" sets up
        // both conditions in one row. Status 2 covers a failed run as well as an incomplete one;
        // the outcome column tells the two apart.
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("result");
        QTest::newRow("clean tree") << "clean" << "clamscan" << 0 << "klar" << "Resultat: inga hot hittades";
        QTest::newRow("infected tree") << "infected" << "clamscan" << 1 << "klar" << "Resultat: 1 hot hittades";
        QTest::newRow("infected tree, daemon") << "infected" << "clamd" << 1 << "klar" << "Resultat: 1 hot hittades";
        QTest::newRow("no signatures") << "no signatures" << "clamscan" << 2 << "misslyckades"
                                       << "Resultat: körningen misslyckades eller täckte inte allt som begärdes";
        QTest::newRow("an unreadable file") << "unreadable" << "clamscan" << 2 << "ofullständig"
                                            << "Resultat: körningen misslyckades eller täckte inte allt som begärdes";
        // Anything found is status 1, as the classic scanner has it.
        QTest::newRow("an unreadable file beside a detection")
            << "unreadable infected" << "clamscan" << 1 << "ofullständig"
            << "Resultat: 1 hot hittades, men körningen täckte inte allt som begärdes";
    }
    void exit_code_and_record()
    {
        QFETCH(QString, tree);
        QFETCH(QString, engine);
        QFETCH(int, code);
        QFETCH(QString, outcome);
        QFETCH(QString, result);
        write_config({{"scan_engine", engine.toStdString()}});
        const QString root = env_->home() + QStringLiteral("/tree");
        QDir().mkpath(root + QStringLiteral("/sub"));
        write_file(root + QStringLiteral("/readme.txt"), "nothing here\n");
        write_file(root + QStringLiteral("/sub/notes.txt"), "nor here\n");
        const QString bad = root + QStringLiteral("/sub/bad.bin");
        if (tree.contains(QLatin1String("infected")))
            write_file(bad, "before " + marker() + " after\n");
        // The unreadable file is not the infected one, so a run can miss one file and still report
        // the other.
        if (tree.contains(QLatin1String("unreadable")))
            QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/readme.txt")).constData(), 0), 0);
        // The signature folder itself stays, now without its signature file, so the run fails in
        // the engine and not on a missing path.
        if (tree == QLatin1String("no signatures"))
            QVERIFY(QFile::remove(database() + QStringLiteral("/test.ndb")));

        const Ran ran = run({QStringLiteral("--headless"), QStringLiteral("--scan"), root});
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(ran.code).arg(ran.out)));
        QVERIFY2(ran.out.contains(result), qPrintable(ran.out));
        // The bracket ties the text to the start of a log message. The match is still only a
        // prefix: "Resultat: 1 hot hittades" also fits the line that goes on with ", men körningen
        // täckte inte allt", and it is the recorded outcome below that separates them.
        QVERIFY2(log_text().contains(QStringLiteral("] ") + result), qPrintable(log_text()));
        const bool infected = tree.contains(QLatin1String("infected"));
        // Compared in both directions: the line must be there for an infected tree and must be
        // absent for every other one.
        QCOMPARE(ran.out.contains(QStringLiteral("INFECTED: %1 - %2").arg(bad, reported_signature())), infected);

        const auto last = history().last_scan();
        QVERIFY(last);
        QCOMPARE(history::outcome_name(last->outcome), outcome);
        QCOMPARE(last->origin, history::Origin::CommandLine);
        QCOMPARE(last->targets, QStringList{root});
        QCOMPARE(last->detections.size(), infected ? 1 : 0);
        if (infected)
            QCOMPARE(last->detections.first().shown_path(), bad);
        // Reported only: the file stays where it is.
        QCOMPARE(QFileInfo::exists(bad), infected);
    }

    // A log file that cannot be written never stops a run: it is said once
    // on standard error, and the run scans, records what it found, ends and
    // lets the next scheduled scan take its lock.
    void an_unwritable_log_never_stops_the_run_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("told"); // {user}: the per-user folder
        // {user} is a placeholder because Qt Test builds the rows before init() runs, when there
        // is no temporary home to name yet. The test fills it in.
        const QString unwritable = "talvik-antivirus: Loggfilen kan inte skrivas: {user}/logs/clamav_scanner_";
        QTest::newRow("read-only log folder") << "read-only" << unwritable;
        QTest::newRow("full disk") << "full" << unwritable;
        QTest::newRow("a file where the log folder belongs")
            << "file" << "talvik-antivirus: Loggmappen {user}/logs kan inte skapas: ";
    }
    void an_unwritable_log_never_stops_the_run()
    {
        QFETCH(QString, how);
        QFETCH(QString, told);
        told.replace(QStringLiteral("{user}"), user_dir());
        write_config({});
        const QString root = env_->home() + QStringLiteral("/tree");
        const QString bad = root + QStringLiteral("/bad.bin");
        QDir().mkpath(root);
        write_file(bad, marker() + "\n");
        write_file(root + QStringLiteral("/good.txt"), "fine\n");
        const QString logs = user_dir() + QStringLiteral("/logs");
        // Declared outside the branch so that the mount lasts through the run and the checks, yet
        // is gone before cleanup() walks the home.
        std::unique_ptr<Tmpfs> mount;
        if (how == QLatin1String("read-only")) {
            QDir().mkpath(logs);
            // This holds for root as well, since start() takes away the capability that would let
            // the program write here regardless.
            QCOMPARE(::chmod(QFile::encodeName(logs).constData(), 0555), 0);
        } else if (how == QLatin1String("full")) {
            if (::geteuid() != 0)
                QSKIP("only root mounts a small disk here");
            mount = std::make_unique<Tmpfs>(logs, "size=64k,mode=0777");
            if (!mount->mounted())
                QSKIP(qPrintable(mount->reason()));
            // Unbuffered, so that a write that finds no room fails at once; a buffered file would
            // accept the bytes and fail only at a later flush. With 64 KiB and blocks of 4096
            // bytes, at most 16 blocks fit.
            QFile filler(logs + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
            // The loop also ends on a partly written block, so one more byte is tried to prove
            // that nothing fits any longer.
            QVERIFY(filler.write("x", 1) != 1);
        } else {
            write_file(logs, "not a folder\n");
        }

        // The streams are kept apart so that the complaint can be counted on standard error alone.
        const Ran ran = finish(start({QStringLiteral("--headless"), QStringLiteral("--scan"), root}, PROGRAM,
                                     QProcess::SeparateChannels),
                               120'000);
        // The status is that of a detection: trouble with the log must not turn it into 2.
        QVERIFY2(ran.code == 1, qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(ran.code).arg(ran.out, ran.err)));
        QVERIFY2(ran.out.contains(QStringLiteral("INFECTED: %1 - %2").arg(bad, reported_signature())), qPrintable(ran.out));
        QVERIFY2(ran.out.contains(QStringLiteral("Resultat: 1 hot hittades")), qPrintable(ran.out));
        // "Logg" begins both Loggfilen and Loggmappen, so one filter serves every row. Other lines
        // on standard error are let through; a second complaint about the log is not.
        QStringList said;
        for (const QString& line : ran.err.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("Logg")))
                said << line;
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(told), qPrintable(said[0]));
        QVERIFY2(!ran.out.contains(QLatin1String("log file")), qPrintable(ran.out));

        const auto last = history().last_scan();
        QVERIFY(last);
        // Done and not Incomplete: a lost log takes nothing away from what the scan covered.
        QCOMPARE(last->outcome, history::Outcome::Done);
        QCOMPARE(last->detections.size(), 1);
        QVERIFY(!QFileInfo::exists(user_dir() + QStringLiteral("/run-scan.lock")));
        // The file in the way must be left as it was, neither replaced by a folder nor written to.
        if (how == QLatin1String("file"))
            QCOMPARE(read_file(logs), QByteArray("not a folder\n"));
    }

    // Started from a terminal the run reads the config.json of the folder
    // it starts in, as the window does; with --desktop, the per-user
    // folder's, as the window from the menu does.
    void settings_of_the_folder_it_starts_in_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("settings_there");
        // True where the per-user settings are expected to be the ones read, since they alone
        // exclude *.iso.
        QTest::addColumn<bool>("excluded");
        QTest::newRow("from a terminal in another folder") << false << false << true << false;
        QTest::newRow("from the desktop") << true << false << true << true;
        QTest::newRow("a scheduled job in its window's folder") << false << true << true << false;
        // A job saved before jobs named their folder starts where no settings are.
        QTest::newRow("a scheduled job started where no settings are") << false << true << false << true;
    }
    void settings_of_the_folder_it_starts_in()
    {
        QFETCH(bool, desktop);
        QFETCH(bool, scheduled);
        QFETCH(bool, settings_there);
        QFETCH(bool, excluded);
        // Both files in the tree carry the marker, but only this configuration skips *.iso.
        // Whether image.iso is reported therefore shows which config.json the run used, while
        // hit.txt proves that it scanned at all.
        write_config({{"exclude", {"*.iso"}}});
        const QString root = env_->home() + QStringLiteral("/tree");
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/hit.txt"), marker() + "\n");
        write_file(root + QStringLiteral("/image.iso"), marker() + "\n");
        const QString elsewhere = env_->work() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        // Without this file the start folder holds no settings, and the run is expected to fall
        // back on the per-user ones, as the last row has it.
        if (settings_there)
            write_file(elsewhere + QStringLiteral("/config.json"),
                       QByteArray::fromStdString(nlohmann::ordered_json{{"database_dir", database().toStdString()},
                                                                        {"scan_engine", "clamscan"}}.dump(2)));
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--scan"), root};
        if (desktop)
            args.prepend(QStringLiteral("--desktop"));
        if (scheduled)
            args << QStringLiteral("--scheduled");
        const Ran ran = finish(start(args, PROGRAM, QProcess::MergedChannels, elsewhere));
        QVERIFY2(ran.code == 1, qPrintable(ran.out));
        QVERIFY2(ran.out.contains(QStringLiteral("INFECTED: %1/hit.txt").arg(root)), qPrintable(ran.out));
        QVERIFY2(ran.out.contains(QStringLiteral("INFECTED: %1/image.iso").arg(root)) != excluded, qPrintable(ran.out));
        // The log goes beside the settings it read.
        QCOMPARE(QFileInfo::exists((excluded ? user_dir() : elsewhere) + QStringLiteral("/logs")), true);
        // Together with the check above this pins the log to one place: with excluded true it is
        // in the per-user folder and the start folder has none; with excluded false it is in the
        // start folder.
        QCOMPARE(QFileInfo::exists(elsewhere + QStringLiteral("/logs")), !excluded);
    }

    void command_line_refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing to do") << QStringList{QStringLiteral("--headless")}
                                       << "--headless behöver --scan SÖKVÄG ..., --quick-scan eller --update";
        QTest::newRow("two things") << QStringList{QStringLiteral("--headless"), QStringLiteral("--quick-scan"),
                                                   QStringLiteral("--update")}
                                    << "--headless gör en sak i taget";
        QTest::newRow("without --headless") << QStringList{QStringLiteral("--update")}
                                            << "--update gäller bara med --headless";
        QTest::newRow("a path that is not there")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--scan"), QStringLiteral("/nowhere/at/all")}
            << "filen eller mappen finns inte: /nowhere/at/all";
        QTest::newRow("a path to a quick scan")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--quick-scan"), QStringLiteral("/tmp")}
            << "med --headless skannas SÖKVÄG bara med --scan";
    }
    void command_line_refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        // Valid settings are in place, so that status 2 comes from the arguments and not from a
        // missing configuration.
        write_config({});
        const Ran ran = run(args);
        QCOMPARE(ran.code, 2);
        QVERIFY2(ran.out.contains(line), qPrintable(ran.out));
        // last_run() counts updates as well as scans, so a refused --update is also shown to have
        // left no record.
        QVERIFY(!history().last_run());
    }

    void quarantine_on_detection()
    {
        write_config({{"on_detection", "quarantine"}});
        const QString root = env_->home() + QStringLiteral("/tree");
        const QString bad = root + QStringLiteral("/bad.bin");
        QDir().mkpath(root);
        write_file(bad, marker() + "\n");
        write_file(root + QStringLiteral("/good.txt"), "fine\n");

        const Ran ran = run({QStringLiteral("--headless"), QStringLiteral("--scan"), root});
        // A file moved to quarantine still counts as found, so the status stays 1.
        QCOMPARE(ran.code, 1);
        QVERIFY2(ran.out.contains(QStringLiteral("Flyttad till karantän: ") + bad), qPrintable(ran.out));
        QVERIFY(!QFileInfo::exists(bad));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/good.txt")));
        const QuarantineStore store(file_ops::NativePath::from_qstring(user_dir() + QStringLiteral("/quarantine")));
        const QList<QuarantineItem> items = store.items();
        QCOMPARE(items.size(), 1);
        // The store keeps the path in its own form; escape_path() gives the shown form, which for
        // this plain name equals the QString.
        QCOMPARE(text_safety::escape_path(items.first().original_path), bad);
        QCOMPARE(items.first().signature, reported_signature());
        // The history knows what became of it.
        const history::HistoryStore::Contents contents = history().read();
        QCOMPARE(contents.runs.size(), 1);
        QCOMPARE(contents.runs.first().detections.size(), 1);
        // The move is a record of its own in the history; read() folds it into the detection,
        // which would otherwise still be in place.
        QCOMPARE(contents.runs.first().detections.first().state, history::DetectionState::Quarantined);
    }

    void second_run_of_a_kind_refused()
    {
        FakeScanner fake;
        // The long sleep keeps the first run inside its scan while the second is tried; the test
        // ends it by a signal and does not wait it out.
        fake.set("FAKE_CLAMSCAN_SLEEP", "120");
        const QString pid_file = env_->home() + QStringLiteral("/scan.pid");
        fake.set("FAKE_CLAMSCAN_PID_FILE", pid_file.toUtf8());
        write_config({{"clamscan_path", fake.path().toStdString()}});
        const QString root = env_->home() + QStringLiteral("/tree");
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/a.txt"), "a\n");

        QProcess* first = start({QStringLiteral("--headless"), QStringLiteral("--scan"), root});
        // The pid file shows that the first run has got as far as its scanner. Without this wait
        // the second could start first and take the lock itself.
        QVERIFY(wait_until([&] { return QFileInfo::exists(pid_file); }, 60'000));
        // A quick scan against a folder scan: the two count as the same kind and share one lock.
        const Ran second = run({QStringLiteral("--headless"), QStringLiteral("--quick-scan")});
        QCOMPARE(second.code, 2);
        QVERIFY2(second.out.contains(QStringLiteral("en skanning körs redan")), qPrintable(second.out));

        // Ended by a signal, the first says so, ends its scanner and fails.
        first->terminate();
        const Ran ended = finish(first);
        // The program has to catch the signal and exit by itself; if SIGTERM simply killed it,
        // finish() would return -1 here.
        QCOMPARE(ended.code, 2);
        QVERIFY2(ended.out.contains(QStringLiteral("Körningen avbröts (signal 15)")), qPrintable(ended.out));
        // The scanner is a separate process and would go on sleeping if its parent left without
        // ending it.
        QVERIFY(!pid_alive(read_pid(pid_file)));
        const auto last = history().last_scan();
        QVERIFY(last);
        QCOMPARE(last->outcome, history::Outcome::Stopped);

        // The lock went with its process: the next run starts.
        fake.set("FAKE_CLAMSCAN_SLEEP", "0");
        // Only the absence of the refusal is checked, so the outcome of this scan does not matter
        // here.
        const Ran again = run({QStringLiteral("--headless"), QStringLiteral("--scan"), root});
        QVERIFY2(!again.out.contains(QStringLiteral("körs redan")), qPrintable(again.out));
    }

    // The service's command exactly as the unit file holds it, from a
    // folder whose name needs quoting, leaves a log line and a record of
    // the scheduler's own.
    void service_command_as_written()
    {
        write_config({});
        // The space would split the word, and systemd expands % and $ in a command line, so each
        // must be escaped in the unit. The scanned folder's name adds double quotes to that.
        const QString odd_dir = env_->home() + QStringLiteral("/Program 100% $HOME");
        QDir().mkpath(odd_dir);
        const QString program = odd_dir + QStringLiteral("/talvik-antivirus");
        // QFile::copy carries the permissions over, so the copy can be executed.
        QVERIFY(QFile::copy(PROGRAM, program));
        const QString folder = env_->home() + QStringLiteral("/Mina \"filer\"");
        QDir().mkpath(folder);
        write_file(folder + QStringLiteral("/bad.bin"), marker() + "\n");
        Schedule s;
        s.scan.enabled = true;
        s.scan.target = Schedule::ScanTarget::Folders;
        s.scan.folders = {folder};
        const auto units = schedule::systemd_units(s, schedule::Job::Scan, program, env_->home(), user_dir());
        QVERIFY(units);
        QString exec_line;
        // The prefix "ExecStart=" is 10 characters long, hence mid(10). With no such line
        // exec_line stays empty and the size check below fails.
        for (const QString& line : units->service.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("ExecStart=")))
                exec_line = line.mid(10);
        const QStringList words = systemd_words(exec_line);
        // Guards first(), which must not be called on an empty list, and makes sure the command
        // carries arguments besides the program.
        QVERIFY2(words.size() > 1, qPrintable(exec_line));
        QCOMPARE(words.first(), program);

        // The words from the unit are passed on unchanged, so a mistake in its quoting would show
        // up as a wrong program or a wrong target.
        const Ran ran = finish(start(words.mid(1), words.first()));
        QVERIFY2(ran.code == 1, qPrintable(ran.out));
        QVERIFY2(log_text().contains(QStringLiteral("INFECTED: %1/bad.bin").arg(folder)), qPrintable(log_text()));
        const auto last = history().last_scan();
        QVERIFY(last);
        // The test adds no argument of its own, so this origin can come only from the command in
        // the unit; a plain --scan is recorded as CommandLine.
        QCOMPARE(last->origin, history::Origin::Schedule);
        QCOMPARE(last->targets, QStringList{folder});
        QCOMPARE(last->detections.size(), 1);
    }
};

// Gives the tests a QCoreApplication, so the test program needs no display either.
QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
#include "utils/text_safety.h"
