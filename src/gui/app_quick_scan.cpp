/*
 * Runs a scan of the critical locations once the user has agreed to a summary of them. The
 * window's side checks, asks, lists the locations, takes the run lock and opens the history
 * record, in that order, and then hands lock and locations to a worker.
 */
#include "gui/app.h"
#include "utils/run_lock.h"
#include "utils/quick_scan.h"

#include <QMessageBox>

namespace {

const QString QUESTION_TITLE = QStringLiteral("Snabbskanning");
const QString QUESTION = QStringLiteral("\n\nVill du starta snabbskanningen?");
const QString NOTHING_TO_SCAN = QStringLiteral("Inga kritiska områden hittades att skanna");

}

void ClamAVScannerApp::quick_scan()
{
    if (!_may_start(RunKind::Scan))
        return;

    const QString summary = QuickScanLocations::get_quick_scan_summary();
    const auto answer = QMessageBox::question(root_, QUESTION_TITLE, summary + QUESTION,
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // Listed afresh: folders may have come or gone while the question was open.
    const QStringList locations = QuickScanLocations::get_critical_locations();
    if (locations.isEmpty()) {
        _warn(NOTHING_TO_SCAN);
        return;
    }

    // Taken after the question: a question left open holds back no scheduled scan.
    std::shared_ptr<RunLock> lock = _take_run_lock(RunKind::Scan);
    if (!lock)
        return;
    // The worker gets its own share of the runner, which keeps that object alive for the scan even
    // if clamav_runner_ is replaced.
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner_;
    begin_history_run(history::RunKind::QuickScan, locations);
    _start_worker(RunKind::Scan, std::move(lock), [runner, locations] { _quick_scan_target(runner, locations); });
}

void ClamAVScannerApp::_quick_scan_target(const std::shared_ptr<ClamAVRunner>& runner, const QStringList& locations)
{
    // Without a runner the worker ends without scanning.
    if (runner)
        runner->scan_multiple_directories(locations);
}
