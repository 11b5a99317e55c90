/*
 * Lists the recorded runs, shows the current one in detail, and offers actions on its detections
 * and an export of runs. A change of the current row leads through show_selected to show_run,
 * which keeps the run in shown_; the detection table, its buttons and selected_detection all work
 * from shown_ by row number. Filtering, reloading and refreshing go through keep_selection, so
 * that the run on show stays selected where possible. The actions themselves are callbacks from
 * the caller, while an export passes from export_runs through a choice dialog to export_chosen.
 */
#include "gui/history_dialog.h"
#include "gui/dialog_widgets.h"
#include "gui/theme.h"
#include "gui/thread_handler.h"
#include "history/history_export.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace history;

namespace {

const QString TITLE = QStringLiteral("Historik");
const QString FILTER_PLACEHOLDER = QStringLiteral("Sök i mål, status, filer och signaturer");
const QString ONLY_THREATS = QStringLiteral("Bara med hot");
const QString COUNT = QStringLiteral("%1 av %2 körningar");
// While older runs are still unread.
const QString COUNT_SO_FAR = QStringLiteral("%1 av de %2 senaste körningarna");
const QString NO_RUN = QStringLiteral("Välj en körning för att se vad den gjorde.");
const QString EMPTY = QStringLiteral("Inga körningar finns i historiken än.");
const QString MOVE = QStringLiteral("Flytta till karantän");
const QString DELETE = QStringLiteral("Ta bort filen permanent…");
const QString SHOW_IN_FOLDER = QStringLiteral("Visa i mapp");
const QString COPY_PATH = QStringLiteral("Kopiera sökväg");
const QString EXPORT = QStringLiteral("Exportera…");
const QString CLOSE = QStringLiteral("Stäng");
const QString EXPORT_TITLE = QStringLiteral("Exportera historik");
const QString CSV_FILTER = QStringLiteral("CSV (*.csv)");
const QString JSON_FILTER = QStringLiteral("JSON (*.json)");
const QString EXPORTED = QStringLiteral("%1 exporterade till %2");
const QString EXPORT_FAILED = QStringLiteral("Exporten misslyckades: %1: %2");
const QString GONE = QStringLiteral("Körningen finns inte längre i historiken.");

// The traditional format counts in steps of 1024 but writes the units as kB and MB, so 1,572,864
// bytes come out as 1,5 MB with the Swedish decimal comma.
QString data_text(qint64 bytes)
{
    return QLocale(QLocale::Swedish).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Builds the text line by line and leaves out what the run lacks: no line for empty targets, no
// scan figures for a run that is not a scan, no list when nothing was left unscanned. Targets,
// status and unscanned entries pass through escape_controls before the lines are joined by line
// breaks.
QString details_text(const RunRecord& r)
{
    QStringList lines;
    lines << QStringLiteral("%1, startad från %2").arg(kind_text(r.kind), origin_text(r.origin));
    lines << QStringLiteral("Start: %1   Slut: %2   Tid: %3")
                 .arg(shown_time(r.started), shown_time(r.ended), shown_duration(r.duration_ms()));
    if (!r.targets.isEmpty())
        lines << QStringLiteral("Mål: %1").arg(text_safety::escape_controls(r.targets.join(QStringLiteral(", "))));
    lines << QStringLiteral("Utfall: %1 – %2").arg(outcome_text(r.outcome), text_safety::escape_controls(r.status));
    QString engine = QStringLiteral("Motor: %1").arg(r.engine.isEmpty() ? QStringLiteral("okänd") : r.engine);
    if (!r.signature_versions.isEmpty())
        engine += QStringLiteral("   Signaturer: %1").arg(r.signature_versions.join(QStringLiteral(", ")));
    lines << engine;
    if (is_scan(r.kind)) {
        // The daemon's summary gives data in hundredths of a MiB: a few small
        // files come to nothing, which is not worth saying.
        QString scanned = counted::text(r.files_scanned, QStringLiteral("fil"), QStringLiteral("filer"));
        if (r.bytes_scanned > 0)
            scanned += QStringLiteral(", ") + data_text(r.bytes_scanned);
        lines << QStringLiteral("Skannat: %1   Hot: %2").arg(scanned).arg(r.detections.size());
    }
    if (!r.not_scanned.isEmpty()) {
        lines << QStringLiteral("Kunde inte skannas:");
        for (const QString& s : r.not_scanned)
            lines << QStringLiteral("  • ") + text_safety::escape_controls(s);
    }
    return lines.join(QLatin1Char('\n'));
}

// The list in the log view's colours: threats found in red, a failed run in
// red, a stopped one in orange.
class RunDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class fills in the option, palette included, so it has to run before the colour
        // is changed.
        QStyledItemDelegate::initStyleOption(option, index);
        QString colour;
        // The outcome is recognised by its displayed text, so the model's cell and outcome_text
        // must keep giving the same words; otherwise the colour silently disappears.
        if (index.column() == HistoryModel::Threats && index.data().toInt() > 0)
            colour = ThreadHandler::color_for(MessageKind::Infected);
        else if (index.column() == HistoryModel::Outcome && index.data().toString() == outcome_text(Outcome::Failed))
            colour = ThreadHandler::color_for(MessageKind::Error);
        else if (index.column() == HistoryModel::Outcome && index.data().toString() == outcome_text(Outcome::Stopped))
            colour = ThreadHandler::color_for(MessageKind::Warning);
        if (!colour.isEmpty() && !(option->state & QStyle::State_Selected))
            option->palette.setColor(QPalette::Text, QColor(colour));
    }
};

