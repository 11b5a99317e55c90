/*
 * Builds the scheduling window in code, fills it from the stored schedule and turns its widgets
 * back into a Schedule on saving. form() and show_schedule() mirror each other and tie combo
 * positions to enum values, so the text arrays and the enums must keep one order. update_enabled()
 * works out from the widgets' values which fields can be used, and runs again when a choice that
 * matters to it changes. save() hands the schedule to the scheduler before the settings; applied_
 * then feeds the lines about the next runs. The time fields are a QTimeEdit subclass that gathers
 * typed characters itself.
 */
#include "gui/schedule_dialog.h"
#include "gui/dialog_widgets.h"
#include "gui/theme.h"
#include "platform/platform.h"
#include "schedule/scheduler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const QString TITLE = QStringLiteral("Schemaläggning");
const QString INTRO = QStringLiteral("Skanningen och uppdateringen körs av datorns egen schemaläggare, utan fönster, "
                                     "också när programmet inte är öppet. De skrivs i loggen som körningar från "
                                     "fönstret.");
const QString SCAN_GROUP = QStringLiteral("Skanning");
const QString SCAN_ENABLED = QStringLiteral("Skanna automatiskt");
const QString WHAT = QStringLiteral("Vad:");
const QString WHEN = QStringLiteral("När:");
const QString DAY = QStringLiteral("Dag:");
const QString AT = QStringLiteral("Klockan:");
const QString FOLDERS = QStringLiteral("Mappar:");
const QString ADD_FOLDER = QStringLiteral("Lägg till mapp…");
const QString REMOVE_FOLDER = QStringLiteral("Ta bort mapp");
const QString CHOOSE_FOLDER = QStringLiteral("Välj mapp att skanna");
const QString UPDATE_GROUP = QStringLiteral("Uppdatering av virusdefinitioner");
const QString UPDATE_ENABLED = QStringLiteral("Uppdatera automatiskt");
const QString HOW_OFTEN = QStringLiteral("Hur ofta:");
const QString CATCH_UP = QStringLiteral("Kör missade körningar vid nästa inloggning");
const QString SAVE = QStringLiteral("Spara");
const QString CLOSE = QStringLiteral("Stäng");
const QString NEXT_SCAN = QStringLiteral("Nästa skanning: %1");
const QString NEXT_UPDATE = QStringLiteral("Nästa uppdatering: %1");
// Takes the place of a time when scheduler::next_run() gives none, as in "Nästa skanning: av".
const QString OFF = QStringLiteral("av");
const QString WARN_TITLE = QStringLiteral("Schemaläggning");

// A position here is the number form() casts to Schedule::ScanTarget and show_schedule() casts
// back, so a new text must stand at its enum value's place. SCAN_REPEATS and UPDATE_REPEATS are
// tied to their enums in the same way.
const QString TARGETS[] = {QStringLiteral("Snabbskanning"), QStringLiteral("Hemmappen"),
                           QStringLiteral("Valda mappar")};
const QString SCAN_REPEATS[] = {QStringLiteral("Varje dag"), QStringLiteral("Varje vecka")};
// Monday comes first because form() stores the position plus one: "måndag" at 0 becomes weekday 1
// and "söndag" at 6 becomes weekday 7.
const QString WEEKDAYS[] = {QStringLiteral("måndag"),  QStringLiteral("tisdag"), QStringLiteral("onsdag"),
                            QStringLiteral("torsdag"), QStringLiteral("fredag"), QStringLiteral("lördag"),
                            QStringLiteral("söndag")};
const QString UPDATE_REPEATS[] = {QStringLiteral("Varje dag"), QStringLiteral("Med jämna mellanrum")};
// Beside Schedule::HOUR_CHOICES, in the same order.
const QString HOUR_TEXTS[] = {QStringLiteral("varje timme"),      QStringLiteral("varannan timme"),
                              QStringLiteral("var tredje timme"), QStringLiteral("var fjärde timme"),
                              QStringLiteral("var sjätte timme"), QStringLiteral("var åttonde timme"),
                              QStringLiteral("var tolfte timme")};

