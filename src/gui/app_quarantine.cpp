// The quarantine from the main window: the header menu's entries, the log
// view's context menu on a detection line, and the action a run's end takes.
#include "gui/app.h"
#include "gui/desktop_open.h"
#include "gui/io_thread.h"
#include "gui/quarantine_controller.h"
#include "gui/path_confirmation.h"
#include "gui/protection_controller.h"
#include "gui/quarantine_dialog.h"
#include "quarantine/quarantine_texts.h"
#include "scanner/signature_info.h"
#include "utils/text_safety.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTextDocument>
#include <QTextBlock>
#include <QUrl>

namespace {

const QString MOVE = QStringLiteral("Flytta till karantän");
const QString DELETE = QStringLiteral("Ta bort filen permanent…");
const QString SHOW_IN_FOLDER = QStringLiteral("Visa i mapp");
const QString COPY_PATH = QStringLiteral("Kopiera sökväg");
const QString COPY = QStringLiteral("Kopiera");
const QString MARK_FALSE_ALARM = QStringLiteral("Markera som falsklarm");
const QString DELETE_TITLE = QStringLiteral("Ta bort filen permanent");
// %1 is the escaped path and %2 the signature. Both are filled by one arg call, so a file name
// that happens to contain "%2" is not itself filled in.
const QString DELETE_QUESTION = QStringLiteral("Filen tas bort för gott, utan att hamna i karantänen, och kan inte "
                                               "återställas:\n\n%1\n\nHittad som: %2");
const QString DELETE_CONFIRM = QStringLiteral("Ta bort permanent");
const QString CANCEL = QStringLiteral("Avbryt");
const QString FAILED_TITLE = QStringLiteral("Karantän");
const QString LOG_FOLDER = QStringLiteral("logs");
const QString MOVE_ALL = QStringLiteral("Flytta alla till karantän");
// The number is how many of the selected detections can be moved, which may be fewer than the
// lines selected.
const QString MOVE_SELECTED = QStringLiteral("Flytta markerade till karantän (%1)");
const QString DELETE_SELECTED = QStringLiteral("Ta bort markerade filer permanent (%1)…");
const QString COPY_PATHS = QStringLiteral("Kopiera sökvägar");
const QString ALREADY_QUARANTINED = QStringLiteral("Filen är redan i karantän: %1");
const QString BUSY = QStringLiteral("Filen hanteras redan, vänta tills det är klart: %1");
const QString MOVE_ALL_QUESTION_ONE = QStringLiteral("Flytta 1 fil som den här skanningen hittade till karantän?");
const QString MOVE_ALL_QUESTION = QStringLiteral("Flytta %1 filer som den här skanningen hittade till karantän?");
const QString NOTHING_TO_MOVE = QStringLiteral("Alla filer som den här skanningen hittade är redan omhändertagna.");
const QString SKIPPED_QUARANTINED = QStringLiteral("%1 finns redan i karantän.");
const QString SKIPPED_GONE = QStringLiteral("%1 finns inte längre där de hittades.");
const QString SKIPPED_KEPT = QStringLiteral("%1 har du återställt eller markerat som falsklarm; de ligger kvar.");
const QString MOVE_CONFIRM = QStringLiteral("Flytta till karantän");
const QString SOME_FAILED = QStringLiteral("%1 av %2 filer kunde inte flyttas till karantän; loggen säger varför.");
const QString DELETE_MANY_TITLE = QStringLiteral("Ta bort filerna permanent");
const QString DELETE_MANY_QUESTION = QStringLiteral("Dessa %1 filer tas bort för gott, utan att hamna i karantänen, "
                                                    "och kan inte återställas:");
// How many ended runs keep their detections for "Flytta alla".
constexpr int RUNS_KEPT = 16;

// The run a detection line belongs to: the start its detection carries.
qint64 run_of(const QuarantineStore::Detection& d)
{
    // A detection that carries no start gets -1, so those without one compare as belonging to the
    // same run.
    return d.scanned_since_ns.value_or(-1);
}

// Answers false both for a missing file and for a lookup that fails, so a path that cannot be
// examined counts as gone. Also handed to plan_move as its test.
bool exists_here(const file_ops::NativePath& path)
{
    file_ops::Info info;
    return file_ops::info_of(path, info).ok() && info.kind != file_ops::Kind::Missing;
}

// The detections of the lines from the selection's first to its last,
// each path once; none when the selection holds fewer than two.
QList<QuarantineStore::Detection> selected_detections(const QPlainTextEdit* view)
{
    const QTextCursor cursor = view->textCursor();
    QList<QuarantineStore::Detection> out;
    if (!cursor.hasSelection())
        return out;
    const QTextDocument* doc = view->document();
    // The line holding the selection's end is included whole, even if the selection stops at its
    // first character. With lines starting at 0, 40 and 80, a selection from 10 to 80 takes in all
    // three.
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    QSet<QByteArray> seen;
    for (QTextBlock b = doc->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
        // Paths are compared by their raw bytes. When a path was reported twice, the first line's
        // detection is the one kept, with that line's signature and run.
        if (const auto d = ThreadHandler::detection_at(b); d && !seen.contains(d->path.raw())) {
            seen.insert(d->path.raw());
            out << *d;
        }
        if (b == last)
            break;
    }
    // One detection is no group: the empty list makes show_log_menu fall back to the menu for a
    // single line.
    if (out.size() < 2)
        out.clear();
    return out;
}

// Tells whether a line belongs to the selection by the same reach as selected_detections: the
// start is moved back to the beginning of its line. With lines starting at 0, 40 and 80 and a
// selection from 50 to 85, start becomes 40, so the lines at 40 and 80 count and the one at 0 does
// not.
bool within_selection(const QPlainTextEdit* view, const QTextBlock& block)
{
    const QTextCursor cursor = view->textCursor();
    if (!cursor.hasSelection())
        return false;
    const int start = view->document()->findBlock(cursor.selectionStart()).position();
    const int end = cursor.selectionEnd();
    return block.position() >= start && block.position() <= end;
}
const QString LOG_FOLDER_TITLE = QStringLiteral("Öppna loggmappen");

// The signature databases in use, "daily 27500", for the record.
QStringList versions_in_use(const ClamAVRunner* runner)
{
    // Without a runner the list stays empty, and the detections are then moved with no versions
    // noted.
    QStringList out;
    if (!runner)
        return out;
    for (const signature_info::Database& db : signature_info::read_folder(signature_info::folder_in_use(*runner)))
        out << QStringLiteral("%1 %2").arg(db.name).arg(db.version);
    return out;
}

}

