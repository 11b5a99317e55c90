// What the commands that start a run share: the refusals before a run, and
// the worker that carries it.
#include "gui/app.h"

#include <QMessageBox>

namespace {

const QString ERROR_TITLE = QStringLiteral("Fel");
const QString NOT_CONFIGURED = QStringLiteral("ClamAV är inte konfigurerat");
const QString WARNING_TITLE = QStringLiteral("Varning");
const QString ALREADY_SCANNING = QStringLiteral("En skanning pågår redan");
const QString ALREADY_UPDATING = QStringLiteral("En uppdatering pågår redan");

}

bool ClamAVScannerApp::_may_start(RunKind kind, const std::optional<QString>& refusal)
{
    const bool scan = kind == RunKind::Scan;
    const bool has_runner = scan ? static_cast<bool>(clamav_runner) : static_cast<bool>(freshclam_runner);
    if (!settings->is_configured() || !has_runner) {
        QMessageBox::critical(root, ERROR_TITLE, NOT_CONFIGURED);
        configure_clamav(false);
        return false;
    }
    if (refusal) {
        _warn(*refusal);
        return false;
    }
    if (scan ? clamav_runner->is_active() : freshclam_runner->is_active()) {
        _warn(scan ? ALREADY_SCANNING : ALREADY_UPDATING);
        return false;
    }
    return true;
}

void ClamAVScannerApp::_start_worker(RunKind kind, std::function<void()> job)
{
    // The job holds its own shares of the runner and the queue, so a runner
    // replaced meanwhile stays valid until the worker ends.
    // A scan's detections are collected from before its first message.
    if (kind == RunKind::Scan)
        thread_handler->begin_run();
    const std::shared_ptr<Worker> worker = Worker::start(std::move(job));
    // Before its own button is disabled: that would pass the focus on to a
    // button that a second key press would start.
    root->focus_stop_for_run();
    if (kind == RunKind::Scan) {
        scan_thread = worker;
        root->set_scan_enabled(false);
    } else {
        update_thread = worker;
        root->set_update_enabled(false);
    }
    root->set_progress_running(true);
}

void ClamAVScannerApp::_warn(const QString& text)
{
    QMessageBox::warning(root, WARNING_TITLE, text);
}
