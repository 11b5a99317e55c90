// How a scan's end is shown: after each way a run can end, the status line
// says it in its colour and the log view closes the run with the summary
// line; a stop is shown as one, and a new target leaves the last run's end.
#include "gui/app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

using namespace scan_support;

namespace {

// The tests look for these as substrings of the status label's style sheet. The match is
// case-sensitive, so each must be spelled just as the app writes it.
const QString GREEN = QStringLiteral("#66bb6a");
const QString ORANGE = QStringLiteral("#ffa726");
const QString RED = QStringLiteral("#ef5350");

// One window and app over a temporary environment and a fake scanner, built afresh for each data
// row so that no log or status carries over. The environment and scanner are declared before the
// app and so outlive it.
struct AppFixture {
    TempEnvironment env;
    FakeScanner scanner;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    AppFixture()
    {
        // Written before the window and app are built, so that settings read during construction
        // already name the engine.
        write_file(env.work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamscan"})");
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{scanner.path(), QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        // The queue is polled before the log is cleared, so that messages left from startup do not
        // count among the lines a test reads.
        app->thread_handler()->poll_queue();
        app->clear_log();
    }
    ~AppFixture()
    {
        // A run still going, as when a check fails midway, is stopped and waited for while the app
        // exists, since the wait reads the runner through it. The app goes before the window it
        // was given.
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30'000);
        }
        app.reset();
        delete root;
    }
    QStringList lines() const
    {
        // Blank lines are dropped, so an index into this list equals a text block number only
        // while no blank line stands above it.
        return main_window::log_text(root)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString status() const { return main_window::status_label(root)->text(); }
    QString status_style() const { return main_window::status_label(root)->styleSheet(); }
    bool at_rest() const { return main_window::scan_button(root)->isEnabled(); }
};

}

class TestRunEnd : public QObject {
    Q_OBJECT
private slots:
    void status_and_summary_data()
    {
        QTest::addColumn<QString>("verdict"); // what the scanner says of the one file
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("status");  // %1: the folder
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("summary");
        QTest::newRow("clean") << "OK" << 0 << "Skanning av mapp klar: %1" << GREEN
                               << "Sammanfattning: 1 fil (6 byte) på * — inga hot";
        QTest::newRow("threats") << "Talvik.Test.Sig FOUND" << 1 << "Skanning av mapp klar: %1 — 1 hot hittades" << RED
                                 << "Sammanfattning: 1 fil (6 byte) på * — 1 hot";
        // This verdict also ends in FOUND with exit code 1, yet it must count as a file not
        // scanned: 0 files, no threats, and orange instead of red.
        QTest::newRow("not complete") << "Heuristics.Limits.Exceeded.MaxFileSize FOUND" << 1
                                      << "Skanning av mapp klar, men 1 fil eller mapp kunde inte skannas: %1" << ORANGE
                                      << "Sammanfattning: 0 filer (0 byte) på * — inga hot, 1 fil eller mapp kunde inte skannas";
        QTest::newRow("failed") << "" << 2 << "Skanning misslyckades: %1" << RED
                                << "Sammanfattning: misslyckades efter 0 filer (0 byte) — inga hot";
    }
    void status_and_summary()
    {
        QFETCH(QString, verdict);
        QFETCH(int, exit);
        QFETCH(QString, status);
        QFETCH(QString, color);
        QFETCH(QString, summary);
        AppFixture f;
        const QString folder = f.env.work() + QStringLiteral("/mapp");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/a.txt");
        write_file(file, "hello\n");
        // The failed row has no verdict, so the output variable is left unset and only the exit
        // code 2 tells of the failure.
        if (!verdict.isEmpty())
            f.scanner.set("FAKE_CLAMSCAN_OUT", (file + QStringLiteral(": ") + verdict + QStringLiteral("\n")).toUtf8());
        f.scanner.set("FAKE_CLAMSCAN_EXIT", QByteArray::number(exit));
        QVERIFY(f.app->select_target(folder));
        f.app->start_scan();
        // An enabled scan button alone could also mean that the run has not begun. The status must
        // have left "Redo" and the run must be closed as well.
        QVERIFY(wait_until([&] { return f.at_rest() && f.status() != QLatin1String("Status: Redo") &&
                                        !f.app->thread_handler()->run_open(); }, 30'000));
        // The summary is waited for on its own, as the log may get its text after the status line
        // has changed.
        QVERIFY(wait_until([&] { return f.lines().join(QLatin1Char('\n')).contains(QLatin1String("Sammanfattning:")); },
                           10'000));
        QCOMPARE(f.status(), QStringLiteral("Status: ") + status.arg(folder));
        QVERIFY2(f.status_style().contains(color), qPrintable(f.status_style()));
        // The run closes with its summary, then its status; a run with threats
        // says so first.
        const QStringList lines = f.lines();
        // Finds the log line equal to the whole status text without its "Status: " prefix. A
        // missing line gives -1, so the check below fails for that as well as for a first line
        // with no summary above it.
        const qsizetype at = lines.indexOf(status.arg(folder));
        QVERIFY2(at > 0, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(matches(lines.at(at - 1), summary), qPrintable(lines.at(at - 1)));
        // True for "Talvik.Test.Sig FOUND" alone: the size limit verdict ends in "Size FOUND".
        // Comparing with this flag below also proves that the other rows show no threat line.
        const bool threats = verdict.endsWith(QLatin1String("Sig FOUND"));
        QVERIFY2(lines.at(at - 2).contains(QStringLiteral("hot hittades. Högerklicka")) == threats,
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The summary of a run with threats offers to move them all.
        QPlainTextEdit* view = main_window::log_text(f.root);
        // The index comes from lines(), so this finds the summary only if the log has no blank
        // line above it.
        const QTextBlock summary_block = view->document()->findBlockByNumber(int(at - 1));
        QCOMPARE(ThreadHandler::run_at(summary_block).has_value(), threats);
        if (threats) {
            QTextCursor cursor(summary_block);
            // The cursor is set on the summary before the menu is asked for, since the point
            // passed is just the origin.
            view->setTextCursor(cursor);
            f.app->show_log_menu(QPoint(), true);
            auto* menu = f.root->findChild<QMenu*>(QStringLiteral("log_menu"));
            QVERIFY(menu);
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries << action->text();
            QVERIFY2(entries.contains(QStringLiteral("Flytta alla till karantän")), qPrintable(entries.join(u'|')));
            menu->close();
        }
        // A new target does not keep the last run's end.
        QVERIFY(f.app->select_target(file));
        QCOMPARE(f.status(), QStringLiteral("Status: Redo"));
        // Green is exempt because the ready state may share it with a clean run. The next check
        // rules out red and orange for every row.
        QVERIFY(!f.status_style().contains(color) || color == GREEN);
        QVERIFY(!f.status_style().contains(RED) && !f.status_style().contains(ORANGE));
    }

    // A stop: the status line says the run was stopped, in its colour, and the
    // summary counts what was done before it.
    void stop()
    {
        AppFixture f;
        const QString folder = f.env.work() + QStringLiteral("/mapp");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/a.txt");
        write_file(file, "hello\n");
        f.scanner.set("FAKE_CLAMSCAN_OUT", (file + QStringLiteral(": Talvik.Test.Sig FOUND\n")).toUtf8());
        // Keeps the fake scanner busy so that the stop meets a run still going.
        f.scanner.set("FAKE_CLAMSCAN_SLEEP", "60");
        QVERIFY(f.app->select_target(folder));
        f.app->start_scan();
        // Stopping only once the threat is shown makes the count certain: the summary must then
        // tell of one file and one threat.
        QVERIFY(wait_until([&] { return f.status().startsWith(QLatin1String("Status: VIRUS HITTADES")); }, 30'000));
        f.app->stop_scan();
        QVERIFY(wait_until([&] { return f.at_rest() && !f.app->thread_handler()->run_open(); }, 30'000));
        QVERIFY(wait_until([&] { return f.status() == QLatin1String("Status: Skanning avbruten"); }, 10'000));
        QVERIFY2(f.status_style().contains(ORANGE), qPrintable(f.status_style()));
        const QStringList lines = f.lines();
        // Counting, instead of just searching, makes a summary written twice fail too. The count
        // of the stop line below takes whole lines only, so the summary does not add to it.
        QVERIFY2(count_matching(lines, QStringLiteral("Sammanfattning: avbruten efter 1 * — 1 hot")) == 1,
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.count(QStringLiteral("Skanning avbruten")), 1);
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestRunEnd)
#include "test_run_end.moc"
