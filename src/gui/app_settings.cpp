// The settings from the main window: the header menu's entry, the window,
// a false alarm marked from the log view, and the engine loaded at start.
#include "gui/app.h"
#include "gui/settings_controller.h"
#include "quarantine/false_alarms.h"
#include "utils/text_safety.h"

#include <QDialog>

void ClamAVScannerApp::_set_up_settings()
{
    QObject::connect(root_, &MainWindow::settings_requested, scope_.get(), [this] { open_settings(); });
    QObject::connect(settings_, &SettingsController::saved, scope_.get(), [this] {
        if (clamav_runner_)
            clamav_runner_->apply_settings(settings());
    });
    if (!clamav_runner_ || !clamav_runner_->scan_settings.load().preload_engine)
        return;
    // Loaded in the background: the first scan finds the daemon ready, or
    // waits only for what is left of the loading. A stop or the window's end
    // ends the waiting, not the loading.
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner_;
    Worker::start([runner] { runner->preload_engine(runner->stop_scanning); });
}

void ClamAVScannerApp::open_settings()
{
    settings_->open([this] {
        const QString clamscan = settings().get_clamscan_path().value_or(QString());
        SettingsController::Shown shown{
            // The values in use, as read once with their console lines.
            clamav_runner_ ? clamav_runner_->scan_settings.load() : settings().get_scan_settings(),
            FalseAlarms(clamav_runner_ ? clamav_runner_->false_alarms_file.load() : FalseAlarms::default_file()),
            text_safety::escape_path(QuarantineStore::default_folder()),
            ClamdEngine::locate(clamscan) ? ScanEngine::Clamd : ScanEngine::Clamscan};
        return shown;
    });
}

QDialog* ClamAVScannerApp::settings_dialog() const
{
    return settings_->dialog();
}

bool ClamAVScannerApp::mark_false_alarm(const QuarantineStore::Detection& detection)
{
    const FalseAlarms store(clamav_runner_ ? clamav_runner_->false_alarms_file.load() : FalseAlarms::default_file());
    const FalseAlarms::Outcome outcome = store.mark(detection.path, detection.signature);
    thread_handler_->get_queue()->post(outcome.ok ? MessageKind::Success : MessageKind::Error, outcome.message);
    if (outcome.ok)
        set_detection_state(detection.path, DetectionStates::State::FalseAlarm);
    return outcome.ok;
}
