// Several files and folders in one run (a selection in a file manager, paths
// on the command line), told target by target like the quick scan's areas.
#include "scanner/clamav_runner.h"

#include "utils/text_safety.h"

#include <QFileInfo>

namespace {

const QString NO_TARGETS = QStringLiteral("Inga filer eller mappar att skanna");
const QString STARTED = QStringLiteral("Skannar %1 mål");
const QString SKIPPED = QStringLiteral("[%1/%2] Hoppar över (finns inte): %3");
const QString SCANNING = QStringLiteral("[%1/%2] Skannar: %3");
const QString STOPPED = QStringLiteral("Skanning avbruten");
const QString DONE = QStringLiteral("Skanning klar: %1 mål skannade");
const QString FAILED = QStringLiteral("Fel vid skanning: %1");
const QString TARGET_FAILED = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3");
const QString TARGET_FAILED_WITH_REASON = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3 (%4)");
const QString TARGETS_FAILED = QStringLiteral("Skanning misslyckades: %1 av %2 mål kunde inte skannas");

}

void ClamAVRunner::scan_targets(const QStringList& targets)
{
    if (targets.isEmpty()) {
        message_queue->post(MessageKind::Error, NO_TARGETS);
        return;
    }
    _run(FAILED, [&] {
        const qsizetype total = targets.size();
        message_queue->post(MessageKind::Status, STARTED.arg(total));

        bool stop_posted = false;
        qsizetype failed_targets = 0;
        bool lacked_signatures = false;
        for (qsizetype i = 0; i < total; ++i) {
            const QString& target = targets.at(i);
            const QString shown = text_safety::escape_controls(target);
            const qsizetype idx = i + 1;
            if (stop_scanning.load()) {
                message_queue->post(MessageKind::Warning, STOPPED);
                stop_posted = true;
                break;
            }
            if (!QFileInfo::exists(target)) {
                message_queue->post(MessageKind::Warning, SKIPPED.arg(idx).arg(total).arg(shown));
                continue;
            }
            message_queue->post(MessageKind::Info, SCANNING.arg(idx).arg(total).arg(shown));

            // The same invocation for a file as for a folder: the scanner's
            // recursion leaves a file as it is.
            const FolderRunResult result = _run_folder_invocation(target, [] {});
            if (result.start_error != tool_process::StartError::None) {
                _post_start_failure(result.start_error, target, result.error_text);
                return;
            }
            if (result.failed()) {
                ++failed_targets;
                lacked_signatures = lacked_signatures || result.lacked_signatures();
                const QString reason = result.first_error_line();
                message_queue->post(MessageKind::Error,
                                    reason.isEmpty() ? TARGET_FAILED.arg(idx).arg(total).arg(shown)
                                                     : TARGET_FAILED_WITH_REASON.arg(idx).arg(total).arg(shown, reason));
            } else if (const auto warning = _unscanned_warning(result, target)) {
                message_queue->post(MessageKind::Warning, *warning);
            }
        }

        if (stop_scanning.load()) {
            if (!stop_posted)
                message_queue->post(MessageKind::Warning, STOPPED);
        } else if (failed_targets > 0) {
            message_queue->post(MessageKind::Error, TARGETS_FAILED.arg(failed_targets).arg(total));
            if (lacked_signatures)
                message_queue->post(MessageKind::Warning, _no_signatures_hint());
        } else {
            message_queue->post(MessageKind::Success, DONE.arg(total));
        }
    });
}
