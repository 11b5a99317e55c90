/*
 * Lays out the main window in code and passes on what the user does there: clicks, shortcuts, menu
 * choices, drops and the request to close go out through signals and commands. create_widgets()
 * has to run before the setters, which use the widget pointers it fills in. State comes back
 * through those setters. show_protection() keeps a copy of the status, from which the header line
 * and the pop-up list are drawn. focus_stop_for_run() and set_stop_enabled() work as a pair, the
 * first remembering where the focus was and the second giving it back.
 */
#include "gui/main_window.h"
#include "gui/elided_label.h"
#include "gui/protection_controller.h"
#include "gui/theme.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// One row of the button table.
struct ButtonRow {
    // Symbol and words are joined by a space on the button's face. The words alone become the
    // accessible name, so a screen reader does not read out the symbol.
    QStringView symbol;
    QStringView words;
    QLatin1StringView style;
    void (MainWindow::*command)();
    QPushButton* MainWindow::*field; // the member that keeps it, for the three that change state
};

QLabel* plain_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText); // file names and tool output are never markup
    return label;
}

// The name serves as both object name and style selector. QLabel is itself a QFrame, so a bare
// `QFrame` rule would draw the card's border round every label inside it as well.
QFrame* classic_card(const QString& name)
{
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; }")
                            .arg(name, theme::BG_CARD, theme::BORDER));
    return card;
}

// The header menu's entries, in their order; more take their place here.
struct MenuEntry {
    QStringView text;
    // Left empty when the entry has no shortcut.
    QStringView key;
    void (MainWindow::*command)();
};
const MenuEntry HEADER_MENU[] = {
    {u"Karantän…", u"Ctrl+K", &MainWindow::quarantine_requested},
    {u"Historik…", u"Ctrl+H", &MainWindow::history_requested},
    {u"Inställningar…", u"Ctrl+,", &MainWindow::settings_requested},
    {u"Schemaläggning…", u"", &MainWindow::schedule_requested},
    {u"Öppna loggmappen", u"", &MainWindow::open_log_folder_requested},
};
const QString HEADER_MENU_SYMBOL = QStringLiteral("\u2630");
const QString HEADER_MENU_NAME = QStringLiteral("Meny");

// The protection status's line and its list.
const QString PROTECTION_NAME = QStringLiteral("Skyddsstatus");
const QString PROTECTION_PENDING = QStringLiteral("Skyddet kontrolleras…");
const QString PROTECTION_NOTHING = QStringLiteral("Inget behöver åtgärdas.");
const QString PROTECTION_KEY = QStringLiteral("Ctrl+I");
// Appended to the level's text on the button, and counted in when its width is measured. The
// accessible name leaves it out.
const QString PROTECTION_ARROW = QStringLiteral(" ▾");

// The border normally has the background's colour (%2 is used for both), so it takes up its pixel
// unseen. Hovering only recolours it, and the text does not shift.
QString protection_line_style(QLatin1StringView colour)
{
    return QStringLiteral("QPushButton#protection_line { color: %1; background-color: %2; border: 1px solid %2;"
                          " padding: 2px 6px; text-align: left; }"
                          " QPushButton#protection_line:hover { border-color: %3; }")
        .arg(colour, theme::BG_CARD, theme::BORDER);
}

// The target line's look; its text colour says whether a target is chosen.
QString target_style(QLatin1StringView colour)
{
    return QStringLiteral("color: %1; background-color: %2; border: 1px solid %3; padding: 4px 8px;")
        .arg(colour, theme::BG_PANEL, theme::BORDER);
}

}

// Leaves the window empty: the child widgets come with create_widgets().
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("root"));
    setAcceptDrops(true);
    theme::mark_dark(this);
}

