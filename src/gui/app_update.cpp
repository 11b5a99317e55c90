#include "gui/app.h"
#include "utils/run_lock.h"
#include "scanner/signature_info.h"

void ClamAVScannerApp::update_database()
{
    if (!_may_start(RunKind::Update))
        return;
    std::shared_ptr<RunLock> lock = _take_run_lock(RunKind::Update);
    if (!lock)
        return;
    const std::shared_ptr<FreshclamRunner> runner = freshclam_runner_;
    const std::shared_ptr<ClamAVRunner> scanner = clamav_runner_;
    begin_history_run(history::RunKind::Update);
    _start_worker(RunKind::Update, std::move(lock), [runner, scanner] {
        runner->update_database();
        // A run that started has ended on this thread: its outcome replaces
        // "Uppdaterar virusdefinitioner..." in the status line, and the
        // signatures the scanner now reads are named. A run the check
        // refused changed neither; its guidance is in the log.
        if (runner->last_outcome == FreshclamRunner::Outcome::NotRun)
            return;
        runner->post_end();
        if (scanner)
            signature_info::post_line(*scanner, *runner->message_queue);
    });
}
