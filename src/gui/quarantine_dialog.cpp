/*
 * Shows the quarantine's items in a table and restores or deletes the selected ones. A button
 * handler takes the ids, asks, and passes an Action to begin(); from there step() sends one
 * request to the I/O thread, and on_finished() handles the answer and calls step() for the next
 * id, until end_action() reloads the table and shows a summary. The Action in action_ is the state
 * of this chain: the ids, the index of the current one and the ticket awaited. outcomes_ gathers
 * the results for the summary.
 */
#include "gui/quarantine_dialog.h"
#include "gui/dialog_widgets.h"
#include "gui/io_thread.h"
#include "gui/path_confirmation.h"
#include "gui/theme.h"
#include "utils/text_safety.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString TITLE = QStringLiteral("Karantän");
const QString INTRO = QStringLiteral("Filer i karantän är oskadliggjorda: de kan inte köras och hittas inte vid "
                                     "skanning. Återställ en fil bara om du är säker på att den är ofarlig.");
const QString EMPTY = QStringLiteral("Karantänen är tom.\nFiler som flyttas hit från loggens röda rader visas här.");
const QString RESTORE = QStringLiteral("Återställ");
const QString RESTORE_TO = QStringLiteral("Återställ till…");
const QString DELETE = QStringLiteral("Ta bort permanent");
const QString CLOSE = QStringLiteral("Stäng");
const QString CHOOSE_FOLDER = QStringLiteral("Välj mapp att återställa till");
const QString EXISTS_TITLE = QStringLiteral("Filen finns redan");
const QString EXISTS_TEXT = QStringLiteral("%1 finns redan och skrivs aldrig över.\n\nÅterställ som %2, eller välj "
                                           "en annan plats?");
const QString RESTORE_AS = QStringLiteral("Återställ som %1");
const QString CHOOSE_PLACE = QStringLiteral("Välj plats…");
const QString CANCEL = QStringLiteral("Avbryt");
const QString DELETE_TITLE = QStringLiteral("Ta bort permanent");
const QString DELETE_ONE = QStringLiteral("Filen tas bort ur karantänen för gott och kan inte återställas:");
const QString DELETE_MANY = QStringLiteral("Dessa %1 filer tas bort ur karantänen för gott och kan inte återställas:");
const QString RESTORE_TITLE = QStringLiteral("Återställ från karantän");
const QString RESTORE_ONE = QStringLiteral("Filen hittades som %1. Återställ den ändå? Gör det bara om du är säker på "
                                           "att den är ofarlig.");
const QString RESTORE_MANY = QStringLiteral("Dessa %1 filer hittades som %2. Återställ dem ändå? Gör det bara om du är "
                                            "säker på att de är ofarliga.");
const QString RESTORED_SOME = QStringLiteral("%1 av %2 filer återställdes.");
const QString DELETED_SOME = QStringLiteral("%1 av %2 filer togs bort ur karantänen.");
// The share of the table's width that the name and the threat may take
// at most; a longer one is elided in the middle.
constexpr double NAME_SHARE = 0.34;
// Both shares are of the viewport; together name and threat take at most 56 percent, apart from
// the 80-pixel floor in fit_columns().
constexpr double THREAT_SHARE = 0.22;
const QString FAILED_TITLE = QStringLiteral("Karantän");
const QString WORKING_RESTORE = QStringLiteral("Återställer…");
const QString WORKING_DELETE = QStringLiteral("Tar bort…");

// A restore whose target exists never gets here: on_finished() turns it into a question before
// report().
MessageKind kind_of(const QuarantineStore::Outcome& outcome)
{
    switch (outcome.result) {
    case QuarantineStore::Outcome::Result::Done:
        return MessageKind::Success;
    case QuarantineStore::Outcome::Result::Refused:
    case QuarantineStore::Outcome::Result::TargetExists:
        return MessageKind::Warning;
    case QuarantineStore::Outcome::Result::Failed:
        break;
    }
    return MessageKind::Error;
}

}