// Builds the rows from top to bottom. Call it once, before the setters, which use the buttons,
// labels and progress bar made here. Without a logo the header holds only text, and
// show_protection() has no shield to draw.
void MainWindow::create_widgets(const std::optional<QPixmap>& logo)
{
    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);

    // Row 0: the outer frame.
    auto* outer = new QFrame;
    outer->setObjectName(QStringLiteral("outer_frame"));
    theme::set_style(outer, theme::TFrame);
    window_layout->addWidget(outer);
    auto* rows = new QVBoxLayout(outer);
    rows->setContentsMargins(15, 15, 15, 15);
    rows->setSpacing(0);

    // Row 1: header card with logo and the two title lines.
    auto* header = classic_card(QStringLiteral("header_card"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 14, 16, 14);
    header_row->setSpacing(0);
    // This stretch and the one after the title block share the spare width equally, which keeps
    // logo and title centred in the space left of the menu button.
    header_row->addStretch(1);
    if (logo) {
        auto* logo_label = theme::image_label(*logo, QStringLiteral("header_logo"), theme::BG_CARD);
        header_row->addWidget(logo_label, 0, Qt::AlignVCenter);
        header_row->addSpacing(16);
        header_logo_ = logo_label;
        // The logo's width becomes the size at which show_protection() later asks for the shield
        // that replaces the picture.
        shield_size_ = logo->width();
    }
    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(0);
    auto* title = plain_label(QStringLiteral("TALVIK Antivirus"));
    title->setObjectName(QStringLiteral("header_title"));
    title->setFont(theme::font(QStringLiteral("Segoe UI"), 22, true));
    title->setStyleSheet(
        QStringLiteral("color: %1; background-color: %2; border: none;").arg(theme::FG_PRIMARY, theme::BG_CARD));
    auto* subtitle = plain_label(QStringLiteral("Powered by ClamAV"));
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    subtitle->setFont(theme::font(QStringLiteral("Segoe UI"), 10));
    subtitle->setStyleSheet(
        QStringLiteral("color: %1; background-color: %2; border: none;").arg(theme::FG_DIM, theme::BG_CARD));
    // Beside the title, the protection status; out of the Tab chain like the
    // header menu, it takes the focus from a click or Ctrl+I.
    protection_line_ = new QPushButton(PROTECTION_PENDING);
    protection_line_->setObjectName(QStringLiteral("protection_line"));
    protection_line_->setFont(theme::font(QStringLiteral("Segoe UI"), 11, true));
    protection_line_->setFocusPolicy(Qt::ClickFocus);
    protection_line_->setCursor(Qt::PointingHandCursor);
    protection_line_->setAccessibleName(PROTECTION_NAME);
    protection_line_->setStyleSheet(protection_line_style(theme::FG_DIM));
    {
        // As wide as its longest text, so that the header stays put when it changes.
        const QFontMetrics metrics(protection_line_->font());
        // Measured with the font set above, so the font has to be in place first. The pending text
        // is shown without the arrow and is measured without it.
        int widest = metrics.horizontalAdvance(PROTECTION_PENDING);
        // A level left out of this list would not be measured, and its text could widen the header
        // when it appears.
        for (const auto level :
             {protection::Level::Protected, protection::Level::ActionRecommended, protection::Level::NotProtected})
            widest = std::max(widest, metrics.horizontalAdvance(protection::level_text(level) + PROTECTION_ARROW));
        // The style takes 6 px of padding and 1 px of border on each side, 14 px in all; 16 covers
        // that with 2 px to spare.
        protection_line_->setMinimumWidth(widest + 16);
    }
    connect(protection_line_, &QPushButton::clicked, this, &MainWindow::open_protection_list);
    auto* protection_key = new QShortcut(QKeySequence(PROTECTION_KEY), this);
    connect(protection_key, &QShortcut::activated, this, [this] {
        // The focus goes to the line before the list opens, so it rests there when the list closes
        // again.
        protection_line_->setFocus(Qt::ShortcutFocusReason);
        open_protection_list();
    });
    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(0);
    title_line->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
    title_line->addSpacing(14);
    title_line->addWidget(protection_line_, 0, Qt::AlignVCenter);
    title_line->addStretch(1);
    title_block->addLayout(title_line);
    title_block->addWidget(subtitle, 0, Qt::AlignLeft);
    header_row->addLayout(title_block);
    header_row->addStretch(1);
    // The header menu at the card's right edge: out of the Tab chain, opened
    // by a click or F10.
    header_menu_ = new QMenu(this);
    header_menu_->setObjectName(QStringLiteral("header_menu"));
    for (const MenuEntry& entry : HEADER_MENU) {
        auto* action = header_menu_->addAction(entry.text.toString());
        if (!entry.key.isEmpty())
            action->setShortcut(QKeySequence(entry.key.toString()));
        // The shortcut works while this window is the active one. The action is also added to the
        // window itself below, so that it answers with the menu closed.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, entry.command);
        addAction(action);
    }
    header_menu_button_ = new QToolButton;
    header_menu_button_->setObjectName(QStringLiteral("header_menu_button"));
    header_menu_button_->setText(HEADER_MENU_SYMBOL);
    header_menu_button_->setAccessibleName(HEADER_MENU_NAME);
    header_menu_button_->setToolTip(HEADER_MENU_NAME + QStringLiteral(" (F10)"));
    header_menu_button_->setAutoRaise(true);
    header_menu_button_->setFocusPolicy(Qt::NoFocus);
    // A press opens the menu at once, as the button has no action of its own. F10 opens the same
    // menu through showMenu().
    header_menu_button_->setPopupMode(QToolButton::InstantPopup);
    header_menu_button_->setMenu(header_menu_);
    header_menu_button_->setFont(theme::font(QStringLiteral("Segoe UI"), 14));
    header_menu_button_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background-color: %2; border: none;"
                                                      " padding: 2px 8px; }"
                                                      " QToolButton:hover { background-color: %3; }"
                                                      " QToolButton::menu-indicator { image: none; }")
                                           .arg(theme::FG_PRIMARY, theme::BG_CARD, theme::BTN_HOVER));
    header_row->addWidget(header_menu_button_, 0, Qt::AlignTop);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, header_menu_button_, &QToolButton::showMenu);
    rows->addWidget(header);
    rows->addSpacing(12);

    using W = MainWindow;
    // The order of the rows matters beyond looks: it gives the object names button_1 to button_10,
    // decides which card a button lands in (indexes 0 to 2, then 3 to 9) and sets the Tab order. A
    // row added or moved means adjusting the index ranges passed to button_card() below.
    const ButtonRow buttons[] = {
        {u"\U0001F4C1", u"Välj fil", theme::SecondaryTButton, &W::select_file_requested, nullptr},
        {u"\U0001F4C2", u"Välj mapp", theme::SecondaryTButton, &W::select_folder_requested, nullptr},
        {u"\u26A1", u"Snabbskanning", theme::AccentTButton, &W::quick_scan_requested, nullptr},
        {u"\U0001F50D", u"Starta skanning", theme::AccentTButton, &W::start_scan_requested, &W::scan_button_},
        {u"\u26D4", u"Avbryt", theme::DangerTButton, &W::stop_scan_requested, &W::stop_button_},
        {u"\U0001F504", u"Uppdatera definitioner", theme::SecondaryTButton, &W::update_database_requested,
         &W::update_button_},
        {u"\u2699", u"Konfigurera", theme::SecondaryTButton, &W::reconfigure_requested, nullptr},
        {u"\U0001F5D1", u"Rensa", theme::SecondaryTButton, &W::clear_log_requested, nullptr},
        {u"\U0001F4D6", u"Manual", theme::SecondaryTButton, &W::open_manual_requested, nullptr},
        {u"\u2139", u"Om", theme::SecondaryTButton, &W::show_about_requested, nullptr},
    };
    QList<QPushButton*> made;
    auto make_button = [&](const ButtonRow& row) {
        const QString words = row.words.toString();
        auto* button = new QPushButton(row.symbol.toString() + QLatin1Char(' ') + words);
        button->setAccessibleName(words);
        // made.size() is read before the button is appended, so the first one becomes button_1
        // rather than button_0.
        button->setObjectName(QStringLiteral("button_") + QString::number(made.size() + 1));
        theme::set_style(button, row.style);
        button->setCursor(Qt::ArrowCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        connect(button, &QPushButton::clicked, this, row.command);
        // Stores the button in the member the row points to, such as scan_button_. A null field
        // means that nothing needs to reach the button later.
        if (row.field)
            this->*row.field = button;
        made.append(button);
        return button;
    };
    // Both `first` and `last` are included, so (0, 2) makes three buttons and (3, 9) seven. The
    // cards have to be built in table order, because make_button() numbers the buttons as they are
    // made.
    auto button_card = [&](const QString& name, int first, int last) {
        auto* card = classic_card(name);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(6);
        for (int i = first; i <= last; ++i)
            row->addWidget(make_button(buttons[i]));
        row->addStretch(1);
        return card;
    };

    // Row 2: selection card with buttons 1 to 3.
    rows->addWidget(button_card(QStringLiteral("selection_card"), 0, 2));
    rows->addSpacing(6);

    // Row 3: the target line.
    // A long path is elided in the middle, whole in the tooltip.
    target_label_ = new ElidedLabel(QStringLiteral("  Inget mål valt"));
    target_label_->setObjectName(QStringLiteral("target_label"));
    target_label_->setFont(theme::font(QStringLiteral("Consolas"), 9));
    target_label_->setStyleSheet(target_style(theme::FG_DIM));
    target_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(target_label_);
    rows->addSpacing(8);

    // Row 4: action card with buttons 4 to 10.
    rows->addWidget(button_card(QStringLiteral("action_card"), 3, 9));
    rows->addSpacing(8);
    // stop_button_ is set only when the action card above is built, so this cannot come earlier.
    // No run is under way at start.
    stop_button_->setEnabled(false);

    // Row 5: the status line.
    status_label_ = new ElidedLabel(QStringLiteral("  Status: Redo"));
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setFont(theme::font(QStringLiteral("Segoe UI"), 9, true));
    status_label_->setStyleSheet(theme::status_style(theme::FG_ACCENT));
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(status_label_);
    rows->addSpacing(6);

    // Row 6: the log frame with the log view and its scroll bar.
    auto* log_frame = new QGroupBox(QStringLiteral("  Logg / Resultat  "));
    log_frame->setObjectName(QStringLiteral("log_frame"));
    theme::set_style(log_frame, theme::TLabelframe);
    log_frame->setFont(theme::font(QStringLiteral("Segoe UI"), 10, true));
    auto* log_frame_layout = new QVBoxLayout(log_frame);
    log_frame_layout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QFrame;
    theme::set_style(inner, theme::TFrame);
    auto* inner_layout = new QHBoxLayout(inner);
    inner_layout->setContentsMargins(0, 0, 0, 0);
    log_text_ = new QPlainTextEdit;
    log_text_->setObjectName(QStringLiteral("log_text"));
    log_text_->setReadOnly(true);
    // Has to come after setReadOnly(), which leaves only selection by mouse. The keyboard flag
    // lets the text be selected and copied without one.
    log_text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks between words where possible and inside them where not, so a long path without spaces
    // still fits the width.
    log_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves on to the next widget, so keyboard users are not held in the log.
    log_text_->setTabChangesFocus(true);
    log_text_->setAcceptDrops(false); // a drop anywhere on the window is a target
    // Lines added to the log would otherwise also pile up in an undo history.
    log_text_->setUndoRedoEnabled(false);
    log_text_->installEventFilter(this); // its context menu is the application's
    // Events over the text reach the viewport, while keys go to the view itself, so both are
    // filtered. The pointer is kept so that eventFilter() can compare against it without calling
    // the view.
    log_viewport_ = log_text_->viewport();
    log_viewport_->installEventFilter(this);
    log_text_->setFont(theme::font(QStringLiteral("Consolas"), 9));
    // An always visible scroll bar keeps the text width constant, so the log is not wrapped anew
    // when it outgrows the view.
    log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text_->setStyleSheet(QStringLiteral("QPlainTextEdit#log_text { color: %1; background-color: %2;"
                                            " border: 1px solid %3; padding: 6px 8px;"
                                            " selection-background-color: %4; selection-color: white; }")
                                 .arg(theme::FG_TEXT, theme::BG_INPUT, theme::BORDER, theme::BTN_BG));
    inner_layout->addWidget(log_text_);
    log_frame_layout->addWidget(inner);
    // The only row with a stretch factor, so the log takes up the extra height when the window
    // grows.
    rows->addWidget(log_frame, 1);
    rows->addSpacing(6);

    // Row 7: the indeterminate progress bar, still at start.
    progress_bar_ = new QProgressBar;
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setTextVisible(false);
    theme::set_style(progress_bar_, theme::GreenProgressbar);
    // Sets the range to 0 to 1 with value 0, which draws an empty, still bar.
    set_progress_running(false);
    rows->addWidget(progress_bar_);
    rows->addSpacing(4);

    // Row 8: the footer.
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    footer->setStyleSheet(QStringLiteral("QFrame#footer { background-color: %1; border: none; }").arg(theme::BG_DARK));
    auto* footer_layout = new QVBoxLayout(footer);
    footer_layout->setContentsMargins(0, 0, 0, 0);
    footer_layout->setSpacing(1);
    auto* version = plain_label(QStringLiteral("TALVIK Antivirus v1.0 | Powered by ClamAV"));
    version->setObjectName(QStringLiteral("footer_version"));
    version->setFont(theme::font(QStringLiteral("Segoe UI"), 8));
    version->setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(theme::FG_DIM, theme::BG_DARK));
    version->setAlignment(Qt::AlignCenter);
    auto* rights = plain_label(theme::rights_footer());
    rights->setObjectName(QStringLiteral("footer_rights"));
    rights->setFont(theme::font(QStringLiteral("Segoe UI"), 7));
    rights->setStyleSheet(QStringLiteral("color: #555555; background-color: %1;").arg(theme::BG_DARK));
    rights->setAlignment(Qt::AlignCenter);
    footer_layout->addWidget(version);
    footer_layout->addWidget(rights);
    rows->addWidget(footer);

    // Keyboard: the ten buttons in the order they stand, then the log view.
    for (int i = 0; i + 1 < made.size(); ++i)
        QWidget::setTabOrder(made[i], made[i + 1]);
    // setTabOrder() needs both widgets in the same window, so the chain is set up last, when cards
    // and log stand in the layout.
    QWidget::setTabOrder(made.last(), log_text_);
    made.first()->setFocus();
}

