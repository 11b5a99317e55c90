// The schedule from the main window: its window and the line that tells at
// start how protected the computer is.
#include "gui/app.h"
#include "gui/schedule_dialog.h"
#include "history/history_store.h"
#include "platform/platform.h"
#include "schedule/scheduler.h"
#include "schedule/schedule.h"

#include <QCoreApplication>

namespace {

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
    return glance_for(Schedule::stored(*settings));
}

void ClamAVScannerApp::open_schedule()
{
    if (schedule_dialog) {
        schedule_dialog->raise();
        schedule_dialog->activateWindow();
        return;
    }
    auto* dialog = new ScheduleDialog(
        *settings, QCoreApplication::applicationFilePath(), platform::home_dir(),
        glance_for, root);
    QObject::connect(dialog, &ScheduleDialog::schedule_saved, root,
                     [this] { thread_handler->get_queue()->post(MessageKind::Info, glance_line()); });
    schedule_dialog = dialog;
    dialog->show();
}
