/*
 * Shows two pairs of radio buttons and a CSV format list, and turns their state into a Choice when
 * the user confirms. The widgets are the only store of what is chosen: choice() and
 * update_summary() both read them afresh, so the summary line and the emitted Choice come from the
 * same state. The constructor sets the defaults first, then connects the change signals, then
 * fills in the summary once by hand. Confirming closes the dialog before `chosen` goes out;
 * cancelling emits nothing of the dialog's own.
 */
#include "gui/history_export_dialog.h"
#include "gui/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using history::CsvFormat;

namespace {

const QString TITLE = QStringLiteral("Exportera historik");
const QString WHAT = QStringLiteral("Vad ska exporteras?");
const QString ALL_SHOWN = QStringLiteral("Alla körningar som listan visar (%1)");
const QString ALL_FILTERED = QStringLiteral("Alla körningar som filtret visar (%1)");
const QString SELECTED = QStringLiteral("Bara de markerade körningarna (%1)");
const QString SELECTED_ONE = QStringLiteral("Bara den markerade körningen");
const QString FORM = QStringLiteral("Format");
const QString CSV = QStringLiteral("CSV för kalkylprogram");
const QString JSON = QStringLiteral("JSON, med allt som finns sparat");
const QString SEMICOLON = QStringLiteral("Semikolon och decimalkomma (svenska kalkylprogram)");
const QString COMMA = QStringLiteral("Komma och decimalpunkt (engelska kalkylprogram)");
const QString SUMMARY = QStringLiteral("%1 exporteras som %2.");
const QString EXPORT = QStringLiteral("Exportera…");
const QString CANCEL = QStringLiteral("Avbryt");

// Only 1 takes the singular: 1 gives "1 körning", while 0 and 3 give "0 körningar" and "3
// körningar".
QString runs_text(int n)
{
    return n == 1 ? QStringLiteral("1 körning") : QStringLiteral("%1 körningar").arg(n);
}

}

