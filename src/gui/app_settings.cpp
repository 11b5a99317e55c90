// The settings from the main window: the header menu's entry, the window,
// a false alarm marked from the log view, and the engine loaded at start.
#include "gui/app.h"
#include "gui/settings_dialog.h"
#include "quarantine/false_alarms.h"

#include <QDialog>

void ClamAVScannerApp::_set_up_settings()
{
    QObject::connect(root, &MainWindow::settings_requested, root, [this] { open_settings(); });
    if (!clamav_runner || !clamav_runner->scan_settings.load().preload_engine)
        return;
    // Loaded in the background: the first scan finds the daemon ready, or
    // waits only for what is left of the loading. A stop or the window's end
    // ends the waiting, not the loading.
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner;
    Worker::start([runner] { runner->preload_engine(runner->stop_scanning); });
}

void ClamAVScannerApp::open_settings()
{
    if (settings_dialog) {
        settings_dialog->raise();
        settings_dialog->activateWindow();
        return;
    }
    const QString clamscan = settings->get_clamscan_path().value_or(QString());
    const ScanEngine auto_choice = ClamdEngine::locate(clamscan) ? ScanEngine::Clamd : ScanEngine::Clamscan;
    FalseAlarms false_alarms(clamav_runner ? clamav_runner->false_alarms_file.load() : FalseAlarms::default_file());
    // The values in use, as read once with their console lines.
    const ScanSettings current = clamav_runner ? clamav_runner->scan_settings.load() : settings->get_scan_settings();
    auto* dialog = new SettingsDialog(*settings, current, std::move(false_alarms),
                                      QuarantineStore::default_folder().display(), auto_choice, root);
    settings_dialog = dialog;
    QObject::connect(dialog, &SettingsDialog::saved, root, [this] {
        if (clamav_runner)
            clamav_runner->apply_settings(*settings);
    });
    dialog->show();
}

bool ClamAVScannerApp::mark_false_alarm(const QuarantineStore::Detection& detection)
{
    const FalseAlarms store(clamav_runner ? clamav_runner->false_alarms_file.load() : FalseAlarms::default_file());
    const FalseAlarms::Outcome outcome = store.mark(detection.path, detection.signature);
    thread_handler->get_queue()->post(outcome.ok ? MessageKind::Success : MessageKind::Error, outcome.message);
    if (outcome.ok)
        set_detection_state(detection.path, DetectionStates::State::FalseAlarm);
    return outcome.ok;
}