// Creates the controller, lets it recover, and only then connects the signals that start or follow
// file work. The connections have scope_ as their context object, so they end when it is destroyed
// and no lambda runs on this window's members after that.
void ClamAVScannerApp::_set_up_quarantine()
{
    quarantine_ = new QuarantineController(QuarantineStore::default_folder(), io_, thread_handler_->get_queue(), root_,
                                           scope_.get());
    // What an interrupted move, restore or deletion left is finished or
    // rolled back before anything else touches the store.
    for (const QString& line : quarantine_->recover())
        thread_handler_->get_queue()->post(MessageKind::Warning, line);
    QObject::connect(quarantine_, &QuarantineController::moved, scope_.get(),
                     [this](const QuarantineStore::Detection& d, const QuarantineStore::Outcome& o) { _moved(d, o); });
    QObject::connect(
        quarantine_, &QuarantineController::deleted, scope_.get(),
        [this](const QuarantineStore::Detection& d, const QuarantineStore::Outcome& o) { _deleted(d, o); });
    // Pairs the end of a batch with the callback that _move_in or _delete_files stored under its
    // number. Taking it also removes it, so it runs at most once, and a batch without one is
    // passed over.
    QObject::connect(quarantine_, &QuarantineController::batch_ended, scope_.get(),
                     [this](quint64 batch, int tried, int failed, const QuarantineStore::Outcome& last) {
                         if (const BatchEnd ended = batch_ends_.take(batch))
                             ended(tried, failed, last);
                     });
    // Follows what is done to an item already in quarantine: a restore or a removal is written to
    // the history, and the log lines for the original path are then marked to match.
    QObject::connect(
        quarantine_, &QuarantineController::item_done, scope_.get(),
        [this](const QuarantineItem& item, bool restored, const file_ops::NativePath& restored_to) {
            record_action(restored ? history::ActionKind::Restored : history::ActionKind::RemovedFromQuarantine,
                          item.original_path, item.signature, item.id, restored_to);
            // Goes through set_detection_state, which redraws the log lines itself, because no
            // batch callback follows here to do it.
            set_detection_state(item.original_path,
                                restored ? DetectionStates::State::Restored : DetectionStates::State::Deleted);
        });
    QObject::connect(root_, &MainWindow::quarantine_requested, scope_.get(), [this] { open_quarantine(); });
    QObject::connect(root_, &MainWindow::open_log_folder_requested, scope_.get(), [this] { open_log_folder(); });
    QObject::connect(root_, &MainWindow::log_menu_requested, scope_.get(),
                     [this](const QPoint& pos, bool keyboard) { show_log_menu(pos, keyboard); });
    QObject::connect(thread_handler_.get(), &ThreadHandler::run_ended, scope_.get(),
                     [this](const QList<QuarantineStore::Detection>& found) {
                         // A run with detections is remembered whatever the setting says, so that
                         // "Flytta alla" works later; one without would only push out a useful
                         // one. When the 17th such run ends, the oldest of the 16 kept goes.
                         if (!found.isEmpty()) {
                             ended_runs_ << found;
                             while (ended_runs_.size() > RUNS_KEPT)
                                 ended_runs_.removeFirst();
                         }
                         apply_on_detection(found);
                     });
    // This callback is a plain function object held by the handler, not a connection, so
    // destroying scope_ does not remove it. The guarded pointer turns null instead, and the test
    // on it comes first so that settings() is not reached then.
    const QPointer<QObject> scope(scope_.get());
    // The setting is read at each call, so a change made while the program runs takes effect
    // without setting this up again.
    thread_handler_->moves_detections_at_end = [this, scope] {
        return scope && settings().get_on_detection() == OnDetection::Quarantine;
    };
}