HistoryExportDialog::HistoryExportDialog(int shown, int selected, bool filtered, const QLocale& locale, QWidget* parent)
    : QDialog(parent)
    , shown_(shown)
    , selected_count_(selected)
{
    setObjectName(QStringLiteral("history_export_dialog"));
    // The dialog deletes itself once closed, so it must be created with `new`, and a pointer to it
    // must not be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TITLE);
    setWindowModality(Qt::WindowModal);
    theme::mark_dark(this);
    setStyleSheet(
        QStringLiteral("QDialog#history_export_dialog { background-color: %1; }"
                       " QGroupBox { color: %2; border: 1px solid %3; margin-top: 10px; padding-top: 8px;"
                       " font-weight: bold; }"
                       " QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
                       " QLabel, QRadioButton { color: %4; }"
                       " QRadioButton:disabled { color: %5; }"
                       " QComboBox { color: %4; background-color: %6; border: 1px solid %3; padding: 3px 6px; }"
                       " QComboBox:disabled { color: %5; background-color: %1; }"
                       " QComboBox QAbstractItemView { color: %4; background-color: %6;"
                       " selection-background-color: %7; }")
            .arg(theme::BG_DARK, theme::FG_ACCENT, theme::BORDER, theme::FG_TEXT, theme::FG_DIM, theme::BG_INPUT,
                 theme::BTN_BG));
    const QFont font = theme::font(QStringLiteral("Segoe UI"), 9);
    setFont(font);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    // Radio buttons exclude each other among siblings. The two group boxes give each pair its own
    // parent, so choosing a format leaves the choice of runs alone.
    auto* what = new QGroupBox(WHAT);
    auto* what_rows = new QVBoxLayout(what);
    all_ = new QRadioButton((filtered ? ALL_FILTERED : ALL_SHOWN).arg(shown));
    all_->setObjectName(QStringLiteral("export_all"));
    selected_ = new QRadioButton(selected == 1 ? SELECTED_ONE : SELECTED.arg(selected));
    selected_->setObjectName(QStringLiteral("export_selected"));
    // With nothing marked this option stays visible, showing (0), but cannot be picked, so an
    // export of no marked runs is never asked for.
    selected_->setEnabled(selected > 0);
    what_rows->addWidget(all_);
    what_rows->addWidget(selected_);
    // Marking several runs is choosing them; the one row the list always
    // has marked is only where the user is looking.
    (selected > 1 ? selected_ : all_)->setChecked(true);
    column->addWidget(what);

    auto* form = new QGroupBox(FORM);
    auto* form_rows = new QVBoxLayout(form);
    csv_ = new QRadioButton(CSV);
    csv_->setObjectName(QStringLiteral("export_csv"));
    csv_format_ = new QComboBox;
    csv_format_->setObjectName(QStringLiteral("export_csv_format"));
    csv_format_->addItem(SEMICOLON);
    csv_format_->addItem(COMMA);
    // The order of the two items is a contract: index 0 is semicolon and decimal comma, index 1 is
    // comma and decimal point. choice() and update_summary() rely on the same order.
    csv_format_->setCurrentIndex(history::csv_format_for(locale) == history::COMMA_AND_SEMICOLON ? 0 : 1);
    json_ = new QRadioButton(JSON);
    json_->setObjectName(QStringLiteral("export_json"));
    csv_->setChecked(true);
    auto* format_row = new QHBoxLayout;
    // The left margin of 24 indents the format list, so that it reads as belonging to the CSV
    // button above it.
    format_row->setContentsMargins(24, 0, 0, 0);
    format_row->addWidget(csv_format_, 1);
    form_rows->addWidget(csv_);
    form_rows->addLayout(format_row);
    form_rows->addWidget(json_);
    column->addWidget(form);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("export_summary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    column->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* export_button = new QPushButton(EXPORT);
    export_button->setObjectName(QStringLiteral("export_confirm"));
    theme::set_style(export_button, theme::AccentTButton);
    export_button->setDefault(true);
    auto* cancel = new QPushButton(CANCEL);
    cancel->setObjectName(QStringLiteral("export_cancel"));
    theme::set_style(cancel, theme::SecondaryTButton);
    // In a dialog, a focused button with auto-default on would take over Return. With it off,
    // Return still means export while the focus is here, and Space presses this button.
    cancel->setAutoDefault(false);
    buttons->addWidget(export_button);
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    // Changing a pair toggles both of its buttons, so update_summary() runs twice. It works
    // everything out from the widgets each time, so the repeat changes nothing.
    for (QRadioButton* b : {all_, selected_, csv_, json_})
        connect(b, &QRadioButton::toggled, this, [this] { update_summary(); });
    connect(csv_format_, &QComboBox::currentIndexChanged, this, [this] { update_summary(); });
    connect(export_button, &QPushButton::clicked, this, [this] {
        // The choice is copied out before the dialog closes. accept() hides the dialog, but its
        // deletion waits for the event loop, so the signal can still be emitted from here, and a
        // receiver that opens a window of its own finds this one gone from the screen.
        const Choice c = choice();
        accept();
        emit chosen(c);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The defaults were set before the signals were connected, so nothing has filled in the
    // summary yet.
    update_summary();
}

HistoryExportDialog::Choice HistoryExportDialog::choice() const
{
    Choice c;
    c.only_selected = selected_->isChecked();
    c.json = json_->isChecked();
    // Filled in from the list even when JSON is chosen, so a receiver has to look at `json` before
    // it uses `csv`.
    c.csv = csv_format_->currentIndex() == 0 ? history::COMMA_AND_SEMICOLON : history::POINT_AND_COMMA;
    return c;
}

void HistoryExportDialog::update_summary()
{
    // For JSON the list is disabled but keeps its index, so going back to CSV brings back the
    // format picked earlier.
    csv_format_->setEnabled(csv_->isChecked());
    // With 12 runs shown, 3 marked, the marked ones chosen and CSV at index 0, the line reads "3
    // körningar exporteras som CSV med semikolon och decimalkomma."
    const int n = selected_->isChecked() ? selected_count_ : shown_;
    const QString form = json_->isChecked() ? QStringLiteral("JSON")
        : csv_format_->currentIndex() == 0  ? QStringLiteral("CSV med semikolon och decimalkomma")
                                            : QStringLiteral("CSV med komma och decimalpunkt");
    summary_->setText(SUMMARY.arg(runs_text(n), form));
}
