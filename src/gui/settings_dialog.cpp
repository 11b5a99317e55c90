/*
 * Builds the tabbed settings window and writes its values back when the user saves. Each page
 * function creates its widgets and fills them, partly from the scan settings passed in and partly
 * from the settings store; until save() runs, edits live in the widgets and in marks_. save()
 * checks the input, asks about exclusions that shut out everything, and then writes the autostart
 * entry, the settings and the false alarm marks in that order, stopping at the first failure. The
 * exclusion list keeps the quarantine at row 0, so the code that handles the user's entries starts
 * at row 1.
 */
#include "gui/settings_dialog.h"
#include "gui/dialog_widgets.h"
#include "gui/theme.h"
#include "platform/autostart.h"
#include "platform/platform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString TITLE = QStringLiteral("Inställningar");
const QString SCANNING = QStringLiteral("Skanning");
const QString EXCLUSIONS = QStringLiteral("Undantag");
const QString FALSE_ALARMS = QStringLiteral("Falsklarm");
const QString ENGINE = QStringLiteral("Motor");
const QString PUA = QStringLiteral("Leta efter potentiellt oönskade program (PUA)");
const QString ARCHIVES = QStringLiteral("Skanna arkiv");
const QString MAX_FILE = QStringLiteral("Största fil att skanna (MB):");
const QString MAX_SCAN = QStringLiteral("Mest data att skanna per fil (MB):");
// Shown as placeholder text in a limit field that is left empty, so the user sees which limit then
// holds.
const QString CLAMAV_DEFAULT = QStringLiteral("ClamAV:s gräns (%1 MB)");
const QString LIMITS_NOTE = QStringLiteral("En fil över gränserna skannas inte helt och tas upp som en varning, "
                                           "aldrig som ren.");
const QString ON_DETECTION = QStringLiteral("Vid fynd:");
const QString REPORT = QStringLiteral("Rapportera endast");
const QString QUARANTINE = QStringLiteral("Flytta till karantän");
const QString EXCLUSIONS_INTRO = QStringLiteral("Mappar och filnamnsmönster (som *.iso) som aldrig skannas, "
                                                "med båda motorerna.");
const QString QUARANTINE_ENTRY = QStringLiteral("%1    (karantänen, alltid undantagen)");
const QString EXCLUSION_PLACEHOLDER = QStringLiteral("/sökväg/till/mapp eller *.iso");
const QString ADD = QStringLiteral("Lägg till");
const QString CHOOSE_FOLDER = QStringLiteral("Välj mapp…");
const QString CHOOSE_FOLDER_TITLE = QStringLiteral("Välj mapp att undanta");
const QString REMOVE = QStringLiteral("Ta bort");
const QString ALREADY_LISTED = QStringLiteral("Undantaget finns redan i listan.");
const QString LIST_FULL = QStringLiteral("Listan rymmer högst %1 undantag.");
const QString FALSE_ALARMS_INTRO = QStringLiteral("Filer markerade som falsklarm från loggens röda rader. "
                                                  "En ändrad fil hittas igen.");
const QString FALSE_ALARMS_EMPTY = QStringLiteral("Inga filer är markerade som falsklarm.");
const QString FALSE_ALARM_ENTRY = QStringLiteral("%1  —  %2  (markerad %3)");
const QString REMOVE_MARK = QStringLiteral("Ta bort markeringen");
const QString ENGINE_LABEL = QStringLiteral("Motor:");
const QString ENGINE_AUTO = QStringLiteral("Automatiskt (auto)");
const QString ENGINE_CLAMD = QStringLiteral("ClamAV-motorn (clamd)");
const QString ENGINE_CLAMSCAN = QStringLiteral("clamscan");
const QString AUTO_CHOOSES = QStringLiteral("Automatiskt väljs just nu: %1");
const QString AUTO_CLAMD = QStringLiteral("clamd, som håller virusdefinitionerna inlästa");
const QString AUTO_CLAMSCAN = QStringLiteral("clamscan, som läser in virusdefinitionerna vid varje skanning "
                                             "(clamd är inte installerat)");
