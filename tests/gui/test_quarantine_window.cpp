// The quarantine from the main window: the context menu on a detection line
// (acting on the real path of an escaped name), the warning at a run's end,
// on_detection, the header menu and Ctrl+K, the quarantine window's actions
// and empty state, and --quarantine.
#include "gui/app.h"
#include "gui/quarantine_dialog.h"
#include "gui/run_app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/scanner_app.h"
#include "utils/timestamp.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBlock>
#include <QThread>
#include <QToolButton>
#include <climits>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>

using namespace scan_support;
using file_ops::NativePath;

namespace {

const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");

// What a box said: its title and text and, for a question about files, the
// paths it showed, over how many lines they wrapped, and its width.
struct SeenQuestion : SeenBox {
    QString paths;
    int path_lines = 0;
    int width = 0;
};

// Answers the message boxes that open from now on: clicks the button with
// the next of the given texts (the box's first button when none is left),
// and records what each box said.
class ButtonAnswerer {
public:
    explicit ButtonAnswerer(QStringList answers = {}) : answers_(std::move(answers))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    QList<SeenQuestion> seen;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_)
            return;
        last_ = box;
        SeenQuestion q;
        q.title = box->windowTitle();
        q.text = box->text();
        q.icon = box->icon();
        q.width = box->width();
        if (auto* field = box->findChild<QPlainTextEdit*>(QStringLiteral("confirm_paths"))) {
            q.paths = field->toPlainText();
            QTextCursor end(field->document());
            end.movePosition(QTextCursor::End);
            const int top = field->cursorRect(QTextCursor(field->document())).top();
            q.path_lines = 1 + (field->cursorRect(end).top() - top) / field->fontMetrics().lineSpacing();
        }
        seen.append(q);
        const QString wanted = answers_.isEmpty() ? QString() : answers_.takeFirst();
        QAbstractButton* chosen = box->buttons().isEmpty() ? nullptr : box->buttons().first();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == wanted)
                chosen = b;
        if (chosen)
            QTimer::singleShot(0, chosen, [chosen] { chosen->click(); });
    }
    QStringList answers_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

bool exists(const NativePath& path)
{
    struct stat st{};
    return ::lstat(path.raw().constData(), &st) == 0;
}

// The application on temporary folders with the real scanner and the test
// signature, and a folder of files to scan.
struct AppFixture : ScannerApp {
    explicit AppFixture(const QByteArray& config = R"({"scan_engine": "clamscan"})")
        : ScannerApp(config)
    {
        app->clear_log();
        QFile::remove(app->thread_handler()->logger->get_log_file_path());
    }
    NativePath plant(const QByteArray& name, const QByteArray& content = "x" + marker() + "x") const
    {
        write_raw_named_file(tree, name, content);
        return NativePath::from_qstring(tree).join(NativePath::from_raw(name));
    }
    QPlainTextEdit* view() const { return main_window::log_text(root); }
    QStringList lines() const { return view()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList logged() const
    {
        const QString log = env.work() + QStringLiteral("/logs/clamav_scanner_") + date_today() + QStringLiteral(".log");
        return QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Scans a folder and waits until its run has ended and all it said is shown.
    bool scan_folder(const QString& folder)
    {
        QTest::qWait(20); // the files' stamps lie before the run's start
        app->set_current_target(folder);
        app->start_scan();
        return wait_until([&] { return app->scan_thread() && app->scan_thread()->finished(); }, 60'000)
               && wait_until([&] { return !app->thread_handler()->run_open(); });
    }
    // The detection a line carries.
    static QuarantineStore::Detection detection_of(const QTextBlock& line)
    {
        return ThreadHandler::detection_at(line).value_or(QuarantineStore::Detection{});
    }
    // Opens the context menu from the keyboard on what is selected now.
    QMenu* menu_on_selection()
    {
        const QPoint at = view()->cursorRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view()->mapToGlobal(at));
        QApplication::sendEvent(view(), &event);
        return app->log_menu();
    }
    // Scans the tree and waits for the run's end.
    bool scan()
    {
        QTest::qWait(20); // the files' stamps lie before the run's start
        app->set_current_target(tree);
        app->start_scan();
        return wait_until([&] { return lines().filter(QStringLiteral("Skanning av mapp klar: ")).size() == 1; }, 60'000)
               && wait_until([&] { return app->scan_thread() && app->scan_thread()->finished(); });
    }
    // The block of the red line that names `path` (escaped, as shown).
    QTextBlock line_of(const NativePath& path) const
    {
        for (QTextBlock b = view()->document()->firstBlock(); b.isValid(); b = b.next())
            if (b.text().contains(QStringLiteral("INFECTED: ") + text_safety::escape_path(path) + QStringLiteral(" - ")))
                return b;
        return {};
    }
    // Opens the log view's context menu on a block, by the mouse or the keyboard.
    QMenu* menu_on(const QTextBlock& block, bool keyboard = false)
    {
        QTextCursor cursor(block);
        view()->setTextCursor(cursor);
        view()->ensureCursorVisible();
        if (keyboard) {
            const QPoint at = view()->cursorRect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view()->mapToGlobal(at));
            QApplication::sendEvent(view(), &event);
        } else {
            const QPoint at = view()->cursorRect(cursor).center() + QPoint(4, 0);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view()->viewport(), &event);
        }
        return app->log_menu();
    }
    static QStringList texts(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* a : menu->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    }
    static QAction* action(const QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QuarantineDialog* window() const { return qobject_cast<QuarantineDialog*>(app->quarantine_dialog()); }
};

const QStringList HEADER_ENTRIES{"Karantän…", "Historik…", "Inställningar…", "Schemaläggning…",
                                 "Öppna loggmappen"};
const QStringList DETECTION_ENTRIES{"Flytta till karantän", "Flytta alla till karantän", "Ta bort filen permanent…",
                                    "Visa i mapp", "Kopiera sökväg", "Markera som falsklarm", "Kopiera"};
const QString MOVE_ALL = QStringLiteral("Flytta alla till karantän");

}

class TestQuarantineWindow : public QObject {
    Q_OBJECT

