/*
 * Ties the history store to the I/O thread and to the history window. Runs arrive through the
 * recorders' callback and actions through append(); both end in write(), which queues one store
 * append and remembers its ticket in appends_. When that ticket finishes, a failure is signalled,
 * the open window is refreshed and recorded is emitted.
 */
#include "gui/history_controller.h"
#include "gui/history_dialog.h"
#include "gui/io_thread.h"

#include <QWidget>

HistoryController::HistoryController(file_ops::NativePath folder, IoThread* io, QWidget* window, QObject* parent)
    : QObject(parent)
    , store_(std::make_shared<history::HistoryStore>(std::move(folder)))
    , scan_recorder_(std::make_shared<history::RunRecorder>(store_))
    , update_recorder_(std::make_shared<history::RunRecorder>(store_))
    , io_(io)
    , window_(window)
{
    // A run's record is written on the I/O thread when the run ends; the
    // window then shows it.
    const QPointer<HistoryController> self(this);
    // The recorders are shared and can outlive this object, so the callback checks the QPointer
    // before using it.
    const auto write = [self](const history::RunRecord& run) {
        if (self)
            self->write([run](history::HistoryStore& store, QString* error) { return store.append(run, error); });
    };
    scan_recorder_->write = write;
    update_recorder_->write = write;
    connect(io_, &IoThread::finished, this, [this](quint64 ticket, const QuarantineStore::Outcome& outcome) {
        // Results of requests made elsewhere on the same thread object arrive here too; only
        // tickets noted by write() count.
        if (!appends_.remove(ticket))
            return;
        if (!outcome.ok())
            emit write_failed(outcome.message);
        refresh();
        emit this->recorded();
    });
}

void HistoryController::open()
{
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    HistoryDialog::Actions actions;
    actions.move_to_quarantine = [this](const QuarantineStore::Detection& d) { emit move_requested(d); };
    actions.delete_file = [this](const QuarantineStore::Detection& d) { emit delete_requested(d); };
    actions.show_in_folder = [this](const QuarantineStore::Detection& d) { emit show_in_folder_requested(d); };
    actions.copy_path = [this](const QuarantineStore::Detection& d) { emit copy_path_requested(d); };
    // The window is the main window's child (it is modal over it); it goes
    // when closed, or with the main window, and calls nothing once this
    // object is gone.
    auto* dialog = new HistoryDialog(store_, actions, window_);
    // The actions above capture this object, so the window must not stay open after it. With the
    // dialog as context, the connection ends if the dialog goes first.
    connect(this, &QObject::destroyed, dialog, [dialog] { dialog->close(); });
    dialog_ = dialog;
    dialog->show();
}

HistoryDialog* HistoryController::dialog() const
{
    return dialog_.data();
}

void HistoryController::append(const history::ActionRecord& action)
{
    write([action](history::HistoryStore& store, QString* error) { return store.append(action, error); });
}

void HistoryController::write(std::function<bool(history::HistoryStore&, QString*)> append)
{
    // The job holds its own share of the store, which therefore lives until the append has run.
    const std::shared_ptr<history::HistoryStore> store = store_;
    appends_.insert(io_->request([store, append = std::move(append)] {
        QuarantineStore::Outcome outcome;
        QString error;
        outcome.result = append(*store, &error) ? QuarantineStore::Outcome::Result::Done
                                                : QuarantineStore::Outcome::Result::Failed;
        outcome.message = error;
        return outcome;
    }));
}

void HistoryController::refresh()
{
    if (dialog_)
        dialog_->refresh();
}