const QString PRELOAD = QStringLiteral("Ladda motorn när programmet startar");
const QString PRELOAD_NOTE = QStringLiteral("Motorn läses in i bakgrunden, så att den första skanningen inte väntar.");
const QString STARTUP = QStringLiteral("Start");
const QString AUTOSTART = QStringLiteral("Starta TALVIK Antivirus vid inloggning");
const QString AUTOSTART_NOTE = QStringLiteral("Programmet startar i bakgrunden: i systemfältet när det finns ett, "
                                              "annars som ett minimerat fönster.");
const QString TRAY = QStringLiteral("Visa ikonen i systemfältet");
const QString TRAY_NOTE = QStringLiteral("Ett stängt fönster döljs då i systemfältet, och programmet och motorn "
                                         "körs vidare tills du väljer Avsluta i ikonens meny.");
const QString NO_TRAY = QStringLiteral("Skrivbordet har inget systemfält.");
const QString SWEEPING_TITLE = QStringLiteral("Undantag som utesluter allt");
const QString SAVE_ANYWAY = QStringLiteral("Spara ändå?");
const QString SAVE = QStringLiteral("Spara");
const QString CANCEL = QStringLiteral("Avbryt");
const QString NOT_SAVED = QStringLiteral("Inställningarna kunde inte sparas i %1.");
const QString MARKS_NOT_SAVED = QStringLiteral("Listan över falsklarm kunde inte sparas i %1.");

// Plain text format matters because some of these labels show file names and error messages, where
// a "<" must not be taken for markup.
QLabel* text_label(const QString& text, QLatin1StringView colour, int size = 9)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(QStringLiteral("Segoe UI"), size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return label;
}

// The message of a field at fault, under the field; hidden while it is good.
QLabel* error_label(const char* name)
{
    auto* label = text_label(QString(), QLatin1StringView("#ef5350"));
    label->setObjectName(QString::fromLatin1(name));
    label->hide();
    return label;
}

// A field's name in a form: one line.
QLabel* form_label(const QString& text)
{
    QLabel* label = text_label(text, theme::FG_TEXT);
    label->setWordWrap(false);
    return label;
}

// Auto-default is switched off so that Enter in the exclusion field adds the entry without also
// clicking a button such as the one that saves and closes the window.
QPushButton* button(const QString& text, const char* name, QLatin1StringView style)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    theme::set_style(b, style);
    b->setAutoDefault(false);
    return b;
}

// No limit becomes an empty field, which lets the placeholder with ClamAV's own limit show
// through; a limit of 50 becomes "50".
QString limit_text(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QString();
}

}

