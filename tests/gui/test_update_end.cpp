// After an update, however it ended, the status line says how, and the log
// names the signatures now in use; at start the log names them too.
#include "gui/app.h"
#include "support/gui_support.h"
#include "support/signature_support.h"
#include "support/update_support.h"

#include <QTest>

using namespace update_support;
using signature_support::cvd;
using signature_support::shown;

namespace {

// The log view shows this text bare, while the status label shows it behind "Status: ", so the
// tests add that prefix when they compare the label.
const QString UPDATING = QStringLiteral("Uppdaterar virusdefinitioner...");

// Members are built in declaration order, so the environment and the fake updater exist before the
// window and the app, and they outlive both.
struct Fixture {
    TempEnvironment env;
    FakeUpdater updater;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    explicit Fixture(const QByteArray& daily = {})
    {
        // The file must be in place before the app is built, because the line at start reports the
        // set found then. An empty array writes no file.
        if (!daily.isEmpty())
            write_file(database() + QStringLiteral("/daily.cvd"), daily);
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), updater.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
    }
    ~Fixture()
    {
        if (app->freshclam_runner()) {
            app->freshclam_runner()->stop();
            wait_until([this] { return !app->freshclam_runner()->is_active(); }, 30'000);
        }
        // The app was given the raw window pointer, so it has to go first. Left to the member's
        // own destructor, it would be destroyed only after the window was deleted.
        app.reset();
        delete root;
    }
    // Creates the folder on each call, which does no harm when it exists, so callers can write
    // into it at once.
    QString database() const
    {
        QDir().mkpath(env.home() + QStringLiteral("/TALVIK_Antivirus/database"));
        return env.home() + QStringLiteral("/TALVIK_Antivirus/database");
    }
    // Empty lines are dropped, so last() and positions counted from the end refer to real
    // messages.
    QStringList view_lines() const
    {
        return main_window::log_text(root)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The day's log file, each line without its time stamp.
    QStringList file_lines() const
    {
        const QDir logs(env.work() + QStringLiteral("/logs"));
        QStringList out;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}))
            for (const QString& line : QString::fromUtf8(read_file(logs.filePath(name))).split(QLatin1Char('\n')))
                if (line.size() > 22)
                    out << line.mid(22);
        return out;
    }
    QString status() const { return main_window::status_label(root)->text(); }
};

}

