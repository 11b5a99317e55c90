/*
 * Drives the dialog that asks for the paths of clamscan and freshclam, both at first start and
 * when reconfiguring, through its widgets as a user would. Small shell scripts play the two
 * programs, in a temporary home and working folder, so what counts as installed is up to each
 * test. A helper on a timer or a prepared answer list deals with the modal boxes, which block the
 * click that opens them; such a helper therefore has to exist before the click. Results are read
 * from three places: the dialog's own fields and status, config.json in the working folder, and
 * the runners the application holds. Tests of start-up and exit run the program's main function
 * instead of building the application themselves.
 */
#include "build_config.h"
#include "gui/app.h"
#include "gui/run_app.h"
#include "gui/setup_dialog.h"
#include "platform/install_advice.h"
#include "config/settings.h"
#include "support/gui_support.h"
#include "support/test_support.h"
#include "support/widget_parts.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <nlohmann/json.hpp>

using namespace main_window;

using Answers = QList<QMessageBox::StandardButton>;
// Lets QVariant carry the list, which the "answers" data column needs. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Answers)

namespace {

// The expected texts are compared whole, so a change of wording in the program has to be made here
// too.
const QString FIRST_RUN_TITLE = QStringLiteral("ClamAV saknas / Konfiguration");
const QString RECONFIGURE_TITLE = QStringLiteral("Konfigurera om ClamAV");
const QString DETECT_OK = QStringLiteral("Auto-detektering lyckades!");
const QString DETECT_PARTIAL = QStringLiteral("Auto-detektering hittade inte alla filer");
const QString SAVED_FIRST_RUN = QStringLiteral("Konfiguration sparad!\n\nClamAV är nu redo att användas.");
const QString SAVED_RECONFIGURE =
    QStringLiteral("Konfiguration uppdaterad!\n\nClamAV är nu redo att användas med nya sökvägar.");
const QString SCAN_QUESTION = QStringLiteral("En skanning pågår. Vill du avbryta och konfigurera om?");
const QString UPDATE_QUESTION = QStringLiteral("En uppdatering pågår. Vill du avbryta och konfigurera om?");
const QString QUIT_QUESTION = QStringLiteral("Vill du avsluta programmet? Du behöver ClamAV för att använda skannern.");

// A fake tool: records each invocation beside itself, answers the version probe.
const QString FAKE_TOOL = QStringLiteral("#!/bin/sh\n"
                                         "echo \"$*\" >> \"$(dirname \"$0\")/invocations\"\n"
                                         "[ \"$1\" = --version ] && echo 'ClamAV 1.4.0/27000/Mon Jan  6 08:00:00 2025'\n"
                                         "exit 0\n");

// Makes the folder when needed and returns the script's full path. Tools in one folder share one
// "invocations" file, because the script writes beside itself; tests that must tell two tools
// apart by it use separate folders.
QString make_tool(const QString& dir, const QString& name)
{
    QDir().mkpath(dir);
    return write_script(dir, name, FAKE_TOOL);
}

// The path is relative, so this reads the working folder that the test's environment has set up. A
// missing or broken file throws.
nlohmann::ordered_json config_on_disk()
{
    return nlohmann::ordered_json::parse(read_file(QStringLiteral("config.json")).toStdString());
}

// Works in the file's own order because the ordered JSON type keeps members as they were read; the
// plain type would sort them by name.
std::vector<std::string> member_names(const nlohmann::ordered_json& j)
{
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

// An absent member gives an empty string, so a comparison with QString() means "not stored". A
// member that is not a string throws.
QString stored(const char* member)
{
    const auto j = config_on_disk();
    return j.contains(member) ? QString::fromStdString(j[member].get<std::string>()) : QString();
}

// The dialog's parts, by their object names.
QLineEdit* entry(const QWidget* dialog, const char* name)
{
    return part<QLineEdit>(dialog, name);
}
QPushButton* button(const QWidget* dialog, const char* name)
{
    return part<QPushButton>(dialog, name);
}
QLabel* status_of(const QWidget* dialog)
{
    return part<QLabel>(dialog, "setup_status");
}

// The window system's close request: a spontaneous close event.
void press_close_button(QWidget* window)
{
    // A close() from code sends an event that is not spontaneous, and the dialog answers the two
    // differently: the first-run question about quitting belongs to the user's own request.
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify() is used because sendEvent() would clear the spontaneous mark again before delivery.
    QApplication::instance()->notify(window, &event);
}

// Ways of asking the dialog to go away.
void request_close(QWidget* dialog, const QString& how)
{
    // Whatever is neither of the two named ways falls through to the cancel button, which only the
    // reconfigure mode has. A first-run test must therefore pass "close button" or "Escape".
    if (how == QLatin1String("close button"))
        press_close_button(dialog);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        button(dialog, "cancel_button")->click();
}

// An application on a temporary home and working folder whose standard
// paths point into <home>/std, where the test puts what it wants found.
struct SetupFixture {
    // Declared first because std_dir is built from it, and because members are destroyed in
    // reverse order: the temporary folders outlast everything that uses them.
    TempEnvironment env;
    ConsoleCapture console;
    QString std_dir = env.home() + QStringLiteral("/std");
    // Owned by the fixture: made in the constructor and deleted in the destructor.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // The two flags say which fake tools exist before the application starts. With both there are
    // runners and no dialog; with one missing the first-run dialog is already open when the
    // constructor returns.
    SetupFixture(bool scanner_at_standard, bool updater_at_standard,
                 const std::function<void(SetupFixture&)>& prepare = {})
    {
        QDir().mkpath(std_dir);
        if (scanner_at_standard)
            make_tool(std_dir, QStringLiteral("clamscan"));
        if (updater_at_standard)
            make_tool(std_dir, QStringLiteral("freshclam"));
        // Runs after the tools are made and before the window and the application exist, so it can
        // write config.json in time for start-up. It must not touch root or app, which are still
        // null.
        if (prepare)
            prepare(*this);
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        // Replaces the system's own places, so a ClamAV installed on the machine is not found by
        // accident.
        options.standard_paths = Settings::StandardPaths{std_scanner(), std_updater()};
        options.resource_base = env.home();
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
    }
    ~SetupFixture()
    {
        // The application goes first, because it works on the window it was given.
        app.reset();
        delete root;
    }
    QString std_scanner() const { return std_dir + QStringLiteral("/clamscan"); }
    QString std_updater() const { return std_dir + QStringLiteral("/freshclam"); }
    QString home(const QString& rel) const { return env.home() + QLatin1Char('/') + rel; }
    SetupDialog* dialog() const { return qobject_cast<SetupDialog*>(app->setup_dialog()); }
    // The status is empty until the detection has written its result, so any text there means it
    // has run. A failed save writes to the same label, so this is asked before a save.
    bool detected() const { return dialog() && !status_of(dialog())->text().isEmpty(); }
    bool dialog_gone() const { return !app->setup_dialog(); }
    // Given as a name such as "#ffa500", ready to compare with QColor("orange").name(). A dialog
    // must be open.
    QString status_colour() const { return status_of(dialog())->palette().color(QPalette::WindowText).name(); }
};

// Answers the next file-open dialogs: records what each showed, then picks
// the given path (empty: cancels).
class FileDialogAnswerer {
public:
    // Has to be made before the click on a browse button: that click does not return until the
    // file dialog closes, and the timer does its work inside the dialog's own event loop.
    explicit FileDialogAnswerer(QString choice)
        : choice_(std::move(choice))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Qt's own file dialog shows up here as a modal widget, and its fields can be reached.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The timer may fire again while an answered dialog is still closing; each dialog is
            // answered once.
            if (!dialog || dialog == last_)
                return;
            // The guarded pointer turns null when the dialog is deleted, so a later dialog at the
            // same address is still taken as new.
            last_ = dialog;
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            if (choice_.isEmpty()) {
                // An empty choice stands for a user who cancels.
                dialog->reject();
            } else {
                // As a user types it into the file name field.
                auto* name_field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // Inside the lambda this leaves only the timer's call; the failure is still
                // recorded for the running test.
                QVERIFY(name_field);
                name_field->setText(choice_);
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the choice
            }
        });
        timer_.start();
    }
    QString title;
    QString directory;
    QStringList filters;