// The callbacks are set first and the pages built after them, in tab order. The exclusions page
// has to exist before the false alarms page, because filling the latter calls update_buttons(),
// which looks at the widgets of both.
SettingsDialog::SettingsDialog(Settings& settings, const ScanSettings& current, FalseAlarms false_alarms,
                               const QString& quarantine_folder, ScanEngine auto_choice, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , false_alarms_(std::move(false_alarms))
    , quarantine_folder_(quarantine_folder)
    , auto_choice_(auto_choice)
{
    dialog_widgets::set_up_window(this, QStringLiteral("settings_dialog"), TITLE);
    resize(720, 460);
    setStyleSheet(QStringLiteral("QDialog#settings_dialog { background-color: %1; }"
                                 " QTabWidget::pane { border: 1px solid %2; background-color: %3; }"
                                 " QTabBar::tab { color: %4; background-color: %5; border: 1px solid %2;"
                                 " padding: 6px 14px; margin-right: 2px; }"
                                 " QTabBar::tab:selected { color: %6; background-color: %3; font-weight: bold; }"
                                 " QWidget#settings_page { background-color: %3; }"
                                 " QCheckBox { color: %4; background: transparent; spacing: 8px; }"
                                 " QLabel { color: %4; background: transparent; }"
                                 " QLineEdit, QComboBox { color: %4; background-color: %7; border: 1px solid %2;"
                                 " padding: 3px 6px; }"
                                 " QComboBox QAbstractItemView { color: %4; background-color: %7;"
                                 " selection-background-color: %8; }"
                                 " QListWidget { color: %4; background-color: %7; border: 1px solid %2; }"
                                 " QListWidget::item { padding: 3px 4px; }"
                                 " QListWidget::item:selected { background-color: %8; color: white; }")
                      .arg(theme::BG_DARK, theme::BORDER, theme::BG_PANEL, theme::FG_TEXT, theme::BG_CARD,
                           theme::FG_ACCENT, theme::BG_INPUT, theme::BTN_BG));
    // Kept in a member that choose_exclusion_folder() calls. The file dialog returns an empty
    // string when cancelled, which becomes nullopt here.
    choose_folder = [this](const QString& title) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(this, title);
        if (folder.isEmpty())
            return std::nullopt;
        return platform::native(folder);
    };

    confirm_exclusions = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, SWEEPING_TITLE, text, QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        // The window's light text on a background of the box's own.
        box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; }").arg(theme::BG_PANEL));
        // Enter answers No, so saving such exclusions takes a deliberate Yes; closing the box some
        // other way also returns false.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    // The entry starts this program, in the folder whose config.json it reads.
    write_autostart = [](bool on) {
        // Returns the text of a problem, empty when all went well. save() calls this at every save
        // that gets past its checks, also when the box was not changed, so an entry that is wanted
        // is written anew with the program's present path and folder.
        if (!on)
            return platform::autostart::disable();
        return platform::autostart::enable(QCoreApplication::applicationFilePath(), {QStringLiteral("--background")},
                                           QDir::currentPath());
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("settings_tabs"));
    tabs_->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    // save() jumps to the scanning page as tab 0 and to the exclusions as tab 1, so these two must
    // stay first and in this order. The startup page is looked up by its widget and may move.
    tabs_->addTab(scanning_page(current), SCANNING);
    tabs_->addTab(exclusions_page(current), EXCLUSIONS);
    tabs_->addTab(false_alarms_page(), FALSE_ALARMS);
    tabs_->addTab(engine_page(current), ENGINE);
    tabs_->addTab(startup_page(), STARTUP);
    column->addWidget(tabs_, 1);

    auto* buttons = new QHBoxLayout;
    // Placed beside the buttons and outside the tabs, so a failed save can be read whichever page
    // is open.
    save_error_ = error_label("settings_save_error");
    buttons->addWidget(save_error_, 1);
    // A hidden label takes no room in the layout, so without this stretch the buttons would not
    // stay at the right edge while there is no error.
    buttons->addStretch(1);
    QPushButton* save_button = button(SAVE, "settings_save", theme::AccentTButton);
    QPushButton* cancel_button = button(CANCEL, "settings_cancel", theme::SecondaryTButton);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    column->addLayout(buttons);
    // The window closes only after a complete save; on a failure it stays open with the message
    // and the user's input.
    connect(save_button, &QPushButton::clicked, this, [this] {
        if (save())
            accept();
    });
    // Cancelling needs no undoing, since edits to the lists and fields reach the disk only through
    // save().
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    update_buttons();
}

// The check boxes and limits come from the scan settings in use, the action on detection from the
// settings store.
QWidget* SettingsDialog::scanning_page(const ScanSettings& current)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    pua_ = new QCheckBox(PUA);
    pua_->setObjectName(QStringLiteral("settings_pua"));
    pua_->setChecked(current.detect_pua);
    archives_ = new QCheckBox(ARCHIVES);
    archives_->setObjectName(QStringLiteral("settings_archives"));
    archives_->setChecked(current.scan_archives);
    column->addWidget(pua_);
    column->addWidget(archives_);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(4);
    // The fields take any text; there is no validator, and save() judges the content so that a
    // fault can be explained under the field.
    const auto limit_field = [&](const char* name, const std::optional<int>& value, int clamav_default) {
        auto* field = new QLineEdit(limit_text(value));
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(CLAMAV_DEFAULT.arg(clamav_default));
        field->setMaximumWidth(220);
        return field;
    };
    max_file_ = limit_field("settings_max_file", current.max_file_mb, ScanSettings::CLAMAV_MAX_FILE_MB);
    max_file_error_ = error_label("settings_max_file_error");
    max_scan_ = limit_field("settings_max_scan", current.max_scan_mb, ScanSettings::CLAMAV_MAX_SCAN_MB);
    max_scan_error_ = error_label("settings_max_scan_error");
    form->addRow(form_label(MAX_FILE), max_file_);
    // The empty row label puts the message in the field column, right below the field it concerns.
    form->addRow(QString(), max_file_error_);
    form->addRow(form_label(MAX_SCAN), max_scan_);
    form->addRow(QString(), max_scan_error_);
    on_detection_ = new QComboBox;
    on_detection_->setObjectName(QStringLiteral("settings_on_detection"));
    // The enum value travels with the item as data, and save() reads that instead of the position.
    on_detection_->addItem(REPORT, int(OnDetection::Report));
    on_detection_->addItem(QUARANTINE, int(OnDetection::Quarantine));
    // This line does go by position: 1 must remain the quarantine item and 0 the report item. A
    // stored value other than Quarantine shows as reporting.
    on_detection_->setCurrentIndex(settings_.get_on_detection() == OnDetection::Quarantine ? 1 : 0);
    on_detection_->setMaximumWidth(220);
    form->addRow(form_label(ON_DETECTION), on_detection_);
    column->addLayout(form);
    column->addWidget(text_label(LIMITS_NOTE, theme::FG_DIM));
    column->addStretch(1);
    return page;
}