QuarantineStore& ClamAVScannerApp::quarantine_store() const
{
    return quarantine_->store();
}

QDialog* ClamAVScannerApp::quarantine_dialog() const
{
    return quarantine_->dialog();
}

// True while either the I/O thread or the quarantine controller has work left; one being idle says
// nothing of the other.
bool ClamAVScannerApp::file_work_pending() const
{
    return io_->busy() || quarantine_->busy();
}

// Puts one file's outcome in the log. A refusal is a warning rather than an error, and a note
// becomes a warning line of its own, also after a success.
void ClamAVScannerApp::_report(const QuarantineStore::Outcome& outcome)
{
    const MessageKind kind = outcome.ok()                             ? MessageKind::Success
        : outcome.result == QuarantineStore::Outcome::Result::Refused ? MessageKind::Warning
                                                                      : MessageKind::Error;
    thread_handler_->get_queue()->post(kind, outcome.message);
    if (!outcome.note.isEmpty())
        thread_handler_->get_queue()->post(MessageKind::Warning, outcome.note);
}

void ClamAVScannerApp::_box(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, root_);
    // The text can hold file names and signatures; as plain text, a name with angle brackets is
    // shown as it is and not read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ClamAVScannerApp::open_quarantine()
{
    quarantine_->open();
}

void ClamAVScannerApp::open_log_folder()
{
    // A relative log_dir is resolved against the current directory, so the desktop is handed a
    // full path.
    const QString folder = QFileInfo(thread_handler_->logger->log_dir).absoluteFilePath();
    desktop_open::show_folder(root_, LOG_FOLDER_TITLE, folder);
}

