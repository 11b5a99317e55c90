// What the commands that start a run share: the refusals before a run, and
// the worker that carries it.
#include "gui/app.h"
#include "utils/run_lock.h"
#include "utils/text_safety.h"

#include <QMessageBox>

namespace {

const QString ERROR_TITLE = QStringLiteral("Fel");
const QString NOT_CONFIGURED = QStringLiteral("ClamAV är inte konfigurerat");
const QString WARNING_TITLE = QStringLiteral("Varning");
const QString ALREADY_SCANNING = QStringLiteral("En skanning pågår redan");
const QString ALREADY_UPDATING = QStringLiteral("En uppdatering pågår redan");
const QString SCAN_CRASHED = QStringLiteral("Skanningen misslyckades: internt fel (%1)");
const QString UPDATE_CRASHED = QStringLiteral("Uppdateringen misslyckades: internt fel (%1)");
const QString SCAN_HELD = QStringLiteral("En skanning körs redan i en annan process (%1), till exempel en "
                                         "schemalagd skanning. Vänta tills den är klar och försök igen.");
const QString UPDATE_HELD = QStringLiteral("En uppdatering körs redan i en annan process (%1), till exempel en "
                                           "schemalagd uppdatering. Vänta tills den är klar och försök igen.");
const QString LOCK_FAILED = QStringLiteral("Körningen startas inte: låsfilen %1 kan inte skapas.");

}

bool ClamAVScannerApp::_may_start(RunKind kind, const std::optional<QString>& refusal)
{
    const bool scan = kind == RunKind::Scan;
    const bool has_runner = scan ? static_cast<bool>(clamav_runner_) : static_cast<bool>(freshclam_runner_);
    if (!settings().is_configured() || !has_runner) {
        QMessageBox::critical(root_, ERROR_TITLE, NOT_CONFIGURED);
        configure_clamav(false);
        return false;
    }
    if (refusal) {
        _warn(*refusal);
        return false;
    }
    if (scan ? clamav_runner_->is_active() : freshclam_runner_->is_active()) {
        _warn(scan ? ALREADY_SCANNING : ALREADY_UPDATING);
        return false;
    }
    return true;
}

std::shared_ptr<RunLock> ClamAVScannerApp::_take_run_lock(RunKind kind)
{
    const bool scan = kind == RunKind::Scan;
    // A run of this window still going holds it already (one left on a
    // runner that the setup dialog replaced): the new run shares it.
    std::weak_ptr<RunLock>& held = scan ? scan_lock_ : update_lock_;
    if (std::shared_ptr<RunLock> lock = held.lock())
        return lock;
    RunLock::Refusal refusal;
    std::shared_ptr<RunLock> lock = RunLock::take(
        Settings::user_dir(), scan ? RunLock::Kind::Scan : RunLock::Kind::Update, RunLock::Holder::Window, &refusal);
    if (lock) {
        held = lock;
        return lock;
    }
    if (refusal.held)
        _warn((scan ? SCAN_HELD : UPDATE_HELD).arg(refusal.pid));
    else
        _box(QMessageBox::Warning, WARNING_TITLE, LOCK_FAILED.arg(text_safety::escape_controls(refusal.path)));
    return nullptr;
}

void ClamAVScannerApp::_start_worker(RunKind kind, std::shared_ptr<RunLock> lock, std::function<void()> job)
{
    // The job holds its own shares of the runner and the queue, so a runner
    // replaced meanwhile stays valid until the worker ends.
    // A scan's detections are collected from before its first message.
    if (kind == RunKind::Scan)
        thread_handler_->begin_run();
    _rest_in_tray(false);
    if (options_.before_run)
        job = [before = options_.before_run, job = std::move(job)] {
            before();
            job();
        };
    // The job owns its share of the lock; the worker drops what a body owns
    // as soon as it returns or throws, and the last share gives the lock up.
    job = [lock = std::move(lock), job = std::move(job)] { job(); };
    // A body that throws ends the run failed: the error on the queue is the
    // run's last word, which its record and the status line take.
    const MessageQueuePtr queue = thread_handler_->get_queue();
    const QString crashed = kind == RunKind::Scan ? SCAN_CRASHED : UPDATE_CRASHED;
    const std::shared_ptr<Worker> worker = Worker::start(std::move(job), [queue, crashed](const QString& reason) {
        queue->post(MessageKind::Error, crashed.arg(reason));
    });
    // Before its own button is disabled: that would pass the focus on to a
    // button that a second key press would start.
    root_->focus_stop_for_run();
    if (kind == RunKind::Scan) {
        scan_thread_ = worker;
        root_->set_scan_enabled(false);
    } else {
        update_thread_ = worker;
        root_->set_update_enabled(false);
    }
    root_->set_progress_running(true);
}

void ClamAVScannerApp::_warn(const QString& text)
{
    QMessageBox::warning(root_, WARNING_TITLE, text);
}
