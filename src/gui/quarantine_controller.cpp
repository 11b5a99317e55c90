/*
 * Runs batches of moves and deletions as separate requests on the I/O thread and matches each
 * answer to its batch by ticket. queue_requests() records what is awaited in three tables, by
 * ticket, batch and path; on_finished() takes it out again, counts the outcome and sends the
 * signals. The quarantine window shares the store and the thread but keeps track of its own
 * requests, so busy() and idle take both sides into account.
 */
#include "gui/quarantine_controller.h"
#include "gui/io_thread.h"
#include "gui/quarantine_dialog.h"

#include <QWidget>

QuarantineController::QuarantineController(file_ops::NativePath folder, IoThread* io, MessageQueuePtr queue,
                                           QWidget* window, QObject* parent)
    : QObject(parent)
    , store_(std::make_shared<QuarantineStore>(std::move(folder)))
    , io_(io)
    , queue_(std::move(queue))
    , window_(window)
{
    connect(io_, &IoThread::finished, this, &QuarantineController::on_finished);
    // The window shows what a batch changed.
    connect(this, &QuarantineController::batch_ended, this, &QuarantineController::reload);
}

QStringList QuarantineController::recover()
{
    return store_->recover();
}

void QuarantineController::open()
{
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    // The window is the main window's child (it is modal over it); it goes
    // when closed, or with the main window.
    auto* dialog = new QuarantineDialog(store_, io_, queue_, window_);
    connect(dialog, &QuarantineDialog::item_done, this, &QuarantineController::item_done);
    connect(dialog, &QuarantineDialog::action_ended, this, [this] {
        if (!busy())
            emit idle();
    });
    dialog_ = dialog;
    dialog->show();
}

QuarantineDialog* QuarantineController::dialog() const
{
    return dialog_.data();
}

bool QuarantineController::busy() const
{
    return !requests_.isEmpty() || (dialog_ && dialog_->busy());
}

void QuarantineController::reload()
{
    // A window in the middle of its own action is left alone; it reloads when that action ends.
    if (dialog_ && !dialog_->busy())
        dialog_->reload();
}

quint64 QuarantineController::move_in(const QList<QuarantineStore::Detection>& detections)
{
    return queue_requests(detections, true);
}

quint64 QuarantineController::delete_files(const QList<QuarantineStore::Detection>& detections)
{
    return queue_requests(detections, false);
}

quint64 QuarantineController::queue_requests(const QList<QuarantineStore::Detection>& detections, bool move)
{
    const quint64 batch = ++next_batch_;
    batches_.insert(batch, Batch{static_cast<int>(detections.size()), 0, 0});
    // Queued, so that the caller has the batch number before batch_ended names it.
    if (detections.isEmpty()) {
        // Ends on the event loop, as a batch with work would.
        QMetaObject::invokeMethod(
            this,
            [this, batch] {
                batches_.remove(batch);
                emit batch_ended(batch, 0, 0, QuarantineStore::Outcome{});
            },
            Qt::QueuedConnection);
        return batch;
    }
    const std::shared_ptr<QuarantineStore> store = store_;
    for (const QuarantineStore::Detection& d : detections) {
        const quint64 ticket = move ? io_->request([store, d] { return store->move_in(d); })
                                    : io_->request([d] { return QuarantineStore::delete_file(d); });
        requests_.insert(ticket, Request{batch, move, d});
        // Counted, as one path may be asked for twice: after the first answer 2 becomes 1, and
        // busy(path) stays true until the second.
        ++busy_[d.path.raw()];
    }
    return batch;
}

void QuarantineController::on_finished(quint64 ticket, const QuarantineStore::Outcome& outcome)
{
    const auto found = requests_.constFind(ticket);
    if (found == requests_.constEnd())
        return; // the window's own
    // A copy, because the entry is erased next and the signals below still need it.
    const Request request = *found;
    requests_.erase(found);
    if (--busy_[request.detection.path.raw()] <= 0)
        busy_.remove(request.detection.path.raw());
    // Counted before the signals, whose receivers may start other batches.
    Batch& batch = batches_[request.batch];
    ++batch.tried;
    if (!outcome.ok())
        ++batch.failed;
    const bool last = --batch.left <= 0;
    // Copied before the entry is removed. For three files with one failure, left goes 3, 2, 1, 0
    // and batch_ended tells 3 tried, 1 failed.
    const Batch ended = batch;
    if (last)
        batches_.remove(request.batch);
    if (request.move)
        emit moved(request.detection, outcome);
    else
        emit deleted(request.detection, outcome);
    if (!last)
        return;
    emit batch_ended(request.batch, ended.tried, ended.failed, outcome);
    // A receiver of batch_ended may have queued more; idle then waits for that batch.
    if (!busy())
        emit idle();
}