// Builds one of three menus: for several selected detections, for a run's summary line, or for a
// single detection. Copy and the header's actions end each of them and stand alone on other lines.
// What an entry offers depends on the state and busy checks made here, when the menu is built.
void ClamAVScannerApp::show_log_menu(const QPoint& pos, bool from_keyboard)
{
    QPlainTextEdit* view = root_->log_view();
    // From the keyboard the line is the one the text cursor is in; from the mouse it is the one
    // under the pointer, found without moving the text cursor, so a selection survives the click.
    const QTextBlock block = from_keyboard ? view->textCursor().block() : view->cursorForPosition(pos).block();
    const auto found = ThreadHandler::detection_at(block);
    // Several detection lines selected, and the menu asked for on them.
    const QList<QuarantineStore::Detection> chosen = found && (from_keyboard || within_selection(view, block))
        ? selected_detections(view)
        : QList<QuarantineStore::Detection>{};

    // One menu at a time: the one before goes when closed.
    if (log_menu_)
        log_menu_->close();
    auto* menu = new QMenu(root_);
    menu->setObjectName(QStringLiteral("log_menu"));
    // The menu is shown with popup, which returns at once, so it has to delete itself. For the
    // same reason the actions capture their detections by value: this function's locals are gone
    // when an entry is chosen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    log_menu_ = menu;
    if (!chosen.isEmpty()) {
        // The two lists are filled separately, since a state may allow one action and not the
        // other. A busy file is in neither: with three selected and one of them busy, neither
        // entry can show more than 2.
        QList<QuarantineStore::Detection> movable, deletable;
        for (const QuarantineStore::Detection& d : chosen) {
            const DetectionStates::Offer offer = DetectionStates::offer(detection_states_.of(d));
            if (quarantine_->busy(d.path))
                continue; // a move or deletion of it is under way
            if (offer.move)
                movable << d;
            if (offer.delete_file)
                deletable << d;
        }
        QAction* move = menu->addAction(MOVE_SELECTED.arg(movable.size()));
        // With nothing to move the entry stays visible but greyed, showing 0.
        move->setEnabled(!movable.isEmpty());
        QObject::connect(move, &QAction::triggered, scope_.get(),
                         [this, movable] { move_detections_to_quarantine(movable); });
        // The run is that of the line the menu was asked for on, even if the selection reaches
        // into other runs. found is set here, because chosen is filled only when it is.
        const qint64 run = run_of(*found);
        QObject::connect(menu->addAction(MOVE_ALL), &QAction::triggered, scope_.get(),
                         [this, run] { move_run_detections_to_quarantine(run); });
        QAction* remove = menu->addAction(DELETE_SELECTED.arg(deletable.size()));
        remove->setEnabled(!deletable.isEmpty());
        QObject::connect(remove, &QAction::triggered, scope_.get(),
                         [this, deletable] { delete_detected_files(deletable); });
        // Built from the whole selection, so files that are busy or can no longer be moved are
        // copied too. The paths are not escaped as they are in messages.
        QStringList paths;
        for (const QuarantineStore::Detection& d : chosen)
            paths << d.path.to_qstring();
        QObject::connect(menu->addAction(COPY_PATHS), &QAction::triggered, root_,
                         [paths] { QApplication::clipboard()->setText(paths.join(QLatin1Char('\n'))); });
        menu->addSeparator();
    } else if (const auto summary_of = ThreadHandler::run_at(block); summary_of && !found) {
        // A run's summary line: its detections together.
        const qint64 started = *summary_of;
        // The summary line supplies its run's start, the same value that run_of gives for the
        // run's detections, and run_detections matches on it.
        QObject::connect(menu->addAction(MOVE_ALL), &QAction::triggered, scope_.get(),
                         [this, started] { move_run_detections_to_quarantine(started); });
        menu->addSeparator();
    } else if (found) {
        const QuarantineStore::Detection detection = *found;
        const DetectionStates::Offer offer = DetectionStates::offer(detection_states_.of(detection));
        // While a move or deletion of the file is under way, neither is offered again.
        const bool idle = !quarantine_->busy(detection.path);
        // An action the state does not allow is left out altogether; one that is allowed but must
        // wait for work under way is shown greyed.
        if (offer.move) {
            QAction* move = menu->addAction(MOVE);
            move->setEnabled(idle);
            QObject::connect(move, &QAction::triggered, scope_.get(),
                             [this, detection] { move_to_quarantine(detection); });
        }
        // Offered whatever state this line's own file is in, since others from the same run may
        // still be in place.
        const qint64 run = run_of(detection);
        QObject::connect(menu->addAction(MOVE_ALL), &QAction::triggered, scope_.get(),
                         [this, run] { move_run_detections_to_quarantine(run); });
        if (offer.delete_file) {
            QAction* remove = menu->addAction(DELETE);
            remove->setEnabled(idle);
            QObject::connect(remove, &QAction::triggered, scope_.get(),
                             [this, detection] { delete_detected_file(detection); });
        }
        QObject::connect(menu->addAction(SHOW_IN_FOLDER), &QAction::triggered, scope_.get(),
                         [this, detection] { show_in_folder(detection); });
        QObject::connect(menu->addAction(COPY_PATH), &QAction::triggered, scope_.get(),
                         [this, detection] { copy_path(detection); });
        if (offer.false_alarm)
            QObject::connect(menu->addAction(MARK_FALSE_ALARM), &QAction::triggered, scope_.get(),
                             [this, detection] { mark_false_alarm(detection); });
        menu->addSeparator();
    }
    QAction* copy = menu->addAction(COPY);
    // Judged by the view's own selection, not by the line under the pointer, because
    // QPlainTextEdit::copy takes the selection.
    copy->setEnabled(view->textCursor().hasSelection());
    QObject::connect(copy, &QAction::triggered, view, &QPlainTextEdit::copy);
    menu->addSeparator();
    menu->addActions(root_->header_actions());
    // pos is in the viewport's coordinates, as cursorForPosition expects above, so it is the
    // viewport that maps it to the screen.
    menu->popup(view->viewport()->mapToGlobal(pos));
}