class TestUpdateEnd : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row.
    void status_after_each_end_data()
    {
        QTest::addColumn<QStringList>("steering");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("status");

        QTest::newRow("success") << QStringList{"FAKE_FRESHCLAM_OUT=Database updated\\n", "FAKE_FRESHCLAM_EXIT=0"}
                                 << false << "Uppdatering klar";
        QTest::newRow("updater fails") << QStringList{"FAKE_FRESHCLAM_EXIT=1"} << false << "Uppdatering misslyckades";
        // The output gives the test something to wait for, and the sleep keeps the run going until
        // the stop button is clicked.
        QTest::newRow("stopped") << QStringList{"FAKE_FRESHCLAM_OUT=Downloading\\n", "FAKE_FRESHCLAM_SLEEP=30"}
                                 << true << "Uppdatering avbruten";
        QTest::newRow("updater cannot start") << QStringList{"FAKE_FRESHCLAM_AFTER_PROBE=noexec"} << false
                                              << "Uppdatering misslyckades";
    }

    void status_after_each_end()
    {
        QFETCH(QStringList, steering);
        QFETCH(bool, stop);
        QFETCH(QString, status);
        Fixture f;
        f.updater.set_all(steering);
        main_window::update_button(f.root)->click();
        if (stop) {
            // The text is sought as part of a line because a prefix ending in "]" stands before
            // the updater's output.
            QVERIFY(wait_until([&] { return f.view_lines().join('\n').contains(QStringLiteral("] Downloading")); }));
            QCOMPARE(f.status(), "Status: " + UPDATING);
            // click() does nothing on a disabled button, so without this wait the stop could be
            // lost.
            QVERIFY(wait_until([&] { return main_window::stop_button(f.root)->isEnabled(); }));
            main_window::stop_button(f.root)->click();
        }
        QVERIFY(wait_until([&] { return f.view_lines().contains(status); }, 30'000));
        // The end line can appear while the runner is still active, so the label is read only once
        // both have settled.
        QVERIFY(wait_until([&] { return !f.app->freshclam_runner()->is_active(); }));
        QCOMPARE(f.status(), "Status: " + status);
        // A status message: the log file has it under its kind.
        QVERIFY2(f.file_lines().contains("[STATUS] " + status), qPrintable(f.file_lines().join('\n')));
        // It is the run's last status, after everything the run said.
        const QStringList lines = f.view_lines();
        // The first end line is compared with the last updating line: positions 5 and 2 pass, but
        // another updating line at 6 would fail.
        QVERIFY(lines.indexOf(status) > lines.lastIndexOf(UPDATING) || !lines.contains(UPDATING));
    }

    // The check before the run refuses it: nothing was started, so the
    // status line keeps what it showed and no signature line follows.
    void a_refused_update_changes_neither()
    {
        Fixture f;
        f.updater.set_all({"FAKE_FRESHCLAM_VERSION_EXIT=2", "FAKE_FRESHCLAM_VERSION_ERR=broken\\n"});
        // Without this wait the snapshot could be empty, and the comparison at the end would prove
        // nothing.
        QVERIFY(wait_until([&] { return !f.view_lines().isEmpty(); })); // the line at start
        const QStringList before = f.view_lines();
        main_window::update_button(f.root)->click();
        QVERIFY(wait_until([&] { return f.view_lines().contains(QStringLiteral("freshclam version check failed: broken")); }));
        // The order matters: once the thread has finished it can queue nothing more, then the
        // queue must run empty, and one last poll follows before the test claims that nothing else
        // was shown.
        QVERIFY(wait_until([&] { return f.app->update_thread()->finished(); }));
        QVERIFY(wait_until([&] { return f.app->thread_handler()->get_queue()->empty(); }));
        f.app->thread_handler()->poll_queue();
        // The comparison is exact, including the two leading spaces, which the labels set by a run
        // don't have.
        QCOMPARE(f.status(), QStringLiteral("  Status: Redo"));
        QCOMPARE(f.view_lines().last(), QStringLiteral("freshclam version check failed: broken"));
        QCOMPARE(f.view_lines().mid(0, before.size()), before);
    }

    // The line at start names the set found then; the one after an update
    // names what the update left, read afresh from the headers.
    void signature_line_at_start_and_after_an_update()
    {
        // Taken before the app starts, so the age it works out is twelve days and a moment, which
        // the expected line gives as 12.
        const QDateTime old_build = QDateTime::currentDateTimeUtc().addDays(-12);
        Fixture f(cvd(27000, old_build));
        const QString first =
            "Virusdefinitionerna är 12 dagar gamla: daily 27000; senaste från " + shown(old_build)
            + ". Uppdatera virusdefinitionerna (🔄 Uppdatera definitioner).";
        QVERIFY(wait_until([&] { return f.view_lines().contains(first); }));
        QVERIFY(f.file_lines().contains("[WARNING] " + first));

        // What the updater fetched, as if it had written it.
        const QDateTime new_build = QDateTime::currentDateTimeUtc().addSecs(-3600);
        f.updater.set("FAKE_FRESHCLAM_EXIT", "0");
        // The old daily.cvd stays beside this file, so the expected line also shows that 27123 is
        // reported rather than 27000.
        write_file(f.database() + QStringLiteral("/daily.cld"), cvd(27123, new_build));
        main_window::update_button(f.root)->click();
        // A build one hour old gets the plain line, logged as INFO, where the twelve-day-old one
        // got a WARNING with advice to update.
        const QString after = "Virusdefinitioner i bruk: daily 27123; senaste från " + shown(new_build);
        QVERIFY(wait_until([&] { return f.view_lines().contains(after); }, 30'000));
        const QStringList lines = f.view_lines();
        // The warning from the start must not be repeated after the update, and the run must end
        // with its status first and the signature line second.
        QCOMPARE(lines.count(first), 1);
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"Uppdatering klar", after}));
        QVERIFY(f.file_lines().contains("[INFO] " + after));
    }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestUpdateEnd)
#include "test_update_end.moc"
