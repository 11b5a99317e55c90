// The settings window from the main window: opened by the header menu and
// Ctrl+, ; faults told beside their fields and nothing saved; a save that
// the next run follows; a cancel that changes nothing; the quarantine's
// exclusion shown and never removed; false alarms marked from a red line and
// removed in the window; the engine loaded at start when asked.
#include "gui/app.h"
#include "gui/settings_dialog.h"
#include "platform/platform.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/scanner_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTextBlock>
#include <QtTest>
#include <memory>

using json = nlohmann::ordered_json;
using namespace scan_support;

namespace {

// The scanner as the system installs it: init() skips when it is not executable, and the preload
// test starts from this path to find clamd.
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");

// Adds to ScannerApp the steps these tests repeat: scan, open the settings window, read
// config.json back. The inherited constructors let a test hand in the text that config.json starts
// with, as in AppFixture f(R"({"scan_engine": "clamscan"})").
struct AppFixture : ScannerApp {
    using ScannerApp::ScannerApp;
    // Empty lines are dropped, so a cleared log gives an empty list and not a list holding one
    // empty string.
    QStringList lines() const
    {
        return main_window::log_text(root)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Scans the tree and waits for the run's end; the log's lines of the run.
    QStringList scan()
    {
        // Without this, the closing line of an earlier run would still be in the log and satisfy
        // the wait below before the new run had ended.
        app->clear_log();
        QTest::qWait(20); // the files' stamps lie before the run's start
        app->set_current_target(tree);
        app->start_scan();
        // Up to a minute, since the real engine has to read its definitions first. The wait's
        // result is not looked at here: a run that does not end in time shows up as missing lines
        // in the caller's own checks.
        wait_until([&] { return lines().filter(QStringLiteral("Skanning av mapp klar: ")).size() == 1; }, 60'000);
        // The closing line may reach the log before the worker itself has ended, so the thread is
        // waited for as well; a caller may start the next scan right after this one.
        wait_until([&] { return app->scan_thread() && app->scan_thread()->finished(); });
        // One more reading of the queue by hand, so that messages posted last are in the log
        // before it is read.
        app->thread_handler()->poll_queue();
        return lines();
    }
    // The call returns while the window stands open, so a test can work its fields. The result is
    // null when no settings window is open, and the window remains the application's, not the
    // caller's.
    SettingsDialog* open()
    {
        app->open_settings();
        return qobject_cast<SettingsDialog*>(app->settings_dialog());
    }
    // Reads the disk anew at each call, so a test compares what was written and not what the
    // program holds in memory. Text that is not JSON throws.
    json config() const
    {
        return json::parse(read_file(env.work() + QStringLiteral("/config.json")).toStdString());
    }
    // Looks through the whole tree below the dialog, so parts of a tab that is not in front are
    // found too. Null when no child has both this object name and this type.
    template <class W>
    static W* part(QWidget* dialog, const char* name)
    {
        return dialog->findChild<W*>(QString::fromLatin1(name));
    }
};

QLabel* error_of(QWidget* dialog, const char* name)
{
    return AppFixture::part<QLabel>(dialog, name);
}

}

// Each test makes its own AppFixture as a local, so its window and application are gone before the
// next test begins. Clicks go through the object names of the widgets, which are therefore part of
// what these tests fix.
class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each data row, so the skip is
    // reported per row.
    void init()
    {
        if (!QFileInfo(REAL_CLAMSCAN).isExecutable())
            QSKIP("clamscan is not installed");
    }