QuarantineDialog::QuarantineDialog(std::shared_ptr<QuarantineStore> store, IoThread* io, MessageQueuePtr queue,
                                   QWidget* parent)
    : QDialog(parent)
    , store_(std::move(store))
    , io_(io)
    , queue_(std::move(queue))
{
    dialog_widgets::set_up_window(this, QStringLiteral("quarantine_dialog"), TITLE);
    // The resize event waits until the window is shown, when table_, which resizeEvent() needs,
    // has been made.
    resize(760, 420);
    setStyleSheet(dialog_widgets::table_window_style(objectName()));
    // Cancelling gives an empty text from Qt, passed on as no value, which the callers take as a
    // reason to stop.
    choose_folder = [this](const QString& title) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(this, title);
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* intro = new QLabel(INTRO);
    intro->setObjectName(QStringLiteral("quarantine_intro"));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    intro->setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(theme::FG_DIM, theme::BG_DARK));
    column->addWidget(intro);

    model_ = new QuarantineModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("quarantine_table"));
    table_->setModel(model_);
    theme::set_up_row_list(table_);
    table_->horizontalHeader()->setStretchLastSection(false);
    // Folder takes the width that the other columns leave, which is why fit_columns() doesn't size
    // it.
    table_->horizontalHeader()->setSectionResizeMode(QuarantineModel::Folder, QHeaderView::Stretch);
    table_->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    // Connected after setModel(), which gives the table a new selection model; an earlier
    // connection would miss it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_buttons(); });

    empty_label_ = new QLabel(EMPTY);
    empty_label_->setObjectName(QStringLiteral("quarantine_empty"));
    empty_label_->setTextFormat(Qt::PlainText);
    empty_label_->setAlignment(Qt::AlignCenter);
    empty_label_->setFont(theme::font(QStringLiteral("Segoe UI"), 11));
    empty_label_->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: 1px solid %3;")
                                    .arg(theme::FG_DIM, theme::BG_INPUT, theme::BORDER));

    pages_ = new QStackedWidget;
    pages_->addWidget(table_);
    pages_->addWidget(empty_label_);
    column->addWidget(pages_, 1);

    // What the last action did.
    status_label_ = new QLabel;
    status_label_->setObjectName(QStringLiteral("quarantine_status"));
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setWordWrap(true);
    status_label_->setFont(theme::font(QStringLiteral("Segoe UI"), 9));
    status_label_->setStyleSheet(
        QStringLiteral("color: %1; background-color: %2;").arg(theme::FG_TEXT, theme::BG_DARK));
    status_label_->hide();
    column->addWidget(status_label_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    const auto make = [&](const QString& text, const char* name, QLatin1StringView style) {
        auto* button = new QPushButton(text);
        button->setObjectName(QString::fromLatin1(name));
        theme::set_style(button, style);
        // In a QDialog, Enter could otherwise press an auto-default button, and these include the
        // permanent deletion.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    restore_button_ = make(RESTORE, "quarantine_restore", theme::AccentTButton);
    restore_to_button_ = make(RESTORE_TO, "quarantine_restore_to", theme::SecondaryTButton);
    delete_button_ = make(DELETE, "quarantine_delete", theme::DangerTButton);
    buttons->addStretch(1);
    auto* close_button = make(CLOSE, "quarantine_close", theme::SecondaryTButton);
    column->addLayout(buttons);
    connect(restore_button_, &QPushButton::clicked, this, &QuarantineDialog::restore_selected);
    connect(restore_to_button_, &QPushButton::clicked, this, &QuarantineDialog::restore_selected_to);
    connect(delete_button_, &QPushButton::clicked, this, &QuarantineDialog::delete_selected);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    // The controller's requests are answered through the same signal; on_finished() knows its own
    // by the ticket.
    connect(io_, &IoThread::finished, this, &QuarantineDialog::on_finished);

    // Last, since it uses the table, both pages and the buttons made above.
    reload();
}

void QuarantineDialog::reload()
{
    model_->reload(*store_);
    pages_->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget*>(empty_label_) : table_);
    fit_columns();
    // With no selection left, the first row is taken, so the buttons have an item to act on.
    if (model_->rowCount() > 0 && !table_->selectionModel()->hasSelection())
        table_->selectRow(0);
    update_buttons();
}

void QuarantineDialog::fit_columns()
{
    // Date and size as wide as they need; name and threat as well, up to a
    // share of the width, so that the other columns stay in view.
    table_->resizeColumnToContents(QuarantineModel::Date);
    table_->resizeColumnToContents(QuarantineModel::Size);
    const int width = table_->viewport()->width();
    // Sized to its contents first, so a column can widen again with the window. At a viewport of
    // 720 the name may take 244 and the threat 158; at 200 both shares fall below 80, which then
    // holds.
    const auto fit = [&](int column, double share) {
        table_->resizeColumnToContents(column);
        const int most = std::max(80, static_cast<int>(width * share));
        if (table_->columnWidth(column) > most)
            table_->setColumnWidth(column, most);
    };
    fit(QuarantineModel::Name, NAME_SHARE);
    fit(QuarantineModel::Threat, THREAT_SHARE);
}

void QuarantineDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The caps are in pixels and follow the width, so they are worked out again.
    fit_columns();
}

void QuarantineDialog::show_done(const QString& text)
{
    status_label_->setText(text);
    status_label_->setVisible(!text.isEmpty());
}

// Items without a signature, or gone from the store, aren't asked about; when none is left the
// answer is yes without a question. Three ids, one without a signature and two with the same, give
// two paths and one threat name.
bool QuarantineDialog::restore_confirmed(const QStringList& ids)
{
    // A known threat goes back only when the user says so, knowing its name.
    QStringList paths, threats;
    for (const QString& id : ids) {
        const auto item = store_->item(id);
        if (!item || item->signature.isEmpty())
            continue;
        paths << text_safety::escape_path(item->original_path);
        if (!threats.contains(item->signature))
            threats << item->signature;
    }
    if (paths.isEmpty())
        return true;
    // The count goes in before the names, so a percent sign with a digit in a name isn't taken for
    // a place to fill.
    const QString text = paths.size() == 1 ? RESTORE_ONE.arg(threats.first())
                                           : RESTORE_MANY.arg(paths.size()).arg(threats.join(QStringLiteral(", ")));
    return confirm_with_paths(this, QMessageBox::Warning, RESTORE_TITLE, text, paths, RESTORE, CANCEL,
                              QMessageBox::AcceptRole);
}

// Ids instead of rows: a reload while a question is open may shift the rows, but an id still names
// the same item.
QStringList QuarantineDialog::selected_ids() const
{
    QStringList ids;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        ids << model_->data(index, QuarantineModel::IdRole).toString();
    return ids;
}

void QuarantineDialog::update_buttons()
{
    const bool any = !busy() && model_->rowCount() > 0 && table_->selectionModel()->hasSelection();
    restore_button_->setEnabled(any);
    restore_to_button_->setEnabled(any);
    delete_button_->setEnabled(any);
}

// The outcome is kept for summary() and posted at once; a note goes as a warning of its own, even
// after a success.
void QuarantineDialog::report(const QuarantineStore::Outcome& outcome)
{
    outcomes_ << outcome;
    queue_->post(kind_of(outcome), outcome.message);
    if (!outcome.note.isEmpty())
        queue_->post(MessageKind::Warning, outcome.note);
}

void QuarantineDialog::begin(Action action)
{
    // Results of the previous action would otherwise be counted in this one's summary.
    outcomes_.clear();
    action_ = std::move(action);
    update_buttons();
    show_done(action_->restore ? WORKING_RESTORE : WORKING_DELETE);
    // Last, because step() may end the action at once when the items are gone, and the working
    // text would then replace the summary.
    step();
}

// Sends at most one request and returns; the next id waits for the answer, so a failed restore or
// a conflict can stop the rest.
void QuarantineDialog::step()
{
    Action& a = *action_;
    if (a.next >= a.ids.size()) {
        end_action();
        return;
    }
    const QString id = a.ids.at(a.next);
    // Read before the request: after a deletion the store no longer has the item that item_done is
    // to describe.
    a.before = store_->item(id);
    if (!a.restore) {
        const std::shared_ptr<QuarantineStore> store = store_;
        a.ticket = io_->request([store, id] { return store->remove(id); });
        return;
    }
    if (!a.place) {
        request_restore(std::nullopt);
    } else if (a.before) {
        request_restore(a.place->join(a.before->original_path.file_name()));
    } else {
        // A skipped item leaves no outcome: with three asked, one gone and the others restored,
        // the summary says 2 of 3.
        ++a.next; // gone meanwhile
        step();
    }
}

// Serves the first try and a retry of the same id, as `next` hasn't moved; each call replaces the
// awaited ticket.
void QuarantineDialog::request_restore(std::optional<file_ops::NativePath> target)
{
    const std::shared_ptr<QuarantineStore> store = store_;
    const QString id = action_->ids.at(action_->next);
    action_->ticket = io_->request([store, id, target] { return store->restore(id, target); });
}

