#include "gui/app.h"
#include "scanner/signature_info.h"

namespace {

// The status line after an update, whatever way it ended.
const QString UPDATE_DONE = QStringLiteral("Uppdatering klar");
const QString UPDATE_FAILED = QStringLiteral("Uppdatering misslyckades");
const QString UPDATE_STOPPED = QStringLiteral("Uppdatering avbruten");

QString end_status(FreshclamRunner::Outcome outcome)
{
    switch (outcome) {
    case FreshclamRunner::Outcome::Updated:
        return UPDATE_DONE;
    case FreshclamRunner::Outcome::Stopped:
        return UPDATE_STOPPED;
    case FreshclamRunner::Outcome::Failed:
    case FreshclamRunner::Outcome::NotRun:
        break;
    }
    return UPDATE_FAILED;
}

}

void ClamAVScannerApp::update_database()
{
    if (!_may_start(RunKind::Update))
        return;
    const std::shared_ptr<FreshclamRunner> runner = freshclam_runner;
    const std::shared_ptr<ClamAVRunner> scanner = clamav_runner;
    begin_history_run(history::RunKind::Update);
    _start_worker(RunKind::Update, [runner, scanner] {
        runner->update_database();
        // A run that started has ended on this thread: its outcome replaces
        // "Uppdaterar virusdefinitioner..." in the status line, and the
        // signatures the scanner now reads are named. A run the check
        // refused changed neither; its guidance is in the log.
        const FreshclamRunner::Outcome outcome = runner->last_outcome;
        if (outcome == FreshclamRunner::Outcome::NotRun)
            return;
        runner->message_queue->post(MessageKind::Status, end_status(outcome));
        if (scanner)
            signature_info::post_line(*scanner, *runner->message_queue);
    });
}