    // Selects the rows whose names are given.
    static void select(QuarantineDialog* window, const QStringList& names)
    {
        window->table()->selectionModel()->clearSelection();
        for (int row = 0; row < window->model()->rowCount(); ++row) {
            const QModelIndex index = window->model()->index(row, QuarantineModel::Name);
            if (names.contains(index.data().toString()))
                window->table()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QCOMPARE(window->table()->selectionModel()->selectedRows().size(), names.size());
    }

private slots:
    void init()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
    }

    // The menu of a red line acts on the file its escaped name stands for.
    void context_menu_on_a_detection_line_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("plain, by the mouse") << QByteArray("plain.txt") << false;
        QTest::newRow("line break and markup, by the Menu key") << QByteArray("a\nb <i>x&amp;.txt") << true;
        QTest::newRow("invalid UTF-8 and an escape") << QByteArray("bad\xff\x1b[2J.bin") << false;
    }
    void context_menu_on_a_detection_line()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, keyboard);
        AppFixture f;
        const NativePath path = f.plant(name);
        f.plant("clean.txt", "nothing to see");
        QVERIFY(f.scan());
        const QTextBlock line = f.line_of(path);
        QVERIFY2(line.isValid(), qPrintable(f.lines().join('\n')));

        QMenu* menu = f.menu_on(line, keyboard);
        QVERIFY(menu);
        QCOMPARE(AppFixture::texts(menu), DETECTION_ENTRIES + HEADER_ENTRIES);
        QVERIFY(!AppFixture::action(menu, QStringLiteral("Kopiera"))->isEnabled()); // nothing selected

        AppFixture::action(menu, QStringLiteral("Kopiera sökväg"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), path.to_qstring());
        UrlCatcher urls;
        AppFixture::action(menu, QStringLiteral("Visa i mapp"))->trigger();
        QCOMPARE(urls.urls, QList<QUrl>{QUrl::fromLocalFile(f.tree)});

        AppFixture::action(menu, QStringLiteral("Flytta till karantän"))->trigger();
        menu->close();
        QVERIFY(f.settle());
        QVERIFY(!exists(path));
        const QList<QuarantineItem> items = f.app->quarantine_store().items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().original_path.raw(), path.raw());
        QCOMPARE(items.first().signature, reported_signature());
        const QString moved = QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(path);
        QVERIFY(wait_until([&] { return f.lines().contains(moved); }));
        QCOMPARE(f.logged().filter(QStringLiteral("] [SUCCESS] ") + moved).size(), 1);

        // Once more on the same line: no move is offered, and one asked for
        // another way (the history's menu) says the file is there already.
        menu = f.menu_on(line);
        QVERIFY(!AppFixture::texts(menu).contains(QStringLiteral("Flytta till karantän")));
        menu->close();
        ButtonAnswerer answers;
        f.app->move_to_quarantine(AppFixture::detection_of(line));
        QCOMPARE(answers.seen.size(), 1);
        const QString already = QStringLiteral("Filen är redan i karantän: ") + text_safety::escape_path(path);
        QCOMPARE(answers.seen.first().text, already);
        QVERIFY(wait_until([&] { return f.lines().contains(already); }));
        QCOMPARE(f.app->quarantine_store().items().size(), 1);
    }

    // A file moved in by another way than this window (another instance,
    // a headless run) is said to be there already, too; one that is simply
    // gone is not.
    void already_in_the_quarantine_by_another_way()
    {
        AppFixture f;
        const NativePath moved = f.plant("moved elsewhere.txt");
        const NativePath gone = f.plant("gone.txt");
        QVERIFY(f.scan_folder(f.tree));
        QVERIFY(f.app->quarantine_store().move_in({moved, reported_signature(), std::nullopt, {}}).ok());
        QVERIFY(QFile::remove(gone.to_qstring()));
        ButtonAnswerer answers;
        f.app->move_to_quarantine(AppFixture::detection_of(f.line_of(moved)));
        f.app->move_to_quarantine(AppFixture::detection_of(f.line_of(gone)));
        QVERIFY(f.settle());
        QCOMPARE(answers.seen.size(), 2);
        QCOMPARE(answers.seen.at(0).text, QStringLiteral("Filen är redan i karantän: ") + text_safety::escape_path(moved));
        QCOMPARE(answers.seen.at(1).text, QStringLiteral("Flyttas inte till karantän: %1 (filen finns inte "
                                                         "längre); filen ligger kvar orörd").arg(text_safety::escape_path(gone)));
        QCOMPARE(f.app->quarantine_store().items().size(), 1);
    }

    // "Flytta alla till karantän" on a run with five threats, one already
    // moved and one gone: one question naming the three still in place, one
    // line each, every line's state, nothing of an earlier run; once more,
    // nothing is left to move.
    void moving_all_of_a_run()
    {
        AppFixture f;
        const QString other = f.env.work() + QStringLiteral("/other");
        QDir().mkpath(other);
        QVERIFY(write_raw_named_file(other, "earlier.txt", "e" + marker()));
        const NativePath earlier = NativePath::from_qstring(other).join(QStringLiteral("earlier.txt"));
        QVERIFY(f.scan_folder(other));

        QList<NativePath> hits;
        for (int i = 0; i < 5; ++i)
            hits << f.plant("hit " + QByteArray::number(i) + (i == 3 ? "\n<b>.txt" : ".txt"), "h" + marker());
        f.plant("clean.txt", "clean");
        QVERIFY(f.scan_folder(f.tree));
        AppFixture::action(f.menu_on(f.line_of(hits[0])), QStringLiteral("Flytta till karantän"))->trigger();
        QVERIFY(f.settle());
        QVERIFY(!exists(hits[0]));
        QVERIFY(QFile::remove(hits[1].to_qstring()));

        const QString question = QStringLiteral("Flytta 3 filer som den här skanningen hittade till karantän?\n\n"
                                                "1 finns redan i karantän.\n1 finns inte längre där de hittades.");
        {
            ButtonAnswerer answers({QStringLiteral("Avbryt")});
            AppFixture::action(f.menu_on(f.line_of(hits[4])), MOVE_ALL)->trigger();
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, question);
            QVERIFY(exists(hits[2]));
            QCOMPARE(f.app->quarantine_store().items().size(), 1);
        }
        {
            ButtonAnswerer answers({QStringLiteral("Flytta till karantän")});
            AppFixture::action(f.menu_on(f.line_of(hits[4])), MOVE_ALL)->trigger();
            QVERIFY(f.settle());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().title, MOVE_ALL);
            QCOMPARE(answers.seen.first().text, question);
        }
        for (int i : {0, 2, 3, 4})
            QVERIFY2(!exists(hits[i]), qPrintable(text_safety::escape_path(hits[i])));
        QVERIFY(exists(earlier));
        QCOMPARE(f.app->quarantine_store().items().size(), 4);
        QVERIFY(wait_until([&] { return f.lines().filter(QStringLiteral("Flyttad till karantän: ")).size() == 4; }));
        for (int i : {2, 3, 4})
            QCOMPARE(f.lines().count(QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(hits[i])), 1);

        // Each line says what became of its file; the log file keeps its lines.
        for (int i : {0, 2, 3, 4})
            QVERIFY2(f.line_of(hits[i]).text().endsWith(QStringLiteral(" - %1 — i karantän").arg(reported_signature())),
                     qPrintable(f.line_of(hits[i]).text()));
        QVERIFY(f.line_of(hits[1]).text().endsWith(reported_signature()));
        QVERIFY(f.line_of(earlier).text().endsWith(reported_signature()));
        const QStringList infected = f.logged().filter(QStringLiteral("] [INFECTED] "));
        QCOMPARE(infected.size(), 6);
        for (const QString& logged : infected)
            QVERIFY2(logged.endsWith(reported_signature()), qPrintable(logged));

        ButtonAnswerer again;
        AppFixture::action(f.menu_on(f.line_of(hits[2])), MOVE_ALL)->trigger();
        QCOMPARE(again.seen.size(), 1);
        QCOMPARE(again.seen.first().text, QStringLiteral("Alla filer som den här skanningen hittade är redan "
                                                         "omhändertagna.\n4 finns redan i karantän.\n1 finns inte "
                                                         "längre där de hittades."));
        QCOMPARE(f.app->quarantine_store().items().size(), 4);
    }

    // A run's detections are found by its start also once their lines have
    // gone from the view: the public call moves all of them.
    void moving_all_of_a_run_beyond_the_view()
    {
        AppFixture f;
        const NativePath a = f.plant("a.txt");
        const NativePath b = f.plant("b.txt");
        QVERIFY(f.scan_folder(f.tree));
        const qint64 run = *AppFixture::detection_of(f.line_of(a)).scanned_since_ns;
        f.app->clear_log();
        ButtonAnswerer answers({QStringLiteral("Flytta till karantän")});
        f.app->move_run_detections_to_quarantine(run);
        QVERIFY(f.settle());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().text, QStringLiteral("Flytta 2 filer som den här skanningen hittade till karantän?"));
        QVERIFY(!exists(a));
        QVERIFY(!exists(b));
    }

    // After each action a line ends with its file's state, one state at a
    // time, and its menu offers what still fits.
    void states_on_lines_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("entries");
        const QStringList after_gone{MOVE_ALL, "Visa i mapp", "Kopiera sökväg"};
        QTest::newRow("moved") << "move" << " — i karantän" << after_gone;
        QTest::newRow("deleted") << "delete" << " — borttagen" << after_gone;
        QTest::newRow("false alarm") << "false alarm" << " — falsklarm"
                                     << QStringList{"Flytta till karantän", MOVE_ALL, "Ta bort filen permanent…",
                                                    "Visa i mapp", "Kopiera sökväg"};
        QTest::newRow("restored") << "restore" << " — återställd" << DETECTION_ENTRIES.mid(0, 6);
        QTest::newRow("removed from the quarantine") << "remove" << " — borttagen" << after_gone;
    }
    void states_on_lines()
    {
        QFETCH(QString, action);
        QFETCH(QString, suffix);
        QFETCH(QStringList, entries);
        AppFixture f;
        const NativePath path = f.plant("acted on.txt");
        const NativePath other = f.plant("other.txt");
        QVERIFY(f.scan_folder(f.tree));
        const QString before = f.line_of(path).text();
        const auto menu_action = [&](const QString& text) {
            QAction* a = AppFixture::action(f.menu_on(f.line_of(path)), text);
            QVERIFY2(a, qPrintable(text));
            a->trigger();
        };
        if (action == QLatin1String("delete")) {
            ButtonAnswerer answers({QStringLiteral("Ta bort permanent")});
            menu_action(QStringLiteral("Ta bort filen permanent…"));
            QVERIFY(f.settle());
        } else if (action == QLatin1String("false alarm")) {
            menu_action(QStringLiteral("Markera som falsklarm"));
        } else {
            menu_action(QStringLiteral("Flytta till karantän"));
            QVERIFY(f.settle());
            QCOMPARE(f.line_of(path).text(), before + QStringLiteral(" — i karantän"));
        }
        if (action == QLatin1String("restore") || action == QLatin1String("remove")) {
            f.app->open_quarantine();
            QVERIFY(QTest::qWaitForWindowExposed(f.window()));
            f.window()->table()->selectRow(0);
            const bool restore = action == QLatin1String("restore");
            ButtonAnswerer answers({restore ? QStringLiteral("Återställ") : QStringLiteral("Ta bort permanent")});
            QTest::mouseClick(f.window()->findChild<QPushButton*>(restore ? QStringLiteral("quarantine_restore")
                                                                          : QStringLiteral("quarantine_delete")),
                              Qt::LeftButton);
            QVERIFY(f.settle());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(exists(path), restore);
            f.window()->close();
        }
        QCOMPARE(f.line_of(path).text(), before + suffix);
        QVERIFY(f.line_of(other).text().endsWith(reported_signature()));
        QMenu* menu = f.menu_on(f.line_of(path));
        QCOMPARE(AppFixture::texts(menu), entries + QStringList{"Kopiera"} + HEADER_ENTRIES);
        menu->close();
        QCOMPARE(f.logged().filter(QStringLiteral("] [INFECTED] ")).filter(suffix).size(), 0);
    }

    // Several detection lines selected: the menu acts on all of them at once.
    void several_lines_selected()
    {
        AppFixture f;
        // A detection of an earlier run, above the selection.
        const QString other = f.env.work() + QStringLiteral("/other");
        QDir().mkpath(other);
        QVERIFY(write_raw_named_file(other, "not selected.txt", "n" + marker()));
        const NativePath outside = NativePath::from_qstring(other).join(QStringLiteral("not selected.txt"));
        QVERIFY(f.scan_folder(other));
        QList<NativePath> hits;
        for (const char* name : {"first.txt", "second.txt", "third.txt"})
            hits << f.plant(name);
        f.plant("clean.txt", "clean");
        QVERIFY(f.scan_folder(f.tree));
        // From the start of the first chosen line to the end of the last, and
        // whatever lines lie between.
        int from = INT_MAX, to = 0;
        for (const NativePath& p : hits) {
            const QTextBlock b = f.line_of(p);
            from = std::min(from, b.position());
            to = std::max(to, b.position() + b.length() - 1);
        }
        QVERIFY(f.line_of(outside).position() < from);
        QTextCursor selection(f.view()->document());
        selection.setPosition(from);
        selection.setPosition(to, QTextCursor::KeepAnchor);
        f.view()->setTextCursor(selection);

        QMenu* menu = f.menu_on_selection();
        QVERIFY(menu);
        QCOMPARE(AppFixture::texts(menu), QStringList({"Flytta markerade till karantän (3)", MOVE_ALL,
                                                       "Ta bort markerade filer permanent (3)…", "Kopiera sökvägar",
                                                       "Kopiera"}) + HEADER_ENTRIES);
        AppFixture::action(menu, QStringLiteral("Kopiera sökvägar"))->trigger();
        QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QStringList wanted;
        for (const NativePath& p : hits)
            wanted << p.to_qstring();
        copied.sort();
        wanted.sort();
        QCOMPARE(copied, wanted);
        {
            ButtonAnswerer answers({QStringLiteral("Avbryt")});
            AppFixture::action(f.menu_on_selection(), QStringLiteral("Ta bort markerade filer permanent (3)…"))->trigger();
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, QStringLiteral("Dessa 3 filer tas bort för gott, utan att hamna i "
                                                               "karantänen, och kan inte återställas:"));
            QStringList shown = answers.seen.first().paths.split(QLatin1Char('\n'));
            QStringList displayed;
            for (const NativePath& p : hits)
                displayed << text_safety::escape_path(p);
            shown.sort();
            displayed.sort();
            QCOMPARE(shown, displayed);
            for (const NativePath& p : hits)
                QVERIFY(exists(p));
        }
        AppFixture::action(f.menu_on_selection(), QStringLiteral("Flytta markerade till karantän (3)"))->trigger();
        QVERIFY(f.settle());
        for (const NativePath& p : hits) {
            QVERIFY(!exists(p));
            QVERIFY(f.line_of(p).text().endsWith(QStringLiteral(" — i karantän")));
        }
        QVERIFY(exists(outside));
        QCOMPARE(f.app->quarantine_store().items().size(), 3);
        menu = f.menu_on_selection();
        QVERIFY(!AppFixture::action(menu, QStringLiteral("Flytta markerade till karantän (0)"))->isEnabled());
        QVERIFY(!AppFixture::action(menu, QStringLiteral("Ta bort markerade filer permanent (0)…"))->isEnabled());
        menu->close();
    }

    // A move that takes long (held at its copy step until the window has
    // shown it is alive) leaves the GUI thread painting and serving timers:
    // a timer ticks and a message posted meanwhile reaches the log view
    // before the move is done.
    void the_window_lives_while_a_move_runs()
    {
        AppFixture f;
        const NativePath path = f.plant("slow.txt");
        QVERIFY(f.scan());
        const QTextBlock line = f.line_of(path);
        QVERIFY(line.isValid());
        // The GUI thread's own timer counts and looks at the log view; the
        // move's thread only reads what it found.
        const QString meanwhile = QStringLiteral("medan flytten pågår");
        std::atomic<int> ticks{0};
        std::atomic<bool> shown{false};
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            if (f.lines().contains(meanwhile))
                shown = true;
        });
        ticker.start();
        std::atomic<bool> held_until_alive{false};
        f.app->quarantine_store().fault_hook = [&](QuarantineStore::Step step) {
            if (step == QuarantineStore::Step::Copy) {
                f.app->thread_handler()->get_queue()->post(MessageKind::Info, meanwhile);
                const int start = ticks;
                for (int i = 0; i < 6000 && (ticks < start + 3 || !shown); ++i)
                    QThread::msleep(10);
                held_until_alive = ticks >= start + 3 && shown;
            }
            return true;
        };
        AppFixture::action(f.menu_on(line), QStringLiteral("Flytta till karantän"))->trigger();
        QVERIFY(f.settle());
        f.app->quarantine_store().fault_hook = {};
        QVERIFY2(held_until_alive, "the GUI thread stood still during the move");
        QVERIFY(!exists(path));
        QCOMPARE(f.app->quarantine_store().items().size(), 1);
    }

    // A large file's move runs on the I/O thread: the menu's command returns
    // at once with the move under way (held at its copy step until the test
    // lets it go), the window's event loop goes on (a timer fires, counted)
    // and answers the user, a second action on the same file is refused in
    // Swedish, and then the move ends as it would have.
    void a_large_move_leaves_the_event_loop_running()
    {
        AppFixture f(R"({"scan_engine": "clamscan", "max_file_mb": 200, "max_scan_mb": 400})");
        const NativePath path = f.plant("large.bin", marker() + QByteArray(96 << 20, 'x'));
        QVERIFY(f.scan());
        const QTextBlock line = f.line_of(path);
        QVERIFY(line.isValid());
        std::atomic<bool> copying{false};
        std::atomic<bool> released{false};
        f.app->quarantine_store().fault_hook = [&](QuarantineStore::Step step) {
            if (step == QuarantineStore::Step::Copy) {
                copying = true;
                for (int i = 0; i < 12000 && !released; ++i)
                    QThread::msleep(10);
            }
            return true;
        };
        AppFixture::action(f.menu_on(line), QStringLiteral("Flytta till karantän"))->trigger();
        QVERIFY(f.app->file_work_pending());
        QVERIFY(wait_until([&] { return copying.load(); }, 60'000));
        main_window::Ticker ticker;
        QVERIFY(wait_until([&] { return ticker.fired() >= 3; }, 60'000));
        QVERIFY(exists(path));
        QVERIFY(f.app->file_work_pending());

        // The same file again while it moves: not offered, and refused when asked.
        QMenu* menu = f.menu_on(line);
        QAction* again = AppFixture::action(menu, QStringLiteral("Flytta till karantän"));
        QVERIFY(again);
        QVERIFY(!again->isEnabled());
        QVERIFY(!AppFixture::action(menu, QStringLiteral("Ta bort filen permanent…"))->isEnabled());
        menu->close();
        {
            ButtonAnswerer answers;
            f.app->move_to_quarantine(AppFixture::detection_of(line));
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text,
                     QStringLiteral("Filen hanteras redan, vänta tills det är klart: ") + text_safety::escape_path(path));
        }
        released = true;
        QVERIFY(f.settle());
        f.app->quarantine_store().fault_hook = {};
        ticker.stop();
        QVERIFY(ticker.fired() >= 3);
        QVERIFY(!exists(path));
        QCOMPARE(f.app->quarantine_store().items().size(), 1);
        QVERIFY(wait_until([&] { return f.lines().contains(QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(path)); }));
        QCOMPARE(f.lines().filter(QStringLiteral("Flyttad till karantän: ")).size(), 1);
    }

    // Deleting a detected file asks first, naming it; "Avbryt" keeps it.
    void deleting_a_detected_file()
    {
        AppFixture f;
        const NativePath kept = f.plant("kept\n.txt");
        const NativePath gone = f.plant("gone <b>.txt");
        QVERIFY(f.scan());
        {
            ButtonAnswerer answers({QStringLiteral("Avbryt")});
            AppFixture::action(f.menu_on(f.line_of(kept)), QStringLiteral("Ta bort filen permanent…"))->trigger();
            QCOMPARE(answers.seen.size(), 1);
            QVERIFY2(answers.seen.first().text.contains(text_safety::escape_path(kept)), qPrintable(answers.seen.first().text));
            QVERIFY(exists(kept));
        }
        ButtonAnswerer answers({QStringLiteral("Ta bort permanent")});
        AppFixture::action(f.menu_on(f.line_of(gone)), QStringLiteral("Ta bort filen permanent…"))->trigger();
        QVERIFY(f.settle());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().title, QStringLiteral("Ta bort filen permanent"));
        QCOMPARE(answers.seen.first().text,
                 QStringLiteral("Filen tas bort för gott, utan att hamna i karantänen, och kan inte återställas:\n\n%1"
                                "\n\nHittad som: %2").arg(text_safety::escape_path(gone), reported_signature()));
        QVERIFY(!exists(gone));
        QVERIFY(exists(kept));
        QVERIFY(f.app->quarantine_store().items().isEmpty());
        QVERIFY(wait_until([&] { return f.lines().contains(QStringLiteral("Borttagen permanent: ") + text_safety::escape_path(gone)); }));
    }

    // Elsewhere in the view: only copying and the header menu's entries.
    void context_menu_elsewhere()
    {
        AppFixture f;
        f.plant("hit.txt");
        QVERIFY(f.scan());
        const QTextBlock first = f.view()->document()->firstBlock(); // the version line
        QMenu* menu = f.menu_on(first);
        QCOMPARE(AppFixture::texts(menu), QStringList{"Kopiera"} + HEADER_ENTRIES);
        menu->close();
        // Shift+F10 opens it for the cursor's line.
        QTextCursor all(f.view()->document());
        all.select(QTextCursor::Document);
        f.view()->setTextCursor(all);
        QTest::keyClick(f.view(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(f.app->log_menu());
        QVERIFY(AppFixture::action(f.app->log_menu(), QStringLiteral("Kopiera"))->isEnabled());
    }

    // A run that found threats ends with the warning right before its
    // summary and completion status, in the view and in the log file; one
    // that found none does not.
    void warning_at_the_end_of_a_run_data()
    {
        QTest::addColumn<int>("threats");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void warning_at_the_end_of_a_run()
    {
        QFETCH(int, threats);
        AppFixture f;
        for (int i = 0; i < threats; ++i)
            f.plant("hit " + QByteArray::number(i) + ".txt");
        f.plant("clean.txt", "clean");
        QVERIFY(f.scan());
        const QString warning = QStringLiteral("%1 hot hittades. Högerklicka på en röd rad för att flytta filen till "
                                               "karantän (Karantän: Ctrl+K).").arg(threats);
        const QStringList lines = f.lines();
        QCOMPARE(lines.filter(QStringLiteral(" hot hittades.")).size(), threats > 0 ? 1 : 0);
        QTest::qWait(600); // the refresh that ends a run the dispatcher did not see end adds nothing more
        QCOMPARE(f.lines().filter(QStringLiteral(" hot hittades.")).size(), threats > 0 ? 1 : 0);
        if (threats == 0)
            return;
        // Then the run's summary and its end.
        QCOMPARE(lines.at(lines.size() - 3), warning);
        QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("Sammanfattning: ")));
        QVERIFY(lines.last().startsWith(QStringLiteral("Skanning av mapp klar: ")));
        const QStringList logged = f.logged();
        QVERIFY(logged.at(logged.size() - 3).endsWith(QStringLiteral("] [WARNING] ") + warning));
    }

    // "on_detection": "quarantine" moves each detection in when the run
    // ends, one line each; "report" leaves them.
    void on_detection_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("moved");
        QTest::newRow("report") << QByteArray(R"({"scan_engine": "clamscan", "on_detection": "report"})") << false;
        QTest::newRow("quarantine") << QByteArray(R"({"scan_engine": "clamscan", "on_detection": "quarantine"})") << true;
    }
    void on_detection()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, moved);
        AppFixture f(config);
        const NativePath a = f.plant("one\n.txt");
        const NativePath b = f.plant("two: x.txt");
        QVERIFY(f.scan());
        QTest::qWait(300);
        QVERIFY(f.settle());
        QCOMPARE(exists(a), !moved);
        QCOMPARE(exists(b), !moved);
        QCOMPARE(f.app->quarantine_store().items().size(), moved ? 2 : 0);
        const QStringList lines = f.lines();
        QCOMPARE(lines.filter(QStringLiteral("Flyttad till karantän: ")).size(), moved ? 2 : 0);
        if (moved) {
            QVERIFY(lines.contains(QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(a)));
            QVERIFY(lines.contains(QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(b)));
        }
        // The end's hint asks for a right-click only when the files stay.
        QCOMPARE(lines.contains(QStringLiteral("2 hot hittades och flyttas till karantän (Karantän: Ctrl+K).")), moved);
        QCOMPARE(lines.filter(QStringLiteral("Högerklicka")).size(), moved ? 0 : 1);
        for (const NativePath& p : {a, b})
            QCOMPARE(f.line_of(p).text().endsWith(QStringLiteral(" — i karantän")), moved);
    }

    // The window: its empty state, then rows; restore, restore onto a file
    // in the way, restore elsewhere, delete.
    void the_quarantine_window()
    {
        AppFixture f;
        f.app->open_quarantine();
        QuarantineDialog* window = f.window();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Karantän"));
        auto* empty = window->findChild<QLabel*>(QStringLiteral("quarantine_empty"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(empty->isVisible());
        QVERIFY(!window->table()->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("Karantänen är tom.\nFiler som flyttas hit från loggens röda rader "
                                               "visas här."));
        for (const char* name : {"quarantine_restore", "quarantine_restore_to", "quarantine_delete"})
            QVERIFY(!window->findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled());
        window->close();

        const NativePath one = f.plant("one.txt", "1" + marker());
        const NativePath two = f.plant("two\n<b>.txt", "2" + marker());
        const NativePath three = f.plant("three.txt", "3" + marker());
        QVERIFY(f.scan());
        for (const NativePath& p : {one, two, three})
            QVERIFY(f.app->quarantine_store().move_in({p, reported_signature(), std::nullopt, {}}).ok());
        QVERIFY(write_raw_named_file(f.tree, "one.txt", "a new one.txt")); // in the way of the first

        f.app->open_quarantine();
        window = f.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->table()->isVisible());
        QCOMPARE(window->model()->rowCount(), 3);

        // Restore the first two: the first is in the way and is offered a name beside it.
        select(window, {QStringLiteral("one.txt"), QStringLiteral("two\\n<b>.txt")});
        {
            ButtonAnswerer answers({QStringLiteral("Återställ"), QStringLiteral("Återställ som one (återställd).txt")});
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("quarantine_restore")), Qt::LeftButton);
            QVERIFY(f.settle());
            QCOMPARE(answers.seen.size(), 2);
            QCOMPARE(answers.seen.at(1).text, QStringLiteral("%1 finns redan och skrivs aldrig över.\n\nÅterställ "
                                                             "som one (återställd).txt, eller välj en annan plats?")
                                                  .arg(text_safety::escape_path(one)));
        }
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("quarantine_status"))->text(),
                 QStringLiteral("2 av 2 filer återställdes."));
        QCOMPARE(read_file(f.tree + QStringLiteral("/one.txt")), QByteArray("a new one.txt"));
        QCOMPARE(read_file(f.tree + QStringLiteral("/one (återställd).txt")), "1" + marker());
        QVERIFY(exists(two));
        QCOMPARE(window->model()->rowCount(), 1);
        QVERIFY(wait_until([&] { return f.lines().contains(QStringLiteral("Återställd: ") + text_safety::escape_path(two)); }));

        // The last one elsewhere, then back in and deleted for good.
        const QString elsewhere = f.env.work() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        window->choose_folder = [&](const QString&) { return std::optional<QString>(elsewhere); };
        window->table()->selectRow(0);
        {
            ButtonAnswerer answers({QStringLiteral("Återställ")});
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("quarantine_restore_to")), Qt::LeftButton);
            QVERIFY(f.settle());
            QCOMPARE(answers.seen.size(), 1);
        }
        QCOMPARE(read_file(elsewhere + QStringLiteral("/three.txt")), "3" + marker());
        QVERIFY(!exists(three));
        QCOMPARE(window->model()->rowCount(), 0);
        QVERIFY(window->findChild<QLabel*>(QStringLiteral("quarantine_empty"))->isVisible());

        QVERIFY(f.app->quarantine_store().move_in({two, reported_signature(), std::nullopt, {}}).ok());
        window->reload();
        window->table()->selectRow(0);
        {
            ButtonAnswerer answers({QStringLiteral("Avbryt")});
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("quarantine_delete")), Qt::LeftButton);
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, QStringLiteral("Filen tas bort ur karantänen för gott och kan inte "
                                                               "återställas:"));
            QCOMPARE(answers.seen.first().paths, text_safety::escape_path(two));
            QCOMPARE(window->model()->rowCount(), 1);
        }
        ButtonAnswerer answers({QStringLiteral("Ta bort permanent")});
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("quarantine_delete")), Qt::LeftButton);
        QVERIFY(f.settle());
        QCOMPARE(window->model()->rowCount(), 0);
        QVERIFY(f.app->quarantine_store().items().isEmpty());
        QVERIFY(!exists(two));
        QVERIFY(wait_until([&] { return f.lines().contains(QStringLiteral("Borttagen permanent: ") + text_safety::escape_path(two)); }));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("quarantine_status"))->text(),
                 QStringLiteral("Borttagen permanent: ") + text_safety::escape_path(two));
    }

    // "Återställ" of a known threat asks first, naming it, for one item and
    // for several at once; "Avbryt" keeps them, and the window says what was done.
    void restoring_a_known_threat_asks_first()
    {
        AppFixture f;
        const NativePath one = f.plant("one.txt", "1" + marker());
        const NativePath two = f.plant("two.txt", "2" + marker());
        QVERIFY(f.app->quarantine_store().move_in({one, reported_signature(), std::nullopt, {}}).ok());
        QVERIFY(f.app->quarantine_store().move_in({two, QStringLiteral("Other.Threat"), std::nullopt, {}}).ok());
        f.app->open_quarantine();
        QuarantineDialog* window = f.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* status = window->findChild<QLabel*>(QStringLiteral("quarantine_status"));
        auto* restore = window->findChild<QPushButton*>(QStringLiteral("quarantine_restore"));

        select(window, {QStringLiteral("one.txt")});
        {
            ButtonAnswerer answers({QStringLiteral("Avbryt")});
            QTest::mouseClick(restore, Qt::LeftButton);
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().title, QStringLiteral("Återställ från karantän"));
            QCOMPARE(answers.seen.first().text,
                     QStringLiteral("Filen hittades som %1. Återställ den ändå? Gör det bara om du är säker på att den "
                                    "är ofarlig.").arg(reported_signature()));
            QCOMPARE(answers.seen.first().paths, text_safety::escape_path(one));
        }
        QVERIFY(!exists(one));
        QCOMPARE(window->model()->rowCount(), 2);
        QVERIFY(!status->isVisible());

        select(window, {QStringLiteral("one.txt"), QStringLiteral("two.txt")});
        ButtonAnswerer answers({QStringLiteral("Återställ")});
        QTest::mouseClick(restore, Qt::LeftButton);
        QVERIFY(f.settle());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().text,
                 QStringLiteral("Dessa 2 filer hittades som %1, Other.Threat. Återställ dem ändå? Gör det bara om du "
                                "är säker på att de är ofarliga.").arg(reported_signature()));
        QCOMPARE(answers.seen.first().paths, text_safety::escape_path(one) + QLatin1Char('\n') + text_safety::escape_path(two));
        QVERIFY(exists(one));
        QVERIFY(exists(two));
        QCOMPARE(window->model()->rowCount(), 0);
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("2 av 2 filer återställdes."));
    }

    // A long name is elided in the middle and leaves the other columns in
    // view, with the whole path in its tooltip; the delete question shows
    // the whole path, wrapped, in a box of ordinary width.
    void a_long_name()
    {
        AppFixture f;
        const QByteArray name = QByteArray(120, 'n') + "-middle-" + QByteArray(120, 'm') + ".txt";
        const NativePath path = f.plant(name);
        QVERIFY(f.app->quarantine_store().move_in({path, reported_signature(), std::nullopt, {}}).ok());
        f.app->open_quarantine();
        QuarantineDialog* window = f.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTableView* table = window->table();
        const int width = table->viewport()->width();
        QVERIFY2(table->columnWidth(QuarantineModel::Name) < width / 2, qPrintable(QString::number(width)));
        const int size_end = table->columnViewportPosition(QuarantineModel::Size) + table->columnWidth(QuarantineModel::Size);
        QVERIFY2(size_end <= width, qPrintable(QStringLiteral("%1 > %2").arg(size_end).arg(width)));
        const QModelIndex cell = window->model()->index(0, QuarantineModel::Name);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), text_safety::escape_path(path));

        window->table()->selectRow(0);
        ButtonAnswerer answers({QStringLiteral("Avbryt")});
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("quarantine_delete")), Qt::LeftButton);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().paths, text_safety::escape_path(path));
        QVERIFY2(answers.seen.first().path_lines >= 3, qPrintable(QString::number(answers.seen.first().path_lines)));
        QVERIFY2(answers.seen.first().width < 800, qPrintable(QString::number(answers.seen.first().width)));
        QCOMPARE(window->model()->rowCount(), 1);
    }

    // The header menu: out of the Tab chain, opened by F10; Ctrl+K anywhere
    // in the window opens the quarantine window.
    void header_menu_and_shortcut()
    {
        AppFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        auto* button = f.root->findChild<QToolButton*>(QStringLiteral("header_menu_button"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("☰"));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(AppFixture::texts(f.root->header_menu()), HEADER_ENTRIES);
        QWidget* w = main_window::button(f.root, 1);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(w != button);
            w = w->nextInFocusChain();
        }
        // The menu runs its own loop while open: looked at and closed from a timer.
        bool shown = false;
        QTimer::singleShot(300, f.root, [&] {
            shown = f.root->header_menu()->isVisible();
            f.root->header_menu()->close();
        });
        QTest::keyClick(f.root, Qt::Key_F10);
        QVERIFY(wait_until([&] { return shown; }, 3000));

        UrlCatcher urls;
        AppFixture::action(f.root->header_menu(), QStringLiteral("Öppna loggmappen"))->trigger();
        QCOMPARE(urls.urls, QList<QUrl>{QUrl::fromLocalFile(f.env.work() + QStringLiteral("/logs"))});

        main_window::button(f.root, 4)->setFocus();
        QTest::keyClick(main_window::button(f.root, 4), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(wait_until([&] { return f.window() && f.window()->isVisible(); }, 3000));
    }

    // --quarantine opens the window once the program runs.
    void quarantine_on_the_command_line()
    {
        const CommandLine parsed = parse_command_line({"talvik-antivirus", "--quarantine"}, QDir::currentPath());
        QCOMPARE(int(parsed.action), int(CommandLine::Action::Run));
        QVERIFY(parsed.quarantine);
        QVERIFY(!parse_command_line({"talvik-antivirus"}, QDir::currentPath()).quarantine);
        QVERIFY(parse_command_line({"talvik-antivirus", "--help"}, QDir::currentPath()).text.contains("--quarantine"));

        QVERIFY(opens_at_start(
            parsed, [](ClamAVScannerApp& app) { return app.quarantine_dialog(); }, QStringLiteral("Karantän")));
    }
};

QTEST_MAIN(TestQuarantineWindow)

#include "test_quarantine_window.moc"
#include "utils/text_safety.h"
