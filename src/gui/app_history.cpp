// The history from the main window: the store compacted at start, the runs
// recorded from the dispatcher's messages, the actions on detections put on
// record, and the window.
#include "gui/app.h"
#include "gui/history_controller.h"
#include "gui/history_dialog.h"
#include "scanner/signature_info.h"

#include <QFileInfo>
#include <QPointer>

namespace {

QStringList versions_of(const ClamAVRunner* runner)
{
    // Without a runner there is no signature folder to look up, so the record carries an empty
    // list instead of failing.
    if (!runner)
        return {};
    // The folder is worked out from the runner passed in, so the versions are those of the
    // signatures that runner uses at the moment of the call.
    return history::RunRecorder::signature_versions(
        signature_info::read_folder(signature_info::folder_in_use(*runner)));
}

}

// Needs the I/O thread, the scope object, the settings and the dispatcher in place, since it uses
// all four.
void ClamAVScannerApp::_set_up_history()
{
    history_ = new HistoryController(history::HistoryStore::default_folder(), io_, root_, scope_.get());
    const MessageQueuePtr queue = thread_handler_->get_queue();
    const auto compaction = history_->store()->compact(settings().get_history_days());
    // A failed compaction is only a warning in the log; start-up goes on with the history.
    if (!compaction.error.isEmpty())
        queue->post(MessageKind::Warning, compaction.error);
    // The lambda holds its own share of the queue, so it does not reach through the dispatcher to
    // post.
    QObject::connect(history_, &HistoryController::write_failed, scope_.get(),
                     [queue](const QString& error) { queue->post(MessageKind::Error, error); });
    QObject::connect(history_, &HistoryController::move_requested, scope_.get(),
                     [this](const QuarantineStore::Detection& d) { move_to_quarantine(d); });
    QObject::connect(history_, &HistoryController::delete_requested, scope_.get(),
                     [this](const QuarantineStore::Detection& d) { delete_detected_file(d); });
    QObject::connect(history_, &HistoryController::show_in_folder_requested, scope_.get(),
                     [this](const QuarantineStore::Detection& d) { show_in_folder(d); });
    QObject::connect(history_, &HistoryController::copy_path_requested, scope_.get(),
                     [this](const QuarantineStore::Detection& d) { copy_path(d); });
    // An update's record names the signatures it left.
    const QPointer<QObject> scope(scope_.get());
    // This is a stored callback, not a connection, so the scope's end does not disconnect it. The
    // watched pointer is therefore tested before `this` is touched. The runner is read when the
    // callback runs, so one replaced since start-up is the one asked.
    history_->update_recorder().signature_versions_at_end = [this, scope] {
        return scope ? versions_of(clamav_runner_.get()) : QStringList();
    };
    thread_handler_->recorders = {history_->scan_recorder_ptr(), history_->update_recorder_ptr()};

    QObject::connect(root_, &MainWindow::history_requested, scope_.get(), [this] { open_history(); });
}

const std::shared_ptr<history::HistoryStore>& ClamAVScannerApp::history_store() const
{
    return history_->store();
}

QDialog* ClamAVScannerApp::history_dialog() const
{
    return history_->dialog();
}

void ClamAVScannerApp::begin_history_run(history::RunKind kind, const QStringList& targets)
{
    // The origin counts for one run only: if the command line sets its own, the next run takes
    // that and the one after is back to Window. An update uses it up as well as a scan.
    const history::Origin origin = std::exchange(next_run_origin_, history::Origin::Window);
    if (kind == history::RunKind::Update) {
        // The target list stays empty for an update, whatever `targets` holds.
        history_->update_recorder().begin(
            {kind, origin, {}, QStringLiteral("freshclam"), versions_of(clamav_runner_.get())});
        return;
    }
    // Every engine setting other than Clamscan goes on record as clamd.
    QString engine = QStringLiteral("clamd");
    if (settings().get_scan_engine() == ScanEngine::Clamscan)
        engine = QStringLiteral("clamscan");
    history_->scan_recorder().begin({kind, origin, targets, engine, versions_of(clamav_runner_.get())});
}

void ClamAVScannerApp::_end_history_runs(bool closing, const QString& scan_text, const QString& update_text)
{
    history::RunRecorder& scans = history_->scan_recorder();
    history::RunRecorder& updates = history_->update_recorder();
    // At a close neither the queue nor the workers are waited for: each open record ends as
    // stopped, with its own text.
    if (closing) {
        if (scans.active())
            scans.finish(history::Outcome::Stopped, scan_text);
        if (updates.active())
            updates.finish(history::Outcome::Stopped, update_text);
        return;
    }
    // A run that ended without its end text: its worker is done and every
    // message it posted has been seen.
    if (!thread_handler_ || !thread_handler_->get_queue()->empty())
        return;
    if (scans.active() && scan_thread_ && scan_thread_->finished())
        scans.finish();
    if (updates.active() && update_thread_ && update_thread_->finished())
        updates.finish();
}

void ClamAVScannerApp::record_action(history::ActionKind action, const file_ops::NativePath& path,
                                     const QString& signature, const QString& item_id,
                                     const file_ops::NativePath& restored_to)
{
    // The time is taken here, in UTC, so a change of time zone does not disturb the order of
    // records.
    history_->append(
        history::ActionRecord{QDateTime::currentDateTimeUtc(), action, path, signature, item_id, {}, restored_to});
}

void ClamAVScannerApp::open_history()
{
    history_->open();
}