// Sets up the rule the other exclusion methods count on: row 0 is the quarantine and the rows
// after it are the user's entries, with the entry itself as the item's text.
QWidget* SettingsDialog::exclusions_page(const ScanSettings& current)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(text_label(EXCLUSIONS_INTRO, theme::FG_DIM));

    exclude_list_ = new QListWidget;
    exclude_list_->setObjectName(QStringLiteral("settings_exclude_list"));
    exclude_list_->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    // The quarantine first: shown, never selectable, so never removed.
    auto* quarantine = new QListWidgetItem(QStringLiteral("🔒 ") + QUARANTINE_ENTRY.arg(quarantine_folder_));
    quarantine->setFlags(Qt::ItemIsEnabled);
    quarantine->setForeground(QColor(QString(theme::FG_DIM)));
    // Has to be added before the user's entries. If it stood elsewhere, save() would store its
    // decorated text as an exclusion and leave out the first real one.
    exclude_list_->addItem(quarantine);
    // Entries are shown exactly as stored, without a new check, because save() reads the same
    // texts back from the list.
    for (const QString& entry : current.exclude)
        exclude_list_->addItem(entry);
    connect(exclude_list_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    column->addWidget(exclude_list_, 1);

    auto* row = new QHBoxLayout;
    exclude_entry_ = new QLineEdit;
    exclude_entry_->setObjectName(QStringLiteral("settings_exclude_entry"));
    exclude_entry_->setPlaceholderText(EXCLUSION_PLACEHOLDER);
    connect(exclude_entry_, &QLineEdit::returnPressed, this, [this] { add_exclusion(); });
    QPushButton* add = button(ADD, "settings_exclude_add", theme::AccentTButton);
    QPushButton* choose = button(CHOOSE_FOLDER, "settings_exclude_choose", theme::SecondaryTButton);
    exclude_remove_ = button(REMOVE, "settings_exclude_remove", theme::DangerTButton);
    connect(add, &QPushButton::clicked, this, [this] { add_exclusion(); });
    connect(choose, &QPushButton::clicked, this, [this] { choose_exclusion_folder(); });
    connect(exclude_remove_, &QPushButton::clicked, this, [this] { remove_selected_exclusion(); });
    row->addWidget(exclude_entry_, 1);
    row->addWidget(add);
    row->addWidget(choose);
    row->addWidget(exclude_remove_);
    column->addLayout(row);
    exclude_error_ = error_label("settings_exclude_error");
    column->addWidget(exclude_error_);
    return page;
}