// Adds the texts in array order, since the rest of the dialog reads and sets these boxes by index
// and not by text.
template <class Texts>
QComboBox* combo(const char* name, const Texts& texts)
{
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    for (const QString& text : texts)
        box->addItem(text);
    return box;
}

// A time field that takes a time as it is typed, "03:30", "3.30" or "0330",
// wherever the cursor stands in it: the field's own editing keeps the hours
// it had when typing begins anywhere but on a selected hour.
class TypedTimeEdit : public QTimeEdit {
public:
    using QTimeEdit::QTimeEdit;

protected:
    // Characters left from an earlier visit would otherwise be joined to the first key typed now.
    void focusInEvent(QFocusEvent* event) override
    {
        typed_.clear();
        QTimeEdit::focusInEvent(event);
    }
    // Gathers the typed characters in typed_ and reads the whole text anew at each key, so the
    // cursor's place does not matter. With "03:3" gathered, the key "0" gives "03:30", and the
    // field is set from that text if schedule::typed_time() accepts it. Keys that are no part of a
    // time go to QTimeEdit.
    void keyPressEvent(QKeyEvent* event) override
    {
        const QString text = event->text();
        const bool part_of_time = text.size() == 1
            && (text[0].isDigit() || text[0] == QLatin1Char(':') || text[0] == QLatin1Char('.'));
        // Shift is let through because many keyboard layouts need it for the colon, and the keypad
        // flag because digits from the numeric keypad carry it. With Ctrl or Alt held, a digit is
        // a shortcut and goes to the base class.
        if (!part_of_time || (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
            // While something is typed, Backspace takes back its last character instead of editing
            // the field's sections. If what remains cannot be read as a time, the field keeps the
            // time it shows. With nothing typed, Backspace falls through to QTimeEdit.
            if (event->key() == Qt::Key_Backspace && !typed_.isEmpty()) {
                typed_.chop(1);
                if (const auto t = schedule::typed_time(typed_))
                    setTime(t->time);
                event->accept();
                return;
            }
            // The base class may now change the time or the section, so the characters gathered so
            // far no longer describe the field and the next digit must start afresh.
            typed_.clear();
            QTimeEdit::keyPressEvent(event);
            return;
        }
        // A whole time typed already: the next key starts another.
        if (const auto before = schedule::typed_time(typed_); before && before->complete)
            typed_.clear();
        const QString next = typed_ + text;
        if (const auto t = schedule::typed_time(next)) {
            // Text and field change together, and only for an accepted key; a refused one leaves
            // both as they were, so the next key is tried against the same text.
            typed_ = next;
            setTime(t->time);
        }
        event->accept(); // what cannot become a time is not taken
    }

private:
    // The characters of the time being typed, empty when none is under way. It can be shorter than
    // the time shown, which is already set from a part that typed_time() could read.
    QString typed_;
};

QTimeEdit* time_edit(const char* name)
{
    auto* edit = new TypedTimeEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    return edit;
}

// Plain text format keeps Qt from reading markup into messages that come from the scheduler or the
// glance callback.
QLabel* plain_label(const QString& text, const char* name, QLatin1StringView colour)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

}