// Starts one batch of moves. The results come back in two steps: moved for each file, handled by
// _moved, and batch_ended for the whole, which runs the callback given here.
void ClamAVScannerApp::_move_in(const QList<QuarantineStore::Detection>& detections, const QStringList& versions,
                                BatchEnd ended)
{
    QList<QuarantineStore::Detection> moves;
    // Each detection is taken by value so that the versions can be written into the copy; the
    // caller's list is left alone.
    for (QuarantineStore::Detection d : detections) {
        d.signature_versions = versions;
        moves << d;
    }
    // The batch number is known only when move_in returns, so the callback is stored after the
    // work is requested. This relies on batch_ended arriving later than that return; earlier, it
    // would find no callback.
    batch_ends_.insert(quarantine_->move_in(moves), std::move(ended));
}

// The counterpart of _move_in for permanent deletion. It asks nothing, so callers must have the
// user's consent before they come here.
void ClamAVScannerApp::_delete_files(const QList<QuarantineStore::Detection>& detections, BatchEnd ended)
{
    batch_ends_.insert(quarantine_->delete_files(detections), std::move(ended));
}

// Runs once per file. After a success the history and the file's state are updated, but the log
// view is not redrawn: the batch's callback does that once for all files. A failure leaves the
// state as it was and is only reported.
void ClamAVScannerApp::_moved(const QuarantineStore::Detection& d, const QuarantineStore::Outcome& outcome)
{
    if (outcome.ok()) {
        record_action(history::ActionKind::Quarantined, d.path, d.signature, outcome.item_id);
        detection_states_.set(d.path, DetectionStates::State::Quarantined, file_ops::file_clock_now_ns());
    }
    _report(outcome);
}

// As _moved, for a deletion; there is no quarantine item, so the history record carries no item
// id.
void ClamAVScannerApp::_deleted(const QuarantineStore::Detection& d, const QuarantineStore::Outcome& outcome)
{
    if (outcome.ok()) {
        record_action(history::ActionKind::Deleted, d.path, d.signature);
        detection_states_.set(d.path, DetectionStates::State::Deleted, file_ops::file_clock_now_ns());
    }
    _report(outcome);
}