// The button has no parent until the row's layout belongs to a widget, which then owns it.
// Auto-default is off so that Enter in the filter field does not press one of the buttons.
QPushButton* make_button(QHBoxLayout* row, const QString& text, const char* name, QLatin1StringView style)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    theme::set_style(button, style);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

}

// The order of the steps matters: the window gets its name before its style, the table its model
// before its selection model is connected, and the first reload comes after all connections.
HistoryDialog::HistoryDialog(std::shared_ptr<HistoryStore> store, Actions actions, QWidget* parent)
    : QDialog(parent)
    , store_(std::move(store))
    , actions_(std::move(actions))
{
    dialog_widgets::set_up_window(this, QStringLiteral("history_dialog"), TITLE);
    resize(900, 620);
    // objectName() was set by set_up_window just above; the dialog's background rule depends on
    // it.
    setStyleSheet(
        dialog_widgets::table_window_style(objectName())
        + QStringLiteral(" QLineEdit { color: %1; background-color: %2; border: 1px solid %3; padding: 4px; }"
                         " QCheckBox { color: %1; }"
                         " QLabel#history_details { color: %1; background-color: %4; border: 1px solid %3;"
                         " padding: 8px; }"
                         " QLabel#history_count, QLabel#history_message { color: %5; }"
                         " QSplitter::handle { background-color: %6; }")
              .arg(theme::FG_TEXT, theme::BG_INPUT, theme::BORDER, theme::BG_PANEL, theme::FG_DIM, theme::BG_DARK));
    // The file question is a replaceable function, so export_chosen does not depend on a real file
    // dialog. A cancelled dialog gives an empty path, which becomes nullopt, and the suggested
    // name's ending decides which file filter is offered.
    choose_export_file = [this](const QString& title, const QString& suggested) -> std::optional<QString> {
        const bool json = suggested.endsWith(QStringLiteral(".json"));
        const QString path = QFileDialog::getSaveFileName(this, title, suggested, json ? JSON_FILTER : CSV_FILTER);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    const QFont font = theme::font(QStringLiteral("Segoe UI"), 9);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* filters = new QHBoxLayout;
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("history_filter"));
    filter_->setPlaceholderText(FILTER_PLACEHOLDER);
    filter_->setClearButtonEnabled(true);
    filter_->setFont(font);
    only_threats_ = new QCheckBox(ONLY_THREATS);
    only_threats_->setObjectName(QStringLiteral("history_only_threats"));
    only_threats_->setFont(font);
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("history_count"));
    count_->setFont(font);
    filters->addWidget(filter_, 1);
    filters->addWidget(only_threats_);
    filters->addWidget(count_);
    column->addLayout(filters);

    model_ = new HistoryModel(store_, this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("history_table"));
    table_->setModel(model_);
    // A view does not take ownership of its delegate; the table as its parent deletes it.
    table_->setItemDelegate(new RunDelegate(table_));
    theme::set_up_row_list(table_);
    // Rows of one height, columns of fixed widths: the view never measures
    // the rows, however many there are.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 8);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Must follow the call that makes every column interactive, which would otherwise undo the
    // stretching. This column takes whatever width the fixed ones leave.
    header->setSectionResizeMode(HistoryModel::Target, QHeaderView::Stretch);
    const QFontMetrics metrics(font);
    // Each width is measured from a sample text in the table's font plus some padding. A longer
    // text than the sample does not widen its column, so a new wording or date format may need a
    // new sample here.
    header->resizeSection(HistoryModel::Date, metrics.horizontalAdvance(QStringLiteral("2026-12-31 23:59:59")) + 20);
    header->resizeSection(HistoryModel::Kind, metrics.horizontalAdvance(QStringLiteral("Skanning av flera mål")) + 20);
    header->resizeSection(HistoryModel::Outcome, metrics.horizontalAdvance(QStringLiteral("misslyckades")) + 20);
    header->resizeSection(HistoryModel::Threats, metrics.horizontalAdvance(QStringLiteral("Hot 000")) + 12);
    header->resizeSection(HistoryModel::Duration, metrics.horizontalAdvance(QStringLiteral("10 min 00 s")) + 20);
    table_->setFont(font);

    auto* lower = new QWidget;
    auto* lower_column = new QVBoxLayout(lower);
    lower_column->setContentsMargins(0, 0, 0, 0);
    lower_column->setSpacing(6);
    details_ = new QLabel(NO_RUN);
    details_->setObjectName(QStringLiteral("history_details"));
    // The text contains targets and file names, which must not be read as markup.
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_->setFont(font);
    lower_column->addWidget(details_);

    detections_ = new QTableWidget(0, 3);
    detections_->setObjectName(QStringLiteral("history_detections"));
    detections_->setHorizontalHeaderLabels(
        {QStringLiteral("Fil"), QStringLiteral("Signatur"), QStringLiteral("Tillstånd")});
    detections_->setSelectionBehavior(QAbstractItemView::SelectRows);
    detections_->setSelectionMode(QAbstractItemView::SingleSelection);
    detections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detections_->setAlternatingRowColors(true);
    detections_->setWordWrap(false);
    detections_->setTextElideMode(Qt::ElideMiddle);
    detections_->verticalHeader()->hide();
    detections_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    detections_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    detections_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    detections_->setFont(font);
    lower_column->addWidget(detections_, 1);

    auto* detection_buttons = new QHBoxLayout;
    detection_buttons->setSpacing(6);
    quarantine_button_ = make_button(detection_buttons, MOVE, "history_quarantine", theme::AccentTButton);
    delete_button_ = make_button(detection_buttons, DELETE, "history_delete", theme::DangerTButton);
    show_button_ = make_button(detection_buttons, SHOW_IN_FOLDER, "history_show_in_folder", theme::SecondaryTButton);
    copy_button_ = make_button(detection_buttons, COPY_PATH, "history_copy_path", theme::SecondaryTButton);
    detection_buttons->addStretch(1);
    lower_column->addLayout(detection_buttons);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("history_splitter"));
    // Neither the list nor the details can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(table_);
    splitter->addWidget(lower);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    column->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("history_message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setFont(font);
    bottom->addWidget(message_, 1);
    export_button_ = make_button(bottom, EXPORT, "history_export", theme::AccentTButton);
    auto* close_button = make_button(bottom, CLOSE, "history_close", theme::SecondaryTButton);
    column->addLayout(bottom);

    connect(filter_, &QLineEdit::textChanged, this,
            [this](const QString& text) { keep_selection([this, text] { model_->set_filter_text(text); }); });
    connect(only_threats_, &QCheckBox::toggled, this,
            [this](bool on) { keep_selection([this, on] { model_->set_only_threats(on); }); });
    // setModel gives the view a new selection model, so these two connections would have to be
    // made again if the model were ever replaced. The current row decides which run is shown; the
    // selection only affects the buttons.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { show_selected(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_buttons(); });
    connect(detections_, &QTableWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(quarantine_button_, &QPushButton::clicked, this, [this] { act(actions_.move_to_quarantine); });
    connect(delete_button_, &QPushButton::clicked, this, [this] { act(actions_.delete_file); });
    connect(show_button_, &QPushButton::clicked, this, [this] { act(actions_.show_in_folder); });
    connect(copy_button_, &QPushButton::clicked, this, [this] { act(actions_.copy_path); });
    connect(export_button_, &QPushButton::clicked, this, &HistoryDialog::export_runs);
    // Reading further runs can change both numbers in the count without any change of selection,
    // so the label needs its own signal.
    connect(model_, &HistoryModel::read_progress, this, [this] { update_count(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    // Comes after the connections because selecting the first row fills the details through
    // currentRowChanged.
    reload();
    table_->setFocus(); // the keys move through the runs at once
}

// Runs a change of the model's rows and then finds the run on show again by its id, since row
// numbers may mean other runs afterwards. If it moved from row 5 to row 2, row 2 is selected; if
// it is no longer listed, row 0 is; if no rows are left, the details are cleared.
void HistoryDialog::keep_selection(const std::function<void()>& change)
{
    // The run on show stays selected when it is still listed after the change.
    const QString id = shown_ ? shown_->id : QString();
    change();
    const int row = id.isEmpty() ? -1 : model_->row_of(id);
    if (row >= 0) {
        table_->selectRow(row);
        table_->scrollTo(model_->index(row, 0));
    } else if (model_->rowCount() > 0) {
        table_->selectRow(0);
    } else {
        // With no row to select, no selection signal can be relied on to clear the old run, so it
        // is done directly.
        show_run(std::nullopt);
    }
    // The number of rows can change while the selection stays the same, so the count and the
    // export button are updated here in any case.
    update_count();
    update_buttons();
}

void HistoryDialog::reload()
{
    keep_selection([this] { model_->reload(); });
}

// Unlike reload(), this ends by showing the current run again itself: when the same row stays
// current, currentRowChanged does not fire and the details would keep their old content.
void HistoryDialog::refresh()
{
    keep_selection([this] { model_->refresh(); });
    // The run on show may have new states for its detections.
    if (shown_)
        show_selected();
}

void HistoryDialog::update_count()
{
    // The two calls fill %1 and then %2: 12 rows of 340 runs read \"12 av 340 körningar\" once
    // everything is read, and \"12 av de 340 senaste körningarna\" before that.
    count_->setText((model_->read_whole() ? COUNT : COUNT_SO_FAR).arg(model_->rowCount()).arg(model_->total_runs()));
}

// Fetches the run from the model each time instead of reusing shown_, which is how new detection
// states reach the details. No current row and a row whose run can no longer be fetched are told
// apart by the text shown.
void HistoryDialog::show_selected()
{
    const QModelIndex current = table_->selectionModel()->currentIndex();
    if (!current.isValid()) {
        show_run(std::nullopt);
        return;
    }
    const auto run = model_->run(current.row());
    if (!run) {
        // show_run writes its own text when there is no run, so the message that the run is gone
        // has to be set after it.
        show_run(std::nullopt);
        details_->setText(GONE);
        return;
    }
    show_run(run);
}

// Replaces everything in the lower half. Passing nullopt empties the detection table and shows one
// of two texts, depending on whether the history holds any runs at all.
void HistoryDialog::show_run(const std::optional<RunRecord>& run)
{
    // Both values must be read first: clearing the table loses its current row, and the next
    // assignment replaces the run to compare with.
    const int kept = detections_->currentRow();
    const bool same_run = run && shown_ && run->id == shown_->id;
    // Set before the table is filled, because selecting a detection row triggers update_buttons,
    // which looks up that row in shown_.
    shown_ = run;
    detections_->setRowCount(0);
    if (!run) {
        details_->setText(model_->total_runs() == 0 ? EMPTY : NO_RUN);
        update_buttons();
        return;
    }
    details_->setText(details_text(*run));
    detections_->setRowCount(int(run->detections.size()));
    for (int i = 0; i < run->detections.size(); ++i) {
        const Detection& d = run->detections[i];
        auto* path = new QTableWidgetItem(d.shown_path());
        // The table cuts long paths in the middle, so the tooltip carries the whole one.
        path->setToolTip(d.shown_path());
        detections_->setItem(i, 0, path);
        detections_->setItem(i, 1, new QTableWidgetItem(text_safety::escape_controls(d.signature)));
        QString state = shown_state(d);
        if (d.state_at.isValid())
            state += QStringLiteral(" ") + shown_time(d.state_at);
        detections_->setItem(i, 2, new QTableWidgetItem(state));
    }
    // The detection row survives only for the same run. With row 2 kept, a refreshed run of 4
    // detections selects row 2 again; if it now has 2 detections, or another run is shown, row 0
    // is selected.
    if (!run->detections.isEmpty())
        detections_->selectRow(same_run && kept >= 0 && kept < run->detections.size() ? kept : 0);
    // A run without detections selects nothing, so the buttons cannot wait for a selection signal.
    update_buttons();
}

std::optional<QuarantineStore::Detection> HistoryDialog::selected_detection() const
{
    // Table rows and shown_->detections share their numbering because show_run fills them in the
    // same order. A row can be current without being selected, so the selection is checked as
    // well; without it there is no detection to act on.
    const int row = detections_->currentRow();
    if (!shown_ || row < 0 || row >= shown_->detections.size() || detections_->selectedItems().isEmpty())
        return std::nullopt;
    // The run's start is passed on multiplied from milliseconds to nanoseconds: 1,700,000,000,000
    // becomes 1,700,000,000,000,000,000, which still fits in 64 bits.
    const Detection& d = shown_->detections[row];
    // A file changed since the run began is not the one the run found.
    return QuarantineStore::Detection{d.path, d.signature, shown_->started.toMSecsSinceEpoch() * 1'000'000, {}};
}

// Moving and deleting need a file that is in place or restored, while showing its folder and
// copying its path need only a selected detection. A button whose callback was not supplied stays
// disabled.
void HistoryDialog::update_buttons()
{
    const auto detection = selected_detection();
    const int row = detections_->currentRow();
    // A detection is returned only for a row within shown_->detections, so it must be tested
    // before the list is indexed.
    const bool in_place = detection
        && (shown_->detections[row].state == DetectionState::InPlace
            || shown_->detections[row].state == DetectionState::Restored);
    quarantine_button_->setEnabled(in_place && actions_.move_to_quarantine);
    delete_button_->setEnabled(in_place && actions_.delete_file);
    show_button_->setEnabled(detection && actions_.show_in_folder);
    copy_button_->setEnabled(detection && actions_.copy_path);
    export_button_->setEnabled(model_->rowCount() > 0);
}

// The refresh shows what is on record when the callback returns. An action recorded later through
// HistoryController brings another refresh when its append finishes.
void HistoryDialog::act(const std::function<void(const QuarantineStore::Detection&)>& action)
{
    const auto detection = selected_detection();
    if (!detection || !action)
        return;
    action(*detection);
    refresh();
}

void HistoryDialog::export_runs()
{
    // Counts only describe the choices to the user; export_chosen gathers the rows itself once the
    // answer comes.
    const int shown = model_->rowCount();
    if (shown == 0)
        return;
    const int selected = int(table_->selectionModel()->selectedRows().size());
    const bool filtered = model_->only_threats() || !model_->filter_text().isEmpty();
    auto* dialog = new HistoryExportDialog(shown, selected, filtered, export_locale, this);
    connect(dialog, &HistoryExportDialog::chosen, this, &HistoryDialog::export_chosen);
    // open() returns at once, and the export goes on in export_chosen when the dialog emits its
    // choice.
    dialog->open();
}

void HistoryDialog::export_chosen(const HistoryExportDialog::Choice& choice)
{
    // In the order shown: newest first. Every run the filter lets through,
    // also those the list has not read yet.
    QList<int> rows;
    if (choice.only_selected) {
        for (const QModelIndex& index : table_->selectionModel()->selectedRows())
            rows << index.row();
        // selectedRows() does not promise row order: rows picked as 7, 2, 5 must become 2, 5, 7 to
        // match the list.
        std::sort(rows.begin(), rows.end());
        if (rows.isEmpty())
            return;
    } else if (model_->rowCount() == 0) {
        return;
    }
    // The path is asked for before any run is fetched, so a cancelled export reads nothing.
    const auto path = choose_export_file(
        EXPORT_TITLE, choice.json ? QStringLiteral("historik.json") : QStringLiteral("historik.csv"));
    if (!path)
        return;
    QList<RunRecord> runs;
    if (choice.only_selected) {
        runs.reserve(rows.size());
        // A run that can no longer be fetched is skipped, and the final message counts the runs
        // written, not the rows selected.
        for (const int row : rows)
            if (auto run = model_->run(row))
                runs << std::move(*run);
    } else {
        runs = model_->runs_shown_by_filter();
    }
    QString error;
    // The CSV options in the choice have no effect on JSON. On failure the message gives the path
    // and the error text, and the dialog stays open for another try.
    if (!write_export(*path, choice.json ? to_json(runs) : to_csv(runs, choice.csv), &error)) {
        message_->setText(EXPORT_FAILED.arg(text_safety::escape_controls(*path), error));
        return;
    }
    // Both values are filled in by one arg() call, so a \"%1\" or \"%2\" inside the path is not
    // taken for a placeholder.
    message_->setText(
        EXPORTED.arg(runs.size() == 1 ? QStringLiteral("1 körning") : QStringLiteral("%1 körningar").arg(runs.size()),
                     text_safety::escape_controls(*path)));
}
