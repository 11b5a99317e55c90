/*
 * Runs the window where the user points out the two ClamAV programs, along with the app methods
 * that open it and act on its outcome. One dialog class serves two modes, first run and
 * reconfigure, which differ in texts, prefilled fields, the cancel button and what closing means.
 * Paths reach the two fields by typing, browsing or detection; save_config() checks them, stores
 * them in the shared Settings and emits paths_saved, on which the app replaces both runners.
 * Opening does not block, so outcomes come back as signals. Closing by the window system or Escape
 * goes through close_request(), while the code's own close() calls are accepted directly.
 */
#include "gui/setup_dialog.h"
#include "build_config.h"
#include "config/settings.h"
#include "gui/app.h"
#include "gui/dialog_widgets.h"
#include "gui/protection_controller.h"
#include "gui/theme.h"
#include "platform/install_advice.h"
#include "platform/platform.h"
#include "utils/text_safety.h"

#include <QCloseEvent>
#include <QEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

using dialog_widgets::classic_label;
using dialog_widgets::coloured_button;
using dialog_widgets::set_char_width;
using dialog_widgets::themed_frame;

// What differs between the two modes.
struct ModeTexts {
    // Serves both as window title and as the heading in row 1.
    QString title;
    QString explanation;
    QString instruction;
    // Caption of the detection button; the slot behind it is auto_detect() in both modes.
    QString detect;
    QString save;
    // Shown in the message box after a successful save, just before the dialog closes.
    QString saved;
};

// Filled by position, so the strings must stay in the order of the fields in ModeTexts; two
// swapped strings would still compile.
const ModeTexts FIRST_RUN{
    QStringLiteral("ClamAV saknas / Konfiguration"),
    QStringLiteral("Detta program är ett gränssnitt. För att fungera krävs att **ClamAV Antivirus** är "
                   "installerat på din dator."),
    QStringLiteral("När du laddat ner och packat upp ClamAV, peka ut var filerna ligger nedan:"),
    QStringLiteral("Auto-detektera"),
    QStringLiteral("Spara konfiguration"),
    QStringLiteral("Konfiguration sparad!\n\nClamAV är nu redo att användas."),
};

const ModeTexts RECONFIGURE{
    QStringLiteral("Konfigurera om ClamAV"),
    QStringLiteral("Uppdatera sökvägarna till ClamAV-komponenterna nedan:"),
    QStringLiteral("Välj nya sökvägar till ClamAV-komponenterna:"),
    QStringLiteral("Återställ till nuvarande"),
    QStringLiteral("Uppdatera konfiguration"),
    QStringLiteral("Konfiguration uppdaterad!\n\nClamAV är nu redo att användas med nya sökvägar."),
};

const QString DOWNLOAD = QStringLiteral("\U0001F310 Ladda ner ClamAV (öppnar webbläsare)");
const QString BROWSE = QStringLiteral("Bläddra...");
const QString CANCEL = QStringLiteral("Avbryt");
const QString BROWSE_TITLE = QStringLiteral("Välj %1");

const QString DETECT_OK = QStringLiteral("Auto-detektering lyckades!");
const QString DETECT_PARTIAL = QStringLiteral("Auto-detektering hittade inte alla filer");
const QString BOTH_REQUIRED = QStringLiteral("Båda sökvägarna måste anges");
// %1 is the program's name and %2 the path. Both are filled by one two-argument arg() call, so a
// path that itself contains "%1" is shown as it is.
const QString NOT_FOUND = QStringLiteral("%1 hittas inte: %2");
const QString WRONG_FILE = QStringLiteral("Fel fil: måste vara %1");
const QString DONE_TITLE = QStringLiteral("Klar");
const QString BAD_PATH_TITLE = QStringLiteral("Ogiltig sökväg");
const QString CONTROL_CHARS = QStringLiteral("Sökvägen till %1 innehåller en radbrytning eller ett annat "
                                             "styrtecken och kan inte användas:\n%2");

const QString NO_BROWSER_TITLE = QStringLiteral("Ladda ner ClamAV");
const QString NO_BROWSER = QStringLiteral("Ingen webbläsare kunde öppna nedladdningssidan. Öppna adressen själv:\n%1");