// Loads the marks once into marks_; removals change that copy, and the file is written by save().
// The list and the label for an empty list share the same space, and fill_false_alarms() shows one
// of them at a time.
QWidget* SettingsDialog::false_alarms_page()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(text_label(FALSE_ALARMS_INTRO, theme::FG_DIM));
    false_alarm_list_ = new QListWidget;
    false_alarm_list_->setObjectName(QStringLiteral("settings_false_alarms"));
    false_alarm_list_->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    // Long paths are shortened in the middle, which keeps the start of the path and the signature
    // or date at the end in view.
    false_alarm_list_->setTextElideMode(Qt::ElideMiddle);
    connect(false_alarm_list_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    false_alarms_empty_ = text_label(FALSE_ALARMS_EMPTY, theme::FG_DIM, 10);
    false_alarms_empty_->setObjectName(QStringLiteral("settings_false_alarms_empty"));
    false_alarms_empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(false_alarm_list_, 1);
    column->addWidget(false_alarms_empty_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    false_alarm_remove_ = button(REMOVE_MARK, "settings_false_alarm_remove", theme::DangerTButton);
    connect(false_alarm_remove_, &QPushButton::clicked, this, [this] { remove_selected_false_alarm(); });
    row->addWidget(false_alarm_remove_);
    column->addLayout(row);
    // Comes last because fill_false_alarms() uses the list, the empty label and the remove button,
    // which must all exist by then.
    marks_ = false_alarms_.load();
    fill_false_alarms();
    return page;
}

// The engine choice and the tray flag come from the settings store, while the preload box follows
// the scan settings in use.
QWidget* SettingsDialog::engine_page(const ScanSettings& current)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* form = new QFormLayout;
    engine_ = new QComboBox;
    engine_->setObjectName(QStringLiteral("settings_engine"));
    engine_->addItem(ENGINE_AUTO, int(ScanEngine::Auto));
    engine_->addItem(ENGINE_CLAMD, int(ScanEngine::Clamd));
    engine_->addItem(ENGINE_CLAMSCAN, int(ScanEngine::Clamscan));
    // The stored engine is found by its value among the item data, so the order of the items can
    // change freely.
    engine_->setCurrentIndex(engine_->findData(int(settings_.get_scan_engine())));
    engine_->setMaximumWidth(260);
    form->addRow(form_label(ENGINE_LABEL), engine_);
    column->addLayout(form);
    // A value other than Clamd gives the clamscan text. The line tells what automatic selection
    // means now, whichever engine is picked in the box.
    QLabel* chooses = text_label(AUTO_CHOOSES.arg(auto_choice_ == ScanEngine::Clamd ? AUTO_CLAMD : AUTO_CLAMSCAN),
                                 theme::FG_ACCENT);
    chooses->setObjectName(QStringLiteral("settings_engine_auto"));
    column->addWidget(chooses);
    preload_ = new QCheckBox(PRELOAD);
    preload_->setObjectName(QStringLiteral("settings_preload"));
    preload_->setChecked(current.preload_engine);
    column->addWidget(preload_);
    column->addWidget(text_label(PRELOAD_NOTE, theme::FG_DIM));
    tray_ = new QCheckBox(TRAY);
    tray_->setObjectName(QStringLiteral("settings_tray"));
    tray_->setChecked(settings_.get_flag(setting_keys::Key::Tray));
    column->addWidget(tray_);
    column->addWidget(text_label(TRAY_NOTE, theme::FG_DIM));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The box keeps its stored tick although it cannot be changed. save() then sees no
        // difference and leaves the flag alone, so the choice is still there on a desktop that has
        // a system tray.
        tray_->setEnabled(false);
        tray_->setToolTip(NO_TRAY);
    }
    column->addStretch(1);
    return page;
}

QWidget* SettingsDialog::startup_page()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    autostart_ = new QCheckBox(AUTOSTART);
    autostart_->setObjectName(QStringLiteral("settings_autostart"));
    // Shows the stored flag, not whether an autostart entry is really in place.
    autostart_->setChecked(settings_.get_flag(setting_keys::Key::Autostart));
    // The page's layout makes the page this box's parent, and save() relies on that to find the
    // tab. Wrapping the box in another widget would break the lookup.
    column->addWidget(autostart_);
    column->addWidget(text_label(AUTOSTART_NOTE, theme::FG_DIM));
    column->addStretch(1);
    return page;
}

// Rebuilds the list from marks_ in the same order, so row 2 in the list is marks_[2].
// remove_selected_false_alarm() depends on that match, which is why the list must not be sorted or
// filtered by itself.
void SettingsDialog::fill_false_alarms()
{
    false_alarm_list_->clear();
    for (const FalseAlarms::Mark& m : marks_) {
        // A time that is not valid ISO text yields an invalid QDateTime and an empty string; the
        // mark is still listed, with "(markerad )" at the end.
        const QString when =
            QDateTime::fromString(m.marked_at, Qt::ISODate).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // Passing the three strings in one arg() call replaces all markers at once. With chained
        // calls, a path that contains "%2" would have the signature put into it.
        auto* item = new QListWidgetItem(FALSE_ALARM_ENTRY.arg(m.path, m.signature, when));
        item->setToolTip(QString::fromLatin1(m.sha256));
        false_alarm_list_->addItem(item);
    }
    false_alarm_list_->setVisible(!marks_.isEmpty());
    false_alarms_empty_->setVisible(marks_.isEmpty());
    // Clearing the list also drops the selection, so the remove button has to be judged again.
    update_buttons();
}