// The colour goes from the dim one of "Inget mål valt" to the normal text colour, which marks that
// a target is chosen.
void MainWindow::show_target(const QString& text)
{
    target_label_->setTextFormat(Qt::PlainText); // a path is never read as markup
    target_label_->setText(text);
    target_label_->setStyleSheet(target_style(theme::FG_TEXT));
}

void MainWindow::set_scan_enabled(bool enabled)
{
    scan_button_->setEnabled(enabled);
}

void MainWindow::set_update_enabled(bool enabled)
{
    update_button_->setEnabled(enabled);
}

// Enabling leaves the focus where it is; disabling may move it. The move has to come before the
// button is disabled, since Qt shifts the focus itself once a focused widget is disabled.
void MainWindow::set_stop_enabled(bool enabled)
{
    // Disabled while it has the focus, the stop button would hand it to the
    // next button in the chain ("Uppdatera definitioner"): it goes back to
    // the button the run came from instead.
    if (!enabled && focusWidget() == stop_button_) {
        // The remembered widget may be gone, never set or disabled; the scan button then stands in
        // for it. A disabled widget does not take the focus, so the button meant to receive it has
        // to be enabled before this call.
        QWidget* back = focus_before_run_ && focus_before_run_->isEnabled() ? focus_before_run_.data() : scan_button_;
        back->setFocus(Qt::OtherFocusReason);
    }
    stop_button_->setEnabled(enabled);
}

