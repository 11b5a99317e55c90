// The history from the main window: the store compacted at start, the runs
// recorded from the dispatcher's messages, the actions on detections put on
// record, and the window.
#include "gui/app.h"
#include "gui/history_dialog.h"
#include "scanner/signature_info.h"

#include <QFileInfo>

namespace {

QStringList versions_of(const ClamAVRunner* runner)
{
    if (!runner)
        return {};
    return history::RunRecorder::signature_versions(
        signature_info::read_folder(signature_info::folder_in_use(*runner)));
}

}

void ClamAVScannerApp::_set_up_history()
{
    history_store = std::make_shared<history::HistoryStore>(history::HistoryStore::default_folder());
    const MessageQueuePtr queue = thread_handler->get_queue();
    const auto compaction = history_store->compact(settings->get_history_days());
    if (!compaction.error.isEmpty())
        queue->post(MessageKind::Warning, compaction.error);

    const auto recorded = [this, queue](const history::RunRecord&, bool written, const QString& error) {
        if (!written)
            queue->post(MessageKind::Error, error);
        if (auto* dialog = qobject_cast<HistoryDialog*>(history_dialog.data()))
            dialog->refresh();
    };
    scan_recorder = std::make_shared<history::RunRecorder>(history_store);
    update_recorder = std::make_shared<history::RunRecorder>(history_store);
    scan_recorder->on_recorded = recorded;
    update_recorder->on_recorded = recorded;
    // An update's record names the signatures it left.
    update_recorder->signature_versions_at_end = [this] { return versions_of(clamav_runner.get()); };
    thread_handler->recorders = {scan_recorder, update_recorder};

    QObject::connect(root, &MainWindow::history_requested, root, [this] { open_history(); });
}

void ClamAVScannerApp::begin_history_run(history::RunKind kind, const QStringList& targets)
{
    const history::Origin origin = std::exchange(next_run_origin, history::Origin::Window);
    if (kind == history::RunKind::Update) {
        if (update_recorder)
            update_recorder->begin({kind, origin, {}, QStringLiteral("freshclam"), versions_of(clamav_runner.get())});
        return;
    }
    if (!scan_recorder)
        return;
    QString engine = QStringLiteral("clamd");
    if (settings->get_scan_engine() == ScanEngine::Clamscan)
        engine = QStringLiteral("clamscan");
    scan_recorder->begin({kind, origin, targets, engine, versions_of(clamav_runner.get())});
}

void ClamAVScannerApp::_end_history_runs(bool closing, const QString& scan_text, const QString& update_text)
{
    if (closing) {
        if (scan_recorder && scan_recorder->active())
            scan_recorder->finish(history::Outcome::Stopped, scan_text);
        if (update_recorder && update_recorder->active())
            update_recorder->finish(history::Outcome::Stopped, update_text);
        return;
    }
    // A run that ended without its end text: its worker is done and every
    // message it posted has been seen.
    if (!thread_handler || !thread_handler->get_queue()->empty())
        return;
    if (scan_recorder && scan_recorder->active() && scan_thread && scan_thread->finished())
        scan_recorder->finish();
    if (update_recorder && update_recorder->active() && update_thread && update_thread->finished())
        update_recorder->finish();
}

void ClamAVScannerApp::record_action(history::ActionKind action, const file_ops::NativePath& path,
                                     const QString& signature, const QString& item_id,
                                     const file_ops::NativePath& restored_to)
{
    if (!history_store)
        return;
    QString error;
    if (!history_store->append(
            history::ActionRecord{QDateTime::currentDateTimeUtc(), action, path, signature, item_id, {}, restored_to},
            &error))
        thread_handler->get_queue()->post(MessageKind::Error, error);
    if (auto* dialog = qobject_cast<HistoryDialog*>(history_dialog.data()))
        dialog->refresh();
}

void ClamAVScannerApp::open_history()
{
    if (history_dialog) {
        history_dialog->raise();
        history_dialog->activateWindow();
        return;
    }
    HistoryDialog::Actions actions;
    actions.move_to_quarantine = [this](const QuarantineStore::Detection& d) { move_to_quarantine(d); };
    actions.delete_file = [this](const QuarantineStore::Detection& d) { delete_detected_file(d); };
    actions.show_in_folder = [this](const QuarantineStore::Detection& d) { show_in_folder(d); };
    actions.copy_path = [this](const QuarantineStore::Detection& d) { copy_path(d); };
    auto* dialog = new HistoryDialog(history_store, actions, root);
    history_dialog = dialog;
    dialog->show();
}