// The null checks let a call through while a page has not yet made its button. Each button follows
// the selection of its own list.
void SettingsDialog::update_buttons()
{
    if (exclude_remove_)
        exclude_remove_->setEnabled(!exclude_list_->selectedItems().isEmpty());
    if (false_alarm_remove_)
        false_alarm_remove_->setEnabled(!false_alarm_list_->selectedItems().isEmpty());
}

// Handles both outcomes of a check: a message is shown, and nullopt clears and hides what an
// earlier attempt left behind. Callers can therefore pass on a result without looking at it first.
void SettingsDialog::show_error(QLabel* label, const std::optional<QString>& message)
{
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

// Takes the text from the entry field, whether typed or set by choose_exclusion_folder(). The
// first problem found is shown below the field and the text stays there to be corrected; false
// tells save() to stop.
bool SettingsDialog::add_exclusion()
{
    const QString entry = exclude_entry_->text().trimmed();
    std::optional<QString> problem = scan_settings::check_exclusion(entry);
    if (!problem) {
        // Starts at 1 to pass over the quarantine row. The comparison is exact, so entries that
        // differ in case or in a trailing slash are not seen as duplicates.
        for (int row = 1; row < exclude_list_->count(); ++row)
            if (exclude_list_->item(row)->text() == entry)
                problem = ALREADY_LISTED;
    }
    // The quarantine row does not count towards the limit. If the limit were 3, three entries
    // would make four rows, and 4 - 1 >= 3 refuses the next one.
    if (!problem && exclude_list_->count() - 1 >= ScanSettings::EXCLUDE_ENTRIES_LIMIT)
        problem = LIST_FULL.arg(ScanSettings::EXCLUDE_ENTRIES_LIMIT);
    show_error(exclude_error_, problem);
    if (problem) {
        exclude_entry_->setFocus();
        return false;
    }
    exclude_list_->addItem(entry);
    // save() treats text in this field as an entry still to be added. Left here, the same text
    // would be refused as a duplicate at the next save.
    exclude_entry_->clear();
    return true;
}

void SettingsDialog::choose_exclusion_folder()
{
    if (const auto folder = choose_folder(CHOOSE_FOLDER_TITLE)) {
        // Going through the field gives a chosen folder the same checks as a typed one, and leaves
        // it there to edit if it is refused. Text already in the field is replaced.
        exclude_entry_->setText(*folder);
        add_exclusion();
    }
}

void SettingsDialog::remove_selected_exclusion()
{
    // selectedItems() returns a list of its own, so items can be deleted during the loop; deleting
    // a QListWidgetItem also takes it out of the widget. The row test guards the quarantine even
    // if it should become selectable.
    for (QListWidgetItem* item : exclude_list_->selectedItems())
        if (exclude_list_->row(item) > 0)
            delete item;
    update_buttons();
}

void SettingsDialog::remove_selected_false_alarm()
{
    const int row = false_alarm_list_->currentRow();
    // A row can be current without being selected, so both are tested; otherwise a mark could go
    // that the user sees no highlight on.
    if (row < 0 || row >= marks_.size() || false_alarm_list_->selectedItems().isEmpty())
        return;
    marks_.removeAt(row);
    // Tells save() that the file has to be written; untouched marks are not saved again.
    marks_changed_ = true;
    fill_false_alarms();
}

// Does its checks and its question before the first write, so a faulty field or a No leaves
// everything stored as it was. True means that every needed write succeeded. A false comes with a
// message in the window, except when the user has just answered No.
bool SettingsDialog::save()
{
    // Both limits are checked and both messages set before any return, so two faults are shown in
    // one go.
    const auto max_file_problem = scan_settings::check_megabytes(max_file_->text(), ScanSettings::MAX_FILE_MB_LIMIT);
    const auto max_scan_problem = scan_settings::check_megabytes(max_scan_->text(), ScanSettings::MAX_SCAN_MB_LIMIT);
    show_error(max_file_error_, max_file_problem);
    show_error(max_scan_error_, max_scan_problem);
    // Text left in the exclusion field is added first, or told as a fault.
    bool exclusion_ok = true;
    // Runs even when a limit is at fault. A good entry then moves to the list at once and is
    // simply there at the next attempt.
    if (!exclude_entry_->text().trimmed().isEmpty())
        exclusion_ok = add_exclusion();
    else
        show_error(exclude_error_, std::nullopt);
    if (max_file_problem || max_scan_problem) {
        // Brings the page with the fault into view and puts the cursor in the first faulty field;
        // a message on a hidden tab would go unseen.
        tabs_->setCurrentIndex(0);
        (max_file_problem ? max_file_ : max_scan_)->setFocus();
        return false;
    }
    if (!exclusion_ok) {
        tabs_->setCurrentIndex(1);
        exclude_entry_->setFocus();
        return false;
    }

    // Made from the widgets and not from the stored settings, so each setting this window can
    // change has to be copied in below.
    ScanSettings s;
    s.detect_pua = pua_->isChecked();
    s.scan_archives = archives_->isChecked();
    // The texts are converted only now, after check_megabytes() has passed both.
    s.max_file_mb = scan_settings::megabytes(max_file_->text());
    s.max_scan_mb = scan_settings::megabytes(max_scan_->text());
    // Row 0 is the quarantine, which must not end up among the stored exclusions.
    for (int row = 1; row < exclude_list_->count(); ++row)
        s.exclude << exclude_list_->item(row)->text();
    s.preload_engine = preload_->isChecked();
    // An exclusion that leaves nothing to scan is saved only when asked for.
    QStringList sweeping;
    // All the reasons are gathered first, one line each, so a single question covers every such
    // entry.
    for (const QString& entry : s.exclude)
        if (const auto why = scan_settings::excludes_everything(entry, platform::home_dir()))
            sweeping << *why;
    if (!sweeping.isEmpty()) {
        tabs_->setCurrentIndex(1); // the list in sight while the question is asked
        // After a No, the entry stays in the list for the user to remove; nothing has been written
        // yet.
        if (!confirm_exclusions(sweeping.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + SAVE_ANYWAY))
            return false;
    }
    // The entry first: when it cannot be written nothing is saved, and the
    // window stays open with every value as the user left it.
    const bool autostart = autostart_->isChecked();
    if (const QString problem = write_autostart(autostart); !problem.isEmpty()) {
        // The page is looked up through the check box's parent, so this keeps working if the tabs
        // are rearranged.
        tabs_->setCurrentIndex(tabs_->indexOf(autostart_->parentWidget()));
        show_error(save_error_, problem);
        return false;
    }
    // The item data are the enum values that engine_page() and scanning_page() stored as integers.
    const auto engine = static_cast<ScanEngine>(engine_->currentData().toInt());
    const auto on_detection = static_cast<OnDetection>(on_detection_->currentData().toInt());
    // The second write is tried only if the first succeeded, and either failure gives the same
    // message with the file's name.
    if (!settings_.save_scan_settings(s, engine, on_detection)
        || !settings_.save_flag(setting_keys::Key::Autostart, autostart)) {
        show_error(save_error_, NOT_SAVED.arg(settings_.file_name()));
        return false;
    }
    // Written only when it differs from the stored flag, so a save that does not touch the tray
    // choice makes no extra write.
    if (tray_->isChecked() != settings_.get_flag(setting_keys::Key::Tray)
        && !settings_.save_flag(setting_keys::Key::Tray, tray_->isChecked())) {
        show_error(save_error_, NOT_SAVED.arg(settings_.file_name()));
        return false;
    }
    // Last of the writes. On failure marks_changed_ stays true, so another press of the save
    // button tries again.
    if (marks_changed_ && !false_alarms_.save(marks_)) {
        show_error(save_error_, MARKS_NOT_SAVED.arg(false_alarms_.file()));
        return false;
    }
    // Removes the message of an earlier failed attempt.
    show_error(save_error_, std::nullopt);
    marks_changed_ = false;
    // Sent only when nothing failed, so receivers can read the settings store and find the new
    // values there.
    emit saved();
    return true;
}