const QString CONFIRM_TITLE = QStringLiteral("Bekräfta");
const QString SCAN_RUNNING = QStringLiteral("En skanning pågår. Vill du avbryta och konfigurera om?");
const QString UPDATE_RUNNING = QStringLiteral("En uppdatering pågår. Vill du avbryta och konfigurera om?");
const QString QUIT_TITLE = QStringLiteral("Avsluta");
const QString QUIT_QUESTION = QStringLiteral("Vill du avsluta programmet? Du behöver ClamAV för att använda skannern.");

constexpr int WIDTH = 600;
// Height without the installation advice; the constructor adds the advice's height and ADVICE_GAP
// when there is advice to show.
constexpr int HEIGHT = 450;
constexpr int WRAP_WIDTH = 500;
constexpr int AUTO_DETECT_DELAY_MS = 100;
// Used twice, as the spacing above the advice and in the height the window grows by; the two must
// agree or the other rows lose space.
constexpr int ADVICE_GAP = 10;

// A single-line path field that asks for room for 50 characters.
class PathField : public QLineEdit {
public:
    // Only a wish to the layout: the height stays that of a plain line edit, and the row's stretch
    // lets the field grow wider than this.
    QSize sizeHint() const override
    {
        QSize hint = QLineEdit::sizeHint();
        // With an average character width of 7 pixels this gives 50 * 7 + 8 = 358 pixels.
        hint.setWidth(fontMetrics().averageCharWidth() * 50 + 8);
        return hint;
    }
};

// A centre-justified label whose lines wrap at 500 pixels.
QLabel* wrapped_label(const QString& text, const QFont& font, const char* name)
{
    auto* label = classic_label(text, font, name);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(true);
    // Width the text would need on one line, with the label's margins and 4 pixels to spare.
    const int natural = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 4;
    // A short text keeps its own width and a long one is held at the limit: 320 stays 320, 900
    // becomes 500 and wraps. Fixing the width here also makes width() valid before any layout has
    // run, which the constructor relies on when it measures the advice.
    label->setFixedWidth(std::min(WRAP_WIDTH, natural));
    return label;
}