private:
    QString choice_;
    QTimer timer_;
    QPointer<QFileDialog> last_;
};

// Qt calls the handler by the slot's name, given as the string "open", so it has to be a slot of a
// class with Q_OBJECT.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Keeps an old runner busy on a worker of its own until released, then posts
// one line to the runner's queue and clears the busy flag, as a run ends.
struct LingeringRun {
    // Shared with the worker, which reads it from another thread; both sides hold it, so neither
    // can be left with a flag that is gone.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Worker> worker;

    template <class Runner>
    LingeringRun(const std::shared_ptr<Runner>& runner, std::atomic<bool>& busy_flag, const QString& line)
    {
        // Set before the worker starts, so the runner counts as busy from the moment the
        // constructor returns.
        busy_flag.store(true);
        auto release_flag = release;
        std::atomic<bool>* busy = &busy_flag; // lives as long as the runner the worker holds
        // The worker's copy of the runner keeps it alive after the application has put a new one
        // in its place, just as a real run would.
        worker = Worker::start([runner, release_flag, busy, line] {
            while (!release_flag->load())
                QThread::msleep(5);
            // The line is posted first and the flag cleared after it, so whoever sees the runner
            // idle can rely on the line being in the queue.
            runner->message_queue->post(MessageKind::Info, line);
            busy->store(false);
        });
    }
    // Lets the run end and waits up to five seconds for its worker. The test decides when the old
    // run is over by destroying this object.
    ~LingeringRun()
    {
        release->store(true);
        wait_until([this] { return worker->finished(); }, 5000);
    }
};

}

