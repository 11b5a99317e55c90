// The protection status from the main window: what it is judged from, when
// it is judged again, the header that shows it and the remedies it offers.
#include "gui/app.h"
#include "gui/history_controller.h"
#include "gui/io_thread.h"
#include "gui/protection_controller.h"
#include "gui/settings_controller.h"
#include "quarantine/false_alarms.h"
#include "scanner/signature_info.h"
#include "schedule/schedule.h"

#include <memory>

void ClamAVScannerApp::_set_up_protection()
{
    QObject::connect(protection_, &ProtectionController::changed, root_,
                     [this](const protection::Status& status) { root_->show_protection(status); });
    QObject::connect(root_, &MainWindow::remedy_requested, scope_.get(),
                     [this](protection::Remedy remedy) { run_remedy(remedy); });
    // At start the status is said once in the log.
    auto first = std::make_shared<QMetaObject::Connection>();
    const MessageQueuePtr queue = thread_handler_->get_queue();
    *first = QObject::connect(
        protection_, &ProtectionController::judged, scope_.get(), [first, queue](const protection::Status& status) {
            QObject::disconnect(*first);
            queue->post(status.level == protection::Level::Protected ? MessageKind::Info : MessageKind::Warning,
                        QStringLiteral("Skyddsstatus: ") + protection::full_line(status));
        });
    // Judged again when what it looks at may have changed: a run's record or
    // an action on a detection written, a file dealt with, a save.
    QObject::connect(history_, &HistoryController::recorded, protection_, &ProtectionController::judge_later);
    QObject::connect(settings_, &SettingsController::saved, protection_, &ProtectionController::judge_later);

    ProtectionController::Feed feed;
    feed.io = io_;
    feed.history = history_->store();
    feed.sources = [this] {
        protection::Sources s;
        if (clamav_runner_) {
            s.signature_folder = signature_info::folder_in_use(*clamav_runner_);
            s.folder_can_detect = !clamav_runner_->_signature_dir().isEmpty();
            s.clamscan_path = clamav_runner_->clamscan_path;
            s.false_alarms_file = clamav_runner_->false_alarms_file.load();
        } else {
            s.false_alarms_file = FalseAlarms::default_file();
        }
        s.schedule = Schedule::stored(settings());
        s.engine_asked = settings().get_scan_engine() == ScanEngine::Clamd;
        s.engine_failed = settings().get_scan_engine() != ScanEngine::Clamscan && clamd_engine_
            && !clamd_engine_->load_failure().isEmpty();
        return s;
    };
    feed.dealt_with = [this](const protection::FoundInPlace& f) {
        const QuarantineStore::Detection d{f.path, f.signature, f.run_started.toMSecsSinceEpoch() * 1'000'000, {}};
        return detection_states_.of(d) != DetectionStates::State::InPlace;
    };
    protection_->start(std::move(feed));
}

void ClamAVScannerApp::run_remedy(protection::Remedy remedy)
{
    switch (remedy) {
    case protection::Remedy::None:
        return;
    case protection::Remedy::Update:
        update_database();
        return;
    case protection::Remedy::Scan:
        quick_scan();
        return;
    case protection::Remedy::OpenQuarantine:
        open_quarantine();
        return;
    case protection::Remedy::OpenSchedule:
        open_schedule();
        return;
    }
}