// Builds the widgets, loads the stored schedule into them and only then connects their signals, so
// filling the form does not set off a handler for each field. update_enabled() and
// refresh_next_runs() are therefore called by hand at the end.
ScheduleDialog::ScheduleDialog(Settings& settings, QString executable, QString home, GlanceLine glance, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , executable_(std::move(executable))
    , home_(std::move(home))
    , glance_(std::move(glance))
{
    dialog_widgets::set_up_window(this, QStringLiteral("schedule_dialog"), TITLE);
    setStyleSheet(
        QStringLiteral("QDialog#schedule_dialog { background-color: %1; }"
                       " QGroupBox { color: %2; border: 1px solid %3; margin-top: 10px; padding-top: 8px;"
                       " font-weight: bold; }"
                       " QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
                       " QLabel, QCheckBox { color: %4; }"
                       " QComboBox, QTimeEdit, QListWidget { color: %4; background-color: %5;"
                       " border: 1px solid %3; padding: 2px 4px; }"
                       " QComboBox:disabled, QTimeEdit:disabled, QListWidget:disabled { color: %6;"
                       " background-color: %1; }"
                       " QCheckBox:disabled, QLabel:disabled { color: %6; }")
            .arg(theme::BG_DARK, theme::FG_ACCENT, theme::BORDER, theme::FG_TEXT, theme::BG_INPUT, theme::FG_DIM));
    // A cancelled file dialog returns an empty string, which becomes nullopt so that add_folder()
    // can tell it from a choice.
    choose_folder = [this](const QString& title) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(this, title);
        if (folder.isEmpty())
            return std::nullopt;
        return platform::native(folder);
    };
    warn = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, WARN_TITLE, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(plain_label(INTRO, "schedule_intro", theme::FG_DIM));

    // Asked once and kept: the form's state, save() and refresh_next_runs() all go by this answer
    // for as long as the dialog lives.
    unavailable_ = scheduler::unavailable_reason();
    if (!unavailable_.isEmpty())
        column->addWidget(plain_label(unavailable_, "schedule_unavailable", theme::FG_WARN));

    // One parent for both groups and the catch-up box, so that a single setEnabled(false) can lock
    // them all while the labels and the close button stay usable.
    form_ = new QWidget;
    auto* form_column = new QVBoxLayout(form_);
    form_column->setContentsMargins(0, 0, 0, 0);

    auto* scan_box = new QGroupBox(SCAN_GROUP);
    auto* scan_form = new QFormLayout(scan_box);
    scan_enabled_ = new QCheckBox(SCAN_ENABLED);
    scan_enabled_->setObjectName(QStringLiteral("scan_enabled"));
    scan_form->addRow(scan_enabled_);
    scan_target_ = combo("scan_target", TARGETS);
    scan_form->addRow(WHAT, scan_target_);
    scan_folders_ = new QListWidget;
    scan_folders_->setObjectName(QStringLiteral("scan_folders"));
    scan_folders_->setMaximumHeight(80);
    add_folder_ = new QPushButton(ADD_FOLDER);
    add_folder_->setObjectName(QStringLiteral("scan_add_folder"));
    remove_folder_ = new QPushButton(REMOVE_FOLDER);
    remove_folder_->setObjectName(QStringLiteral("scan_remove_folder"));
    for (QPushButton* button : {add_folder_, remove_folder_}) {
        theme::set_style(button, theme::SecondaryTButton);
        // A push button in a QDialog is auto-default unless told otherwise, and Enter pressed in a
        // field could then click it.
        button->setAutoDefault(false);
    }
    auto* folder_buttons = new QHBoxLayout;
    folder_buttons->addWidget(add_folder_);
    folder_buttons->addWidget(remove_folder_);
    folder_buttons->addStretch(1);
    auto* folder_column = new QVBoxLayout;
    folder_column->addWidget(scan_folders_);
    folder_column->addLayout(folder_buttons);
    scan_form->addRow(FOLDERS, folder_column);
    scan_repeat_ = combo("scan_repeat", SCAN_REPEATS);
    scan_form->addRow(WHEN, scan_repeat_);
    scan_weekday_ = combo("scan_weekday", WEEKDAYS);
    scan_form->addRow(DAY, scan_weekday_);
    scan_time_ = time_edit("scan_time");
    scan_form->addRow(AT, scan_time_);
    form_column->addWidget(scan_box);

    auto* update_box = new QGroupBox(UPDATE_GROUP);
    auto* update_form = new QFormLayout(update_box);
    update_enabled_ = new QCheckBox(UPDATE_ENABLED);
    update_enabled_->setObjectName(QStringLiteral("update_enabled"));
    update_form->addRow(update_enabled_);
    update_repeat_ = combo("update_repeat", UPDATE_REPEATS);
    update_form->addRow(WHEN, update_repeat_);
    update_time_ = time_edit("update_time");
    update_form->addRow(AT, update_time_);
    update_hours_ = combo("update_hours", HOUR_TEXTS);
    update_form->addRow(HOW_OFTEN, update_hours_);
    form_column->addWidget(update_box);

    catch_up_ = new QCheckBox(CATCH_UP);
    catch_up_->setObjectName(QStringLiteral("catch_up"));
    form_column->addWidget(catch_up_);
    column->addWidget(form_);

    next_runs_ = plain_label(QString(), "schedule_next_runs", theme::FG_TEXT);
    column->addWidget(next_runs_);
    glance_label_ = plain_label(QString(), "schedule_glance", theme::FG_DIM);
    column->addWidget(glance_label_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button_ = new QPushButton(SAVE);
    save_button_->setObjectName(QStringLiteral("schedule_save"));
    theme::set_style(save_button_, theme::AccentTButton);
    auto* close_button = new QPushButton(CLOSE);
    close_button->setObjectName(QStringLiteral("schedule_close"));
    theme::set_style(close_button, theme::SecondaryTButton);
    for (QPushButton* button : {save_button_, close_button}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);

    QStringList problems;
    // From here on applied_ is the schedule the next-run lines are worked out from; edits in the
    // form do not touch it until save() has installed them.
    applied_ = Schedule::stored(settings_, &problems);
    show_schedule(applied_);
    // Offers nothing it cannot keep: without a scheduler the form is shown
    // as stored, but cannot be changed or saved.
    if (!unavailable_.isEmpty()) {
        // Disabling the parent is enough: Qt keeps a child disabled under a disabled parent, so
        // the update_enabled() call further down cannot open a field again.
        form_->setEnabled(false);
        save_button_->hide();
    }

    for (QCheckBox* box : {scan_enabled_, update_enabled_})
        connect(box, &QCheckBox::toggled, this, [this] { update_enabled(); });
    for (QComboBox* box : {scan_target_, scan_repeat_, update_repeat_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { update_enabled(); });
    connect(scan_folders_, &QListWidget::currentRowChanged, this, [this] { update_enabled(); });
    connect(add_folder_, &QPushButton::clicked, this, [this] { add_folder(); });
    connect(remove_folder_, &QPushButton::clicked, this, [this] {
        // takeItem() hands the item over to the caller, hence the delete. Without a current row it
        // returns null, which delete accepts.
        delete scan_folders_->takeItem(scan_folders_->currentRow());
        update_enabled();
    });
    connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    update_enabled();
    refresh_next_runs();
    // The height is asked for last, when the labels have their texts and the unused ones are
    // hidden.
    resize(560, sizeHint().height());
}

// Reads disabled fields too, so a weekday or folder list chosen earlier is kept in the schedule
// even while scanning is off or another target is selected. Nothing is checked here; save() does
// that with Schedule::problem().
Schedule ScheduleDialog::form() const
{
    Schedule s;
    s.scan.enabled = scan_enabled_->isChecked();
    s.scan.target = static_cast<Schedule::ScanTarget>(scan_target_->currentIndex());
    for (int i = 0; i < scan_folders_->count(); ++i)
        s.scan.folders << scan_folders_->item(i)->text();
    s.scan.repeat = static_cast<Schedule::ScanRepeat>(scan_repeat_->currentIndex());
    s.scan.weekday = scan_weekday_->currentIndex() + 1;
    s.scan.time = scan_time_->time();
    s.update.enabled = update_enabled_->isChecked();
    s.update.repeat = static_cast<Schedule::UpdateRepeat>(update_repeat_->currentIndex());
    s.update.time = update_time_->time();
    // The fallback of 4 is used when the box has no selection (index -1), which is how
    // show_schedule() leaves it for an hour count that is not among HOUR_CHOICES.
    s.update.hours = Schedule::HOUR_CHOICES.value(update_hours_->currentIndex(), 4);
    s.catch_up = catch_up_->isChecked();
    return s;
}

// The closing update_enabled() is needed because the widgets signal only real changes, and during
// construction nothing is connected to them yet.
void ScheduleDialog::show_schedule(const Schedule& s)
{
    scan_enabled_->setChecked(s.scan.enabled);
    scan_target_->setCurrentIndex(static_cast<int>(s.scan.target));
    scan_folders_->clear();
    scan_folders_->addItems(s.scan.folders);
    scan_repeat_->setCurrentIndex(static_cast<int>(s.scan.repeat));
    scan_weekday_->setCurrentIndex(s.scan.weekday - 1);
    scan_time_->setTime(s.scan.time);
    update_enabled_->setChecked(s.update.enabled);
    update_repeat_->setCurrentIndex(static_cast<int>(s.update.repeat));
    update_time_->setTime(s.update.time);
    update_hours_->setCurrentIndex(static_cast<int>(Schedule::HOUR_CHOICES.indexOf(s.update.hours)));
    catch_up_->setChecked(s.catch_up);
    update_enabled();
}

// Depends on nothing but the widgets' present values, so it can be called at any time and as often
// as needed. Disabling a field leaves its value alone. With scanning on, the target Folders and a
// weekly repeat, the folder list and the weekday are both open; changing the target closes just
// the list.
void ScheduleDialog::update_enabled()
{
    const bool scan = scan_enabled_->isChecked();
    const bool folders = scan && scan_target_->currentIndex() == static_cast<int>(Schedule::ScanTarget::Folders);
    scan_target_->setEnabled(scan);
    scan_folders_->setEnabled(folders);
    add_folder_->setEnabled(folders);
    // currentRow() is -1 when no row is current, and then there is nothing to remove.
    remove_folder_->setEnabled(folders && scan_folders_->currentRow() >= 0);
    scan_repeat_->setEnabled(scan);
    scan_weekday_->setEnabled(scan && scan_repeat_->currentIndex() == static_cast<int>(Schedule::ScanRepeat::Weekly));
    scan_time_->setEnabled(scan);
    const bool update = update_enabled_->isChecked();
    // The fixed time and the interval exclude each other: at most one of the two fields is open,
    // and neither is while updating is off.
    const bool hourly = update_repeat_->currentIndex() == static_cast<int>(Schedule::UpdateRepeat::EveryHours);
    update_repeat_->setEnabled(update);
    update_time_->setEnabled(update && !hourly);
    update_hours_->setEnabled(update && hourly);
}

// A cancelled choice and a folder already in the list both end quietly with the list unchanged.
// The comparison is of exact text, so two spellings of one folder count as different.
void ScheduleDialog::add_folder()
{
    const auto folder = choose_folder(CHOOSE_FOLDER);
    if (!folder)
        return;
    for (int i = 0; i < scan_folders_->count(); ++i)
        if (scan_folders_->item(i)->text() == *folder)
            return;
    scan_folders_->addItem(*folder);
    update_enabled();
}

bool ScheduleDialog::save()
{
    if (!unavailable_.isEmpty()) {
        warn(unavailable_);
        return false;
    }
    // Read once, so the schedule that is checked, installed, stored and announced is the same one.
    const Schedule s = form();
    if (const QString problem = s.problem(); !problem.isEmpty()) {
        warn(problem);
        return false;
    }
    // Installing comes before storing: if the scheduler refuses, applied_ and config.json still
    // hold the former schedule.
    const scheduler::Result result = scheduler::apply(s, executable_, home_, settings_.folder());
    if (!result.ok) {
        warn(result.message);
        return false;
    }
    applied_ = s;
    // A failed write gives a warning and no false, since the jobs are already installed. applied_,
    // the next-run lines and the signal must then follow the new schedule all the same.
    if (!s.save_to(settings_))
        warn(QStringLiteral("Schemat är inlagt, men config.json kunde inte sparas: det visas inte nästa gång "
                            "fönstret öppnas."));
    refresh_next_runs();
    emit schedule_saved(s);
    return true;
}

// Works from applied_ and not from the form, so unsaved edits do not show as coming runs. save()
// must therefore set applied_ before it calls this.
void ScheduleDialog::refresh_next_runs()
{
    if (!unavailable_.isEmpty()) {
        next_runs_->hide();
    } else {
        // Taken once, so both texts are worded relative to the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        const auto text = [&](schedule::Job job) {
            const auto when = scheduler::next_run(applied_, job);
            return when ? schedule::when_text(*when, now) : OFF;
        };
        next_runs_->setText(NEXT_SCAN.arg(text(schedule::Job::Scan)) + QStringLiteral("    ")
                            + NEXT_UPDATE.arg(text(schedule::Job::Update)));
    }
    // glance_ may be empty, and calling an empty std::function throws. No text hides the label, so
    // it leaves no gap in the column.
    glance_label_->setText(glance_ ? glance_(applied_) : QString());
    glance_label_->setVisible(!glance_label_->text().isEmpty());
}