// The data functions name the cases, and the test of the same name without "_data" runs once for
// each row. Apart from the tests that call talvik_main() or build the dialog on its own, each
// makes a SetupFixture as its first step or nearly so.
class TestSetupDialog : public QObject {
    Q_OBJECT

private slots:
    // First start with neither executable known.
    void firstRunStandsOverCompleteMainWindow()
    {
        // Neither tool exists, so the dialog is already open here: start-up opened it, not the
        // test.
        SetupFixture f(false, false);
        SetupDialog* dialog = f.dialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->is_reconfigure());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isWindow());
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(f.root));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // Taller by the install advice where there is one, and by nothing else.
        const auto* advice = dialog->findChild<QLabel*>(QStringLiteral("install_advice"));
        // Without advice the dialog is 600 by 450. With an advice label 40 high it would be 450 +
        // 10 + 40 = 500 high, at the same width.
        QCOMPARE(dialog->size(), QSize(600, 450 + (advice ? 10 + advice->height() : 0)));
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(dialog));

        // The main window was built all the same, without runners.
        QVERIFY(f.app->thread_handler());
        QVERIFY(log_text(f.root) && status_label(f.root) && target_label(f.root));
        // No paths means no runners, yet scan and update stay enabled; only stop, which needs
        // something to stop, is off.
        QVERIFY(!f.app->clamav_runner());
        QVERIFY(!f.app->freshclam_runner());
        QVERIFY(scan_button(f.root)->isEnabled());
        QVERIFY(update_button(f.root)->isEnabled());
        QVERIFY(!stop_button(f.root)->isEnabled());

        // The main window takes no clicks: "Konfigurera" cannot open a second dialog.
        f.root->show();
        // A click through the window system needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        // Clicked through the window system, which is where modality holds.
        auto* configure = f.root->findChild<QPushButton*>(QStringLiteral("button_7"));
        QTest::mouseClick(f.root->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          configure->mapTo(f.root, configure->rect().center()));
        // Time for a second dialog to appear, should the click get through; afterwards there must
        // still be exactly one.
        QTest::qWait(100);
        QCOMPARE(f.root->findChildren<SetupDialog*>().size(), 1);
        QCOMPARE(f.app->setup_dialog(), static_cast<QDialog*>(dialog));

        // The detection runs by itself shortly after opening.
        QVERIFY(wait_until([&] { return f.detected(); }, 3000));
        QCOMPARE(status_of(dialog)->text(), DETECT_PARTIAL);
        // Orange means that at least one of the two was not found; here it is both, so the fields
        // stay empty.
        QCOMPARE(f.status_colour(), QColor("orange").name());
        QCOMPARE(entry(dialog, "clamscan_entry")->text(), QString());
        QCOMPARE(entry(dialog, "freshclam_entry")->text(), QString());
    }

    // What the two modes show, to the character.
    void modeTexts_data()
    {
        QTest::addColumn<bool>("reconfigure");
        QTest::addColumn<QStringList>("texts"); // title, explanation, instruction, detect, save
        QTest::newRow("first run") << false
                                   << QStringList{FIRST_RUN_TITLE,
                                                  "Detta program är ett gränssnitt. För att fungera krävs att "
                                                  "**ClamAV Antivirus** är installerat på din dator.",
                                                  "När du laddat ner och packat upp ClamAV, peka ut var filerna "
                                                  "ligger nedan:",
                                                  "Auto-detektera", "Spara konfiguration"};
        QTest::newRow("reconfigure") << true
                                     << QStringList{RECONFIGURE_TITLE,
                                                    "Uppdatera sökvägarna till ClamAV-komponenterna nedan:",
                                                    "Välj nya sökvägar till ClamAV-komponenterna:",
                                                    "Återställ till nuvarande", "Uppdatera konfiguration"};
    }
    void modeTexts()
    {
        QFETCH(bool, reconfigure);
        QFETCH(QStringList, texts);
        // Reconfiguring needs a working installation, first run needs a missing one, so the mode
        // itself decides whether the tools exist.
        SetupFixture f(reconfigure, reconfigure);
        if (reconfigure)
            f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        QCOMPARE(d->is_reconfigure(), reconfigure);
        QCOMPARE(d->windowTitle(), texts[0]);
        // Returns null for a name that is not there; the comparisons below count on these labels
        // existing in both modes.
        auto label = [&](const char* name) { return d->findChild<QLabel*>(QString::fromLatin1(name)); };
        QCOMPARE(label("setup_heading")->text(), texts[0]);
        QCOMPARE(label("setup_explanation")->text(), texts[1]);
        QCOMPARE(label("setup_instruction")->text(), texts[2]);
        QCOMPARE(button(d, "detect_button")->text(), texts[3]);
        QCOMPARE(button(d, "save_button")->text(), texts[4]);
        QCOMPARE(button(d, "download_button")->text(), QStringLiteral("\U0001F310 Ladda ner ClamAV (öppnar webbläsare)"));
        QCOMPARE(label("clamscan_label")->text(), QStringLiteral("clamscan:"));
        QCOMPARE(label("freshclam_label")->text(), QStringLiteral("freshclam:"));
        // Only a reconfiguration can be cancelled. At first run the way out is to close the
        // window, which leads to the question about quitting.
        QCOMPARE(button(d, "cancel_button") != nullptr, reconfigure);
        if (reconfigure)
            QCOMPARE(button(d, "cancel_button")->text(), QStringLiteral("Avbryt"));
        // No label reads its text as markup: the asterisks show as they stand.
        for (QLabel* l : d->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        // As painted: the themed frame near black, the labels on the platform's
        // own background, the two coloured buttons in their colours.
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // A picture of the dialog as painted, because style sheets do not show in the palette:
        // only the pixels tell which colour won.
        const QImage shot = d->grab().toImage();
        auto colour_in = [&](QWidget* w, QPoint at) { return shot.pixelColor(w->mapTo(d, at)).name(); };
        // A point in the outer margin, where no child widget lies over the frame.
        QCOMPARE(shot.pixelColor(5, 5).name(), QStringLiteral("#0d0d0d"));
        QLabel* heading = label("setup_heading");
        QCOMPARE(colour_in(heading, QPoint(1, 1)), QApplication::palette().color(QPalette::Window).name());
        // Guards the comparison above: were the platform's own background near black as well, the
        // heading would match it without proving anything.
        QVERIFY(QApplication::palette().color(QPalette::Window).name() != QStringLiteral("#0d0d0d"));
        QPushButton* download = button(d, "download_button");
        QPushButton* save = button(d, "save_button");
        // Taken near the left edge at half height, inside the button and away from its text.
        QCOMPARE(colour_in(download, QPoint(5, download->height() / 2)), QStringLiteral("#4caf50"));
        QCOMPARE(colour_in(save, QPoint(5, save->height() / 2)), QStringLiteral("#2196f3"));
        QCOMPARE(download->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(save->cursor().shape(), Qt::PointingHandCursor);
    }

    // The detection: by itself 100 ms after a first-run opening, and by its button.
    void autoDetect_data()
    {
        // The first two columns say what exists at start. The third names what is installed later,
        // while the dialog is open, and then looked for with the button. The rest is what must
        // stand in the dialog at the end.
        QTest::addColumn<bool>("scanner_at_standard");
        QTest::addColumn<bool>("updater_at_standard");
        QTest::addColumn<QString>("install_then_press"); // "" / "both" / "updater"
        QTest::addColumn<bool>("scanner_found");
        QTest::addColumn<bool>("updater_found");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::newRow("nothing anywhere") << false << false << "" << false << false << DETECT_PARTIAL << "orange";
        QTest::newRow("scanner only") << true << false << "" << true << false << DETECT_PARTIAL << "orange";
        QTest::newRow("updater only") << false << true << "" << false << true << DETECT_PARTIAL << "orange";
        QTest::newRow("both installed, then the button") << false << false << "both" << true << true << DETECT_OK
                                                         << "green";
        QTest::newRow("updater installed, then the button") << false << false << "updater" << false << true
                                                            << DETECT_PARTIAL << "orange";
    }
    void autoDetect()
    {
        QFETCH(bool, scanner_at_standard);
        QFETCH(bool, updater_at_standard);
        QFETCH(QString, install_then_press);
        QFETCH(bool, scanner_found);
        QFETCH(bool, updater_found);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        SetupFixture f(scanner_at_standard, updater_at_standard);
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        // The detection at opening has to be over first, or it could fill the fields after the
        // test has typed into them.
        QVERIFY(wait_until([&] { return f.detected(); }, 3000));
        if (!install_then_press.isEmpty()) {
            // ClamAV installed while the dialog is open; a field with typed text
            // keeps it when its executable is still not found.
            entry(d, "clamscan_entry")->setText(QStringLiteral("typed"));
            // Text in both fields before the button is pressed. In the row "updater installed" the
            // updater's field changes to the path found while the scanner's stays "typed", and the
            // status stays orange.
            entry(d, "freshclam_entry")->setText(QStringLiteral("typed"));
            make_tool(f.std_dir, QStringLiteral("freshclam"));
            if (install_then_press == QLatin1String("both"))
                make_tool(f.std_dir, QStringLiteral("clamscan"));
            QTest::mouseClick(button(d, "detect_button"), Qt::LeftButton);
        }
        // What a field must hold when its program was not found: nothing if the test typed
        // nothing, otherwise the typed word.
        const QString untouched = install_then_press.isEmpty() ? QString() : QStringLiteral("typed");
        QCOMPARE(entry(d, "clamscan_entry")->text(), scanner_found ? f.std_scanner() : untouched);
        QCOMPARE(entry(d, "freshclam_entry")->text(), updater_found ? f.std_updater() : untouched);
        QCOMPARE(status_of(d)->text(), status);
        QCOMPARE(f.status_colour(), QColor(colour).name());
        // What was found is already saved, before any save of the dialog.
        QCOMPARE(stored("clamscan_path"), scanner_found ? f.std_scanner() : QString());
        QCOMPARE(stored("freshclam_path"), updater_found ? f.std_updater() : QString());
        // Finding both paths stores them but starts nothing: runners are made when the user saves,
        // so the dialog stays open even on green.
        QVERIFY(!f.app->clamav_runner());
        QVERIFY(d->isVisible());
    }

    // A dialog closed within the first 100 ms detects nothing.
    void noDetectionAfterEarlyClose()
    {
        SetupFixture f(false, true); // only the detection would store the updater
        QVERIFY(f.dialog());
        // Closed from code, so no question about quitting comes and no box needs an answer.
        f.dialog()->close();
        // Four times the delay of the detection, so one that was still due would have run by now.
        QTest::qWait(400);
        QVERIFY(f.dialog_gone());
        QVERIFY(!config_on_disk().contains("freshclam_path"));
    }

    // The five tests of a save, in their order, on trimmed paths.
    void saveValidation_data()
    {
        QTest::addColumn<QString>("scanner");  // {d}: a folder of tools
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("fault");    // empty: the save succeeds
        QTest::addColumn<QString>("stored_scanner");
        QTest::addColumn<QString>("stored_updater");
        const QString both = QStringLiteral("Båda sökvägarna måste anges");
        const QString wrong_scanner = QStringLiteral("Fel fil: måste vara clamscan");
        const QString wrong_updater = QStringLiteral("Fel fil: måste vara freshclam");
        // For rows that must be refused: nothing may be stored, so the last two columns are left
        // empty.
        auto fails = [](const char* name, const QString& s, const QString& u, const QString& fault) {
            QTest::newRow(name) << s << u << fault << QString() << QString();
        };
        // The order of the tests is: both given, scanner exists, updater exists, scanner's name,
        // updater's name. The first that fails gives the message, and the rows below break several
        // at once to fix that order.
        fails("both empty", "", "", both);
        fails("blanks only", "  \t ", " ", both);
        fails("scanner empty, updater missing", "", "{d}/nope/freshclam", both);
        fails("updater empty", "{d}/clamscan", "", both);
        // The blanks around the path are gone from the message: the checks work on the trimmed
        // text.
        fails("scanner missing", "  {d}/nope/clamscan ", "{d}/freshclam", "clamscan hittas inte: {d}/nope/clamscan");
        fails("updater missing", "{d}/clamscan", "{d}/nope/freshclam\t", "freshclam hittas inte: {d}/nope/freshclam");
        fails("scanner wrong name", "{d}/scanner", "{d}/freshclam", wrong_scanner);
        // A file called CLAMSCAN is really there, so the existence test passes and the exact
        // spelling of the name is what fails.
        fails("scanner in capitals", "{d}/CLAMSCAN", "{d}/freshclam", wrong_scanner);
        fails("updater in capitals", "{d}/clamscan", "{d}/FRESHCLAM", wrong_updater);
        // Both files are missing and both names are wrong; the scanner's existence is tested
        // first, so only that is told.
        fails("every fault at once", "{d}/nope/Scanner", "{d}/nope/Updater", "clamscan hittas inte: {d}/nope/Scanner");
        // The scanner's name is wrong too, but the missing updater comes earlier in the order.
        fails("existence before names", "{d}/scanner", "{d}/nope/freshclam", "freshclam hittas inte: {d}/nope/freshclam");
        fails("both names wrong", "{d}/CLAMSCAN", "{d}/FRESHCLAM", wrong_scanner);
        // The folder does not exist, so the path comes back in the message, and its tags must be
        // shown as they were typed.
        fails("markup in a path", "{d}/<b>x</b>/clamscan", "{d}/freshclam", "clamscan hittas inte: {d}/<b>x</b>/clamscan");
        QTest::newRow("valid") << "{d}/clamscan" << "{d}/freshclam" << "" << "{d}/clamscan" << "{d}/freshclam";
        QTest::newRow("blanks around") << " \t{d}/clamscan  " << "  {d}/freshclam\t" << "" << "{d}/clamscan"
                                       << "{d}/freshclam";
        QTest::newRow("folders named like the executables") << "{d}/dirs/clamscan" << "{d}/dirs/freshclam" << ""
                                                            << "{d}/dirs/clamscan" << "{d}/dirs/freshclam";
    }
    void saveValidation()
    {
        QFETCH(QString, scanner);
        QFETCH(QString, updater);
        QFETCH(QString, fault);
        QFETCH(QString, stored_scanner);
        QFETCH(QString, stored_updater);
        SetupFixture f(false, false);
        const QString d = f.home(QStringLiteral("tools"));
        // Includes the wrongly spelled names, so that rows about names are not stopped earlier by
        // a missing file.
        for (const char* name : {"clamscan", "freshclam", "CLAMSCAN", "FRESHCLAM", "scanner"})
            make_tool(d, QString::fromLatin1(name));
        QDir().mkpath(d + QStringLiteral("/dirs/clamscan"));
        QDir().mkpath(d + QStringLiteral("/dirs/freshclam"));
        // Takes its argument by value, so the replacement leaves the caller's text alone. Expected
        // messages and stored paths go through it as well.
        auto expand = [&](QString s) { return s.replace(QLatin1String("{d}"), d); };
        scanner = expand(scanner);
        updater = expand(updater);

        SetupDialog* dialog = f.dialog();
        QVERIFY(dialog);
        // Coming later, the detection's own text would overwrite the message of the save that is
        // checked below.
        QVERIFY(wait_until([&] { return f.detected(); }, 3000)); // the orange status of the detection
        entry(dialog, "clamscan_entry")->setText(scanner);
        entry(dialog, "freshclam_entry")->setText(updater);
        // Made even for the failing rows, where it shows that no box was opened: a fault of this
        // kind is told in the status line alone.
        BoxAnswerer boxes;
        QTest::mouseClick(button(dialog, "save_button"), Qt::LeftButton);

        if (!fault.isEmpty()) {
            QCOMPARE(status_of(dialog)->text(), expand(fault));
            QCOMPARE(status_of(dialog)->textFormat(), Qt::PlainText);
            QCOMPARE(f.status_colour(), QColor("red").name());
            QVERIFY(dialog->isVisible());
            // The fields keep the text as typed, blanks included, so the user can mend it.
            QCOMPARE(entry(dialog, "clamscan_entry")->text(), scanner);
            QCOMPARE(entry(dialog, "freshclam_entry")->text(), updater);
            // Time for a box that should not come, before the list is found empty.
            QTest::qWait(50);
            QVERIFY(boxes.seen.isEmpty());
            QVERIFY(!config_on_disk().contains("clamscan_path"));
            QVERIFY(!config_on_disk().contains("freshclam_path"));
            QVERIFY(!f.app->clamav_runner());
            QVERIFY(!f.app->freshclam_runner());
            return;
        }
        QVERIFY(wait_until([&] { return f.dialog_gone(); }, 5000));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Klar"));
        QCOMPARE(boxes.seen[0].text, SAVED_FIRST_RUN);
        // The stored paths are the trimmed ones: in the row "blanks around" the fields hold tabs
        // and spaces that the file must not.
        QCOMPARE(stored("clamscan_path"), expand(stored_scanner));
        QCOMPARE(stored("freshclam_path"), expand(stored_updater));
        QVERIFY(f.app->clamav_runner());
        // The new runner works with the same trimmed path, not with the text of the field.
        QCOMPARE(f.app->clamav_runner()->clamscan_path, expand(stored_scanner));
        QCOMPARE(f.app->freshclam_runner()->freshclam_path, expand(stored_updater));
    }

    // A path holding a control character is refused with a box, whatever the
    // other checks would say: the tools really are there under those names.
    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("scanner_dir"); // under the home folder
        QTest::addColumn<QString>("updater_dir");
        QTest::addColumn<QString>("named");       // the executable the box names
        QTest::addColumn<QString>("shown");       // how the bad folder is shown
        // A folder name may hold any character but the slash and the null character on Linux, so
        // paths like these can really exist.
        QTest::newRow("line break and a directive")
            << QStringLiteral("a\nOnErrorExecute /tmp/x.sh") << QStringLiteral("ok") << "clamscan"
            << QStringLiteral("a\\nOnErrorExecute /tmp/x.sh");
        QTest::newRow("carriage return") << QStringLiteral("ok") << QStringLiteral("b\rc") << "freshclam"
                                         << QStringLiteral("b\\rc");
        QTest::newRow("tab inside") << QStringLiteral("t\tab") << QStringLiteral("ok") << "clamscan"
                                    << QStringLiteral("t\\tab");
        QTest::newRow("escape") << QStringLiteral("e\x1b[31m") << QStringLiteral("ok") << "clamscan"
                                << QStringLiteral("e\\x1b[31m");
        // 0x7f lies outside the range below 0x20 and needs a case of its own; the next row does
        // the same for the range from 0x80.
        QTest::newRow("delete") << QStringLiteral("ok") << QStringLiteral("d\x7f") << "freshclam"
                                << QStringLiteral("d\\x7f");
        QTest::newRow("next line (C1)") << QStringLiteral("n") + QChar(0x85) << QStringLiteral("ok") << "clamscan"
                                        << QStringLiteral("n\\x85");
    }
    void controlCharactersRefused()
    {
        QFETCH(QString, scanner_dir);
        QFETCH(QString, updater_dir);
        QFETCH(QString, named);
        QFETCH(QString, shown);
        SetupFixture f(false, false);
        const QString scanner = make_tool(f.home(scanner_dir), QStringLiteral("clamscan"));
        const QString updater = make_tool(f.home(updater_dir), QStringLiteral("freshclam"));
        // Both files exist under their right names, so neither the existence test nor the name
        // test can be the reason for the refusal.
        QVERIFY(QFileInfo::exists(scanner) && QFileInfo::exists(updater));
        SetupDialog* dialog = f.dialog();
        QVERIFY(wait_until([&] { return f.detected(); }, 3000));
        entry(dialog, "clamscan_entry")->setText(scanner);
        entry(dialog, "freshclam_entry")->setText(updater);
        QCOMPARE(entry(dialog, "clamscan_entry")->text(), scanner); // the field keeps the character
        BoxAnswerer boxes;
        QTest::mouseClick(button(dialog, "save_button"), Qt::LeftButton);
        // The box comes and is answered by the helper; unlike the other faults, this one is not
        // left to the status line.
        QVERIFY(wait_until([&] { return !boxes.seen.isEmpty(); }, 3000));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Ogiltig sökväg"));
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        // The box names the program whose path is at fault, so the user knows which field to mend.
        QVERIFY2(boxes.seen[0].text.startsWith(QStringLiteral("Sökvägen till %1 innehåller en radbrytning").arg(named)),
                 qPrintable(boxes.seen[0].text));
        // For the folder "b", carriage return, "c", the box must hold the letters b\rc with a
        // written backslash.
        QVERIFY2(boxes.seen[0].text.contains(shown), qPrintable(boxes.seen[0].text));
        // The box shows the path escaped, on one line of its own.
        QCOMPARE(boxes.seen[0].text.count(QLatin1Char('\n')), 1);
        QVERIFY(dialog->isVisible());
        QVERIFY(!config_on_disk().contains("clamscan_path"));
        QVERIFY(!config_on_disk().contains("freshclam_path"));
        QVERIFY(!f.app->clamav_runner());
        QVERIFY(!f.app->freshclam_runner());
    }

    // Start-up fails (the log folder cannot be made) while the first-run
    // dialog is open and its detection is due: the "Startfel" box comes,
    // no dialog of the failed application outlives it, the status is 1.
    void startFailureWithSetupDialogOpen()
    {
        TempEnvironment env;
        ConsoleCapture console;
        // A plain file under the folder's name makes creating the log folder fail. The path is
        // relative to the temporary working folder.
        write_file(QStringLiteral("logs"), "a file where the log folder belongs\n");
        ClamAVScannerApp::Options options;
        // Nothing exists at these paths, so the first-run dialog opens during start-up, before the
        // failure.
        options.standard_paths = Settings::StandardPaths{env.home() + QStringLiteral("/none/clamscan"),
                                                         env.home() + QStringLiteral("/none/freshclam")};
        options.resource_base = env.home();
        QList<SeenBox> seen;
        // -1 means that the count was never taken. The check at the end expects 0, so it also
        // fails when the box was not seen.
        int dialogs_during_box = -1;
        // Answers the box only after the detection's delay has passed many times over.
        QTimer answer;
        answer.setInterval(50);
        QElapsedTimer box_open;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The first tick that sees the box only notes its text and starts the clock; later
            // ticks come back here until enough time has passed.
            if (!box_open.isValid()) {
                box_open.start();
                seen.append({box->windowTitle(), box->text(), box->icon()});
                return;
            }
            // The detection is due 100 ms after the dialog opens, and the box's own event loop
            // would run it. After 600 ms it would long have reached a dialog that was still there.
            if (box_open.elapsed() < 600)
                return;
            // Counted while the box is still open: by then the dialog of the failed application
            // must already be destroyed, not merely hidden.
            dialogs_during_box = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                dialogs_during_box += qobject_cast<SetupDialog*>(w) ? 1 : 0;
            box->button(QMessageBox::Ok)->click();
        });
        answer.start();
        bool started = false;
        // Does not return until the box has been answered. The callback is the program's sign that
        // start-up succeeded, so here it must not be called.
        const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp&) { started = true; });
        answer.stop();
        QCOMPARE(status, 1);
        QVERIFY(!started);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, QStringLiteral("Startfel"));
        QVERIFY2(seen[0].text.startsWith(QStringLiteral("Kunde inte starta applikationen:\nLoggmappen ")),
                 qPrintable(seen[0].text));
        QCOMPARE(dialogs_during_box, 0);
        // And none may be left behind after the program has returned.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SetupDialog*>(w));
    }

    // A save in either mode: paths stored in place, new idle runners on the
    // same queue, the mode's box, the dialog closed; the next scan uses them.
    void successfulSave_data()
    {
        QTest::addColumn<bool>("reconfigure");
        QTest::newRow("first run over stale paths") << false;
        QTest::newRow("reconfigure") << true;
    }
    void successfulSave()
    {
        QFETCH(bool, reconfigure);
        // Writes a config.json naming paths in "old". The tools are really made there only for the
        // reconfigure row; in the other row the paths are stale, which is what opens the first-run
        // dialog.
        auto prepare = [reconfigure](SetupFixture& s) {
            QString old_scanner = s.home(QStringLiteral("old/clamscan"));
            QString old_updater = s.home(QStringLiteral("old/freshclam"));
            if (reconfigure) {
                make_tool(s.home(QStringLiteral("old")), QStringLiteral("clamscan"));
                make_tool(s.home(QStringLiteral("old")), QStringLiteral("freshclam"));
            }
            nlohmann::ordered_json j;
            j["clamscan_path"] = old_scanner.toStdString();
            // A member the program does not know, set between the two paths, so that both its
            // survival and its place can be checked.
            j["window"] = "kept";
            j["freshclam_path"] = old_updater.toStdString();
            write_file(QStringLiteral("config.json"), QByteArray::fromStdString(j.dump(2)));
        };
        SetupFixture f(false, false, prepare);
        // Held by the test until its end. The old objects stay alive, so a new runner cannot get
        // the same address and the comparisons below mean what they say.
        const auto old_scanner_runner = f.app->clamav_runner();
        const auto old_updater_runner = f.app->freshclam_runner();
        // Stale paths give no runner at all, so there is an old one only in the reconfigure row.
        QCOMPARE(old_scanner_runner != nullptr, reconfigure);
        if (reconfigure)
            f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        QCOMPARE(d->is_reconfigure(), reconfigure);
        if (!reconfigure)
            QVERIFY(wait_until([&] { return f.detected(); }, 3000));
        else
            QCOMPARE(entry(d, "clamscan_entry")->text(), f.home(QStringLiteral("old/clamscan")));

        const QString new_scanner = make_tool(f.home(QStringLiteral("new")), QStringLiteral("clamscan"));
        const QString new_updater = make_tool(f.home(QStringLiteral("new")), QStringLiteral("freshclam"));
        entry(d, "clamscan_entry")->setText(new_scanner);
        entry(d, "freshclam_entry")->setText(new_updater);
        BoxAnswerer boxes;
        QTest::mouseClick(button(d, "save_button"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return f.dialog_gone(); }, 5000));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Klar"));
        QCOMPARE(boxes.seen[0].text, reconfigure ? SAVED_RECONFIGURE : SAVED_FIRST_RUN);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Information);

        // Stored in place: the members keep their order, the unknown one survives.
        const auto j = config_on_disk();
        // The three members of the prepared file in their old order, then the two that the program
        // adds at the end.
        const std::vector<std::string> order{"clamscan_path", "window", "freshclam_path", "freshclam_config",
                                             "database_dir"};
        QCOMPARE(member_names(j), order);
        QCOMPARE(stored("clamscan_path"), new_scanner);
        QCOMPARE(stored("freshclam_path"), new_updater);
        QCOMPARE(QString::fromStdString(j["window"].get<std::string>()), QStringLiteral("kept"));

        // New, idle runners on the dispatcher's queue, with their creator's fields.
        const auto& scanner = f.app->clamav_runner();
        const auto& updater = f.app->freshclam_runner();
        QVERIFY(scanner && updater);
        QVERIFY(scanner != old_scanner_runner);
        QVERIFY(updater != old_updater_runner);
        QCOMPARE(scanner->clamscan_path, new_scanner);
        QCOMPARE(updater->freshclam_path, new_updater);
        QVERIFY(!scanner->is_active() && !updater->is_active());
        // The same queue as before, so messages of the new runners reach the log without a new
        // dispatcher.
        QCOMPARE(scanner->message_queue, f.app->thread_handler()->get_queue());
        QCOMPARE(updater->message_queue, f.app->thread_handler()->get_queue());
        // Both sides come from the settings, so the runners must have been given these values when
        // they were made, not only the path of their program.
        QCOMPARE(updater->config_file.load(), std::optional<QString>(f.app->settings().get_freshclam_config_path()));
        QCOMPARE(scanner->database_dir, f.app->settings().get_database_dir());

        // A scan started now runs the new scanner.
        const QString target = f.home(QStringLiteral("target.txt"));
        write_file(target, "hello");
        f.app->set_current_target(target);
        f.app->start_scan();
        // The fake scanner writes its arguments beside itself, so the target's name in the "new"
        // folder proves which program was started.
        QVERIFY(wait_until([&] { return read_file(f.home(QStringLiteral("new/invocations"))).contains("target.txt"); },
                           10000));
        // The run has to be over before the fixture takes the application apart.
        QVERIFY(wait_until([&] { return !scanner->is_active() && f.app->scan_thread()->finished(); }, 10000));
        // The old tool would leave this file at any call, a version probe included, so its absence
        // means that it was never run.
        QVERIFY(!QFileInfo::exists(f.home(QStringLiteral("old/invocations"))));
    }

    // First-run close: "Avsluta" yes ends the program with status 0, no keeps the dialog.
    void firstRunClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quit");
        QTest::newRow("close button, yes") << "close button" << true;
        QTest::newRow("close button, no") << "close button" << false;
        QTest::newRow("Escape, yes") << "Escape" << true;
        QTest::newRow("Escape, no") << "Escape" << false;
    }
    void firstRunClose()
    {
        QFETCH(QString, how);
        QFETCH(bool, quit);
        TempEnvironment env;
        ConsoleCapture console;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{env.home() + QStringLiteral("/none/clamscan"),
                                                         env.home() + QStringLiteral("/none/freshclam")};
        options.resource_base = env.home();
        // One answer for the one question expected.
        BoxAnswerer boxes({quit ? QMessageBox::Yes : QMessageBox::No});
        bool still_open_after_no = false;
        bool polling_when_destroyed = false;
        // talvik_main() runs the event loop and returns only when the program ends. The callback
        // comes before that, so what the test wants to happen is set on timers here.
        const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp& app) {
            QVERIFY(app.setup_dialog());
            // Looks at the dispatcher at the moment the main window goes. Whether it still polls
            // tells the two ways of ending apart.
            QObject::connect(app.root(), &QObject::destroyed, [&] {
                polling_when_destroyed = app.thread_handler()->polling_active;
            });
            // Tied to the dialog, so it does not fire when the dialog is gone. "how" is copied
            // because the callback has returned by the time the timer fires.
            QTimer::singleShot(200, app.setup_dialog(), [&app, how] { request_close(app.setup_dialog(), how); });
            // Should the program go on regardless, end it so the checks below can tell.
            QTimer::singleShot(10000, app.root(), [&app] { app.root()->close(); });
            // 600 ms after the request to close, the dialog must still be there. The test then
            // ends the program itself, or talvik_main() would go on running.
            if (!quit)
                QTimer::singleShot(800, app.root(), [&] {
                    still_open_after_no = app.setup_dialog() && app.setup_dialog()->isVisible();
                    app.root()->close();
                });
        });
        QCOMPARE(status, 0);
        // One question in both cases: after a no, closing the main window asks nothing further.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Avsluta"));
        QCOMPARE(boxes.seen[0].text, QUIT_QUESTION);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Question);
        if (quit)
            QVERIFY(polling_when_destroyed); // ended without the main window's close handler
        else
            QVERIFY(still_open_after_no);
    }

    // Reconfiguring while runs are in progress: the questions and their answers.
    void reconfigureQuestions_data()
    {
        // "scan" and "update" say which runs are in progress, "answers" what is clicked in turn.
        // The last three say whether the dialog opens and which runs have been told to stop.
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("update");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("scan_stopped");
        QTest::addColumn<bool>("update_stopped");
        const auto Y = QMessageBox::Yes;
        const auto N = QMessageBox::No;
        QTest::newRow("nothing running") << false << false << Answers{} << QStringList{} << true << false << false;
        QTest::newRow("scan, no") << true << false << Answers{N} << QStringList{SCAN_QUESTION} << false << false
                                  << false;
        QTest::newRow("scan, yes") << true << false << Answers{Y} << QStringList{SCAN_QUESTION} << true << true
                                   << false;
        QTest::newRow("update, no") << false << true << Answers{N} << QStringList{UPDATE_QUESTION} << false << false
                                    << false;
        QTest::newRow("update, yes") << false << true << Answers{Y} << QStringList{UPDATE_QUESTION} << true << false
                                     << true;
        // The first no ends it: the question about the update is not asked.
        QTest::newRow("both, no") << true << true << Answers{N} << QStringList{SCAN_QUESTION} << false << false
                                  << false;
        // The scan has been told to stop as soon as its question was answered yes. The later no
        // keeps the dialog shut but does not take that back.
        QTest::newRow("both, yes then no") << true << true << Answers{Y, N}
                                           << QStringList{SCAN_QUESTION, UPDATE_QUESTION} << false << true << false;
        QTest::newRow("both, yes then yes") << true << true << Answers{Y, Y}
                                            << QStringList{SCAN_QUESTION, UPDATE_QUESTION} << true << true << true;
    }
    void reconfigureQuestions()
    {
        QFETCH(bool, scan);
        QFETCH(bool, update);
        QFETCH(Answers, answers);
        QFETCH(QStringList, questions);
        QFETCH(bool, opens);
        QFETCH(bool, scan_stopped);
        QFETCH(bool, update_stopped);
        SetupFixture f(true, true);
        QVERIFY(f.dialog_gone());
        const auto scanner = f.app->clamav_runner();
        const auto updater = f.app->freshclam_runner();
        // Only the flags are set; no run exists behind them. That is enough, since the questions
        // depend on the runner being busy.
        scanner->is_scanning.store(scan);
        updater->is_updating.store(update);
        {
            BoxAnswerer boxes(answers);
            // Returns after the questions have been answered, because their boxes block; the list
            // of boxes is complete on the next line.
            f.app->reconfigure_clamav();
            QStringList asked;
            for (const SeenBox& b : boxes.seen) {
                QCOMPARE(b.title, QStringLiteral("Bekräfta"));
                QCOMPARE(b.icon, QMessageBox::Question);
                asked << b.text;
            }
            // Compared as a list, so the order counts too: the scan is asked about before the
            // update.
            QCOMPARE(asked, questions);
        }
        QCOMPARE(!f.dialog_gone(), opens);
        if (opens)
            QVERIFY(f.dialog()->is_reconfigure() && f.dialog()->isVisible());
        QCOMPARE(scanner->stop_scanning.load(), scan_stopped);
        QCOMPARE(updater->stop_updating.load(), update_stopped);
        // Opening the dialog replaces nothing: the runners change only with a save.
        QCOMPARE(f.app->clamav_runner(), scanner);
        QCOMPARE(f.app->freshclam_runner(), updater);
        // The flags are set back so that the application is taken apart with idle runners.
        scanner->is_scanning.store(false);
        updater->is_updating.store(false);
    }

    // Leaving the reconfigure dialog without saving stores nothing and keeps
    // the runners; a scan that the question stopped stays stopped.
    void reconfigureCancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Avbryt") << "Avbryt";
        QTest::newRow("close button") << "close button";
        QTest::newRow("Escape") << "Escape";
    }
    void reconfigureCancel()
    {
        QFETCH(QString, how);
        SetupFixture f(true, true);
        const auto scanner = f.app->clamav_runner();
        const auto updater = f.app->freshclam_runner();
        // Makes one question come first, to show that its effect stays when the dialog is left
        // afterwards.
        scanner->is_scanning.store(true);
        BoxAnswerer boxes({QMessageBox::Yes});
        f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        QCOMPARE(entry(d, "clamscan_entry")->text(), f.std_scanner());
        QCOMPARE(entry(d, "freshclam_entry")->text(), f.std_updater());
        // Taken after the dialog is open, so that only the leaving is measured.
        const QByteArray before = read_file(QStringLiteral("config.json"));
        // New paths that would pass each test of a save, so if leaving the dialog did save, the
        // file would change.
        entry(d, "clamscan_entry")->setText(make_tool(f.home(QStringLiteral("new")), QStringLiteral("clamscan")));
        entry(d, "freshclam_entry")->setText(make_tool(f.home(QStringLiteral("new")), QStringLiteral("freshclam")));
        request_close(d, how);
        QVERIFY(wait_until([&] { return f.dialog_gone(); }, 3000));
        QCOMPARE(boxes.seen.size(), 1); // the scan question only: leaving asks nothing
        QCOMPARE(read_file(QStringLiteral("config.json")), before);
        QCOMPARE(f.app->clamav_runner(), scanner);
        QCOMPARE(f.app->freshclam_runner(), updater);
        // The question told the scan to stop, and leaving the dialog does not start it again.
        QVERIFY(scanner->stop_scanning.load());
        scanner->is_scanning.store(false);
    }

    // Pre-filling follows the getters: a stored scanner that is gone, with
    // nothing at the standard folder, leaves its field empty; "Återställ till
    // nuvarande" puts the current paths back.
    void reconfigurePrefillAndRestore()
    {
        // Both tools are given by config.json in a folder of their own; the standard folder is
        // empty and offers nothing to fall back on.
        SetupFixture f(false, false, [](SetupFixture& s) {
            nlohmann::ordered_json j;
            j["clamscan_path"] = make_tool(s.home(QStringLiteral("cur")), QStringLiteral("clamscan")).toStdString();
            j["freshclam_path"] = make_tool(s.home(QStringLiteral("cur")), QStringLiteral("freshclam")).toStdString();
            write_file(QStringLiteral("config.json"), QByteArray::fromStdString(j.dump(2)));
        });
        QVERIFY(f.app->clamav_runner());
        // Removed after start-up, so the application has its runner while the settings no longer
        // find the program.
        QFile::remove(f.home(QStringLiteral("cur/clamscan")));
        f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        QCOMPARE(entry(d, "clamscan_entry")->text(), QString());
        QCOMPARE(entry(d, "freshclam_entry")->text(), f.home(QStringLiteral("cur/freshclam")));
        QCOMPARE(status_of(d)->text(), QString());
        // Three times the delay that the first run uses.
        QTest::qWait(300); // reconfigure mode does not detect by itself
        QCOMPARE(status_of(d)->text(), QString());
        entry(d, "clamscan_entry")->setText(QStringLiteral("edited"));
        entry(d, "freshclam_entry")->setText(QStringLiteral("edited"));
        // The press looks both programs up again. The scanner is still missing, so its field keeps
        // "edited"; the updater is found and its field returns to the stored path.
        QTest::mouseClick(button(d, "detect_button"), Qt::LeftButton);
        QCOMPARE(entry(d, "clamscan_entry")->text(), QStringLiteral("edited"));
        QCOMPARE(entry(d, "freshclam_entry")->text(), f.home(QStringLiteral("cur/freshclam")));
        QCOMPARE(status_of(d)->text(), DETECT_PARTIAL);
        QCOMPARE(f.status_colour(), QColor("orange").name());
        d->close();
    }

    // A run left on a replaced runner goes on posting to the log, and the
    // buttons follow the new, idle runners.
    void replacedRunnersKeepPosting_data()
    {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("first_run"); // opened by a command that found ClamAV gone
        QTest::newRow("reconfigure during a scan") << true << false << false;
        QTest::newRow("reconfigure during an update") << false << true << false;
        QTest::newRow("reconfigure during both") << true << true << false;
        QTest::newRow("first run during an update") << false << true << true;
    }
    void replacedRunnersKeepPosting()
    {
        QFETCH(bool, scan);
        QFETCH(bool, update);
        QFETCH(bool, first_run);
        SetupFixture f(true, true);
        const auto old_scanner = f.app->clamav_runner();
        const auto old_updater = f.app->freshclam_runner();
        // Pointers, because each row needs only some of the runs, and because resetting one is how
        // the test ends that run.
        std::unique_ptr<LingeringRun> scan_run;
        std::unique_ptr<LingeringRun> update_run;
        if (scan)
            scan_run = std::make_unique<LingeringRun>(old_scanner, old_scanner->is_scanning,
                                                      QStringLiteral("old scan goes on"));
        if (update)
            update_run = std::make_unique<LingeringRun>(old_updater, old_updater->is_updating,
                                                        QStringLiteral("old update goes on"));
        // An enabled stop button shows that the window has noticed the busy runners before they
        // are replaced.
        QVERIFY(wait_until([&] { return stop_button(f.root)->isEnabled(); }, 3000));

        BoxAnswerer boxes({QMessageBox::Yes}); // every question yes, then "Klar"
        if (first_run) {
            // This path leads to the first-run dialog without a question about the update in
            // progress, so that run is not told to stop.
            QFile::remove(f.std_scanner()); // the scanner is gone: the command opens the first-run dialog
            f.app->quick_scan();
        } else {
            f.app->reconfigure_clamav();
        }
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        QCOMPARE(d->is_reconfigure(), !first_run);
        if (first_run)
            QVERIFY(wait_until([&] { return f.detected(); }, 3000));
        entry(d, "clamscan_entry")->setText(make_tool(f.home(QStringLiteral("new")), QStringLiteral("clamscan")));
        entry(d, "freshclam_entry")->setText(make_tool(f.home(QStringLiteral("new")), QStringLiteral("freshclam")));
        QTest::mouseClick(button(d, "save_button"), Qt::LeftButton);
        QVERIFY(wait_until([&] { return f.dialog_gone(); }, 5000));
        // The old runners are still held here and by their workers, so a different pointer really
        // means a new object.
        QVERIFY(f.app->clamav_runner() != old_scanner);
        QVERIFY(f.app->freshclam_runner() != old_updater);

        // The old runs still go on, yet the buttons follow the new runners.
        QVERIFY(wait_until([&] {
            return scan_button(f.root)->isEnabled() && update_button(f.root)->isEnabled()
                && !stop_button(f.root)->isEnabled() && !progress_running(f.root);
        }, 3000));
        // Replacing a runner does not end its run; the busy flag still belongs to the old object.
        QCOMPARE(old_scanner->is_active(), scan);
        QCOMPARE(old_updater->is_active(), update);
        // Stopped only where the question was asked and answered yes.
        QCOMPARE(old_scanner->stop_scanning.load(), scan && !first_run);
        QCOMPARE(old_updater->stop_updating.load(), update && !first_run);

        // Ends the old runs one after the other. Each posts its line only now, long after its
        // runner was replaced.
        scan_run.reset();
        update_run.reset();
        QVERIFY(wait_until([&] {
            // The lines arrive because old and new runners share the one queue that the dispatcher
            // reads.
            const QString log = log_text(f.root)->toPlainText();
            return (!scan || log.contains(QLatin1String("old scan goes on")))
                && (!update || log.contains(QLatin1String("old update goes on")));
        }, 3000));
    }

    // Browsing: the file dialog's title, folder and types; only a path that
    // ends with the executable's exact name is taken.
    void browse_data()
    {
        QTest::addColumn<QString>("tool");   // clamscan / freshclam
        QTest::addColumn<QString>("choose"); // a file in the tools folder; empty: cancel
        QTest::addColumn<bool>("taken");
        QTest::newRow("scanner") << "clamscan" << "clamscan" << true;
        QTest::newRow("scanner in capitals") << "clamscan" << "CLAMSCAN" << false;
        // The file exists and begins with the right name, but the whole file name has to match.
        QTest::newRow("scanner, other name") << "clamscan" << "clamscan.sh" << false;
        QTest::newRow("scanner, cancelled") << "clamscan" << "" << false;
        QTest::newRow("updater") << "freshclam" << "freshclam" << true;
        QTest::newRow("updater in capitals") << "freshclam" << "FRESHCLAM" << false;
    }
    void browse()
    {
        QFETCH(QString, tool);
        QFETCH(QString, choose);
        QFETCH(bool, taken);
        // Both tools are found, so reconfiguring opens with filled fields and without questions.
        SetupFixture f(true, true);
        f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(d);
        const QString dir = f.home(QStringLiteral("tools"));
        // The file must exist to be chosen, as the file dialog itself checks this. An empty path
        // tells the helper to cancel.
        const QString chosen = choose.isEmpty() ? QString() : make_tool(dir, choose);
        const bool scanner = tool == QLatin1String("clamscan");
        // One test serves both browse buttons: "field" is the one whose button is pressed, "other"
        // must not change.
        QLineEdit* field = entry(d, scanner ? "clamscan_entry" : "freshclam_entry");
        QLineEdit* other = entry(d, scanner ? "freshclam_entry" : "clamscan_entry");
        // A word of the test's own, so a choice that was ignored can be told from one that put the
        // old path back.
        field->setText(QStringLiteral("kept"));
        const QString other_text = other->text();
        FileDialogAnswerer answerer(chosen);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("browse_%1_button").arg(tool)), Qt::LeftButton);
        // Filled in by the time the click returns, because the helper noted them while the file
        // dialog was open.
        QCOMPARE(answerer.title, QStringLiteral("Välj ") + tool);
        QCOMPARE(answerer.directory, QStringLiteral("/usr/bin"));
        QCOMPARE(answerer.filters, (QStringList{QStringLiteral("Executable files (%1)").arg(tool),
                                                QStringLiteral("All files (*)")}));
        QCOMPARE(field->text(), taken ? chosen : QStringLiteral("kept"));
        QCOMPARE(other->text(), other_text);
        QCOMPARE(status_of(d)->text(), QString()); // ignored without a word
        // The fake tools lie in a folder that nothing has stored, so its name in the file could
        // come only from browsing.
        const QByteArray config = read_file(QStringLiteral("config.json"));
        QVERIFY(!config.contains(dir.toUtf8())); // browsing saves nothing
        d->close();
    }

    // On its own over a plain window: a save is announced once the paths are
    // stored, a quit is only asked for, and the parent is never destroyed.
    void requestsOnItsOwn_data()
    {
        QTest::addColumn<QString>("action"); // save / quit yes / quit no
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("quits");
        QTest::addColumn<bool>("stays_open");
        QTest::newRow("save") << "save" << 1 << 0 << false;
        QTest::newRow("quit, yes") << "quit yes" << 0 << 1 << true;
        QTest::newRow("quit, no") << "quit no" << 0 << 0 << true;
    }
    void requestsOnItsOwn()
    {
        QFETCH(QString, action);
        QFETCH(int, saves);
        QFETCH(int, quits);
        QFETCH(bool, stays_open);
        TempEnvironment env;
        ConsoleCapture console;
        // Declared before the dialog, which works on it, and on the test's stack, so it outlives
        // the dialog.
        Settings settings(Settings::StandardPaths{env.home() + QStringLiteral("/none/clamscan"),
                                                  env.home() + QStringLiteral("/none/freshclam")});
        // Guarded pointers: they turn null when the object is destroyed, which is how the end of
        // the test sees who is still there.
        QPointer<QWidget> parent = new QWidget;
        QPointer<SetupDialog> dialog = new SetupDialog(settings, false, parent);
        QStringList saved;
        QString stored_at_signal;
        int quit_requests = 0;
        // The file is read inside the slot, so this catches the state at the moment of the signal:
        // the path must already be on disk when others hear of it.
        connect(dialog, &SetupDialog::paths_saved, [&](const QString& clamscan, const QString& freshclam) {
            saved << clamscan << freshclam;
            stored_at_signal = stored("clamscan_path");
        });
        connect(dialog, &SetupDialog::quit_requested, [&] { ++quit_requests; });
        // show() returns at once, so the test itself plays the part of the application around the
        // dialog.
        dialog->show();

        const QString scanner = make_tool(env.home() + QStringLiteral("/t"), QStringLiteral("clamscan"));
        const QString updater = make_tool(env.home() + QStringLiteral("/t"), QStringLiteral("freshclam"));
        if (action == QLatin1String("save")) {
            // Blanks before one path and a tab after the other: the signal has to carry the
            // trimmed paths.
            entry(dialog, "clamscan_entry")->setText(QStringLiteral("  ") + scanner);
            entry(dialog, "freshclam_entry")->setText(updater + QStringLiteral("\t"));
            BoxAnswerer boxes;
            QTest::mouseClick(button(dialog, "save_button"), Qt::LeftButton);
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].text, SAVED_FIRST_RUN);
        } else {
            BoxAnswerer boxes({action == QLatin1String("quit yes") ? QMessageBox::Yes : QMessageBox::No});
            // Goes through the user's way of closing, since only that asks the question.
            press_close_button(dialog);
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].text, QUIT_QUESTION);
        }
        // Carries out pending deleteLater() calls now, which otherwise wait for an event loop, so
        // that the pointers show the final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Each signal adds two paths, so half the size is the number of signals.
        QCOMPARE(saved.size() / 2, saves);
        if (saves) {
            QCOMPARE(saved, (QStringList{scanner, updater}));
            QCOMPARE(stored_at_signal, scanner);
        }
        QCOMPARE(quit_requests, quits);
        QVERIFY(parent);
        // After a save the dialog is closed. After "quit yes" it has only sent its request and is
        // still open: ending the program is left to whoever listens.
        QCOMPARE(dialog && dialog->isVisible(), stays_open);
        // Takes the dialog with it as its child, which the last check confirms.
        delete parent.data();
        QVERIFY(!dialog);
    }

    void downloadOpensTheDownloadPage()
    {
        SetupFixture f(false, false);
        UrlCatcher catcher;
        // Catches https addresses before they reach a browser. The slot is found by its name.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QTest::mouseClick(button(f.dialog(), "download_button"), Qt::LeftButton);
        // Has to be done before the catcher goes out of scope, or Qt would be left with a handler
        // that no longer exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The whole list is compared, so a page opened twice would fail as well.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral(TALVIK_CLAMAV_DOWNLOAD_URL))});
        QVERIFY(f.dialog()->isVisible());
    }

    // With no browser to open it, a box says so and names the page's address.
    void downloadWithoutBrowser()
    {
        SetupFixture f(false, false);
        // An empty folder, used as the only entry in PATH, so that no helper program can be found.
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        qputenv("PATH", empty.path().toUtf8()); // no xdg-open, no browser
        qunsetenv("BROWSER");
        BoxAnswerer answerer;
        QTest::mouseClick(button(f.dialog(), "download_button"), Qt::LeftButton);
        // Put back right after the click and before the checks, since a failing check leaves the
        // function at once and later tests need the real value.
        qputenv("PATH", path);
        // qgetenv() gives a null array for a variable that was not set, so one that was unset
        // stays unset instead of becoming empty.
        if (!browser.isNull())
            qputenv("BROWSER", browser);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Ladda ner ClamAV"));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("Ingen webbläsare kunde öppna nedladdningssidan. Öppna adressen "
                                                       "själv:\n" TALVIK_CLAMAV_DOWNLOAD_URL));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
        QVERIFY(f.dialog()->isVisible());
    }

    // A machine without ClamAV is told how to install it on this system, as
    // its os-release file names it; a reconfiguration, with ClamAV there,
    // is not.
    void installAdvice_data()
    {
        QTest::addColumn<bool>("reconfigure");
        QTest::newRow("first run") << false;
        QTest::newRow("reconfigure") << true;
    }
    void installAdvice()
    {
        QFETCH(bool, reconfigure);
        // With both tools present the application starts without the dialog, which is then opened
        // by reconfiguring; with neither, it is open already.
        SetupFixture f(reconfigure, reconfigure);
        if (reconfigure)
            f.app->reconfigure_clamav();
        auto* advice = f.dialog()->findChild<QLabel*>(QStringLiteral("install_advice"));
#ifdef Q_OS_WIN
        QVERIFY(!advice); // the download page is the way there
#else
        QCOMPARE(advice != nullptr, !reconfigure);
        if (reconfigure)
            return;
        QFile file(QStringLiteral("/etc/os-release"));
        // The expectation comes from the machine the test runs on. A file that cannot be opened
        // gives an empty release, and the advice then has to speak of "det här systemet".
        const install_advice::OsRelease release =
            install_advice::parse_os_release(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        QVERIFY2(advice->text().contains(release.pretty_name.isEmpty() ? QStringLiteral("det här systemet")
                                                                       : release.pretty_name),
                 qPrintable(advice->text()));
        // Covers Debian itself and systems that name it as a relative: with ID=ubuntu and
        // ID_LIKE=debian, the second half applies.
        if (release.id == QLatin1String("debian") || release.id_like.contains(QStringLiteral("debian")))
            QVERIFY2(advice->text().endsWith(QStringLiteral("\nsudo apt install clamav clamav-freshclam clamav-daemon")),
                     qPrintable(advice->text()));
        QCOMPARE(advice->textFormat(), Qt::PlainText);
        // Between the download button and the instruction, whole on screen.
        QVERIFY(QTest::qWaitForWindowExposed(f.dialog()));
        auto* download = button(f.dialog(), "download_button");
        auto* instruction = f.dialog()->findChild<QLabel*>(QStringLiteral("setup_instruction"));
        // The heights are taken in the dialog's coordinates, so positions of different widgets can
        // be compared.
        const int top = advice->mapTo(f.dialog(), QPoint(0, 0)).y();
        QVERIFY(top > download->mapTo(f.dialog(), QPoint(0, download->height())).y());
        QVERIFY(top + advice->height() < instruction->mapTo(f.dialog(), QPoint(0, 0)).y());
        // Nothing squeezed for it.
        for (QLabel* l : f.dialog()->findChildren<QLabel*>())
            if (l->wordWrap())
                QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(l->objectName()));
#endif
    }

    // The dialog opens over the middle of the main window, also when it is
    // built before the main window is first shown.
    void opensCentredOnMainWindow_data()
    {
        QTest::addColumn<bool>("reconfigure");
        QTest::newRow("first run, before the main window shows") << false;
        QTest::newRow("reconfigure") << true;
    }
    void opensCentredOnMainWindow()
    {
        QFETCH(bool, reconfigure);
        SetupFixture f(reconfigure, reconfigure);
        // A place of its own away from the screen's corner, so that a dialog opened at a default
        // position would not be taken for centred.
        f.root->move(310, 170);
        f.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        if (reconfigure)
            f.app->reconfigure_clamav();
        SetupDialog* d = f.dialog();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        const auto centred = [&] {
            // The sum of the distances across and down. Centres at 700,500 and 701,501 give 2 and
            // pass; the slack is for the rounding of odd sizes to whole pixels.
            return (d->frameGeometry().center() - f.root->frameGeometry().center()).manhattanLength() <= 2;
        };
        // Waited for, because the window system may place the window and its frame only some time
        // after it is shown. On failure the message gives both centres.
        QVERIFY2(wait_until(centred, 3000), qPrintable(QStringLiteral("%1,%2 against %3,%4")
                                                          .arg(d->frameGeometry().center().x())
                                                          .arg(d->frameGeometry().center().y())
                                                          .arg(f.root->frameGeometry().center().x())
                                                          .arg(f.root->frameGeometry().center().y())));
    }
};

QTEST_MAIN(TestSetupDialog)
#include "test_setup_dialog.moc"
