// Faults from outside: tools killed mid-run, and a scan and an update run
// together again and again with stops at random moments.
#include "gui/app.h"
#include "history/history_store.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/test_support.h"
#include "support/update_support.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>
#include <csignal>
#include <stdexcept>

using namespace scan_support;
using namespace update_support;

namespace {

struct Fixture {
    TempEnvironment env;
    FakeScanner scanner;
    FakeUpdater updater;
    MainWindow* root = new MainWindow;
    std::unique_ptr<ClamAVScannerApp> app;
    QString target = env.home() + QStringLiteral("/target");

    // `before_run`: runs on each run's worker before the run's body.
    explicit Fixture(std::function<void()> before_run = {})
    {
        QDir().mkpath(target);
        write_file(updater.conf_beside(), "DatabaseMirror 127.0.0.1\n");
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{scanner.path(), updater.path()};
        options.resource_base = env.home();
        options.before_run = std::move(before_run);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->set_current_target(target);
        app->update_ui_state();
    }
    ~Fixture()
    {
        if (app->clamav_runner())
            app->clamav_runner()->stop();
        if (app->freshclam_runner())
            app->freshclam_runner()->stop();
        wait_idle();
        app.reset();
        delete root;
    }
    bool idle() const
    {
        const bool scan_done = !app->scan_thread() || app->scan_thread()->finished();
        const bool update_done = !app->update_thread() || app->update_thread()->finished();
        return scan_done && update_done && app->thread_handler()->get_queue()->empty();
    }
    bool wait_idle(int ms = 20000)
    {
        // One more poll so that the last messages reach the log file.
        if (!wait_until([&] { return idle(); }, ms))
            return false;
        QTest::qWait(150);
        return true;
    }
    QStringList log_texts() const
    {
        QStringList out;
        const QString text = QString::fromUtf8(read_file(app->thread_handler()->logger->get_log_file_path()));
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.mid(22); // "[TYPE] text"
        return out;
    }
};

// Puts a wrapper in the place of a fake tool: for a run it prints
// $TALVIK_TEST_PRINT_<name>, then creates the file $TALVIK_TEST_PRINTED_<name>,
// then becomes the fake. What the test reads there is what really went out.
bool print_then_fake(const QString& tool)
{
    const QString name = QFileInfo(tool).fileName();
    if (!QFile::rename(tool, tool + QStringLiteral(".fake")))
        return false;
    const QString body = QStringLiteral(
        "#!/bin/sh\n"
        "if [ \"$1\" != --version ] && [ -n \"$TALVIK_TEST_PRINT_%1\" ]; then\n"
        "    printf '%b' \"$TALVIK_TEST_PRINT_%1\"\n"
        "    : > \"$TALVIK_TEST_PRINTED_%1\"\n"
        "fi\n"
        "exec \"$0.fake\" \"$@\"\n").arg(name);
    return !write_script(QFileInfo(tool).path(), name, body).isEmpty();
}

}

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    // A tool killed from outside mid-run: the busy flag goes down and the
    // next run works.
    // A run whose worker throws ends failed: the log says why, in Swedish,
    // its record is a failure with that text, and a new run may start.
    void aRunThatThrowsEndsFailed_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("said");
        QTest::newRow("scan") << false << QStringLiteral("Skanningen misslyckades: internt fel (provocerat fel)");
        QTest::newRow("update") << true << QStringLiteral("Uppdateringen misslyckades: internt fel (provocerat fel)");
    }
    void aRunThatThrowsEndsFailed()
    {
        QFETCH(bool, update);
        QFETCH(QString, said);
        Fixture f([] { throw std::runtime_error("provocerat fel"); });
        if (update)
            f.app->update_database();
        else
            f.app->start_scan();
        QVERIFY(f.wait_idle());
        QVERIFY2(wait_until([&] { return f.log_texts().contains(QStringLiteral("[ERROR] ") + said); }),
                 qPrintable(f.log_texts().join(QLatin1Char('\n'))));
        std::optional<history::RunRecord> last;
        QVERIFY(wait_until([&] {
            last = f.app->history_store()->last_run();
            return last.has_value();
        }));
        QCOMPARE(int(last->kind == history::RunKind::Update), int(update));
        QCOMPARE(history::outcome_name(last->outcome), history::outcome_name(history::Outcome::Failed));
        QCOMPARE(last->status, said);
        QVERIFY(wait_until([&] { return !(update ? f.app->freshclam_runner()->is_active()
                                                 : f.app->clamav_runner()->is_active()); }));
    }

    void killedFromOutside_data()
    {
        QTest::addColumn<bool>("scanner");
        QTest::newRow("scanner") << true;
        QTest::newRow("updater") << false;
    }
    void killedFromOutside()
    {
        QFETCH(bool, scanner);
        Fixture f;
        BoxAnswerer boxes;
        const QString pid_file = f.env.home() + QStringLiteral("/pid");
        if (scanner) {
            f.scanner.set("FAKE_CLAMSCAN_PID_FILE", pid_file.toUtf8());
            f.scanner.set("FAKE_CLAMSCAN_SLEEP", "60");
            f.app->start_scan();
        } else {
            f.updater.set("FAKE_FRESHCLAM_PID_FILE", pid_file.toUtf8());
            f.updater.set("FAKE_FRESHCLAM_SLEEP", "60");
            f.app->update_database();
        }
        QVERIFY(wait_until([&] { return read_pid(pid_file) > 0; }, 10000));
        const qint64 pid = read_pid(pid_file);
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
        QVERIFY(f.wait_idle());
        QVERIFY(!f.app->clamav_runner()->is_active());
        QVERIFY(!f.app->freshclam_runner()->is_active());
        QVERIFY(wait_until([&] {
            return main_window::scan_button(f.root)->isEnabled() && main_window::update_button(f.root)->isEnabled()
                && !main_window::stop_button(f.root)->isEnabled();
        }, 2000));

        // The program stays usable: the same command runs again to its end.
        QFile::remove(pid_file);
        if (scanner) {
            f.scanner.set("FAKE_CLAMSCAN_SLEEP", "0");
            f.app->start_scan();
        } else {
            f.updater.set("FAKE_FRESHCLAM_SLEEP", "0");
            f.app->update_database();
        }
        QVERIFY(f.wait_idle());
        // An update's end is followed by its status and the signatures' line,
        // posted once the run is over.
        QStringList log = f.log_texts();
        if (!scanner)
            QVERIFY(wait_until([&] { return (log = f.log_texts()).contains(QStringLiteral("[STATUS] Uppdatering klar")); }));
        const QStringList tail = scanner ? log.mid(log.size() - 1) : log.mid(log.size() - 3, 2);
        QVERIFY2(tail == (scanner ? QStringList{QStringLiteral("[STATUS] Skanning av mapp klar: ") + f.target}
                                  : QStringList{QStringLiteral("[SUCCESS] Virusdefinitioner uppdaterade"),
                                                QStringLiteral("[STATUS] Uppdatering klar")}),
                 qPrintable(log.join('\n')));
        QVERIFY(boxes.seen.isEmpty());
    }

    // Many rounds of a scan and an update together, stopped at random moments
    // or not at all: each tool's lines reach the log file once, in order, all
    // of them when the tool got to print them all, none that it did not print;
    // each run ends once at most, and no child is left behind.
    void concurrentRunsWithRandomStops()
    {
        Fixture f;
        BoxAnswerer boxes;
        auto* rng = QRandomGenerator::global();
        const QString scan_pid = f.env.home() + QStringLiteral("/scan.pid");
        const QString update_pid = f.env.home() + QStringLiteral("/update.pid");
        f.scanner.set("FAKE_CLAMSCAN_PID_FILE", scan_pid.toUtf8());
        f.updater.set("FAKE_FRESHCLAM_PID_FILE", update_pid.toUtf8());
        ScopedEnv env;
        QVERIFY(print_then_fake(f.scanner.path()));
        QVERIFY(print_then_fake(f.updater.path()));
        constexpr int rounds = 12;
        constexpr int lines = 6;
        QList<qint64> pids;
        // Per kind and round: whether the tool printed all its lines.
        QMap<QString, bool> printed;
        for (int round = 0; round < rounds; ++round) {
            QString scan_out, update_out;
            for (int i = 0; i < lines; ++i) {
                scan_out += QStringLiteral("scan-%1-%2\\n").arg(round).arg(i);
                update_out += QStringLiteral("update-%1-%2\\n").arg(round).arg(i);
            }
            const QString scan_mark = f.env.home() + QStringLiteral("/scan-printed-%1").arg(round);
            const QString update_mark = f.env.home() + QStringLiteral("/update-printed-%1").arg(round);
            env.set("TALVIK_TEST_PRINT_clamscan", scan_out.toUtf8());
            env.set("TALVIK_TEST_PRINTED_clamscan", scan_mark.toUtf8());
            env.set("TALVIK_TEST_PRINT_freshclam", update_out.toUtf8());
            env.set("TALVIK_TEST_PRINTED_freshclam", update_mark.toUtf8());
            f.scanner.set("FAKE_CLAMSCAN_SLEEP", QByteArray::number(rng->bounded(2)));
            f.updater.set("FAKE_FRESHCLAM_SLEEP", QByteArray::number(rng->bounded(2)));
            QFile::remove(scan_pid);
            QFile::remove(update_pid);
            f.app->start_scan();
            f.app->update_database();
            // The first round runs to its end: some lines are always judged in full.
            if (round > 0 && rng->bounded(4) != 0) {
                QTest::qWait(rng->bounded(700));
                f.app->stop_scan();
            }
            QVERIFY2(f.wait_idle(), qPrintable(QStringLiteral("round %1 did not end").arg(round)));
            pids << read_pid(scan_pid) << read_pid(update_pid);
            printed[QStringLiteral("scan-%1").arg(round)] = QFileInfo::exists(scan_mark);
            printed[QStringLiteral("update-%1").arg(round)] = QFileInfo::exists(update_mark);
        }
        for (qint64 pid : pids)
            QVERIFY2(!pid_alive(pid), qPrintable(QStringLiteral("process %1 still runs").arg(pid)));
        QVERIFY(boxes.seen.isEmpty());

        const QStringList log = f.log_texts();
        int complete = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const QString kind : {QStringLiteral("scan"), QStringLiteral("update")}) {
                QList<int> order;
                for (const QString& line : log) {
                    const QString mark = QStringLiteral("%1-%2-").arg(kind).arg(round);
                    const qsizetype at = line.indexOf(mark);
                    if (at >= 0)
                        order << line.mid(at + mark.size()).toInt();
                }
                QList<int> want;
                for (int i = 0; i < lines; ++i)
                    want << i;
                // A stop may come before the tool printed, or while it did:
                // what is there is where it began; once printed, all of it.
                const bool all_printed = printed.value(QStringLiteral("%1-%2").arg(kind).arg(round));
                const QString what = QStringLiteral("%1 round %2: %3 of %4 lines logged, %5")
                                         .arg(kind).arg(round).arg(order.size()).arg(lines)
                                         .arg(all_printed ? QStringLiteral("all printed")
                                                          : QStringLiteral("not all printed"));
                QVERIFY2(order == want.mid(0, order.size()), qPrintable(what));
                if (all_printed) {
                    QVERIFY2(order == want, qPrintable(what));
                    ++complete;
                }
            }
        }
        QVERIFY(complete >= 2); // the first round's scan and update at least
        // Each scan ends with its status or its stop; never with both.
        const int scan_ends = log.count(QStringLiteral("[STATUS] Skanning av mapp klar: ") + f.target)
            + log.count(QStringLiteral("[WARNING] Skanning avbruten"));
        QCOMPARE(scan_ends, rounds);
        const int update_ends = log.count(QStringLiteral("[SUCCESS] Virusdefinitioner uppdaterade"))
            + log.count(QStringLiteral("[WARNING] Uppdatering avbruten"));
        QVERIFY(update_ends <= rounds);
        QCOMPARE(log.count(QStringLiteral("[STATUS] Uppdaterar virusdefinitioner...")), rounds);
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
