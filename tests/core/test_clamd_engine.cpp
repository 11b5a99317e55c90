// The resident engine with the real ClamAV daemon and client: the same
// verdicts as the classic scanner, the fallbacks, a daemon lost on the way,
// the stop, an update that reaches the daemon, and the daemon's end.
#include "account/run_account.h"
#include "config/settings.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "scanner/freshclam_runner.h"
#include "utils/text_safety.h"
#include "platform/local_socket.h"
#include "support/process_support.h"
#include "support/scan_support.h"
#include "support/update_support.h"
#include "support/tmpfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <thread>

using namespace scan_support;
using namespace update_support;

namespace {

const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
const QString REAL_FRESHCLAM = QStringLiteral("/usr/bin/freshclam");
const QString LOADING = QStringLiteral("info|ClamAV-motorn (clamd) startar och läser in virusdefinitionerna...");
const QString READY = QStringLiteral("info|ClamAV-motorn är redo (inläsningen tog * s)");
const QString LOST = QStringLiteral("ClamAV-motorn avslutades under skanningen; resultatet är ofullständigt");

bool daemon_installed()
{
    return ClamdEngine::locate(REAL_CLAMSCAN).has_value();
}

// Children of this process named `name`.
int own_children_named(const char* name)
{
    return static_cast<int>(process_support::children_named(::getpid(), QString::fromLatin1(name)).size());
}

QStringList without(const QStringList& lines, const QStringList& patterns)
{
    QStringList out;
    for (const QString& line : lines) {
        bool drop = false;
        for (const QString& p : patterns)
            drop = drop || matches(line, p);
        if (!drop)
            out << line;
    }
    return out;
}

} // namespace

class TestClamdEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    MessageQueuePtr queue_;
    std::shared_ptr<ClamdEngine> engine_;

    std::shared_ptr<ClamAVRunner> make_runner(ScanEngine choice, const QString& clamscan = REAL_CLAMSCAN)
    {
        auto runner = std::make_shared<ClamAVRunner>(clamscan, queue_);
        runner->database_dir = Settings::default_database_dir();
        runner->scan_engine = choice;
        runner->clamd_engine = engine_;
        return runner;
    }
    QString work(const QString& name) const { return env_->work() + QLatin1Char('/') + name; }

    // Runs `body` on a thread of its own; the runner is stopped and the
    // thread joined on every way out.
    struct Background {
        std::shared_ptr<ClamAVRunner> runner;
        std::thread thread;
        ~Background()
        {
            if (runner)
                runner->stop();
            if (thread.joinable())
                thread.join();
        }
    };

    // The daemon serves and is busy with the scan: its CPU time rises.
    // The slow folder's one file, or the whole folder.
    static void scan_slow(ClamAVRunner& runner, const QString& slow, bool file)
    {
        if (file)
            runner.scan_file(slow + QStringLiteral("/z0.gz"));
        else
            runner.scan_directory(slow);
    }

    // One "ClamAV-motorn svarar inte", no "klar", and the run ends failed.
    static bool failed_as_not_answering(const QStringList& got)
    {
        const QString all = got.join('\n');
        if (count_matching(got, QStringLiteral("error|ClamAV-motorn svarar inte*")) != 1 || all.contains(QLatin1String("klar"))
            || !got.last().startsWith(QLatin1String("status|Skanning misslyckades: "))) {
            qWarning("%s", qPrintable(all));
            return false;
        }
        return true;
    }

    bool daemon_busy()
    {
        return wait_until([&] { return working_now(engine_->daemon_pid()); }, 60'000);
    }

    // The daemon loaded by a scan of an empty folder: its work seen after
    // this is scanning, never loading.
    void load_daemon(ClamAVRunner& runner)
    {
        const QString empty = work(QStringLiteral("empty"));
        QDir().mkpath(empty);
        runner.scan_directory(empty);
        drain(*queue_);
    }

private slots:
    void init()
    {
        if (!daemon_installed())
            QSKIP("clamd is not installed");
        env_ = std::make_unique<TempEnvironment>();
        queue_ = std::make_shared<MessageQueue>();
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        write_signature_db(Settings::default_database_dir());
    }
    void cleanup()
    {
        engine_.reset();
        queue_.reset();
        env_.reset();
    }

    // The daemon's verdicts read as the classic scanner's: every detection
    // one entry with its real path, whatever the name holds; the daemon is
    // loaded once and serves the next scan at once.
    void detections_through_the_daemon_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder with hostile names") << "folder";
        QTest::newRow("quick scan over two areas") << "quick";
    }
    void detections_through_the_daemon()
    {
        QFETCH(QString, kind);
        const QString root = work(QStringLiteral("planted"));
        const QString odd = root + QStringLiteral("/mapp med blanksteg åäö");
        QDir().mkpath(odd);
        const auto cleanup_names = qScopeGuard([&] { remove_hostile_names(root); });
        QVERIFY(plant_hostile_names(root));
        write_file(odd + QStringLiteral("/a: b.txt"), marker());
        write_file(root + QStringLiteral("/clean.txt"), "clean");
        const QString second = work(QStringLiteral("second area"));
        QDir().mkpath(second);
        write_file(second + QStringLiteral("/hit.bin"), "x" + marker());

        auto runner = make_runner(ScanEngine::Clamd);
        const auto scan = [&] {
            if (kind == QLatin1String("folder"))
                runner->scan_directory(root);
            else
                runner->scan_multiple_directories({root, second});
            return normalized(drain(*queue_));
        };
        const QString sig = QStringLiteral(" - ") + reported_signature();
        QStringList expected;
        for (const QByteArray& name : hostile_names())
            expected << "infected|[ts] INFECTED: " + root + QLatin1Char('/') + text_safety::escape_bytes(name) + sig;
        expected << "infected|[ts] INFECTED: " + odd + "/a: b.txt" + sig;
        if (kind == QLatin1String("quick"))
            expected << "infected|[ts] INFECTED: " + second + "/hit.bin" + sig;
        expected.sort();
        const QString found = QStringLiteral(" — %1 hot hittades").arg(expected.size());
        const QString done = kind == QLatin1String("folder") ? QStringLiteral("status|Skanning av mapp klar: ") + root + found
                                                             : QStringLiteral("status|Snabbskanning klar: 2 områden skannade") + found;

        for (int round = 0; round < 2; ++round) {
            const QStringList got = scan();
            QStringList infected;
            for (const QString& s : got)
                if (s.startsWith(QLatin1String("infected|")))
                    infected << s;
            infected.sort();
            QCOMPARE(infected, expected);
            // Loaded at the first scan only; the classic scanner's own
            // summary line never appears.
            QCOMPARE(got.count(LOADING), round == 0 ? 1 : 0);
            QCOMPARE(count_matching(got, READY), round == 0 ? 1 : 0);
            QVERIFY2(!got.join('\n').contains(QLatin1String("Known viruses")), qPrintable(got.join('\n')));
            QVERIFY2(got.contains(QStringLiteral("info|----------- SCAN SUMMARY -----------")), qPrintable(got.join('\n')));
            for (const QString& s : got)
                QVERIFY2(!s.contains(QLatin1Char('\x1b')) && !s.contains(QChar(0x202e)), qPrintable(s));
            QCOMPARE(got.last(), done);
        }
        QVERIFY(engine_->daemon_pid() > 0);
    }

    // What is shown of a file scan and of a clean folder is the same on both
    // engines but for the engine's own lines and the summary.
    void both_engines_tell_the_same_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("infected file") << "hit.txt";
        QTest::newRow("clean file") << "clean.txt";
        QTest::newRow("folder") << ".";
    }
    void both_engines_tell_the_same()
    {
        QFETCH(QString, target);
        const QString root = work(QStringLiteral("same"));
        QDir().mkpath(root + QStringLiteral("/sub"));
        write_file(root + QStringLiteral("/hit.txt"), "a " + marker());
        write_file(root + QStringLiteral("/clean.txt"), "nothing");
        write_file(root + QStringLiteral("/sub/deep hit.txt"), marker());
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + target);

        QStringList told[2];
        for (int i = 0; i < 2; ++i) {
            auto runner = make_runner(i == 0 ? ScanEngine::Clamscan : ScanEngine::Clamd);
            if (QFileInfo(path).isDir())
                runner->scan_directory(path);
            else
                runner->scan_file(path);
            const QStringList got = normalized(drain(*queue_));
            // The summary is the scanner's own; what counts is the rest.
            const qsizetype summary = got.indexOf(QStringLiteral("info|----------- SCAN SUMMARY -----------"));
            told[i] = without(summary < 0 ? got : got.mid(0, summary) + QStringList{got.last()},
                              {LOADING, READY, QStringLiteral("info|ClamAV version: *")});
        }
        QVERIFY2(!told[0].isEmpty(), "the classic scanner told nothing");
        if (QFileInfo(path).isDir()) {
            // The two walk the tree in their own orders.
            QStringList a = told[0];
            QStringList b = told[1];
            a.sort();
            b.sort();
            QCOMPARE(b, a);
        } else {
            QCOMPARE(told[1], told[0]);
        }
    }

    // Without a usable daemon the scan runs on the classic scanner, and one
    // line says why; "auto" without a daemon is the classic scanner, silently.
    // A daemon that could not load stays known as such afterwards.
    void fallback_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("told"); // the line, or "" for none
        QTest::addColumn<bool>("scanned"); // the classic scan ends as done
        QTest::addColumn<bool>("load_failed"); // the engine tells afterwards that it could not load
        QTest::newRow("no daemon installed, asked for") << "bare" << int(ScanEngine::Clamd)
            << "warning|Skannar med clamscan: clamd är inte installerat (Debian-paketet clamav-daemon)"
            << true << false;
        QTest::newRow("no daemon installed, auto") << "bare" << int(ScanEngine::Auto) << "" << true << false;
        QTest::newRow("classic chosen") << "" << int(ScanEngine::Clamscan) << "" << true << false;
        QTest::newRow("loading takes longer than the limit") << "slow" << int(ScanEngine::Auto)
            << "warning|Skannar med clamscan: ClamAV-motorn läste inte in virusdefinitionerna inom 0 s" << true
            << false;
        QTest::newRow("the daemon cannot load the signatures") << "malformed" << int(ScanEngine::Auto)
            << "warning|Skannar med clamscan: ClamAV-motorn avslutades under inläsningen: *Malformed*" << false
            << true;
    }
    void fallback()
    {
        QFETCH(QString, setup);
        QFETCH(int, choice);
        QFETCH(QString, told);
        QFETCH(bool, scanned);
        QFETCH(bool, load_failed);
        QString clamscan = REAL_CLAMSCAN;
        if (setup == QLatin1String("bare")) {
            // The scanner alone in a folder: no daemon beside it.
            const QString bin = env_->home() + QStringLiteral("/bin");
            QDir().mkpath(bin);
            QVERIFY(QFile::link(REAL_CLAMSCAN, bin + QStringLiteral("/clamscan")));
            clamscan = bin + QStringLiteral("/clamscan");
        } else if (setup == QLatin1String("slow")) {
            engine_->load_timeout_ms = 0;
        } else if (setup == QLatin1String("malformed")) {
            write_file(Settings::default_database_dir() + QStringLiteral("/broken.ndb"), "Broken.Sig:0:*:zz-not-hex\n");
        }
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/hit.txt"), marker());

        auto runner = make_runner(static_cast<ScanEngine>(choice), clamscan);
        runner->scan_directory(root);
        const QStringList got = normalized(drain(*queue_));
        const QString all = got.join('\n');

        if (told.isEmpty())
            QVERIFY2(count_matching(got, QStringLiteral("warning|Skannar med clamscan: *")) == 0, qPrintable(all));
        else
            QVERIFY2(count_matching(got, told) == 1, qPrintable(all));
        // The classic scanner did the scan: its own summary says so.
        if (scanned) {
            QVERIFY2(got.contains(QStringLiteral("info|[ts] Known viruses: 1")), qPrintable(all));
            QVERIFY2(got.contains("infected|[ts] INFECTED: " + root + "/hit.txt - " + reported_signature()), qPrintable(all));
            QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + root + QStringLiteral(" — 1 hot hittades"));
        } else {
            QVERIFY2(got.contains(QStringLiteral("error|ClamAV kunde inte skanna: ") + root), qPrintable(all));
            QCOMPARE(got.last(), QStringLiteral("status|Skanning misslyckades: ") + root);
        }
        if (setup != QLatin1String("") && choice != int(ScanEngine::Clamscan))
            QVERIFY(count_matching(got, READY) == 0);
        QCOMPARE(!engine_->load_failure().isEmpty(), load_failed);
    }

    // A daemon that ends under a scan leaves it unfinished: the client would
    // call that a clean end. The next scan starts the daemon again.
    void a_daemon_lost_mid_scan_fails_the_scan_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::newRow("folder scan") << false;
        QTest::newRow("quick scan") << true;
    }
    void a_daemon_lost_mid_scan_fails_the_scan()
    {
        QFETCH(bool, quick);
        const QString slow = work(QStringLiteral("slow"));
        QVERIFY(make_slow_folder(slow, 40));
        auto runner = make_runner(ScanEngine::Clamd);
        Background run{runner, std::thread([runner, slow, quick] {
                           if (quick)
                               runner->scan_multiple_directories({slow});
                           else
                               runner->scan_directory(slow);
                       })};
        QVERIFY2(daemon_busy(), "the daemon did not start scanning");
        // What it unpacks lies in the engine's own folder, cleared when it ends.
        const QString unpacked = engine_->temp_folder();
        QVERIFY(wait_until([&] { return !QDir(unpacked).isEmpty(); }, 30'000));
        const qint64 daemon = engine_->daemon_pid();
        QCOMPARE(::kill(static_cast<pid_t>(daemon), SIGKILL), 0);
        run.thread.join();
        QVERIFY(wait_until([&] { return QDir(unpacked).isEmpty(); }, 10'000));
        const QStringList got = normalized(drain(*queue_));
        const QString all = got.join('\n');
        if (quick) {
            QVERIFY2(got.contains(QStringLiteral("error|[1/1] ClamAV kunde inte skanna: %1 (%2)").arg(slow, LOST)), qPrintable(all));
            QCOMPARE(got.last(), QStringLiteral("status|Snabbskanning misslyckades: 1 av 1 områden kunde inte skannas"));
        } else {
            QVERIFY2(got.contains(QStringLiteral("error|") + LOST), qPrintable(all));
            QCOMPARE(got.last(), QStringLiteral("status|Skanning misslyckades: ") + slow);
        }
        QVERIFY2(!all.contains(QLatin1String("klar")), qPrintable(all));

        const QString next = work(QStringLiteral("next"));
        QDir().mkpath(next);
        write_file(next + QStringLiteral("/hit.txt"), marker());
        runner->scan_directory(next);
        const QStringList again = normalized(drain(*queue_));
        QCOMPARE(again.count(LOADING), 1);
        QVERIFY2(again.contains("infected|[ts] INFECTED: " + next + "/hit.txt - " + reported_signature()),
                 qPrintable(again.join('\n')));
        // The new daemon serves: no fallback to the classic scanner.
        QVERIFY2(count_matching(again, QStringLiteral("warning|*")) == 0, qPrintable(again.join('\n')));
        QVERIFY(engine_->daemon_pid() != daemon);
    }

    // A stop ends the daemon's work too: requests still open would keep it
    // busy long after "Skanning avbruten". The daemon that worked is ended;
    // the next scan loads one, or, with the engine kept loaded, finds a
    // fresh one loading already.
    void a_stop_ends_the_daemons_work_data()
    {
        QTest::addColumn<bool>("preload");
        QTest::newRow("engine loaded when needed") << false;
        QTest::newRow("engine kept loaded") << true;
    }
    void a_stop_ends_the_daemons_work()
    {
        QFETCH(bool, preload);
        const QString slow = work(QStringLiteral("slow"));
        QVERIFY(make_slow_folder(slow, 40));
        auto runner = make_runner(ScanEngine::Clamd);
        ScanSettings settings;
        settings.preload_engine = preload;
        runner->scan_settings = settings;
        load_daemon(*runner);
        Background run{runner, std::thread([runner, slow] { runner->scan_directory(slow); })};
        QVERIFY2(daemon_busy(), "the daemon did not start scanning");
        const qint64 daemon = engine_->daemon_pid();
        runner->stop();
        run.thread.join();
        const QList<QueueMessage> got = drain(*queue_);
        QVERIFY(!got.isEmpty() && got.last().type_or_default() == MessageKind::RunEnd && got.last().account);
        QVERIFY(got.last().account->outcome() == account::Outcome::Stopped);
        // Without the end, the daemon lives on with the open requests (a
        // window of large archives) for a long time.
        QVERIFY2(wait_until([&] { return !process_support::alive(daemon); }, 30'000),
                 "the daemon went on with its work after the stop");

        const QString next = work(QStringLiteral("next"));
        QDir().mkpath(next);
        write_file(next + QStringLiteral("/hit.txt"), marker());
        runner->scan_directory(next);
        const QStringList again = normalized(drain(*queue_));
        const QString all = again.join('\n');
        QCOMPARE(again.count(LOADING), preload ? 0 : 1);
        QVERIFY2(again.contains("infected|[ts] INFECTED: " + next + "/hit.txt - " + reported_signature()), qPrintable(all));
        QVERIFY2(count_matching(again, QStringLiteral("warning|*")) == 0, qPrintable(all));
        QVERIFY(engine_->daemon_pid() != daemon && engine_->daemon_pid() != 0);
    }

    // A stop while the daemon still loads ends the run at once; no scan runs
    // on the classic scanner instead. The daemon here never gets ready.
    void a_stop_while_the_daemon_loads_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::newRow("folder scan") << false;
        QTest::newRow("quick scan") << true;
    }
    void a_stop_while_the_daemon_loads()
    {
        QFETCH(bool, quick);
        const QString bin = env_->home() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QVERIFY(QFile::link(REAL_CLAMSCAN, bin + QStringLiteral("/clamscan")));
        write_script(bin, QStringLiteral("clamd"), QStringLiteral("#!/bin/sh\nexec sleep 600\n"));
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/hit.txt"), marker());

        auto runner = make_runner(ScanEngine::Clamd, bin + QStringLiteral("/clamscan"));
        Background run{runner, std::thread([runner, root, quick] {
                           if (quick)
                               runner->scan_multiple_directories({root});
                           else
                               runner->scan_directory(root);
                       })};
        QVERIFY(wait_until([&] { return engine_->daemon_pid() > 0; }, 30'000));
        const qint64 daemon = engine_->daemon_pid();
        runner->stop();
        run.thread.join();
        const QStringList got = normalized(drain(*queue_));
        const QString all = got.join('\n');
        QCOMPARE(got.count(LOADING), 1);
        QCOMPARE(got.last(), quick ? QStringLiteral("warning|Snabbskanning avbruten") : QStringLiteral("warning|Skanning avbruten"));
        QCOMPARE(got.count(got.last()), 1);
        QVERIFY2(count_matching(got, QStringLiteral("infected|*")) == 0, qPrintable(all));
        QVERIFY2(count_matching(got, QStringLiteral("warning|Skannar med clamscan: *")) == 0, qPrintable(all));
        // The daemon that never got ready ends with its engine.
        run.runner.reset();
        runner.reset();
        engine_.reset();
        QVERIFY(wait_until([&] { return !process_support::alive(daemon); }, 10'000));
    }

    // Signatures that a real update brings are in the daemon before the
    // next scan: it loads them afresh.
    void an_update_reaches_the_daemon()
    {
        QTemporaryDir served;
        const QByteArray second_marker = QByteArray("TALVIK-SECOND-") + QByteArray("MARKER-3K");
        write_file(served.path() + QStringLiteral("/second.ndb"),
                   "Talvik.Second:0:*:" + second_marker.toHex() + "\n");
        LoopbackServer server(served.path());
        QVERIFY2(server.port() > 0, "the loopback HTTP server did not start");

        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/new threat.bin"), "x" + second_marker + "x");
        auto runner = make_runner(ScanEngine::Clamd);
        runner->scan_directory(root);
        QStringList got = normalized(drain(*queue_));
        QCOMPARE(count_matching(got, QStringLiteral("infected|*")), 0);
        QCOMPARE(got.count(LOADING), 1);

        Settings settings;
        const QString conf = settings.get_freshclam_config_path();
        write_file(conf, loopback_config(Settings::default_database_dir(), Settings::user_dir(),
                                         server.url(QStringLiteral("second.ndb")))
                             .toUtf8());
        auto updater = std::make_shared<FreshclamRunner>(REAL_FRESHCLAM, queue_);
        updater->config_file = std::optional<QString>(conf);
        updater->update_database();
        const QStringList update = described(drain(*queue_));
        QVERIFY2(update.contains(QStringLiteral("success|Virusdefinitioner uppdaterade")), qPrintable(update.join('\n')));

        runner->scan_directory(root);
        got = normalized(drain(*queue_));
        QCOMPARE(got.count(LOADING), 1);
        QVERIFY2(got.contains("infected|[ts] INFECTED: " + root + "/new threat.bin - Talvik.Second.UNOFFICIAL"),
                 qPrintable(got.join('\n')));
        QVERIFY2(count_matching(got, QStringLiteral("warning|*")) == 0, qPrintable(got.join('\n')));
    }

    // A signature file rewritten with the same size and its modification
    // time put back still reaches the loaded daemon: in place, or replaced
    // by another file under its name.
    void a_rewritten_signature_file_with_its_time_put_back_reaches_the_daemon_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("rewritten in place") << false;
        QTest::newRow("replaced by rename") << true;
    }
    void a_rewritten_signature_file_with_its_time_put_back_reaches_the_daemon()
    {
        QFETCH(bool, replaced);
        const QString db = Settings::default_database_dir() + QStringLiteral("/test.ndb");
        // The same length as the first signature, name and marker alike.
        const QByteArray other_marker = QByteArray("TALVIK-TEST-") + QByteArray("MARKER-8Z");
        const QByteArray other = "Talvik.Test.Markez:0:*:" + other_marker.toHex() + "\n";
        const QByteArray first = read_file(db);
        QCOMPARE(other.size(), first.size());

        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/other.bin"), "x" + other_marker + "x");
        auto runner = make_runner(ScanEngine::Clamd);
        runner->scan_directory(root);
        QStringList got = normalized(drain(*queue_));
        QCOMPARE(count_matching(got, QStringLiteral("infected|*")), 0);
        const qint64 loaded = engine_->daemon_pid();

        struct stat loaded_stat {};
        QCOMPARE(::stat(QFile::encodeName(db).constData(), &loaded_stat), 0);
        const QString written = replaced ? db + QStringLiteral(".new") : db;
        write_file(written, other);
        // The modification time put back to the nanosecond.
        const struct timespec times[2] = {{0, UTIME_OMIT}, loaded_stat.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0), 0);
        if (replaced)
            QVERIFY(::rename(QFile::encodeName(written).constData(), QFile::encodeName(db).constData()) == 0);
        struct stat now {};
        QCOMPARE(::stat(QFile::encodeName(db).constData(), &now), 0);
        QCOMPARE(now.st_mtim.tv_sec, loaded_stat.st_mtim.tv_sec);
        QCOMPARE(now.st_mtim.tv_nsec, loaded_stat.st_mtim.tv_nsec);
        QCOMPARE(qint64(now.st_size), qint64(loaded_stat.st_size));

        runner->scan_directory(root);
        got = normalized(drain(*queue_));
        QVERIFY2(got.contains("infected|[ts] INFECTED: " + root + "/other.bin - Talvik.Test.Markez.UNOFFICIAL"),
                 qPrintable(got.join('\n')));
        QCOMPARE(got.count(LOADING), 1);
        QVERIFY(engine_->daemon_pid() != loaded);
    }

    // A daemon that lost its socket, or froze, is found out: the lost one is
    // started afresh before the scan; a frozen one ends the scan as a failure
    // that says so, within the bound.
    void a_lost_socket_starts_the_daemon_afresh()
    {
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/hit.txt"), marker());
        auto runner = make_runner(ScanEngine::Clamd);
        runner->scan_directory(root);
        drain(*queue_);
        const qint64 first = engine_->daemon_pid();
        QVERIFY(QFile::remove(engine_->socket_path()));
        runner->scan_directory(root);
        const QStringList got = normalized(drain(*queue_));
        const QString all = got.join('\n');
        QCOMPARE(got.count(LOADING), 1);
        QVERIFY2(got.contains("infected|[ts] INFECTED: " + root + "/hit.txt - " + reported_signature()), qPrintable(all));
        QVERIFY2(count_matching(got, QStringLiteral("warning|*")) == 0, qPrintable(all));
        QVERIFY(engine_->daemon_pid() != first);
        QVERIFY(wait_until([&] { return !process_support::alive(first); }, 10'000));
    }
    void a_frozen_daemon_fails_the_scan_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("shortened"); // the silence shortened for the test
        QTest::newRow("folder scan") << false << true;
        QTest::newRow("file scan") << true << true;
        QTest::newRow("folder scan, the program's own limits") << false << false;
    }
    void a_frozen_daemon_fails_the_scan()
    {
        QFETCH(bool, file);
        QFETCH(bool, shortened);
        const QString slow = work(QStringLiteral("slow"));
        QVERIFY(make_slow_folder(slow, file ? 1 : 40));
        auto runner = make_runner(ScanEngine::Clamd);
        if (shortened)
            runner->daemon_silence_ms = 1000;
        load_daemon(*runner);
        QElapsedTimer clock;
        Background run{runner, std::thread([runner, slow, file] { scan_slow(*runner, slow, file); })};
        QVERIFY2(daemon_busy(), "the daemon did not start scanning");
        const qint64 daemon = engine_->daemon_pid();
        clock.start();
        QCOMPARE(::kill(static_cast<pid_t>(daemon), SIGSTOP), 0);
        const auto thaw = qScopeGuard([daemon] { ::kill(static_cast<pid_t>(daemon), SIGCONT); });
        run.thread.join();
        const qint64 took = clock.elapsed();
        QVERIFY(failed_as_not_answering(normalized(drain(*queue_))));
        // Bounded: the silence, a ping's wait and the engine's check, far below a minute.
        QVERIFY2(took < 60'000, qPrintable(QString::number(took)));
        qInfo("a frozen daemon ended the run after %lld ms (bound %d ms)", took, runner->frozen_daemon_bound_ms());
    }

    // The manual names the bound within which a frozen daemon fails the
    // scan, and the program's limits keep it, with room for the steps
    // between its waits.
    void the_manual_states_the_frozen_daemon_bound()
    {
        const QString manual = QString::fromUtf8(read_file(QStringLiteral(TALVIK_SOURCE_DIR "/manual.html")))
                                   .simplified();
        static const QRegularExpression bound(
            QStringLiteral("Svarar clamd inte alls \\(hängd\\) avbryts skanningen inom (\\d+) sekunder"));
        const auto match = bound.match(manual);
        QVERIFY2(match.hasMatch(), "the manual states no bound in seconds for a frozen daemon");
        const ClamAVRunner runner(REAL_CLAMSCAN, queue_);
        QVERIFY2(runner.frozen_daemon_bound_ms() + 1000 <= match.captured(1).toInt() * 1000,
                 qPrintable(QString::number(runner.frozen_daemon_bound_ms())));
    }

    // A daemon that lives and answers its ping but answers no request for
    // as long as one file may take (here: files that take longer than the
    // limit, shortened for the test) fails the scan as one that is frozen,
    // on a folder and on a single file; the next scan has a new daemon.
    void a_daemon_that_answers_no_request_fails_the_scan_data()
    {
        QTest::addColumn<bool>("file");
        QTest::newRow("folder scan") << false;
        QTest::newRow("file scan") << true;
    }
    void a_daemon_that_answers_no_request_fails_the_scan()
    {
        QFETCH(bool, file);
        const QString slow = work(QStringLiteral("stuck"));
        QVERIFY(make_slow_folder(slow, file ? 1 : 40));
        auto runner = make_runner(ScanEngine::Clamd);
        runner->file_timeout_ms = 50;
        scan_slow(*runner, slow, file);
        const qint64 stuck = engine_->daemon_pid();
        QVERIFY(failed_as_not_answering(normalized(drain(*queue_))));
        QCOMPARE(stuck, 0); // ended

        const QString quick = work(QStringLiteral("quick"));
        QDir().mkpath(quick);
        write_file(quick + QStringLiteral("/a.txt"), "nothing");
        runner->file_timeout_ms = 300'000;
        runner->scan_directory(quick);
        const QStringList next = normalized(drain(*queue_));
        QVERIFY2(next.last().startsWith(QLatin1String("status|Skanning av mapp klar")), qPrintable(next.join('\n')));
        QVERIFY(engine_->daemon_pid() > 0);
    }

    // Engines with the same home never share a daemon, socket or folder; the
    // end of one leaves the other scanning; nothing is left when both end,
    // and what a dead program left is removed at the next start.
    void engines_side_by_side()
    {
        QTemporaryDir tmp;
        ScopedEnv env;
        env.set("TMPDIR", QFile::encodeName(tmp.path()));
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        auto second = std::make_shared<ClamdEngine>(Settings::user_dir());
        // Left by a program that died: a folder with a lock nobody holds.
        const QString prefix = local_socket::runtime_base();
        QDir().mkpath(prefix + QStringLiteral("-dead01"));
        write_file(prefix + QStringLiteral("-dead01/lock"), "");
        write_file(prefix + QStringLiteral("-dead01/clamd.log"), "FOUND in an old scan\n");
        // Its folder for unpacking, in memory where there is room for one.
        const QString memory = local_socket::memory_base(ClamdEngine::unpack_room());
        const QString dead_unpack = memory + QStringLiteral("-dead%1").arg(::getpid());
        if (!memory.isEmpty()) {
            QDir().mkpath(dead_unpack + QStringLiteral("/tmp"));
            write_file(dead_unpack + QStringLiteral("/lock"), "");
            write_file(dead_unpack + QStringLiteral("/tmp/unpacked"), "part of an archive");
        }

        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        write_file(root + QStringLiteral("/hit.txt"), marker());
        auto first_runner = make_runner(ScanEngine::Clamd);
        auto second_runner = std::make_shared<ClamAVRunner>(REAL_CLAMSCAN, queue_);
        second_runner->database_dir = Settings::default_database_dir();
        second_runner->scan_engine = ScanEngine::Clamd;
        second_runner->clamd_engine = second;
        const QString hit = "infected|[ts] INFECTED: " + root + "/hit.txt - " + reported_signature();
        for (auto* r : {first_runner.get(), second_runner.get()}) {
            r->scan_directory(root);
            const QStringList got = normalized(drain(*queue_));
            QVERIFY2(got.contains(hit) && count_matching(got, QStringLiteral("warning|*")) == 0, qPrintable(got.join('\n')));
        }
        QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("-dead01")));
        QVERIFY(engine_->daemon_pid() != second->daemon_pid());
        QVERIFY(engine_->run_folder() != second->run_folder());
        QVERIFY(engine_->run_folder().startsWith(prefix + QLatin1Char('-')));
        QCOMPARE(QFileInfo(engine_->run_folder()).permissions() & 0x0077, QFileDevice::Permissions());
        // Each daemon unpacks into a private folder of its own.
        QStringList unpack_folders;
        for (const auto& e : {engine_, second}) {
            const QString unpack = QFileInfo(e->temp_folder()).path();
            unpack_folders << unpack;
            QCOMPARE(QFileInfo(unpack).permissions() & 0x0077, QFileDevice::Permissions());
            if (memory.isEmpty())
                QCOMPARE(unpack, e->run_folder());
            else
                QVERIFY2(unpack.startsWith(memory + QLatin1Char('-')), qPrintable(unpack));
        }
        QVERIFY(unpack_folders.first() != unpack_folders.last());
        QVERIFY(memory.isEmpty() || !QFileInfo::exists(dead_unpack));

        // A third engine starting now removes neither living folder.
        auto third = std::make_shared<ClamdEngine>(Settings::user_dir());
        auto third_runner = make_runner(ScanEngine::Clamd);
        third_runner->clamd_engine = third;
        third_runner->scan_directory(root);
        QVERIFY(normalized(drain(*queue_)).contains(hit));
        QVERIFY(QFileInfo::exists(engine_->socket_path()) && QFileInfo::exists(second->socket_path()));

        // The first ends: the second goes on with its own daemon.
        const qint64 first_daemon = engine_->daemon_pid();
        first_runner.reset();
        engine_.reset();
        QVERIFY(wait_until([&] { return !process_support::alive(first_daemon); }, 10'000));
        second_runner->scan_directory(root);
        const QStringList got = normalized(drain(*queue_));
        QVERIFY2(got.contains(hit) && count_matching(got, QStringLiteral("warning|*")) == 0, qPrintable(got.join('\n')));
        QCOMPARE(got.count(LOADING), 0);
        second_runner.reset();
        second.reset();
        third_runner.reset();
        third.reset();
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        for (const QString& unpack : unpack_folders)
            QVERIFY2(!QFileInfo::exists(unpack), qPrintable(unpack));
    }

    // A folder in memory is taken only where it is a tmpfs with the room
    // asked for, named without control characters.
    void a_memory_folder_only_where_it_serves()
    {
        const QString shared = local_socket::memory_base(0);
        if (shared.isEmpty())
            QSKIP("no folder in memory here, or a security module is on");
        QVERIFY(local_socket::memory_base(qint64(1) << 60).isEmpty());
        QTemporaryDir disk;
        QTemporaryDir parent;
        const QString hostile = parent.path() + QStringLiteral("/x\nTemporaryDirectory /tmp");
        QVERIFY(QDir().mkpath(hostile));
        ScopedEnv env;
        for (const QString& runtime : {disk.path(), hostile}) {
            env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
            const QString base = local_socket::memory_base(0);
            QVERIFY2(!base.startsWith(runtime) && !text_safety::has_control_chars(base), qPrintable(base));
        }
        if (::geteuid() != 0)
            return;
        // The user's own runtime folder, when it is a tmpfs with room, and
        // not when it is too small.
        QTemporaryDir mount_point;
        const Tmpfs tmpfs(mount_point.path(), "size=16m,mode=700");
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.reason()));
        env.set("XDG_RUNTIME_DIR", QFile::encodeName(mount_point.path()));
        QVERIFY(local_socket::memory_base(1 << 20).startsWith(mount_point.path() + QStringLiteral("/talvik-")));
        QVERIFY(!local_socket::memory_base(32 << 20).startsWith(mount_point.path()));
    }

    // ClamAV's temporary folder cannot take one more entry (no inode left):
    // it then calls every file "OK" unscanned. The run fails and says why,
    // never "klar"; the daemon, which had its folder in memory, starts
    // afresh with it on the disk, and the next scan finds what is there.
    void a_full_temporary_folder_fails_the_scan_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("file");
        QTest::newRow("daemon, folder") << int(ScanEngine::Clamd) << false;
        QTest::newRow("daemon, file") << int(ScanEngine::Clamd) << true;
        QTest::newRow("classic, folder") << int(ScanEngine::Clamscan) << false;
        QTest::newRow("classic, file") << int(ScanEngine::Clamscan) << true;
    }
    void a_full_temporary_folder_fails_the_scan()
    {
        QFETCH(int, engine);
        QFETCH(bool, file);
        const bool daemon = engine == int(ScanEngine::Clamd);
        QTemporaryDir mount_point;
        Tmpfs tmpfs(mount_point.path(), "size=8g,mode=700");
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.reason()));
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        for (int i = 0; i < 20; ++i)
            write_file(root + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
        write_file(root + QStringLiteral("/hit.txt"), marker());
        const QString hit = "infected|[ts] INFECTED: " + root + "/hit.txt - " + reported_signature();
        ScopedEnv env;
        if (daemon)
            env.set("XDG_RUNTIME_DIR", QFile::encodeName(mount_point.path()));
        else
            env.set("TMPDIR", QFile::encodeName(mount_point.path()));
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        auto runner = make_runner(static_cast<ScanEngine>(engine));
        const auto scan = [&] {
            if (file)
                runner->scan_file(root + QStringLiteral("/hit.txt"));
            else
                runner->scan_directory(root);
            return normalized(drain(*queue_));
        };
        QStringList got = scan();
        QVERIFY2(got.contains(hit) && count_matching(got, QStringLiteral("error|*")) == 0, qPrintable(got.join('\n')));
        if (daemon && !engine_->temp_folder().startsWith(mount_point.path()))
            QSKIP("the daemon was given no folder in memory here");

        // A new file, so that no cache of the daemon's answers for it.
        QVERIFY(tmpfs.remount(QByteArray("nr_inodes=") + QByteArray::number(tmpfs.inodes_used())));
        write_file(root + QStringLiteral("/hit.txt"), marker() + " again");
        got = scan();
        QString all = got.join('\n');
        QCOMPARE(count_matching(got, QStringLiteral("error|ClamAV kunde inte skapa sina tillfälliga filer (LibClamAV Error: *"
                                                    "); filer kan ha passerat utan att skannas, och resultatet är ofullständigt")),
                 1);
        QVERIFY2(!all.contains(QLatin1String("klar")) && got.last().startsWith(QLatin1String("status|Skanning misslyckades")),
                 qPrintable(all));
        if (!daemon)
            return;

        QVERIFY(!engine_->temp_folder().startsWith(mount_point.path()));
        got = scan();
        all = got.join('\n');
        QVERIFY2(got.contains(hit) && count_matching(got, QStringLiteral("error|*")) == 0, qPrintable(all));
        QVERIFY2(got.last().startsWith(QLatin1String("status|Skanning")) && got.last().contains(QLatin1String("klar")),
                 qPrintable(all));
    }

    // A temporary folder whose name holds a control character never reaches
    // the daemon's configuration: the system's own is taken instead.
    void a_hostile_tmpdir_is_not_used()
    {
        QTemporaryDir tmp;
        const QString hostile = tmp.path() + QStringLiteral("/x\nLocalSocket /tmp/evil");
        QVERIFY(QDir().mkpath(hostile));
        ScopedEnv env;
        env.set("TMPDIR", QFile::encodeName(hostile));
        QVERIFY(local_socket::runtime_base().startsWith(QLatin1String("/tmp/talvik-")));
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        auto runner = make_runner(ScanEngine::Clamd);
        runner->scan_directory(root);
        drain(*queue_);
        const QByteArray conf = read_file(engine_->config_path());
        QVERIFY2(!conf.contains("evil"), conf.constData());
        QCOMPARE(conf.count("LocalSocket "), 1);
    }

    // The progress of a real scan on either engine: unknown at first, then
    // by data, ending at all files.
    void progress_of_a_real_scan_data()
    {
        QTest::addColumn<int>("engine");
        QTest::newRow("classic") << int(ScanEngine::Clamscan);
        QTest::newRow("daemon") << int(ScanEngine::Clamd);
    }
    void progress_of_a_real_scan()
    {
        QFETCH(int, engine);
        const QString root = work(QStringLiteral("target"));
        for (int i = 0; i < 6; ++i)
            QDir().mkpath(root + QStringLiteral("/d%1").arg(i));
        for (int i = 0; i < 120; ++i)
            write_file(root + QStringLiteral("/d%1/f%2.bin").arg(i % 6).arg(i), QByteArray(2000 + i, char('a' + i % 20)));
        write_file(root + QStringLiteral("/empty"), QByteArray());
        auto runner = make_runner(static_cast<ScanEngine>(engine));
        runner->scan_directory(root);
        QList<int> percents;
        QStringList texts;
        for (const QueueMessage& m : drain(*queue_)) {
            if (m.type_or_default() != MessageKind::Progress)
                continue;
            percents << m.field(QStringLiteral("percent"))->toInt();
            texts << *m.field(QStringLiteral("text"));
        }
        const QString all = texts.join('\n');
        QVERIFY2(percents.size() >= 2, qPrintable(all));
        for (qsizetype i = 1; i < percents.size(); ++i)
            QVERIFY2(percents.at(i) >= percents.at(i - 1) || percents.at(i - 1) < 0, qPrintable(all));
        QCOMPARE(percents.last(), 100);
        QCOMPARE(texts.last(), QStringLiteral("100 % — 120 av 120 filer"));
        for (const QString& text : texts)
            QVERIFY2(matches(text, QStringLiteral("* filer")) || matches(text, QStringLiteral("* filer — ca * kvar")),
                     qPrintable(text));
    }

    // The daemon ends with its engine, and earlier after the idle limit.
    void the_daemon_ends_data()
    {
        QTest::addColumn<bool>("idle");
        QTest::newRow("with the engine") << false;
        QTest::newRow("after the idle limit") << true;
    }
    void the_daemon_ends()
    {
        QFETCH(bool, idle);
        const QString root = work(QStringLiteral("target"));
        QDir().mkpath(root);
        if (idle)
            engine_->idle_limit = std::chrono::milliseconds(300);
        auto runner = make_runner(ScanEngine::Clamd);
        runner->scan_directory(root);
        drain(*queue_);
        const qint64 daemon = engine_->daemon_pid();
        QVERIFY(daemon > 0);
        if (idle) {
            QVERIFY(wait_until([&] { return engine_->daemon_pid() == 0; }, 30'000));
        } else {
            const QString run_folder = QFileInfo(engine_->socket_path()).path();
            QVERIFY(QFileInfo::exists(engine_->socket_path()));
            runner.reset();
            engine_.reset();
            QVERIFY2(!QFileInfo::exists(run_folder), "the socket's folder was left behind");
        }
        QVERIFY(wait_until([&] { return !process_support::alive(daemon); }, 10'000));
    }
};

QTEST_GUILESS_MAIN(TestClamdEngine)
#include "test_clamd_engine.moc"
