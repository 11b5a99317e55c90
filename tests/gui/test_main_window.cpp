/*
 * Runs the main window and its application object against small shell scripts that stand in for
 * the scanner and the updater, and checks layout, focus, progress, logging, closing and start-up.
 * Most tests build an AppFixture, which prepares the files first, then the window, then the
 * application; the start-up tests call talvik_main instead and answer its message box. Files such
 * as config.json and logs are named relative to the current directory, so the temporary
 * environment has to exist before anything is started. Worker state reaches the widgets through a
 * polled queue and a periodic refresh, which is why many checks wait for a condition with a time
 * limit rather than compare at once.
 */
#include "gui/app.h"
#include "gui/elided_label.h"
#include "gui/run_app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/test_support.h"
#include "support/tmpfs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

// Executables at stand-in standard paths, and an empty resource folder.
struct Install {
    QString clamscan;
    QString freshclam;
    // With present false the paths are still filled in and the bin folder is made, but no file
    // lies at either path. That is how a test gets an installation whose programs cannot be found.
    Install(const QString& root, bool present = true)
    {
        QDir().mkpath(root + QStringLiteral("/bin"));
        clamscan = root + QStringLiteral("/bin/clamscan");
        freshclam = root + QStringLiteral("/bin/freshclam");
        if (present) {
            // A script with nothing after its first line exits at once with status 0 and prints
            // nothing. Tests that need a run which lasts write a longer script over it.
            write_script(root + QStringLiteral("/bin"), QStringLiteral("clamscan"), QStringLiteral("#!/bin/sh\n"));
            write_script(root + QStringLiteral("/bin"), QStringLiteral("freshclam"), QStringLiteral("#!/bin/sh\n"));
        }
    }
};

// Points both standard paths and the resource folder into the temporary tree, so a test does not
// depend on programs installed on the machine.
ClamAVScannerApp::Options options_for(const Install& install, const QString& resources)
{
    ClamAVScannerApp::Options o;
    o.standard_paths = Settings::StandardPaths{install.clamscan, install.freshclam};
    o.resource_base = resources;
    return o;
}