void QuarantineDialog::on_finished(quint64 ticket, const QuarantineStore::Outcome& outcome)
{
    if (!action_ || ticket != action_->ticket)
        return;
    Action& a = *action_;
    // A failed deletion doesn't stop the rest; a failed restore does, further down.
    if (!a.restore) {
        if (outcome.ok() && a.before)
            emit item_done(*a.before, false, {});
        report(outcome);
        ++a.next;
        step();
        return;
    }
    // A conflict isn't reported as a result and `next` stays, so a retry is for the same item. If
    // the user gives up at the second of three, the first being restored, the summary counts 1 of
    // 3.
    if (outcome.result == QuarantineStore::Outcome::Result::TargetExists) {
        if (!retry_restore(outcome))
            end_action();
        return;
    }
    if (outcome.ok() && a.before)
        emit item_done(*a.before, true, outcome.path);
    report(outcome);
    if (!outcome.ok()) {
        QMessageBox box(QMessageBox::Warning, FAILED_TITLE, outcome.message, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        end_action(); // the rest are left as they are
        return;
    }
    ++a.next;
    step();
}

// True when a new request was sent, false when the action is to end. The new target may exist too;
// the same question then comes back through on_finished().
bool QuarantineDialog::retry_restore(const QuarantineStore::Outcome& outcome)
{
    const QString suggested = text_safety::escape_path(outcome.suggestion.file_name());
    // Both texts go in with one arg() call: in two, a %2 within the path would be filled with the
    // name.
    QMessageBox box(QMessageBox::Question, EXISTS_TITLE,
                    EXISTS_TEXT.arg(text_safety::escape_path(outcome.path), suggested), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* as_suggested = box.addButton(RESTORE_AS.arg(suggested), QMessageBox::AcceptRole);
    QPushButton* elsewhere = box.addButton(CHOOSE_PLACE, QMessageBox::ActionRole);
    box.addButton(CANCEL, QMessageBox::RejectRole);
    box.setDefaultButton(as_suggested);
    box.exec();
    if (box.clickedButton() == as_suggested) {
        request_restore(outcome.suggestion);
        return true;
    }
    if (box.clickedButton() == elsewhere) {
        const auto folder = choose_folder(CHOOSE_FOLDER);
        if (!folder)
            return false;
        request_restore(file_ops::NativePath::from_qstring(*folder).join(outcome.path.file_name()));
        return true;
    }
    return false;
}

void QuarantineDialog::end_action()
{
    // Copied, as reset() destroys the Action whose ids and kind the summary needs.
    const Action a = *action_;
    action_.reset();
    reload();
    show_done(summary(a.restore ? RESTORED_SOME : DELETED_SOME, static_cast<int>(a.ids.size())));
    emit action_ended();
}

QString QuarantineDialog::summary(const QString& several, int asked) const
{
    // No outcome was reported, as when a lone conflict was cancelled; the empty text hides the
    // label.
    if (outcomes_.isEmpty())
        return {};
    if (asked == 1 && outcomes_.size() == 1)
        return outcomes_.first().message;
    const auto done = std::count_if(outcomes_.begin(), outcomes_.end(),
                                    [](const QuarantineStore::Outcome& o) { return o.ok(); });
    QString text = several.arg(done).arg(asked);
    // Only the first failure's message is added: with five asked and two failed, the text says 3
    // of 5 and gives that one message.
    for (const QuarantineStore::Outcome& o : outcomes_)
        if (!o.ok()) {
            text += QLatin1Char('\n') + o.message;
            break;
        }
    return text;
}

void QuarantineDialog::restore_selected()
{
    const QStringList ids = selected_ids();
    if (busy() || ids.isEmpty() || !restore_confirmed(ids))
        return;
    Action action;
    action.ids = ids;
    begin(std::move(action));
}

void QuarantineDialog::restore_selected_to()
{
    const QStringList ids = selected_ids();
    // The threat is confirmed before the folder is chosen; cancelling either leaves everything as
    // it was.
    if (busy() || ids.isEmpty() || !restore_confirmed(ids))
        return;
    const auto folder = choose_folder(CHOOSE_FOLDER);
    if (!folder)
        return;
    Action action;
    action.ids = ids;
    // With a place set, step() joins it with each item's original file name.
    action.place = file_ops::NativePath::from_qstring(*folder);
    begin(std::move(action));
}

void QuarantineDialog::delete_selected()
{
    const QStringList ids = selected_ids();
    if (busy() || ids.isEmpty())
        return;
    // Says exactly what goes: every original path.
    QStringList paths;
    for (const QString& id : ids)
        if (const auto item = store_->item(id))
            paths << text_safety::escape_path(item->original_path);
    const QString text = ids.size() == 1 ? DELETE_ONE : DELETE_MANY.arg(ids.size());
    // No Action is made before the answer, so a cancel leaves the previous action's status text
    // and results in place.
    if (!confirm_with_paths(this, QMessageBox::Warning, DELETE_TITLE, text, paths, DELETE, CANCEL))
        return;
    Action action;
    action.restore = false;
    action.ids = ids;
    begin(std::move(action));
}