// Remembers where the focus was, for set_stop_enabled(false) to give back. If the stop button
// already has it, the earlier memory is kept, so a second call does not lose the place the run
// came from.
void MainWindow::focus_stop_for_run()
{
    QWidget* current = focusWidget();
    if (current != stop_button_)
        focus_before_run_ = current;
    // Enabled first, because a disabled button cannot take the focus.
    stop_button_->setEnabled(true);
    stop_button_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::set_progress_running(bool running)
{
    // An empty range is the bar's indeterminate animation; setting it again
    // while it runs would restart it, and a bar that shows progress keeps it.
    if (running) {
        if (!progress_running_)
            progress_bar_->setRange(0, 0);
    } else {
        // Range 0 to 1 at value 0 is an empty bar at rest. The text and tooltip that
        // show_progress() may have left are cleared along with it.
        progress_bar_->setRange(0, 1);
        progress_bar_->setValue(0);
        progress_bar_->setTextVisible(false);
        progress_bar_->setToolTip(QString());
    }
    // Written last, because the test above needs the previous state. show_progress() ignores
    // reports while this is false.
    progress_running_ = running;
}

void MainWindow::show_progress(int percent, const QString& text)
{
    // A report that arrives after the run has stopped must not bring the bar to life again.
    if (!progress_running_)
        return;
    // A negative percentage means that the share done is unknown, and the bar goes back to its
    // animation. The maximum is 0 only in that mode, so the test avoids restarting an animation
    // already under way.
    if (percent < 0) {
        if (progress_bar_->maximum() != 0)
            progress_bar_->setRange(0, 0);
        progress_bar_->setTextVisible(false);
    } else {
        // With 42, the bar fills to 42 of 100 and shows the caller's text in place of Qt's own
        // percentage.
        progress_bar_->setRange(0, 100);
        progress_bar_->setValue(percent);
        // The text holds "%" only before a space, which the bar's format leaves as it is.
        progress_bar_->setFormat(text);
        progress_bar_->setTextVisible(true);
    }
    // Set in both modes, so the text can still be read here while the animated bar shows none.
    progress_bar_->setToolTip(text);
}

// The window disappears at once but is deleted only when control is back in the event loop, so
// this can be called from a receiver of one of the window's own signals.
void MainWindow::destroy_later()
{
    hide();
    deleteLater();
}

// Stores the status before anything is drawn, because _fill_protection_list() reads the stored
// copy. A list that is open is refilled in place; otherwise the copy waits for the next opening.
void MainWindow::show_protection(const protection::Status& status)
{
    protection_ = status;
    // Tells a status that has been reported from the initial one. Without it, a list opened too
    // early could say that nothing needs doing.
    protection_known_ = true;
    const QLatin1StringView colour = ProtectionController::colour(status.level);
    protection_line_->setText(protection::level_text(status.level) + PROTECTION_ARROW);
    protection_line_->setStyleSheet(protection_line_style(colour));
    protection_line_->setAccessibleName(PROTECTION_NAME + QStringLiteral(": ") + protection::level_text(status.level));
    protection_line_->setToolTip(protection::full_line(status) + QStringLiteral(" (") + PROTECTION_KEY
                                 + QLatin1Char(')'));
    // Without a logo in the header there is no label to put the shield in.
    if (header_logo_)
        header_logo_->setPixmap(ProtectionController::shield(status.level, shield_size_));
    if (protection_list_)
        _fill_protection_list();
}

QWidget* MainWindow::protection_list() const
{
    return protection_list_.data();
}

// Reuses the list if it exists, otherwise makes one. As a pop-up it closes on a click outside and
// is then deleted. Before create_widgets() there is no line to hang it under, and the call does
// nothing.
void MainWindow::open_protection_list()
{
    if (!protection_line_)
        return;
    if (!protection_list_) {
        auto* list = new QFrame(this, Qt::Popup);
        list->setObjectName(QStringLiteral("protection_list"));
        list->setAttribute(Qt::WA_DeleteOnClose);
        list->setStyleSheet(QStringLiteral("QFrame#protection_list { background-color: %1; border: 1px solid %2; }"
                                           " QLabel { background-color: %1; border: none; }")
                                .arg(theme::BG_PANEL, theme::BORDER));
        list->setAccessibleName(PROTECTION_NAME);
        protection_list_ = list;
        _fill_protection_list();
    }
    // The list needs its final size before it is placed, because its width goes into the position
    // below.
    protection_list_->adjustSize();
    // Under the line, inside the window where it fits.
    QPoint at = protection_line_->mapToGlobal(QPoint(0, protection_line_->height() + 2));
    const int right = mapToGlobal(QPoint(width() - 15, 0)).x();
    // Keeps the list within the window's 15 px margins. In a window 800 wide at screen x 0,
    // `right` is 785; a 300 wide list under a line at 600 moves left to 485. One 900 wide would
    // come out at -115 and is set to 15: when it cannot fit, the left edge wins.
    at.setX(std::max(mapToGlobal(QPoint(15, 0)).x(), std::min(at.x(), right - protection_list_->width())));
    protection_list_->move(at);
    protection_list_->show();
    protection_list_->raise();
    protection_list_->activateWindow();
    // The first remedy takes the focus, so that Return runs it at once.
    if (auto* first = protection_list_->findChild<QPushButton*>())
        first->setFocus(Qt::PopupFocusReason);
}

// Rebuilds the content from protection_ rather than updating it, so the same code serves a new
// list and an open one whose status has changed.
void MainWindow::_fill_protection_list()
{
    QWidget* list = protection_list_.data();
    if (!list)
        return;
    // A widget takes no second layout while it has one, so the old one goes first. Deleting a
    // layout leaves its widgets behind, and they are removed separately.
    delete list->layout();
    // Only direct children are collected. A recursive search would also return grandchildren,
    // whose pointers would dangle once their parents were deleted.
    for (QWidget* child : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(8);
    auto* heading = plain_label(protection_known_ ? protection::level_text(protection_.level) : PROTECTION_PENDING);
    heading->setObjectName(QStringLiteral("protection_heading"));
    heading->setFont(theme::font(QStringLiteral("Segoe UI"), 10, true));
    heading->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(protection_known_ ? ProtectionController::colour(protection_.level) : theme::FG_DIM));
    rows->addWidget(heading);
    // Shown only for a status that has been reported and has no reasons. Before the first report
    // the heading alone says that the check is still going on.
    if (protection_known_ && protection_.reasons.isEmpty()) {
        auto* none = plain_label(PROTECTION_NOTHING);
        none->setObjectName(QStringLiteral("protection_reason"));
        none->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
        none->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_TEXT));
        rows->addWidget(none);
    }
    QWidget* previous = nullptr;
    for (const protection::Reason& reason : protection_.reasons) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* mark = plain_label(QStringLiteral("●"));
        mark->setStyleSheet(QStringLiteral("color: %1;").arg(ProtectionController::colour(reason.level)));
        auto* text = plain_label(reason.text);
        text->setObjectName(QStringLiteral("protection_reason"));
        text->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_TEXT));
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(text, 1, Qt::AlignVCenter);
        // A reason without a remedy is only text and gets no button.
        if (reason.remedy != protection::Remedy::None) {
            auto* button = new QPushButton(protection::remedy_text(reason.remedy));
            button->setObjectName(QStringLiteral("protection_remedy"));
            // Reasons at the NotProtected level get the accented button, so the most serious ones
            // stand out; the others get the secondary style.
            theme::set_style(button,
                             reason.level == protection::Level::NotProtected ? theme::AccentTButton
                                                                             : theme::SecondaryTButton);
            button->setFocusPolicy(Qt::StrongFocus);
            // Copied by value because `reason` refers into protection_, which the next
            // show_protection() replaces while the button may still exist.
            const protection::Remedy remedy = reason.remedy;
            // The list closes before the signal goes out, so that a window opened by the receiver
            // does not compete with a pop-up that holds mouse and keyboard. Closing only schedules
            // the deletion, so the button outlives its own click.
            connect(button, &QPushButton::clicked, this, [this, remedy] {
                if (protection_list_)
                    protection_list_->close();
                emit remedy_requested(remedy);
            });
            row->addWidget(button, 0, Qt::AlignVCenter);
            if (previous)
                QWidget::setTabOrder(previous, button);
            previous = button;
        }
        rows->addLayout(row);
    }
    // Fits the frame to the new rows, which matters when an open list is refilled with more or
    // fewer of them.
    list->adjustSize();
}