// Members are built in the order they are declared and destroyed in reverse. The environment has
// to stay first, because install and resources take their paths from env.home(), and because it
// must outlive the window and the application.
struct AppFixture {
    TempEnvironment env;
    // Declared before the application, so lines printed while that is being constructed are
    // captured too.
    ConsoleCapture console;
    Install install{env.home() + QStringLiteral("/opt")};
    QString resources = env.home() + QStringLiteral("/res");
    // Owned by the fixture as a plain pointer. A test that lets the window delete itself must set
    // this to null afterwards, or the destructor deletes it a second time.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // The hook runs when the folders and the default scripts exist but the window and the
    // application do not. Files it writes, such as a slower script or a logo, are therefore in
    // place when the application's constructor looks for them.
    explicit AppFixture(const std::function<void(AppFixture&)>& prepare = {})
    {
        QDir().mkpath(resources + QStringLiteral("/assets"));
        // An empty std::function converts to false; calling it would throw std::bad_function_call.
        if (prepare)
            prepare(*this);
        root = new MainWindow;
        app = std::make_unique<ClamAVScannerApp>(root, options_for(install, resources));
    }
    ~AppFixture()
    {
        // The application was handed the window's pointer, so it goes first, while the window is
        // still alive. Deleting a null root afterwards does nothing.
        app.reset();
        delete root;
    }
    // Finds the buttons by object name, which counts from 1, while the list counts from 0:
    // button_4 is entry 3. A name that is not found leaves a null entry, so the others keep their
    // places.
    QList<QPushButton*> buttons() const
    {
        QList<QPushButton*> out;
        for (int i = 1; i <= 10; ++i)
            out << root->findChild<QPushButton*>(QStringLiteral("button_%1").arg(i));
        return out;
    }
};

}

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // The dispatcher's requests reach the application.
    void dispatcherRequestsReachTheApplication()
    {
        AppFixture f;
        const QString moved = QDir::currentPath() + QStringLiteral("/moved.conf");
        // The message carries its argument as a named string, and the name new_config_path must
        // match what the receiver looks up. No file is created at that path; the test compares the
        // path alone.
        f.app->thread_handler()->get_queue()->put(
            QueueMessage::internal(MessageKind::UpdateFreshclamConfig, {{QStringLiteral("new_config_path"), moved}}));
        // Polling by hand handles the message before the next line, without waiting for a timer.
        f.app->thread_handler()->poll_queue();
        QCOMPARE(f.app->freshclam_runner()->config_file.load(), std::optional<QString>(moved));
    }

    // Checks the state right after construction, before any refresh or user action: window size,
    // runners, files on disk and the first texts.
    void configuredStart()
    {
        AppFixture f;
        QCOMPARE(f.root->windowTitle(), QStringLiteral("TALVIK Antivirus"));
        QCOMPARE(f.root->size(), QSize(900, 700));
        QCOMPARE(f.root->minimumSize(), QSize(800, 600));
        QVERIFY(f.app->clamav_runner());
        QVERIFY(f.app->freshclam_runner());
        QCOMPARE(f.app->clamav_runner()->clamscan_path, f.install.clamscan);
        QCOMPARE(f.app->freshclam_runner()->freshclam_path, f.install.freshclam);
        QCOMPARE(f.app->freshclam_runner()->config_file.load(),
                 std::optional<QString>(f.app->settings().get_freshclam_config_path()));
        // Both runners must post to the same queue that the thread handler polls; with a queue of
        // their own, their messages would never reach the window.
        QCOMPARE(f.app->clamav_runner()->message_queue, f.app->thread_handler()->get_queue());
        QCOMPARE(f.app->freshclam_runner()->message_queue, f.app->thread_handler()->get_queue());
        // A relative name, so the folder is expected in the current directory.
        QVERIFY(QFileInfo(QStringLiteral("logs")).isDir());
        QCOMPARE(f.console.count_starting_with(QStringLiteral("Created freshclam.conf: ")), 1);
        const QByteArray config = read_file(QStringLiteral("config.json"));
        // The order of the keys is read off their byte positions in the file. A later key that is
        // missing gives -1 from indexOf, and the comparison that has it on the right then fails.
        QVERIFY(config.indexOf("freshclam_config") < config.indexOf("database_dir"));
        QVERIFY(config.indexOf("database_dir") < config.indexOf("clamscan_path"));
        QVERIFY(config.indexOf("clamscan_path") < config.indexOf("freshclam_path"));
        QCOMPARE(main_window::target_label(f.root)->text(), QStringLiteral("  Inget mål valt"));
        QCOMPARE(main_window::status_label(f.root)->text(), QStringLiteral("  Status: Redo"));
        QVERIFY(main_window::log_text(f.root)->isReadOnly());
        // Read-only must not take away selection with the mouse, which is needed to copy lines out
        // of the log.
        QVERIFY(main_window::log_text(f.root)->textInteractionFlags() & Qt::TextSelectableByMouse);
        // These labels show file paths. With plain text a folder name that contains something like
        // <b> is shown as it is spelled and not read as markup.
        QCOMPARE(main_window::target_label(f.root)->textFormat(), Qt::PlainText);
        QCOMPARE(main_window::status_label(f.root)->textFormat(), Qt::PlainText);
        QVERIFY(!main_window::progress_running(f.root));
        auto* frame = f.root->findChild<QWidget*>(QStringLiteral("log_frame"));
        QVERIFY(frame);
        QCOMPARE(frame->property("title").toString(), QStringLiteral("  Logg / Resultat  "));
    }

    // Fixes the texts, styles and first enabled state by position. The other tests index the same
    // list, so a moved button has to be followed there as well.
    void buttonsInOrder()
    {
        AppFixture f;
        const QList<QPushButton*> b = f.buttons();
        const QStringList texts{"📁 Välj fil", "📂 Välj mapp", "⚡ Snabbskanning", "🔍 Starta skanning",
                                "⛔ Avbryt", "🔄 Uppdatera definitioner", "⚙ Konfigurera", "🗑 Rensa",
                                "📖 Manual", "ℹ Om"};
        const QStringList styles{"Secondary.TButton", "Secondary.TButton", "Accent.TButton", "Accent.TButton",
                                 "Danger.TButton", "Secondary.TButton", "Secondary.TButton",
                                 "Secondary.TButton", "Secondary.TButton", "Secondary.TButton"};
        for (int i = 0; i < 10; ++i) {
            QVERIFY(b[i]);
            QCOMPARE(b[i]->text(), texts[i]);
            // U+FE0F is the variation selector that asks for the coloured form of a symbol. It is
            // invisible in an editor, so a text that carries it would look the same here and still
            // differ.
            QVERIFY(!b[i]->text().contains(QChar(0xFE0F)));
            QCOMPARE(theme::style_of(b[i]), styles[i]);
            // The accessible name is the text after the first space: "📁 Välj fil" gives "Välj
            // fil", so a screen reader does not read out the symbol.
            QCOMPARE(b[i]->accessibleName(), texts[i].section(QLatin1Char(' '), 1));
            // Entry 4 is the stop button, the one that starts disabled because nothing is running
            // yet.
            QCOMPARE(b[i]->isEnabled(), i != 4);
        }
        // The window's start, stop and update buttons are the fourth, fifth and sixth.
        f.root->set_scan_enabled(false);
        // After these three calls the stop button is enabled and entries 3 and 5 are not. The
        // quick scan, entry 2, stays enabled, since set_scan_enabled governs the start button and
        // not that one.
        f.root->set_stop_enabled(true);
        f.root->set_update_enabled(false);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(b[i]->isEnabled(), i != 3 && i != 5);
        f.root->set_scan_enabled(true);
        f.root->set_stop_enabled(false);
        f.root->set_update_enabled(true);
        // Three in the selection card, seven in the action card, left to right.
        QCOMPARE(b[0]->parentWidget()->objectName(), QStringLiteral("selection_card"));
        QCOMPARE(b[3]->parentWidget()->objectName(), QStringLiteral("action_card"));
        // The layout gives the buttons their positions when the window is shown, so x() is not
        // compared before that.
        f.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        // x() is relative to the parent widget. Entries 2 and 3 lie in different cards, so that
        // pair is skipped; 0 to 2 and 3 to 9 are compared within their own card.
        for (int i = 0; i < 9; ++i)
            if (i != 2)
                QVERIFY(b[i]->x() < b[i + 1]->x());
    }

    void keyboard()
    {
        AppFixture f;
        f.root->show();
        // QApplication::focusWidget() is null while no window of the program is active, so the key
        // presses below need an active window and not just a visible one.
        QVERIFY(QTest::qWaitForWindowActive(f.root));
        const QList<QPushButton*> b = f.buttons();
        QCOMPARE(QApplication::focusWidget(), b[0]);
        // Tab passes the ten buttons (the disabled stop button is skipped) then the log view.
        QList<QWidget*> order;
        // Starting from the first button, ten presses visit the other eight enabled buttons, then
        // the log view, then the first button again. Reaching that last stop also shows that the
        // log view lets Tab through and does not keep it as a character.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        QList<QWidget*> expected{b[1], b[2], b[3], b[5], b[6], b[7], b[8], b[9], main_window::log_text(f.root), b[0]};
        QCOMPARE(order, expected);
        // Space presses the focused button: "Rensa" empties the view.
        f.app->thread_handler()->add_log_entry(QStringLiteral("x"), QStringLiteral("#b0bec5"));
        b[7]->setFocus();
        QTest::keyClick(b[7], Qt::Key_Space);
        QCOMPARE(main_window::log_text(f.root)->toPlainText(), QString());

        // After a message box closes, the focus is back on the button that opened it.
        BoxAnswerer answers;
        b[3]->setFocus();
        QTest::keyClick(b[3], Qt::Key_Space); // no target chosen: a warning box
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].text, QStringLiteral("Välj en fil eller mapp att skanna"));
        QVERIFY(wait_until([] { return QApplication::activeModalWidget() == nullptr; }, 2000));
        // The window remembers its focused child even while it is inactive, so this can be checked
        // before the window is activated again. The application-wide focus widget can be compared
        // only after that.
        QCOMPARE(f.root->focusWidget(), b[3]);
        // The offscreen platform activates no window by itself once the box is gone.
        f.root->activateWindow();
        QVERIFY(wait_until([&] { return QApplication::focusWidget() == b[3]; }, 2000));
    }

    // Return and Enter press the focused button as Space does: in the main
    // window and in a dialog whose button is no default one.
    void returnPressesFocusedButton_data()
    {
        // Key and modifier travel through the table as plain integers and are converted back where
        // the key is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // Qt reports the Enter key of the number pad as a key of its own, with the keypad modifier
        // set. A handler that knows Key_Return alone would miss it.
        QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void returnPressesFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        AppFixture f;
        f.root->show();
        QVERIFY(QTest::qWaitForWindowActive(f.root));
        const QList<QPushButton*> b = f.buttons();
        // Puts a line in the log first, so that an empty view afterwards proves the button was
        // pressed.
        f.app->thread_handler()->add_log_entry(QStringLiteral("x"), QStringLiteral("#b0bec5"));
        b[7]->setFocus();
        QTest::keyClick(b[7], Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(wait_until([&] { return main_window::log_text(f.root)->toPlainText().isEmpty(); }, 2000));

        // "ℹ Om" opens the About box; its "Stäng" closes it.
        b[9]->setFocus();
        QTest::keyClick(b[9], Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(wait_until([&] { return static_cast<bool>(f.app->about_box()); }, 2000));
        // A guarded pointer, because closing may either hide the box or delete it. The last wait
        // accepts both.
        QPointer<QDialog> box = f.app->about_box();
        // The dialog must be active before its button can hold the focus and receive the key.
        QVERIFY(QTest::qWaitForWindowActive(box));
        auto* close = box->findChild<QPushButton*>(QStringLiteral("about_close"));
        close->setFocus();
        QTest::keyClick(close, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(wait_until([&] { return box.isNull() || !box->isVisible(); }, 2000));
    }

    // Starting a run with the keyboard gives the focus to "⛔ Avbryt": a
    // second press stops the run and starts nothing else; once the run has
    // ended the focus is back on the button that started it.
    void focusAfterStartingARun_data()
    {
        // The column holds the number from the object name, so the test subtracts one to index the
        // list: 4 becomes entry 3 and 6 becomes entry 5.
        QTest::addColumn<int>("button"); // 4: start scan, 6: update
        QTest::newRow("a scan") << 4;
        QTest::newRow("an update") << 6;
    }
    void focusAfterStartingARun()
    {
        QFETCH(int, button);
        // The script answers --version at once and otherwise sleeps, so a run stays active until
        // it is stopped. With exec the sleep takes over the shell's process, so ending that
        // process ends the sleep and leaves no child behind.
        const QString slow = QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && { echo 'ClamAV 1.4.0'; exit 0; }\n"
                                            "exec sleep 30\n");
        // The scripts are replaced before the application is built, so whatever it asks them while
        // starting is answered by these.
        AppFixture f([&](AppFixture& a) {
            write_script(a.env.home() + QStringLiteral("/opt/bin"), QStringLiteral("clamscan"), slow);
            write_script(a.env.home() + QStringLiteral("/opt/bin"), QStringLiteral("freshclam"), slow);
        });
        // Names the engine outright, so the scan runs the script written above whatever else the
        // machine offers.
        f.app->clamav_runner()->scan_engine = ScanEngine::Clamscan;
        // Without a target the start button opens a warning box instead of starting a scan, as the
        // keyboard test shows.
        QVERIFY(f.app->select_target(f.env.work()));
        f.app->update_ui_state();
        f.root->show();
        QVERIFY(QTest::qWaitForWindowActive(f.root));
        const QList<QPushButton*> b = f.buttons();
        QPushButton* start = b[button - 1];
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        // Compared without waiting: the focus must have moved by the time the key press returns.
        // Otherwise a quick second press would land on another button.
        QCOMPARE(QApplication::focusWidget(), b[4]);
        QVERIFY(b[4]->isEnabled());
        const bool scan = button == 4;
        // The second press is held back until the run counts as active, so that there is something
        // to stop.
        QVERIFY(wait_until([&] { return scan ? f.app->clamav_runner()->is_active() : f.app->freshclam_runner()->is_active(); }));
        // The second press stops; no other run begins.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(wait_until([&] { return !f.app->clamav_runner()->is_active() && !f.app->freshclam_runner()->is_active(); },
                           30'000));
        // The thread of the other kind of run must still be unset. It would be set if the second
        // press had landed on a start button and begun that run.
        QVERIFY(scan ? !f.app->update_thread() : !f.app->scan_thread());
        // The stop button is disabled by a later refresh and not by the end of the run itself, so
        // the focus is compared after that has happened.
        QVERIFY(wait_until([&] { return !b[4]->isEnabled(); }, 2000));
        QCOMPARE(QApplication::focusWidget(), start);
    }

    // A long path in the target line and the status line is elided in the
    // middle: its start and its file name show, the whole is the tooltip,
    // and the window keeps its width.
    void longTextsAreElided()
    {
        AppFixture f;
        f.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        QString deep = f.env.work();
        // Twelve long folder names make the path far wider than a window of 900 pixels, whatever
        // font is in use.
        for (int i = 0; i < 12; ++i)
            deep += QStringLiteral("/en mycket lång mappnamnsdel %1").arg(i);
        QVERIFY(QDir().mkpath(deep));
        const QString file = deep + QStringLiteral("/rapport-slutlig.pdf");
        write_file(file, "x");
        QVERIFY(f.app->select_target(file));
        f.app->thread_handler()->update_status(QStringLiteral("Skannar fil: ") + file);
        // Lets pending layout requests run before the width is read; a label that asked for more
        // room would widen the window at this point.
        QCoreApplication::processEvents();
        QCOMPARE(f.root->width(), 900);
        for (QLabel* label : {main_window::target_label(f.root), main_window::status_label(f.root)}) {
            auto* elided = qobject_cast<ElidedLabel*>(label);
            QVERIFY(elided);
            // text() still returns the full string, and the shortening shows up in shown_text()
            // alone. Code that reads the label back therefore gets the complete path.
            QVERIFY(label->text().endsWith(file));
            const QString shown = elided->shown_text();
            QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
            QVERIFY2(shown.endsWith(QStringLiteral("rapport-slutlig.pdf")), qPrintable(shown));
            QVERIFY(shown.startsWith(label->text().left(8)));
            // Measures the shortened text with the label's own font: it must fit inside the
            // contents rectangle, not merely be shorter than the original.
            QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
            // The tooltip holds the whole text.
            QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
            QCoreApplication::sendEvent(label, &help);
            QVERIFY(wait_until([] { return QToolTip::isVisible(); }, 2000));
            QCOMPARE(QToolTip::text(), label->text());
            QToolTip::hideText();
        }
        // A short text is shown whole, with no tooltip of its own.
        QVERIFY(f.app->select_target(f.env.work()));
        auto* target = qobject_cast<ElidedLabel*>(main_window::target_label(f.root));
        QVERIFY(!target->is_elided());
        QCOMPARE(target->shown_text(), target->text());
    }

    // The four rows are all the combinations of the two flags. The stop button and the progress
    // bar must follow either flag, while the two start buttons each follow their own.
    void refreshFollowsBusyFlags_data()
    {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("update");
        QTest::newRow("nothing running") << false << false;
        QTest::newRow("scan") << true << false;
        QTest::newRow("update") << false << true;
        QTest::newRow("both") << true << true;
    }
    void refreshFollowsBusyFlags()
    {
        QFETCH(bool, scan);
        QFETCH(bool, update);
        AppFixture f;
        f.app->update_ui_state();
        // The flags are set directly and no process is started, so the test covers the refresh
        // alone.
        f.app->clamav_runner()->is_scanning.store(scan);
        f.app->freshclam_runner()->is_updating.store(update);
        // The next scheduled refresh picks the flags up within 500 ms.
        QVERIFY(wait_until([&] { return main_window::stop_button(f.root)->isEnabled() == (scan || update); }, 1500));
        QCOMPARE(main_window::scan_button(f.root)->isEnabled(), !scan);
        QCOMPARE(main_window::update_button(f.root)->isEnabled(), !update);
        QCOMPARE(main_window::progress_running(f.root), scan || update);
        // Clearing both flags must bring the window back to rest without any further call from the
        // test.
        f.app->clamav_runner()->is_scanning.store(false);
        f.app->freshclam_runner()->is_updating.store(false);
        QVERIFY(wait_until([&] { return !main_window::progress_running(f.root); }, 1500));
        QVERIFY(main_window::scan_button(f.root)->isEnabled() && main_window::update_button(f.root)->isEnabled());
        QVERIFY(!main_window::stop_button(f.root)->isEnabled());
    }

    // Progress from the queue reaches the bar while a scan runs: its text and
    // value, the animation while the size is unknown, nothing once it ended.
    void progressFromTheQueueFillsTheBar()
    {
        AppFixture f;
        auto* bar = f.root->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
        QVERIFY(bar);
        // Progress goes through the queue as strings: 42 is posted as "42". The receiver has to
        // turn it back into a number.
        const auto post = [&](int percent, const QString& text) {
            f.app->thread_handler()->message_queue->put(QueueMessage::internal(
                MessageKind::Progress, {{QStringLiteral("percent"), QString::number(percent)}, {QStringLiteral("text"), text}}));
        };
        f.app->update_ui_state();
        f.app->clamav_runner()->is_scanning.store(true);
        // Waits until the window knows that a scan is running, because a report that arrives while
        // nothing runs is ignored, as the end of this test shows.
        QVERIFY(wait_until([&] { return main_window::progress_running(f.root); }, 1500));
        // A negative percentage stands for an unknown size. The bar then gets a maximum of 0,
        // which Qt draws as a moving indicator, and the text is found in the tooltip because the
        // bar itself shows none.
        post(-1, QStringLiteral("12 filer"));
        QVERIFY(wait_until([&] { return bar->toolTip() == QLatin1String("12 filer"); }, 1500));
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(!bar->isTextVisible());
        const QString text = QStringLiteral("42 % — 1 234 av 5 000 filer — ca 2 min kvar");
        post(42, text);
        QVERIFY(wait_until([&] { return bar->value() == 42; }, 1500));
        // Back from 0 to 100: the first known percentage must also end the moving indicator, or
        // the value would have no range to be drawn in.
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->text(), text);
        // A refresh while it runs keeps the figure.
        f.app->update_ui_state();
        QCOMPARE(bar->value(), 42);
        f.app->clamav_runner()->is_scanning.store(false);
        // At rest the bar has a maximum of 1 and no text, which tells it apart from both running
        // states, whose maximum is 0 or 100.
        QVERIFY(wait_until([&] { return !bar->isTextVisible() && bar->maximum() == 1; }, 1500));
        // A report that arrives after the end changes nothing.
        post(90, QStringLiteral("90 % — 9 av 10 filer"));
        // There is no change to wait for here, so the test gives the queue a fixed time to be
        // polled and then checks that the bar stayed at rest.
        QTest::qWait(300);
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(bar->maximum(), 1);
    }

    // The refresh reads the runner fields afresh: a replaced runner is followed.
    void refreshFollowsReplacedRunner()
    {
        AppFixture f;
        f.app->update_ui_state();
        f.app->clamav_runner()->is_scanning.store(true);
        QVERIFY(wait_until([&] { return !main_window::scan_button(f.root)->isEnabled(); }, 1500));
        // Keeps hold of the first runner, so its flag can be cleared after the application has let
        // go of it.
        auto old_runner = f.app->clamav_runner();
        // The new runner has a flag of its own that is not set, while the old one still says it is
        // scanning. The scan button comes back only if the refresh asks the current runner.
        f.app->set_clamav_runner(f.app->make_clamav_runner(f.install.clamscan));
        QVERIFY(wait_until([&] { return main_window::scan_button(f.root)->isEnabled(); }, 1500));
        old_runner->is_scanning.store(false);
    }

    // Clearing must empty the view and leave the file alone. The messages are polled before the
    // clear, so both have been handled when the view is emptied.
    void clearKeepsLogFile()
    {
        AppFixture f;
        auto q = f.app->thread_handler()->get_queue();
        q->post(MessageKind::Info, QStringLiteral("one"));
        q->post(MessageKind::Error, QStringLiteral("two"));
        f.app->thread_handler()->poll_queue();
        f.app->clear_log();
        QCOMPARE(main_window::log_text(f.root)->toPlainText(), QString());
        const QByteArray log = read_file(f.app->thread_handler()->logger->get_log_file_path());
        QVERIFY(log.contains("[INFO] one\n"));
        QVERIFY(log.contains("[ERROR] two\n"));
    }

    // Calls on_closing directly, so this covers the stop requests and the end of polling apart
    // from the window's own close event.
    void closingStopsRunnersAndPolling()
    {
        AppFixture f;
        f.app->on_closing();
        QVERIFY(f.app->clamav_runner()->stop_scanning.load());
        QVERIFY(f.app->freshclam_runner()->stop_updating.load());
        QVERIFY(!f.app->thread_handler()->polling_active);
        // A QPointer turns null when its object is deleted, which lets the test see the window
        // delete itself later from the event loop.
        QPointer<MainWindow> watched = f.root;
        QVERIFY(wait_until([&] { return watched.isNull(); }, 2000));
        // The window is already gone, so the fixture must not delete it again.
        f.root = nullptr;
    }

    // A window closed while runs go on: each cut-short run says so in the
    // log file as its last word; a window closed at rest writes nothing.
    void closingDuringRunsIsLogged_data()
    {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("update");
        QTest::newRow("at rest") << false << false;
        QTest::newRow("a scan") << true << false;
        QTest::newRow("an update") << false << true;
        QTest::newRow("both") << true << true;
    }
    void closingDuringRunsIsLogged()
    {
        QFETCH(bool, scan);
        QFETCH(bool, update);
        // A script that sleeps keeps the run going until the window closes, so the run is cut
        // short and does not end by itself.
        const QString slow = QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && { echo 'ClamAV 1.4.0'; exit 0; }\n"
                                            "exec sleep 30\n");
        AppFixture f([&](AppFixture& a) {
            write_script(a.env.home() + QStringLiteral("/opt/bin"), QStringLiteral("clamscan"), slow);
            write_script(a.env.home() + QStringLiteral("/opt/bin"), QStringLiteral("freshclam"), slow);
        });
        f.app->clamav_runner()->scan_engine = ScanEngine::Clamscan;
        f.root->show();
        if (scan) {
            QVERIFY(f.app->select_target(f.env.work()));
            f.app->start_scan();
        }
        if (update)
            f.app->update_database();
        // Each runner must match its column, so a run that should not have started fails the wait
        // as well. In the row at rest the condition holds at once.
        QVERIFY(wait_until([&] { return f.app->clamav_runner()->is_active() == scan
                                        && f.app->freshclam_runner()->is_active() == update; }));
        // The path is taken while everything is still running, so that the file can be read after
        // the window has closed.
        const QString log_file = f.app->thread_handler()->logger->get_log_file_path();
        QPointer<MainWindow> watched = f.root;
        // The fixture builds the application without talvik_main, so the test itself connects the
        // window's close request to on_closing.
        QObject::connect(f.root, &MainWindow::close_requested, f.root, [&] { f.app->on_closing(); });
        f.root->close();
        QVERIFY(wait_until([&] { return watched.isNull(); }, 2000));
        f.root = nullptr;
        // The file ends with a line break, which would leave an empty last piece. Skipping empty
        // parts makes lines.last() the last real entry.
        QStringList lines = QString::fromUtf8(read_file(log_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList closing;
        // Cutting at the first "] " removes the leading bracket: "[stamp] [WARNING] Skanning
        // avbruten" becomes "[WARNING] Skanning avbruten". The comparison then does not depend on
        // the time.
        for (const QString& line : lines)
            if (line.contains(QStringLiteral("programmet stängdes")))
                closing << line.section(QStringLiteral("] "), 1, -1);
        // The expected order is fixed: when both are running, the scan is reported before the
        // update.
        QStringList want;
        if (scan)
            want << QStringLiteral("[WARNING] Skanning avbruten: programmet stängdes");
        if (update)
            want << QStringLiteral("[WARNING] Uppdatering avbruten: programmet stängdes");
        QCOMPARE(closing, want);
        // The closing message has to be the last entry in the file, so nothing a stopping run
        // reports afterwards may follow it.
        if (!want.isEmpty())
            QVERIFY2(lines.last().endsWith(want.last()), qPrintable(lines.last()));
        // The window is gone, but the runs may still be winding down. Waiting here lets them end
        // before the fixture removes the application and the temporary folders.
        QVERIFY(wait_until([&] { return !f.app->clamav_runner()->is_active() && !f.app->freshclam_runner()->is_active(); },
                           30'000));
    }

    // Without the programs both runners are null. The refresh has to cope with that, and it leaves
    // the start buttons enabled and the stop button disabled.
    void notConfigured()
    {
        TempEnvironment env;
        MainWindow* root = new MainWindow;
        Install missing(env.home() + QStringLiteral("/none"), false);
        ClamAVScannerApp app(root, options_for(missing, env.home()));
        QVERIFY(!app.clamav_runner());
        QVERIFY(!app.freshclam_runner());
        app.update_ui_state();
        QVERIFY(main_window::scan_button(app.root())->isEnabled());
        QVERIFY(main_window::update_button(app.root())->isEnabled());
        QVERIFY(!main_window::stop_button(app.root())->isEnabled());
        delete root;
    }

    void logoAndIcon_data()
    {
        QTest::addColumn<QByteArray>("logo"); // empty: no file
        QTest::addColumn<QByteArray>("icon");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<bool>("logo_shown");
        // The images are made in memory, so no binary files are needed beside the test. QBuffer
        // writes straight into the byte array, and each inner block closes its buffer before the
        // bytes are used.
        QByteArray png;
        {
            QImage img(24, 24, QImage::Format_ARGB32);
            img.fill(Qt::green);
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
        }
        QByteArray ico;
        {
            QImage img(32, 32, QImage::Format_ARGB32);
            img.fill(Qt::green);
            QBuffer buf(&ico);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "ICO");
        }
        QTest::newRow("both missing") << QByteArray() << QByteArray() << QStringList{} << false;
        QTest::newRow("both good") << png << ico << QStringList{} << true;
        // The expected lines are in the order they are printed, icon before logo. The first row
        // shows that a missing file prints neither of them; a file that cannot be read as an image
        // does.
        QTest::newRow("both unreadable") << QByteArray("not an image") << QByteArray("not an icon")
                                         << QStringList{"Kunde inte ladda ikon: ", "Kunde inte ladda logotyp: "}
                                         << false;
    }
    void logoAndIcon()
    {
        QFETCH(QByteArray, logo);
        QFETCH(QByteArray, icon);
        QFETCH(QStringList, console);
        QFETCH(bool, logo_shown);
        // The files are written by the hook because the application loads them while it is being
        // constructed; written later, they would not be seen.
        AppFixture f([&](AppFixture& a) {
            if (!logo.isEmpty())
                write_file(a.resources + QStringLiteral("/assets/talvik_logo_small.png"), logo);
            if (!icon.isEmpty())
                write_file(a.resources + QStringLiteral("/assets/talvik.ico"), icon);
        });
        // Each line is cut just after the colon and its space: "Kunde inte ladda ikon: /some/path"
        // gives "Kunde inte ladda ikon: ". What follows can then vary without breaking the
        // comparison.
        QStringList got;
        for (const QString& line : f.console.lines())
            if (line.startsWith(QStringLiteral("Kunde inte")))
                got << line.left(line.indexOf(QLatin1Char(':')) + 2);
        QCOMPARE(got, console);
        QCOMPARE(f.app->logo_image().has_value(), logo_shown);
        auto* shown = f.root->findChild<QLabel*>(QStringLiteral("header_logo"));
        // Without a usable logo the label must not exist at all; an empty one would still take up
        // room in the header.
        QCOMPARE(shown != nullptr, logo_shown);
        if (logo_shown) {
            QCOMPARE(shown->size(), QSize(24, 24)); // its own size, not scaled
            QVERIFY(!f.root->windowIcon().isNull());
        }
    }

    // The base comes from the options, so the path follows resource_base and not the place where
    // the program is installed.
    void assetPathJoinsBaseAssetsAndName()
    {
        AppFixture f;
        QCOMPARE(f.app->_get_asset_path(QStringLiteral("talvik.ico")),
                 f.resources + QStringLiteral("/assets/talvik.ico"));
    }

    // Start-up through the entry point: a failure shows "Startfel" and ends with 1.
    // Its text says in Swedish what is wrong, where, and what to do.
    void startupFailure_data()
    {
        // The texts are fragments, because the whole message also contains parts that vary.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("said"); // {work}: the working folder
        QTest::newRow("config.json holds an array")
            << "array" << QStringList{"config.json innehåller inget JSON-objekt", "rätta eller ta bort filen"};
        QTest::newRow("a file named logs")
            << "logs" << QStringList{"Loggmappen {work}/logs kan inte skapas: en fil med samma namn ligger i vägen.",
                                     "Flytta eller byt namn på filen"};
        QTest::newRow("a read-only working folder")
            << "read-only" << QStringList{"Loggmappen {work}/logs kan inte skapas: ",
                                          "Starta TALVIK Antivirus i en mapp där du får skriva, eller ge dig "
                                          "skrivrätt till {work}."};
    }
    void startupFailure()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, said);
        TempEnvironment env;
        ConsoleCapture console;
        Install install(env.home() + QStringLiteral("/opt"));
        std::unique_ptr<Tmpfs> mount;
        if (what == QLatin1String("array")) {
            write_file(QStringLiteral("config.json"), "[1,2,3]");
        } else if (what == QLatin1String("logs")) {
            // A plain file with the name of the log folder makes it impossible to create that
            // folder.
            write_file(QStringLiteral("logs"), "x");
        } else {
            // Root writes anywhere but on a read-only mount.
            const QString ro = env.work() + QStringLiteral("/ro");
            // Permission bits do not hold back root, so root needs a mount that is read-only.
            // Where mounting is not allowed the row is skipped rather than failed.
            if (::geteuid() == 0) {
                mount = std::make_unique<Tmpfs>(ro, "size=64k");
                if (!mount->mounted() || !mount->make_read_only())
                    QSKIP(qPrintable(mount->reason()));
            } else {
                // For an ordinary user, a folder without write permission is enough. It can still
                // be entered, which the change of directory below needs.
                QDir().mkdir(ro);
                QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
            }
            QVERIFY(QDir::setCurrent(ro));
        }
        // Taken after the possible change of directory, since the message must name the folder the
        // program was really started in.
        const QString work = QDir::currentPath();
        // The failure box opens inside talvik_main, so the answerer has to be in place before the
        // call.
        BoxAnswerer answers;
        bool started = false;
        const int status = talvik_main(*qApp, options_for(install, env.home()),
                                       [&](ClamAVScannerApp&) { started = true; });
        QCOMPARE(status, 1);
        QVERIFY(!started);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("Startfel"));
        QVERIFY(answers.seen[0].text.startsWith(QStringLiteral("Kunde inte starta applikationen:\n")));
        // Taken by value, because the placeholder is replaced in the copy while the list itself
        // stays as it is.
        for (QString part : said) {
            part.replace(QStringLiteral("{work}"), work);
            QVERIFY2(answers.seen[0].text.contains(part), qPrintable(answers.seen[0].text));
        }
        // Leaves the folder and makes it writable again, so that it can be unmounted and removed
        // when the test ends.
        if (what == QLatin1String("read-only")) {
            QDir::setCurrent(env.work());
            QFile::setPermissions(env.work() + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // A file the program cannot use must be left exactly as it was, so the user can still
        // repair it.
        if (what == QLatin1String("array"))
            QCOMPARE(read_file(QStringLiteral("config.json")), QByteArray("[1,2,3]"));
    }

    // Every settings file the window starts with, the run without a window
    // takes too; what the window refuses, it refuses with the same words
    // (and ends with status 2, never an abort). A bad value is said once.
    void settingsFileTheSameBothWays_data()
    {
        // In each row one of the last two columns is filled: either the start is refused with a
        // message, or it succeeds and prints one line about the bad value.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("refusal"); // in the start-up failure's text; empty: it starts
        QTest::addColumn<QString>("line"); // the one console line it starts with, by its start
        const QString no_object = QStringLiteral("config.json innehåller inget JSON-objekt");
        QTest::newRow("an array") << QByteArray("[]") << no_object << QString();
        QTest::newRow("a text") << QByteArray("\"x\"") << no_object << QString();
        QTest::newRow("a number") << QByteArray("3") << no_object << QString();
        QTest::newRow("null") << QByteArray("null") << no_object << QString();
        // The byte 0xFF cannot occur in valid UTF-8, so the file fails before its JSON structure
        // matters.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xff\"}")
                                   << QStringLiteral("config.json är inte giltig UTF-8-text") << QString();
        // 300 opening brackets are more than the 256 levels allowed. The brackets do match, so the
        // depth is the only thing wrong with this text.
        QTest::newRow("nested too deep") << QByteArray(300, '[') + QByteArray(300, ']')
                                         << QStringLiteral("config.json är nästlad djupare än 256 nivåer") << QString();
        QTest::newRow("not JSON") << QByteArray("{ not json") << QString() << QStringLiteral("Error loading config: ");
        // The three bytes EF BB BF are the UTF-8 byte-order mark, and {} after them would be valid
        // JSON. The mark alone causes the message.
        QTest::newRow("a byte-order mark")
            << QByteArray("\xEF\xBB\xBF{}") << QString()
            << QStringLiteral("Error loading config: unexpected byte-order mark");
        QTest::newRow("an unknown scan_engine")
            << QByteArray(R"({"scan_engine": "fast"})") << QString()
            << QStringLiteral("Error in config: scan_engine is not \"auto\", \"clamscan\" or \"clamd\"");
    }
    void settingsFileTheSameBothWays()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, refusal);
        QFETCH(QString, line);
        const QString console_prefix = line;
        // The run without a window uses the real program, looked up one folder above the test's
        // own. It must be built first, and the check below says so plainly.
        const QString program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../talvik-antivirus"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        TempEnvironment env;

        // The window, from its working folder.
        QString window_refusal;
        // The counts and texts from the first half are kept outside its block. The console capture
        // and the box answerer end with the block, before the second half starts.
        int window_lines = 0;
        {
            ConsoleCapture console;
            Install install(env.home() + QStringLiteral("/opt"));
            write_file(QStringLiteral("config.json"), config);
            BoxAnswerer answers;
            bool started = false;
            const int status = talvik_main(*qApp, options_for(install, env.home()), [&](ClamAVScannerApp& app) {
                started = true;
                // Closes the window soon after it has started, so that talvik_main returns. Naming
                // the window as context drops the timer if the window is destroyed earlier.
                QTimer::singleShot(100, app.root(), [root = app.root()] { root->close(); });
            });
            QCOMPARE(status, refusal.isEmpty() ? 0 : 1);
            QCOMPARE(started, refusal.isEmpty());
            if (!refusal.isEmpty()) {
                QCOMPARE(answers.seen.size(), 1);
                window_refusal = answers.seen[0].text;
                QVERIFY2(window_refusal.startsWith(QStringLiteral("Kunde inte starta applikationen:\n") + refusal),
                         qPrintable(window_refusal));
                // A refused file is not overwritten with defaults; its bytes must be the same as
                // before.
                QCOMPARE(read_file(QStringLiteral("config.json")), config);
            }
            if (!console_prefix.isEmpty())
                window_lines = console.count_starting_with(console_prefix);
        }

        // Without a window, from the per-user folder, on a clean tree.
        const QString user_dir = env.home() + QStringLiteral("/TALVIK_Antivirus");
        QDir().mkpath(user_dir);
        write_file(user_dir + QStringLiteral("/config.json"), config);
        // The run without a window does a real scan, so it needs signatures to load and, further
        // down, a harmless file to look at.
        scan_support::write_signature_db(user_dir + QStringLiteral("/database"));
        const QString tree = env.home() + QStringLiteral("/tree");
        QDir().mkpath(tree);
        write_file(tree + QStringLiteral("/a.txt"), "clean\n");
        QProcess run;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // With the display variables removed, the run fails if it tries to open a window on the
        // desktop. QT_QPA_PLATFORM goes too, so that a setting meant for the tests does not hide
        // this.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), env.home());
        run.setProcessEnvironment(e);
        run.setWorkingDirectory(user_dir);
        run.start(program, {QStringLiteral("--headless"), QStringLiteral("--scan"), tree});
        // Five minutes is a generous limit for slow machines, not an expected duration.
        QVERIFY(run.waitForFinished(300'000));
        // Reading empties the process's buffer, so the text is kept for the checks that follow.
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        // A program that aborts is reported as a crash and not as a normal exit, so this is
        // checked before the exit code is given any meaning.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        if (refusal.isEmpty()) {
            QVERIFY2(run.exitCode() == 0, qPrintable(out));
        } else {
            QVERIFY2(run.exitCode() == 2, qPrintable(out));
            // The complete text of the window's message is searched for, heading included. A
            // change of wording on one side alone makes this fail.
            QVERIFY2(out.contains(window_refusal), qPrintable(out + QStringLiteral("\n--- the window said:\n") + window_refusal));
            QCOMPARE(read_file(user_dir + QStringLiteral("/config.json")), config);
        }
        if (!console_prefix.isEmpty()) {
            QCOMPARE(window_lines, 1);
            // The expected line is escaped so that its characters are matched literally, and
            // anchored so that it counts only at the start of a line. One hit here and one in the
            // window's console show that each way reports the value once.
            QCOMPARE(out.split(QLatin1Char('\n')).filter(QRegularExpression(
                         QStringLiteral("^") + QRegularExpression::escape(console_prefix))).size(), 1);
        }
    }

    void closingEndsWithStatusZero()
    {
        TempEnvironment env;
        Install install(env.home() + QStringLiteral("/opt"));
        ClamAVScannerApp* seen = nullptr;
        const int status = talvik_main(*qApp, options_for(install, env.home()), [&](ClamAVScannerApp& app) {
            // The address is kept just to show that the callback ran. The application may be gone
            // when talvik_main returns, so the pointer is not followed.
            seen = &app;
            QTimer::singleShot(200, app.root(), [root = app.root()] { root->close(); });
        });
        QVERIFY(seen);
        QCOMPARE(status, 0);
    }

    // A file that is not JSON counts as a bad value and not as a refusal: the program says so
    // once, starts, and ends with status 0.
    void malformedConfigStartsWithDefaults()
    {
        TempEnvironment env;
        ConsoleCapture console;
        Install install(env.home() + QStringLiteral("/opt"));
        write_file(QStringLiteral("config.json"), "{ not json");
        const int status = talvik_main(*qApp, options_for(install, env.home()), [](ClamAVScannerApp& app) {
            QTimer::singleShot(100, app.root(), [root = app.root()] { root->close(); });
        });
        QCOMPARE(status, 0);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error loading config: ")), 1);
        // The broken text has been replaced by a fresh file, indented by two spaces and with
        // freshclam_config as its first key.
        QVERIFY(read_file(QStringLiteral("config.json")).startsWith("{\n  \"freshclam_config\": "));
    }
};

// Creates the QApplication that qApp refers to and runs the tests. The generated moc file has to
// be included below, because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