// Returns true when work on the file is already under way, after saying so in the log and in a
// box. The caller must then leave the file alone.
bool ClamAVScannerApp::_refused_busy(const file_ops::NativePath& path)
{
    if (!quarantine_->busy(path))
        return false;
    const QString text = BUSY.arg(text_safety::escape_path(path));
    thread_handler_->get_queue()->post(MessageKind::Info, text);
    _box(QMessageBox::Information, FAILED_TITLE, text);
    return true;
}

// Moves one file, with every refusal shown in a box. The order matters: a busy file is turned away
// before its state is judged, since the work under way may be about to change it.
void ClamAVScannerApp::move_to_quarantine(const QuarantineStore::Detection& detection)
{
    if (_refused_busy(detection.path))
        return;
    // Moved before, by this window or another way: said so, and nothing done.
    bool already = detection_states_.of(detection) == DetectionStates::State::Quarantined;
    // The store is searched only when the file is gone from its path. If a file is there now, it
    // can be moved even though an earlier one from the same path is in quarantine.
    if (!already && !exists_here(detection.path)) {
        const QList<QuarantineItem> items = quarantine_->store().items();
        // Only an item in the Stored state counts as being in quarantine; one in another state
        // does not stop the move.
        already = std::any_of(items.begin(), items.end(), [&](const QuarantineItem& item) {
            return item.state == QuarantineItem::State::Stored && item.original_path == detection.path;
        });
    }
    if (already) {
        const QString text = ALREADY_QUARANTINED.arg(text_safety::escape_path(detection.path));
        thread_handler_->get_queue()->post(MessageKind::Info, text);
        _box(QMessageBox::Information, FAILED_TITLE, text);
        return;
    }
    // The batch holds a single file, so the last outcome passed to the callback is that file's own
    // and its message can go in the box.
    _move_in({detection}, versions_in_use(clamav_runner_.get()),
             [this](int, int, const QuarantineStore::Outcome& outcome) {
                 _show_detection_states();
                 if (!outcome.ok())
                     _box(QMessageBox::Warning, FAILED_TITLE, outcome.message);
             });
}

// Moves several files as one batch. Those already in quarantine or busy are dropped with a line in
// the log instead of a box each, so one such file does not hold up the rest.
void ClamAVScannerApp::move_detections_to_quarantine(const QList<QuarantineStore::Detection>& detections)
{
    QList<QuarantineStore::Detection> moves;
    for (const QuarantineStore::Detection& d : detections) {
        if (detection_states_.of(d) == DetectionStates::State::Quarantined) {
            thread_handler_->get_queue()->post(MessageKind::Info,
                                               ALREADY_QUARANTINED.arg(text_safety::escape_path(d.path)));
            continue;
        }
        if (quarantine_->busy(d.path)) {
            thread_handler_->get_queue()->post(MessageKind::Info, BUSY.arg(text_safety::escape_path(d.path)));
            continue;
        }
        moves << d;
    }
    _move_in(moves, versions_in_use(clamav_runner_.get()),
             [this](int tried, int failed, const QuarantineStore::Outcome&) {
                 _show_detection_states();
                 // One box sums up the batch, because _moved has already logged the reason for
                 // each file. With 5 tried and 2 failed it says "2 av 5 filer".
                 if (failed > 0)
                     _box(QMessageBox::Warning, FAILED_TITLE, SOME_FAILED.arg(failed).arg(tried));
             });
}

// Gathers a run's detections from the kept lists, from the run still open and from the log view's
// lines. A detection can therefore appear more than once, and both callers pass the result through
// plan_move before acting on it.
QList<QuarantineStore::Detection> ClamAVScannerApp::run_detections(qint64 run_started_ns) const
{
    QList<QuarantineStore::Detection> out;
    // A kept list holds one run's detections, so comparing its first entry is enough to take or
    // leave the whole list.
    for (const QList<QuarantineStore::Detection>& run : ended_runs_)
        if (!run.isEmpty() && run_of(run.first()) == run_started_ns)
            out << run;
    if (thread_handler_->run_open())
        for (const QuarantineStore::Detection& d : thread_handler_->run_detections())
            if (run_of(d) == run_started_ns)
                out << d;
    // Also the lines of a run whose detections went by another way.
    for (QTextBlock b = root_->log_view()->document()->firstBlock(); b.isValid(); b = b.next())
        if (const auto d = ThreadHandler::detection_at(b); d && run_of(*d) == run_started_ns)
            out << *d;
    return out;
}