// Keeps a dialog centred on its parent: at once, and again when the parent
// is first shown (the first-run dialog opens before the main window does).
class CentreOnParent : public QObject {
public:
    // The dialog is the QObject parent, so this helper is deleted with it and needs no other
    // owner.
    CentreOnParent(QWidget* dialog, QWidget* parent)
        : QObject(dialog)
        , dialog_(dialog)
    {
        // With a parent already visible no filter is needed, since the dialog's own showEvent()
        // centres it. Without a parent there is nothing to centre on.
        if (parent && !parent->isVisible())
            parent->installEventFilter(this);
    }
    static void centre(QWidget* dialog)
    {
        // With a hidden parent this does nothing; the event filter calls it again once the parent
        // has been shown.
        const QWidget* parent = dialog->parentWidget();
        if (!parent || !parent->isVisible())
            return;
        // The frame geometry includes title bar and borders, so the window is centred as the user
        // sees it and not just its contents.
        const QRect frame = dialog->frameGeometry();
        QRect placed = frame;
        // A parent frame of 1000 x 800 at (100, 100) has its centre at (599, 499); a dialog frame
        // of 600 x 450 then gets its top left corner at (300, 275).
        placed.moveCenter(parent->frameGeometry().center());
        dialog->move(dialog->pos() + (placed.topLeft() - frame.topLeft()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // The first show is enough: later the user may have moved the dialog, and showing the
            // parent again must not pull it back.
            watched->removeEventFilter(this);
            // After the window system has placed the parent.
            QTimer::singleShot(0, dialog_, [d = dialog_] { centre(d); });
        }
        // The event is passed on and not consumed, so the parent still handles its own show.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* dialog_;
};

}

SetupDialog::SetupDialog(Settings& settings, bool is_reconfigure, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , is_reconfigure_(is_reconfigure)
{
    // A reference to a constant of this file, so it stays valid for as long as the dialog needs
    // it.
    const ModeTexts& texts = is_reconfigure_ ? RECONFIGURE : FIRST_RUN;
    setObjectName(QStringLiteral("setup_dialog"));
    // The dialog is created with new and deletes itself once a close is accepted. Nothing may
    // count on it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts.title);
    // Blocks input to the program's other windows while the dialog is open, although show()
    // returns to its caller at once.
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
    resize(WIDTH, HEIGHT);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = themed_frame("setup_frame");
    window_layout->addWidget(frame);
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(20, 20, 20, 20);
    // No automatic spacing: the gaps come from the addSpacing() calls between the rows, so a new
    // row has to bring its own.
    rows->setSpacing(0);

    // Row 1: heading.
    rows->addWidget(classic_label(texts.title, theme::font(QStringLiteral("Arial"), 16, true), "setup_heading"), 0,
                    Qt::AlignHCenter);
    rows->addSpacing(15);

    // Row 2: explanation.
    rows->addWidget(wrapped_label(texts.explanation, theme::font(QStringLiteral("Arial"), 11), "setup_explanation"), 0,
                    Qt::AlignHCenter);
    rows->addSpacing(15);

    // Row 3: download button.
    auto* download_button = coloured_button(DOWNLOAD, "download_button", "#4CAF50", 10);
    connect(download_button, &QPushButton::clicked, this, &SetupDialog::download_clamav);
    rows->addSpacing(10);
    rows->addWidget(download_button, 0, Qt::AlignHCenter);
    rows->addSpacing(10);

    // On a system with a package manager, how to install ClamAV there.
    if (!is_reconfigure_) {
        if (const auto advice = install_advice::for_this_system()) {
            // wrapped_label() has fixed the width, so heightForWidth() can tell the height before
            // the window is shown. Advice 40 pixels high gives a window of 450 + 10 + 40 = 500.
            auto* label = wrapped_label(advice->text, theme::font(QStringLiteral("Arial"), 9), "install_advice");
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            rows->addSpacing(ADVICE_GAP);
            rows->addWidget(label, 0, Qt::AlignHCenter);
            // The window grows by the advice, so that nothing else is squeezed.
            resize(WIDTH, HEIGHT + ADVICE_GAP + label->heightForWidth(label->width()));
        }
    }

    // Row 4: second instruction.
    rows->addSpacing(15);
    rows->addWidget(wrapped_label(texts.instruction, theme::font(QStringLiteral("Arial"), 10), "setup_instruction"), 0,
                    Qt::AlignHCenter);
    rows->addSpacing(10);

    // Rows 5 and 6: label, path field stretching over the row, browse button.
    auto path_row = [&](const QString& exe_name, const char* row_name, const char* label_name, const char* entry_name,
                        const char* button_name, void (SetupDialog::*handler)()) {
        // The row frame gets its layout before the widgets are added, so that each added widget
        // becomes a child of the frame and is deleted with it.
        auto* row_frame = themed_frame(row_name);
        auto* row = new QHBoxLayout(row_frame);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(
            classic_label(exe_name + QLatin1Char(':'), theme::font(QStringLiteral("Arial"), 10), label_name));
        row->addSpacing(10);
        auto* entry = new PathField;
        entry->setObjectName(QString::fromLatin1(entry_name));
        entry->setFont(theme::font(QStringLiteral("Arial"), 9));
        row->addWidget(entry, 1);
        row->addSpacing(10);
        auto* button = new QPushButton(BROWSE);
        button->setObjectName(QString::fromLatin1(button_name));
        // The handler is a member function without arguments, one for each program; both end up in
        // browse() with their own field and name.
        connect(button, &QPushButton::clicked, this, handler);
        row->addWidget(button);
        rows->addSpacing(8);
        rows->addWidget(row_frame);
        rows->addSpacing(8);
        return entry;
    };
    // The label and the later checks take the name from the same platform call, so the user is
    // asked for the very name that save_config() requires.
    clamscan_entry_ = path_row(platform::clamscan_name(), "clamscan_row", "clamscan_label", "clamscan_entry",
                               "browse_clamscan_button", &SetupDialog::browse_clamscan);
    freshclam_entry_ = path_row(platform::freshclam_name(), "freshclam_row", "freshclam_label", "freshclam_entry",
                                "browse_freshclam_button", &SetupDialog::browse_freshclam);

    // Row 7: status label, red until a detection or validation says otherwise.
    status_label_ = classic_label(QString(), theme::font(QStringLiteral("Arial"), 9), "setup_status");
    // Needs status_label_, so it comes after the label is made. The empty text also turns the
    // background fill off.
    set_status(QString(), "red");
    rows->addSpacing(10);
    rows->addWidget(status_label_, 0, Qt::AlignHCenter);
    rows->addSpacing(10);

    // Reconfigure mode opens with the paths the settings know.
    if (is_reconfigure_) {
        // A path the settings cannot give leaves its field empty, and the other is still filled.
        if (const auto path = settings_.get_clamscan_path())
            clamscan_entry_->setText(*path);
        if (const auto path = settings_.get_freshclam_path())
            freshclam_entry_->setText(*path);
    }

    // Row 8: detection.
    auto* detect_row = themed_frame("detect_row");
    auto* detect_layout = new QHBoxLayout(detect_row);
    detect_layout->setContentsMargins(0, 0, 0, 0);
    auto* detect_button = new QPushButton(texts.detect);
    detect_button->setObjectName(QStringLiteral("detect_button"));
    // In reconfigure mode this puts the paths from the settings back over what has been typed,
    // which is what the button's text there promises.
    connect(detect_button, &QPushButton::clicked, this, &SetupDialog::auto_detect);
    detect_layout->addWidget(detect_button, 0, Qt::AlignHCenter);
    rows->addSpacing(5);
    rows->addWidget(detect_row);
    rows->addSpacing(5);

    // Row 9: save, and in reconfigure mode "Avbryt" below it.
    auto* save_row = themed_frame("save_row");
    auto* save_layout = new QVBoxLayout(save_row);
    save_layout->setContentsMargins(0, 0, 0, 0);
    save_layout->setSpacing(0);
    auto* save_button = coloured_button(texts.save, "save_button", "#2196F3", 11);
    set_char_width(save_button, 20);
    connect(save_button, &QPushButton::clicked, this, &SetupDialog::save_config);
    save_layout->addWidget(save_button, 0, Qt::AlignHCenter);
    if (is_reconfigure_) {
        // Made before the loop below that turns autoDefault off. That loop finds just the buttons
        // that exist by then, so a new button must also be added above it.
        auto* cancel_button = new QPushButton(CANCEL);
        cancel_button->setObjectName(QStringLiteral("cancel_button"));
        cancel_button->setFont(theme::font(QStringLiteral("Arial"), 10));
        set_char_width(cancel_button, 15);
        // A close() from code is not spontaneous, so closeEvent() accepts it without a question;
        // the fields are dropped and the settings stay as they were.
        connect(cancel_button, &QPushButton::clicked, this, &QWidget::close);
        save_layout->addSpacing(5);
        save_layout->addWidget(cancel_button, 0, Qt::AlignHCenter);
    }
    rows->addSpacing(20);
    rows->addWidget(save_row);
    rows->addSpacing(20);
    // Takes up surplus height, so the rows stay together at the top when the window is enlarged.
    rows->addStretch(1);

    // Enter in a field must not press a button by surprise.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);

    // Not stored, since it belongs to the dialog. It acts only when the parent is hidden at this
    // moment.
    new CentreOnParent(this, parent);

    // First-run mode looks by itself shortly after opening, unless closed by then.
    if (!is_reconfigure_) {
        // With the dialog as context the timer dies with it; the visibility test covers the time
        // between closing and deletion.
        QTimer::singleShot(AUTO_DETECT_DELAY_MS, this, [this] {
            if (isVisible())
                auto_detect();
        });
    }
}

void SetupDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs at each show, once the base class has handled the event. With a hidden parent it has no
    // effect, and CentreOnParent takes over.
    CentreOnParent::centre(this);
}

// Sets the text and colour of the status line. The colour is a name QColor knows, such as "red";
// an empty text hides the line's background too.
void SetupDialog::set_status(const QString& text, const char* colour)
{
    QPalette palette = status_label_->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    status_label_->setPalette(palette);
    status_label_->setText(text);
    // An empty label would show as a stray sliver of background.
    status_label_->setAutoFillBackground(!text.isEmpty());
}

void SetupDialog::download_clamav()
{
    const QString address = QStringLiteral(TALVIK_CLAMAV_DOWNLOAD_URL);
    if (QDesktopServices::openUrl(QUrl(address)))
        return;
    // No browser to hand it to: say where the page is.
    QMessageBox box(QMessageBox::Warning, NO_BROWSER_TITLE, NO_BROWSER.arg(address), QMessageBox::Ok, this);
    // The address is shown literally, and the next line makes it selectable so that it can be
    // copied.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

// Shared by both browse buttons. The field changes only if a file was chosen and its path ends
// with the program's name; otherwise it keeps its text.
void SetupDialog::browse(QLineEdit* field, const QString& exe_name)
{
    const QString chosen = QFileDialog::getOpenFileName(this, BROWSE_TITLE.arg(exe_name), platform::browse_start_dir(),
                                                        platform::executable_filter(exe_name));
    if (chosen.isEmpty())
        return;
    // Converted before the comparison, so the field receives the same form that was checked.
    const QString path = platform::native(chosen);
    if (path.endsWith(exe_name))
        field->setText(path);
}

void SetupDialog::browse_clamscan()
{
    browse(clamscan_entry_, platform::clamscan_name());
}

void SetupDialog::browse_freshclam()
{
    browse(freshclam_entry_, platform::freshclam_name());
}

// Asks the settings for both paths and fills in those it gets. If clamscan is found but not
// freshclam, the clamscan field is replaced, the freshclam field keeps its text and the status
// turns orange. Nothing is saved here.
void SetupDialog::auto_detect()
{
    const auto clamscan = settings_.get_clamscan_path();
    const auto freshclam = settings_.get_freshclam_path();
    if (clamscan)
        clamscan_entry_->setText(*clamscan);
    if (freshclam)
        freshclam_entry_->setText(*freshclam);
    if (clamscan && freshclam)
        set_status(DETECT_OK, "green");
    else
        set_status(DETECT_PARTIAL, "orange");
}

// Checks come first and storing last, so a refused input leaves both settings and dialog as they
// were. Control characters are looked for before the other faults, as they get a message box
// instead of the status line.
void SetupDialog::save_config()
{
    // Spaces and line breaks at the ends are cut off before the checks, so a path pasted with a
    // trailing line break passes; one inside the path is refused.
    const QString clamscan = clamscan_entry_->text().trimmed();
    const QString freshclam = freshclam_entry_->text().trimmed();
    const QString clamscan_name = platform::clamscan_name();
    const QString freshclam_name = platform::freshclam_name();

    // A line break in a path would become a directive of its own in the
    // updater's configuration: refused, nothing saved.
    for (const auto& [name, path] : {std::pair{clamscan_name, clamscan}, std::pair{freshclam_name, freshclam}}) {
        if (text_safety::has_control_chars(path)) {
            // Clears an earlier status, which would otherwise stand behind the box and speak of
            // something else.
            set_status(QString(), "red");
            QMessageBox box(QMessageBox::Critical, BAD_PATH_TITLE,
                            CONTROL_CHARS.arg(name, text_safety::escape_controls(path)), QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText); // a path is never markup
            box.exec();
            return;
        }
    }

    // Holds the first fault found, and stays empty when both paths pass. The order decides which
    // is told: an existing file with another name gives WRONG_FILE, a missing one NOT_FOUND
    // whatever its name.
    QString fault;
    if (clamscan.isEmpty() || freshclam.isEmpty())
        fault = BOTH_REQUIRED;
    else if (!QFileInfo::exists(clamscan))
        fault = NOT_FOUND.arg(clamscan_name, clamscan);
    else if (!QFileInfo::exists(freshclam))
        fault = NOT_FOUND.arg(freshclam_name, freshclam);
    else if (!clamscan.endsWith(clamscan_name))
        fault = WRONG_FILE.arg(clamscan_name);
    else if (!freshclam.endsWith(freshclam_name))
        fault = WRONG_FILE.arg(freshclam_name);
    if (!fault.isEmpty()) {
        set_status(fault, "red");
        // The dialog stays open with its fields intact, so the user can correct them and save
        // again.
        return;
    }

    // A failed write shows only as the settings' console line; the new
    // paths then hold until the program ends.
    settings_.set_path(setting_keys::Key::ClamscanPath, clamscan);
    settings_.set_path(setting_keys::Key::FreshclamPath, freshclam);
    // Called after both paths are set, so one write covers the pair.
    settings_.save_config();
    // Sent before the box below, so that the app has its new runners by the time the user is told
    // that ClamAV is ready.
    emit paths_saved(clamscan, freshclam);

    QMessageBox::information(parentWidget(), DONE_TITLE, is_reconfigure_ ? RECONFIGURE.saved : FIRST_RUN.saved);
    // Not spontaneous, so no question about quitting follows. The dialog deletes itself
    // afterwards.
    close();
}

// First-run mode: leaving without paths means leaving the program, so the user is asked. On No
// nothing is closed and the dialog remains; on Yes the signal lets the app end the main window.
void SetupDialog::on_closing()
{
    const auto answer = QMessageBox::question(parentWidget(), QUIT_TITLE, QUIT_QUESTION,
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emit quit_requested();
}

void SetupDialog::on_closing_reconfig()
{
    close();
}

// Meeting point for the window's close button and Escape, so that both behave alike within a mode.
void SetupDialog::close_request()
{
    if (is_reconfigure_)
        on_closing_reconfig();
    else
        on_closing();
}

// Tells a close by the window system from a close() in the code. The first is ignored and handed
// to close_request(), which may ask or call close() itself; that second close arrives here as not
// spontaneous and is accepted. Without the distinction, a successful save in first-run mode would
// ask about quitting.
void SetupDialog::closeEvent(QCloseEvent* event)
{
    if (event->spontaneous()) {
        event->ignore();
        close_request();
        return;
    }
    // The base class is left out on purpose: QDialog's handler calls reject(), which here would
    // lead back into close_request().
    event->accept();
}

// Escape in a QDialog ends up here. The base version would hide the dialog at once, without the
// first-run question.
void SetupDialog::reject()
{
    close_request();
}

// Opens the first-run dialog when the settings lack a configuration, and returns without waiting
// for the user's answer.
void ClamAVScannerApp::check_configuration()
{
    if (!settings().is_configured())
        configure_clamav(false);
}

// Opens the dialog once no run is active. A running scan is asked about first, then a running
// update; any answer but Yes returns before the dialog is created. A runner that does not exist
// counts as idle.
void ClamAVScannerApp::reconfigure_clamav()
{
    if (clamav_runner_ && clamav_runner_->is_active()) {
        if (QMessageBox::question(root_, CONFIRM_TITLE, SCAN_RUNNING, QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return;
        clamav_runner_->stop();
    }
    if (freshclam_runner_ && freshclam_runner_->is_active()) {
        if (QMessageBox::question(root_, CONFIRM_TITLE, UPDATE_RUNNING, QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return;
        freshclam_runner_->stop();
    }
    configure_clamav(true);
}

void ClamAVScannerApp::configure_clamav(bool is_reconfigure)
{
    // Owned by the main window and also set to delete itself on close, so it is not deleted here.
    auto* dialog = new SetupDialog(settings(), is_reconfigure, root_);
    // Runs on the old runners go on to their end; their workers keep them alive.
    QObject::connect(dialog, &SetupDialog::paths_saved, scope_.get(),
                     [this](const QString& clamscan_path, const QString& freshclam_path) {
                         // Both runners are replaced together, as the paths are saved as a pair.
                         // The connection ends with the object in scope_, after which the captured
                         // this is no longer used.
                         clamav_runner_ = make_clamav_runner(clamscan_path);
                         freshclam_runner_ = make_freshclam_runner(freshclam_path);
                         // Comes after the replacement, so a later judgement meets the new
                         // runners.
                         protection()->judge_later();
                     });
    // Quitting from first-run mode ends the program without the main window's
    // close handler: nothing is stopped first, the event loop ends with the window.
    QObject::connect(dialog, &SetupDialog::quit_requested, root_, &MainWindow::destroy_later);
    setup_dialog_ = dialog;
    // Returns at once; saving and quitting are reported through the two connections above, which
    // must be in place first.
    dialog->show();
}