    // The header menu's entry with its shortcut, and Ctrl+, anywhere in the
    // window; one window at a time, in the program's theme.
    void opened_from_the_header_menu_and_by_ctrl_comma()
    {
        AppFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        QAction* entry = nullptr;
        for (QAction* a : f.root->header_menu()->actions())
            if (a->text() == QStringLiteral("Inställningar…"))
                entry = a;
        QVERIFY(entry);
        QCOMPARE(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // The key goes to a button that has the focus, not to the window itself, which shows that
        // the shortcut is heard from a child widget as well.
        main_window::button(f.root, 4)->setFocus();
        QTest::keyClick(main_window::button(f.root, 4), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(wait_until([&] { return f.app->settings_dialog() && f.app->settings_dialog()->isVisible(); }, 3000));
        QDialog* dialog = f.app->settings_dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Inställningar"));
        QCOMPARE(dialog->parentWidget(), f.root);
        QVERIFY(dialog->styleSheet().contains(QString(theme::BG_DARK)));
        auto* tabs = AppFixture::part<QTabWidget>(dialog, "settings_tabs");
        QStringList names;
        for (int i = 0; i < tabs->count(); ++i)
            names << tabs->tabText(i);
        QCOMPARE(names, (QStringList{"Skanning", "Undantag", "Falsklarm", "Motor", "Start"}));
        // Asked for again while the window is open, the entry must lead to the same object: a
        // second window would give another pointer in the next comparison.
        entry->trigger();
        QCOMPARE(f.app->settings_dialog(), dialog);
    }

    // Start at login, off by default: a save with the box checked writes the
    // entry that starts this program with --background in this folder and
    // stores the setting; unchecked, the entry goes. An entry that cannot be
    // written is told in Swedish, nothing is saved and the window keeps
    // every value.
    void start_at_login_data()
    {
        QTest::addColumn<bool>("blocked"); // a file where the autostart folder belongs
        QTest::newRow("written and removed") << false;
        QTest::newRow("cannot be written") << true;
    }
    void start_at_login()
    {
        QFETCH(bool, blocked);
        AppFixture f;
        const QString dir = f.env.home() + QStringLiteral("/.config/autostart");
        const QString entry = dir + QStringLiteral("/se.talvik.Antivirus.desktop");
        // A plain file at ~/.config/autostart makes creating that folder fail whatever rights the
        // test runs with. Its parent has to be there first, or the file could not be written.
        if (blocked) {
            QVERIFY(QDir().mkpath(f.env.home() + QStringLiteral("/.config")));
            write_file(dir, "not a folder\n");
        }
        SettingsDialog* dialog = f.open();
        QVERIFY(dialog);
        auto* box = AppFixture::part<QCheckBox>(dialog, "settings_autostart");
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("Starta TALVIK Antivirus vid inloggning"));
        box->setChecked(true);
        // A second changed value, unrelated to the login entry: it shows that a failed save writes
        // none of the fields and resets none of them.
        AppFixture::part<QCheckBox>(dialog, "settings_pua")->setChecked(true);
        if (blocked) {
            // Read after the window is open and before the save, so the comparison below speaks
            // about the save alone.
            const QByteArray before = read_file(f.env.work() + QStringLiteral("/config.json"));
            QVERIFY(!dialog->save());
            QLabel* error = error_of(dialog, "settings_save_error");
            // A widget on a tab in the background does not count as visible, so this holds only
            // once the save has brought the label's section to the front.
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), QStringLiteral("Mappen %1 kan inte skapas (en fil står där en mapp ska vara), så "
                                                   "programmet kan inte startas vid inloggning.").arg(dir));
            auto* tabs = AppFixture::part<QTabWidget>(dialog, "settings_tabs");
            QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Start"));
            QCOMPARE(read_file(f.env.work() + QStringLiteral("/config.json")), before);
            QVERIFY(box->isChecked());
            QVERIFY(AppFixture::part<QCheckBox>(dialog, "settings_pua")->isChecked());
            // The file in the way belongs to the user and must come through the failed save
            // untouched.
            QCOMPARE(read_file(dir), QByteArray("not a folder\n"));
            return;
        }
        // save() called directly stores the values and leaves the window open, so the test closes
        // it itself with accept() further down.
        QVERIFY(dialog->save());
        // The fallback is the opposite of what is expected, here and after the second save, so a
        // key missing from the file fails the check too.
        QCOMPARE(f.config().value("autostart", false), true);
        // value(0) gives an empty string when no line holds "Exec=", so a missing line fails the
        // comparison instead of reading past the end of the list.
        const QString exec = QString::fromUtf8(read_file(entry)).split(QLatin1Char('\n')).filter(QStringLiteral("Exec=")).value(0);
        QCOMPARE(exec, QStringLiteral("Exec=") + QCoreApplication::applicationFilePath() + QStringLiteral(" --background"));
        // The line breaks on both sides make this match a whole line, not a longer path that
        // merely begins with the working folder.
        QVERIFY(read_file(entry).contains(("\nPath=" + f.env.work() + "\n").toUtf8()));
        dialog->accept();
        // The application lets go of the window only once events have run. Opening before that
        // could hand back the old window, since an open one is reused.
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }));

        dialog = f.open();
        QVERIFY(dialog);
        box = AppFixture::part<QCheckBox>(dialog, "settings_autostart");
        QVERIFY(box->isChecked());
        box->setChecked(false);
        QVERIFY(dialog->save());
        QCOMPARE(f.config().value("autostart", true), false);
        QVERIFY(!QFileInfo::exists(entry));
    }

    // A fault is told beside its field, its section shown; nothing is saved
    // and the window stays open.
    void faults_are_told_beside_their_field_data()
    {
        // "field" and "label" are object names, of the input and of the label that tells its
        // fault. "tab" is the section's index: 0 is "Skanning", 1 is "Undantag".
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("tab");
        QTest::newRow("file limit not a number") << "settings_max_file" << "mycket" << "settings_max_file_error"
                                                 << "Ange ett heltal (MB), eller lämna fältet tomt för ClamAV:s gräns." << 0;
        // 5000 lies above the upper end of 2047, and the 0 of the next row lies below the lower
        // end of 1, so the two rows try both ends of a range.
        QTest::newRow("file limit too large") << "settings_max_file" << "5000" << "settings_max_file_error"
                                              << "Ange ett värde från 1 till 2047 MB." << 0;
        QTest::newRow("scan limit zero") << "settings_max_scan" << "0" << "settings_max_scan_error"
                                         << "Ange ett värde från 1 till 4095 MB." << 0;
        // Neither accepted form fits: the slash rules out a file name pattern, and without a
        // leading slash it is no full path.
        QTest::newRow("relative exclusion") << "settings_exclude_entry" << "Hämtningar/iso" << "settings_exclude_error"
                                            << "Ange en hel sökväg till en mapp, eller ett filnamnsmönster utan snedstreck (som *.iso)." << 1;
    }
    void faults_are_told_beside_their_field()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(QString, message);
        QFETCH(int, tab);
        AppFixture f;
        const QByteArray before = read_file(f.env.work() + QStringLiteral("/config.json"));
        SettingsDialog* dialog = f.open();
        QVERIFY(dialog);
        // Clicks, visibility and the positions compared below need a window that is on screen and
        // laid out.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // A valid change beside the faulty field, so the test can tell that one fault holds back
        // the whole save.
        AppFixture::part<QCheckBox>(dialog, "settings_pua")->setChecked(true);
        // In the exclusion row the text is only typed, never added to the list with the button:
        // the save has to look at what is left in the entry field as well.
        dialog->findChild<QLineEdit*>(field)->setText(text);
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);

        QLabel* error = dialog->findChild<QLabel*>(label);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), message);
        QCOMPARE(AppFixture::part<QTabWidget>(dialog, "settings_tabs")->currentIndex(), tab);
        // Beside its field: in the same section, right under it.
        QCOMPARE(error->parentWidget(), dialog->findChild<QLineEdit*>(field)->parentWidget());
        QVERIFY(error->mapTo(dialog, QPoint()).y() > dialog->findChild<QLineEdit*>(field)->mapTo(dialog, QPoint()).y());
        QVERIFY(dialog->isVisible());
        QCOMPARE(read_file(f.env.work() + QStringLiteral("/config.json")), before);
        // The runner's live settings are checked beside the file, since a save has two places to
        // reach: the disk and the next run.
        QVERIFY(!f.app->clamav_runner()->scan_settings.load().detect_pua);
        // Mended, the same save goes through and the message goes.
        dialog->findChild<QLineEdit*>(field)->setText(field == QLatin1String("settings_exclude_entry") ? "*.iso" : "");
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);
        // Unlike a direct call of save(), a successful press of the save button also closes the
        // window.
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
        QVERIFY(f.config()["detect_pua"] == json(true));
    }

    // Saved values go into config.json beside the other keys, and the next
    // run follows them: here a pattern that leaves a detection out.
    void a_save_takes_effect_at_the_next_run()
    {
        // "own_key" is a member the program does not know; it has to survive the save. Naming
        // clamscan keeps the runs independent of whether clamd is installed.
        AppFixture f(R"({"scan_engine": "clamscan", "own_key": 1})");
        write_file(f.tree + QStringLiteral("/image.iso"), marker());
        write_file(f.tree + QStringLiteral("/hit.txt"), marker());
        const QString hidden = f.tree + QStringLiteral("/hemligt");
        QDir().mkpath(hidden);
        write_file(hidden + QStringLiteral("/inside.txt"), marker());
        // The starting point: three marked files, three detections. The settings saved below leave
        // out image.iso by its pattern and inside.txt by its folder, so 3 becomes 1.
        QCOMPARE(f.scan().filter(QStringLiteral("INFECTED")).size(), 3);

        SettingsDialog* dialog = f.open();
        AppFixture::part<QCheckBox>(dialog, "settings_pua")->setChecked(true);
        AppFixture::part<QCheckBox>(dialog, "settings_archives")->setChecked(false);
        // The blanks are there to be trimmed: the file must hold the number 150, and the window
        // opened again shows "150".
        AppFixture::part<QLineEdit>(dialog, "settings_max_file")->setText(QStringLiteral(" 150 "));
        AppFixture::part<QLineEdit>(dialog, "settings_exclude_entry")->setText(QStringLiteral("*.iso"));
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_exclude_add"), Qt::LeftButton);
        // Stands in for the folder dialog, which would otherwise wait for a user. It has to be in
        // place before the button is pressed.
        dialog->choose_folder = [&](const QString&) { return std::optional<QString>(hidden); };
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_exclude_choose"), Qt::LeftButton);
        auto* engine = AppFixture::part<QComboBox>(dialog, "settings_engine");
        // findText() gives -1 for a text that is not offered, which clears the choice, and the
        // check of the saved value then fails.
        engine->setCurrentIndex(engine->findText(QStringLiteral("clamscan")));
        AppFixture::part<QCheckBox>(dialog, "settings_preload")->setChecked(true);
        auto* on_detection = AppFixture::part<QComboBox>(dialog, "settings_on_detection");
        on_detection->setCurrentIndex(on_detection->findText(QStringLiteral("Rapportera endast")));
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));

        const json saved = f.config();
        QVERIFY(saved["own_key"] == json(1));
        QVERIFY(saved["detect_pua"] == json(true));
        QVERIFY(saved["scan_archives"] == json(false));
        QVERIFY(saved["max_file_mb"] == json(150));
        // The scan limit was left empty, which is stored as no member at all, not as 0 or null.
        QVERIFY(!saved.contains("max_scan_mb"));
        // Arrays compare in order: the pattern was added first and the folder second.
        QVERIFY(saved["exclude"] == json({"*.iso", hidden.toStdString()}));
        QVERIFY(saved["preload_engine"] == json(true));
        QVERIFY(saved["scan_engine"] == json("clamscan"));
        QVERIFY(saved["on_detection"] == json("report"));

        const QStringList lines = f.scan();
        QCOMPARE(lines.filter(QStringLiteral("INFECTED")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("INFECTED: ") + f.tree + QStringLiteral("/hit.txt")).size(), 1);
        // Opened again, the window shows what was saved.
        SettingsDialog* again = f.open();
        QVERIFY(AppFixture::part<QCheckBox>(again, "settings_pua")->isChecked());
        QCOMPARE(AppFixture::part<QLineEdit>(again, "settings_max_file")->text(), QStringLiteral("150"));
        // The two saved exclusions and the quarantine's own row at the top.
        QCOMPARE(AppFixture::part<QListWidget>(again, "settings_exclude_list")->count(), 3);
    }

    // An exclusion that leaves nothing to scan is saved only when the user
    // says so; answered no, nothing is saved and the window stays open.
    // Other exclusions are saved without a question.
    void an_exclusion_of_everything_asks_before_it_is_saved_data()
    {
        QTest::addColumn<QString>("entry"); // @HOME@: the home folder
        QTest::addColumn<bool>("asked");
        QTest::newRow("every name") << "*" << true;
        QTest::newRow("every name, one character at least") << "?*" << true;
        QTest::newRow("the file system") << "/" << true;
        QTest::newRow("the home folder") << "@HOME@" << true;
        QTest::newRow("a pattern") << "*.iso" << false;
        QTest::newRow("a folder in the home") << "@HOME@/Virtuella maskiner" << false;
    }
    void an_exclusion_of_everything_asks_before_it_is_saved()
    {
        QFETCH(QString, entry);
        QFETCH(bool, asked);
        AppFixture f(R"({"scan_engine": "clamscan"})");
        // Done after the fixture is made. The data rows are built before the test body runs, so
        // they can only hold a placeholder for the home folder.
        entry.replace(QStringLiteral("@HOME@"), platform::home_dir());
        const QByteArray before = read_file(f.env.work() + QStringLiteral("/config.json"));
        // No comes first: it must leave the file as it was, so the round with yes starts from the
        // same state. Rows without a question return during the first round.
        for (const bool answer : {false, true}) {
            SettingsDialog* dialog = f.open();
            QVERIFY(dialog);
            AppFixture::part<QLineEdit>(dialog, "settings_exclude_entry")->setText(entry);
            QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_exclude_add"), Qt::LeftButton);
            QStringList questions;
            // Takes the place of the question box: it keeps the text for the checks and gives this
            // round's answer. It must be set before the save, which is what asks.
            dialog->confirm_exclusions = [&](const QString& text) {
                questions << text;
                return answer;
            };
            QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);
            if (!asked) {
                QVERIFY(questions.isEmpty());
                QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
                QVERIFY(f.config()["exclude"] == json({entry.toStdString()}));
                return;
            }
            QCOMPARE(questions.size(), 1);
            QVERIFY2(questions.first().contains(entry) && questions.first().endsWith(QStringLiteral("Spara ändå?")),
                     qPrintable(questions.first()));
            if (!answer) {
                QVERIFY(f.app->settings_dialog());
                QCOMPARE(AppFixture::part<QTabWidget>(dialog, "settings_tabs")->currentIndex(), 1);
                QCOMPARE(read_file(f.env.work() + QStringLiteral("/config.json")), before);
                // After a no the window is still open with the entry in its list, and the next
                // round would get that same window back, so it is closed first.
                QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_cancel"), Qt::LeftButton);
                QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
            } else {
                QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
                QVERIFY(f.config()["exclude"] == json({entry.toStdString()}));
            }
        }
    }

    // A cancel leaves config.json and the runs as they were.
    void cancel_changes_nothing()
    {
        AppFixture f(R"({"scan_engine": "clamscan", "exclude": ["*.bak"]})");
        const QByteArray before = read_file(f.env.work() + QStringLiteral("/config.json"));
        const ScanSettings running = f.app->clamav_runner()->scan_settings.load();
        SettingsDialog* dialog = f.open();
        AppFixture::part<QCheckBox>(dialog, "settings_archives")->setChecked(false);
        auto* list = AppFixture::part<QListWidget>(dialog, "settings_exclude_list");
        // Row 0 is the quarantine, so row 1 is "*.bak". Removing it takes the list from 2 rows to
        // 1, in the window only.
        list->setCurrentRow(1);
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_exclude_remove"), Qt::LeftButton);
        QCOMPARE(list->count(), 1);
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_cancel"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
        QCOMPARE(read_file(f.env.work() + QStringLiteral("/config.json")), before);
        QVERIFY(f.app->clamav_runner()->scan_settings.load() == running);
        SettingsDialog* again = f.open();
        QVERIFY(AppFixture::part<QCheckBox>(again, "settings_archives")->isChecked());
        QCOMPARE(AppFixture::part<QListWidget>(again, "settings_exclude_list")->count(), 2);
    }

    // A hand-edited value of the wrong type is told once, at start, and
    // the window shows the default in its place.
    void a_bad_value_is_told_once()
    {
        // Must exist before the application, as the complaints are printed while it starts.
        ConsoleCapture console;
        AppFixture f(R"({"scan_engine": "clamscan", "max_file_mb": "stor", "exclude": "/tmp"})");
        SettingsDialog* dialog = f.open();
        // Counted after the window has been opened, so a second complaint at opening would give 2
        // and fail.
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config: max_file_mb ")), 1);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config: exclude ")), 1);
        QCOMPARE(AppFixture::part<QLineEdit>(dialog, "settings_max_file")->text(), QString());
        QCOMPARE(AppFixture::part<QLineEdit>(dialog, "settings_max_file")->placeholderText(),
                 QStringLiteral("ClamAV:s gräns (100 MB)"));
        // Only the quarantine's row: the string "/tmp" is not taken as a list with one entry.
        QCOMPARE(AppFixture::part<QListWidget>(dialog, "settings_exclude_list")->count(), 1);
    }

    // The quarantine heads the list of exclusions and cannot be chosen, so
    // cannot be removed; it is never written into config.json either.
    void the_quarantine_exclusion_stays()
    {
        AppFixture f;
        SettingsDialog* dialog = f.open();
        auto* list = AppFixture::part<QListWidget>(dialog, "settings_exclude_list");
        auto* remove = AppFixture::part<QPushButton>(dialog, "settings_exclude_remove");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("🔒 %1    (karantänen, alltid undantagen)")
                                            .arg(text_safety::escape_path(QuarantineStore::default_folder())));
        // From here on each way to pick or remove the row is tried in turn: by row, by select all,
        // by mouse, by the Delete key and by calling the removal directly.
        list->setCurrentRow(0);
        list->selectAll();
        QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(!remove->isEnabled());
        const QRect row = list->visualItemRect(list->item(0));
        // List views take the mouse in their viewport, and visualItemRect() is given in the
        // viewport's coordinates, so the two fit together without mapping.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(!remove->isEnabled());
        QTest::keyClick(list, Qt::Key_Delete);
        dialog->remove_selected_exclusion();
        QCOMPARE(list->count(), 1);
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
        // An empty list on disk, while the runner still leaves the quarantine out: the exclusion
        // comes from the program and not from the file.
        QVERIFY(f.config()["exclude"] == json::array());
        QVERIFY(f.app->clamav_runner()->excluded_folders.contains(text_safety::escape_path(QuarantineStore::default_folder())));
    }

    // From a red line to a false alarm and back: marked, the next scan tells
    // it as such and finds nothing; removed in the window, it is found again.
    void a_false_alarm_marked_and_removed()
    {
        AppFixture f;
        const QString file = f.tree + QStringLiteral("/verktyg.exe");
        write_file(file, marker());
        QStringList lines = f.scan();
        QTextBlock red;
        auto* view = main_window::log_text(f.root);
        for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next())
            if (b.text().contains(QStringLiteral("INFECTED: ") + file))
                red = b;
        QVERIFY2(red.isValid(), qPrintable(lines.join('\n')));
        // Puts the cursor on the red line, because the position of the menu request is taken from
        // the cursor's rectangle.
        view->setTextCursor(QTextCursor(red));
        const QPoint at = view->cursorRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view->mapToGlobal(at));
        // sendEvent() delivers before it returns, so the menu can be asked for on the next line.
        QApplication::sendEvent(view, &event);
        QVERIFY(f.app->log_menu());
        QAction* mark = nullptr;
        for (QAction* a : f.app->log_menu()->actions())
            if (a->text() == QStringLiteral("Markera som falsklarm"))
                mark = a;
        QVERIFY(mark);
        mark->trigger();
        // trigger() runs the action but leaves the menu open, so it is closed by hand before the
        // next scan.
        f.app->log_menu()->close();
        const QString marked = QStringLiteral("Markerad som falsklarm: %1 (%2)").arg(file, reported_signature());
        QVERIFY(wait_until([&] { return f.lines().contains(marked); }));

        lines = f.scan();
        QVERIFY2(lines.contains(QStringLiteral("Tidigare markerad som falsklarm: %1 (%2)").arg(file, reported_signature())),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter(QStringLiteral("INFECTED")).size(), 0);
        QCOMPARE(lines.filter(QStringLiteral("hot hittades")).size(), 0);

        SettingsDialog* dialog = f.open();
        AppFixture::part<QTabWidget>(dialog, "settings_tabs")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* list = AppFixture::part<QListWidget>(dialog, "settings_false_alarms");
        QCOMPARE(list->count(), 1);
        // Only the beginning is compared, so whatever follows the signature in the row is left
        // open.
        QVERIFY(list->item(0)->text().startsWith(file + QStringLiteral("  —  ") + reported_signature()));
        auto* remove = AppFixture::part<QPushButton>(dialog, "settings_false_alarm_remove");
        QVERIFY(!remove->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(list->count(), 0);
        QVERIFY(AppFixture::part<QLabel>(dialog, "settings_false_alarms_empty")->isVisibleTo(dialog));
        // Not until the save: the mark is still in the store.
        QCOMPARE(FalseAlarms(FalseAlarms::default_file()).load().size(), 1);
        QTest::mouseClick(AppFixture::part<QPushButton>(dialog, "settings_save"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
        // Read through a new object, so this is the state of the file and not of a list kept in
        // memory.
        QVERIFY(FalseAlarms(FalseAlarms::default_file()).load().isEmpty());
        lines = f.scan();
        QCOMPARE(lines.filter(QStringLiteral("INFECTED: ") + file).size(), 1);
    }

    // With "preload_engine" the daemon loads at start, before any scan;
    // without it the program starts none until a scan needs one. The engine
    // section tells what "auto" chooses here.
    void the_engine_loads_at_start_when_asked()
    {
        if (!ClamdEngine::locate(REAL_CLAMSCAN))
            QSKIP("clamd is not installed");
        {
            // The block ends this application before the second one starts, so the check of the
            // second sees only its own engine.
            AppFixture f(R"({"scan_engine": "auto", "preload_engine": true})");
            // A process id alone is not enough: the daemon has one before it has read its
            // definitions and begins to answer.
            QVERIFY(wait_until([&] { return f.app->clamd_engine()->daemon_pid() != 0 && f.app->clamd_engine()->answers(); },
                               120'000));
            QVERIFY(wait_until([&] {
                f.app->thread_handler()->poll_queue();
                return !f.lines().filter(QStringLiteral("ClamAV-motorn är redo")).isEmpty();
            }));
            // The engine is loaded although no scan has been asked for.
            QVERIFY(!f.app->clamav_runner()->is_active());
            SettingsDialog* dialog = f.open();
            QCOMPARE(AppFixture::part<QLabel>(dialog, "settings_engine_auto")->text(),
                     QStringLiteral("Automatiskt väljs just nu: clamd, som håller virusdefinitionerna inlästa"));
            QVERIFY(AppFixture::part<QCheckBox>(dialog, "settings_preload")->isChecked());
        }
        AppFixture f(R"({"scan_engine": "auto"})");
        // Gives a daemon that should not start half a second to show itself; a process id of 0
        // means that none was started.
        QTest::qWait(500);
        QCOMPARE(f.app->clamd_engine()->daemon_pid(), 0);
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
#include "utils/text_safety.h"