// Asks before moving what is left of a run's detections, and tells how many are passed over and
// why. With 3 to move and 2 already in quarantine, the question is about 3 files and a line below
// it mentions the 2.
void ClamAVScannerApp::move_run_detections_to_quarantine(qint64 run_started_ns)
{
    const DetectionStates::Plan plan = detection_states_.plan_move(run_detections(run_started_ns), exists_here);
    QStringList told;
    if (plan.quarantined > 0)
        told << SKIPPED_QUARANTINED.arg(plan.quarantined);
    if (plan.gone > 0)
        told << SKIPPED_GONE.arg(plan.gone);
    if (plan.kept > 0)
        told << SKIPPED_KEPT.arg(plan.kept);
    if (plan.to_move.isEmpty()) {
        QMessageBox box(QMessageBox::Information, MOVE_ALL,
                        (QStringList{NOTHING_TO_MOVE} + told).join(QLatin1Char('\n')), QMessageBox::Ok, root_);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    const QString question = plan.to_move.size() == 1 ? MOVE_ALL_QUESTION_ONE
                                                      : MOVE_ALL_QUESTION.arg(plan.to_move.size());
    QMessageBox box(QMessageBox::Question, MOVE_ALL,
                    told.isEmpty() ? question : question + QStringLiteral("\n\n") + told.join(QLatin1Char('\n')),
                    QMessageBox::NoButton, root_);
    box.setTextFormat(Qt::PlainText);
    QPushButton* confirm = box.addButton(MOVE_CONFIRM, QMessageBox::AcceptRole);
    box.addButton(CANCEL, QMessageBox::RejectRole);
    // Enter accepts the move here; delete_detected_file makes cancel the default instead, as a
    // deletion cannot be undone.
    box.setDefaultButton(confirm);
    box.exec();
    // Closing the box in any other way than by the confirm button, Escape included, moves nothing.
    if (box.clickedButton() != confirm)
        return;
    // The plan may have aged while the question was open; move_detections_to_quarantine checks
    // each file's state and busyness again and skips those that changed.
    move_detections_to_quarantine(plan.to_move);
}

// The same plan as move_run_detections_to_quarantine but without a question, and with nothing to
// move it only writes to the log. Failures during the move still bring up the box at the batch's
// end.
void ClamAVScannerApp::quarantine_run_detections(qint64 run_started_ns)
{
    const DetectionStates::Plan plan = detection_states_.plan_move(run_detections(run_started_ns), exists_here);
    if (plan.to_move.isEmpty()) {
        thread_handler_->get_queue()->post(MessageKind::Info, NOTHING_TO_MOVE);
        return;
    }
    move_detections_to_quarantine(plan.to_move);
}

void ClamAVScannerApp::delete_detected_files(const QList<QuarantineStore::Detection>& detections)
{
    if (detections.isEmpty())
        return;
    QStringList paths;
    for (const QuarantineStore::Detection& d : detections)
        paths << text_safety::escape_path(d.path);
    if (!confirm_with_paths(root_, QMessageBox::Warning, DELETE_MANY_TITLE, DELETE_MANY_QUESTION.arg(detections.size()),
                            paths, DELETE_CONFIRM, CANCEL))
        return;
    QList<QuarantineStore::Detection> deletions;
    // Tested after the answer, not before: work on a file may have begun while the question was
    // open. Such a file is left out with a line in the log, and the others are still deleted.
    for (const QuarantineStore::Detection& d : detections) {
        if (quarantine_->busy(d.path))
            thread_handler_->get_queue()->post(MessageKind::Info, BUSY.arg(text_safety::escape_path(d.path)));
        else
            deletions << d;
    }
    // The callback only redraws, since _deleted has logged each file's outcome by then.
    _delete_files(deletions, [this](int, int, const QuarantineStore::Outcome&) { _show_detection_states(); });
}

// For a change made outside a move or deletion batch: stores the state, redraws the lines and has
// the protection status judged again, all in one call.
void ClamAVScannerApp::set_detection_state(const file_ops::NativePath& path, DetectionStates::State state)
{
    detection_states_.set(path, state, file_ops::file_clock_now_ns());
    _show_detection_states();
    protection_->judge_later();
}

// Brings each detection line's suffix in step with detection_states_. It can be called at any time
// and as often as wanted: a line that already shows the right state is not touched.
void ClamAVScannerApp::_show_detection_states()
{
    QPlainTextEdit* view = root_ ? root_->log_view() : nullptr;
    if (!view)
        return;
    // A block's user state is the state its line shows (-1: none yet). The
    // suffix goes at the line's end in the dim colour; the log file keeps
    // the line as it was written.
    QTextCharFormat dim;
    dim.setForeground(QColor(QLatin1String(theme::FG_DIM)));
    QTextDocument* doc = view->document();
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
        const auto d = ThreadHandler::detection_at(b);
        if (!d)
            continue;
        const auto state = detection_states_.of(*d);
        const auto shown = b.userState() < 0 ? DetectionStates::State::InPlace
                                             : static_cast<DetectionStates::State>(b.userState());
        if (state == shown)
            continue;
        QTextCursor cursor(doc);
        // A block's length includes its paragraph separator, hence the -1. A block at position 100
        // with length 51 ends at 150; if it shows a suffix of 10 characters, 140 to 150 is
        // selected and replaced.
        const int end = b.position() + b.length() - 1;
        cursor.setPosition(end - static_cast<int>(DetectionStates::suffix(shown).size()));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.insertText(DetectionStates::suffix(state), dim);
        // Must follow each change of the text: the next call works out from this value how many
        // characters to replace, and a stale one would cut into the line itself or leave part of
        // the old suffix.
        b.setUserState(static_cast<int>(state));
    }
}

