// The schedule from the main window: its window and the line that tells at
// start how protected the computer is.
#include "gui/app.h"
#include "gui/protection_controller.h"
#include "gui/schedule_controller.h"
#include "history/history_store.h"
#include "platform/platform.h"
#include "schedule/scheduler.h"
#include "schedule/schedule.h"

#include <QCoreApplication>

namespace {

// Takes the schedule as an argument, so the same function serves the stored schedule in
// glance_line() and, passed as a callback, the one ScheduleController hands it. The time is read
// once, so the last scan and the next runs are judged against the same moment.
QString glance_for(const Schedule& s)
{
    const history::HistoryStore store(history::HistoryStore::default_folder());
    const QDateTime now = QDateTime::currentDateTime();
    return schedule::glance_line(schedule::last_scan_text(store.last_scan(), now),
                                 scheduler::next_run(s, schedule::Job::Scan),
                                 scheduler::next_run(s, schedule::Job::Update), now);
}

}

QString ClamAVScannerApp::glance_line()
{
    return glance_for(Schedule::stored(settings()));
}

void ClamAVScannerApp::open_schedule()
{
    // Built on first use and kept, so the connections below are made once; schedule_dialog() gives
    // null until then.
    if (!schedule_) {
        schedule_ = new ScheduleController(settings(), QCoreApplication::applicationFilePath(), platform::home_dir(),
                                           glance_for, root_, scope_.get());
        // With scope_ as the context, Qt drops this connection when that object is destroyed, and
        // the lambda is not called after it.
        QObject::connect(schedule_, &ScheduleController::saved, scope_.get(),
                         [this] { thread_handler_->get_queue()->post(MessageKind::Info, glance_line()); });
        QObject::connect(schedule_, &ScheduleController::saved, protection(), &ProtectionController::judge_later);
    }
    schedule_->open();
}

QDialog* ClamAVScannerApp::schedule_dialog() const
{
    return schedule_ ? schedule_->dialog() : nullptr;
}