// Gives an empty list before create_widgets() has made the menu.
QList<QAction*> MainWindow::header_actions() const
{
    return header_menu_ ? header_menu_->actions() : QList<QAction*>();
}

// Replaces the log view's built-in context menu with log_menu_requested, whose position is in
// viewport coordinates whichever way the menu was called. Returning true stops the event there, so
// Qt's own menu does not open too.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only the two kinds of event are looked at, and the view is not asked for
    // anything else: while it is destroyed it is no scroll area any more.
    const bool wanted = event->type() == QEvent::ContextMenu || event->type() == QEvent::KeyPress;
    if (wanted && log_text_ && (watched == log_text_ || watched == log_viewport_)) {
        if (event->type() == QEvent::ContextMenu) {
            const auto* menu_event = static_cast<QContextMenuEvent*>(event);
            const bool keyboard = menu_event->reason() == QContextMenuEvent::Keyboard;
            // The event's position is relative to the widget that received it. One from the view
            // is converted, as the viewport lies inside the view's border and padding; one from
            // the viewport is already right.
            const QPoint pos = watched == log_text_ ? log_text_->viewport()->mapFrom(log_text_, menu_event->pos())
                                                    : menu_event->pos();
            emit log_menu_requested(pos, keyboard);
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shift has to be the only modifier. Plain F10 passes through and remains the shortcut
            // of the header menu.
            if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
                // A key press has no mouse position, so the menu is asked for at the text cursor.
                // cursorRect() is already in viewport coordinates.
                emit log_menu_requested(log_text_->cursorRect().center(), true);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Leaves the decision to whoever listens to close_requested: the window stays open until the
// receiver acts. With nobody connected it closes in the ordinary way, as it could otherwise not be
// closed at all.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&MainWindow::close_requested))) {
        event->ignore(); // the receiver destroys the window itself
        emit close_requested();
        return;
    }
    QWidget::closeEvent(event);
}

// Accepts exactly one local path and gives nothing for the rest: two files dropped together, a web
// address and plain text are all refused. The path itself is not looked up, so a folder passes
// just as a file does, and whether it exists is left to the receiver.
std::optional<QString> MainWindow::dropped_path(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return std::nullopt;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// Applies the same test as the drop, so the pointer shows during the drag whether letting go would
// be accepted.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (dropped_path(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Tests again as the pointer moves, so the answer shown stays that of dropped_path() anywhere over
// the window.
void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (dropped_path(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Takes the path from the drop's own data instead of one remembered from the drag, so no state is
// kept between the drag events.
void MainWindow::dropEvent(QDropEvent* event)
{
    const auto path = dropped_path(event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit path_dropped(*path);
}