void ClamAVScannerApp::delete_detected_file(const QuarantineStore::Detection& detection)
{
    // Says exactly what goes, and asks first.
    QMessageBox box(QMessageBox::Warning, DELETE_TITLE,
                    DELETE_QUESTION.arg(text_safety::escape_path(detection.path), detection.signature),
                    QMessageBox::NoButton, root_);
    box.setTextFormat(Qt::PlainText);
    QPushButton* confirm = box.addButton(DELETE_CONFIRM, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(CANCEL, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() != confirm)
        return;
    // Checked once the question is answered, because a move or deletion of the same file may have
    // started while it was open.
    if (_refused_busy(detection.path))
        return;
    _delete_files({detection}, [this](int, int, const QuarantineStore::Outcome& outcome) {
        _show_detection_states();
        if (!outcome.ok())
            _box(QMessageBox::Warning, FAILED_TITLE, outcome.message);
    });
}

void ClamAVScannerApp::show_in_folder(const QuarantineStore::Detection& detection)
{
    // The containing folder is opened, so this can be of use even when the file itself has been
    // moved or deleted.
    desktop_open::show_folder(root_, SHOW_IN_FOLDER, detection.path.parent().to_qstring());
}

void ClamAVScannerApp::copy_path(const QuarantineStore::Detection& detection)
{
    // The path is copied without the escaping used in messages, so that it can be pasted where a
    // real path is needed.
    QApplication::clipboard()->setText(detection.path.to_qstring());
}

// Called at the end of each run, also one that found nothing. It moves the detections without
// asking if the setting says so at that moment; failures show up in the log through _moved and not
// in a box.
void ClamAVScannerApp::apply_on_detection(const QList<QuarantineStore::Detection>& detections)
{
    if (detections.isEmpty() || settings().get_on_detection() != OnDetection::Quarantine)
        return;
    _move_in(detections, versions_in_use(clamav_runner_.get()),
             [this](int, int, const QuarantineStore::Outcome&) { _show_detection_states(); });
}
