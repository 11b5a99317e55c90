#include "scanner/clamav_runner.h"

#include "utils/text_safety.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace {

const QString NO_FOLDERS = QStringLiteral("Inga mappar att skanna");
const QString STARTED = QStringLiteral("Snabbskanning: %1 kritiska områden");
const QString SKIPPED = QStringLiteral("[%1/%2] Hoppar över (finns inte): %3");
const QString SCANNING = QStringLiteral("[%1/%2] Skannar: %3");
const QString STOPPED = QStringLiteral("Snabbskanning avbruten");
const QString DONE = QStringLiteral("Snabbskanning klar: %1 områden skannade");
const QString FAILED = QStringLiteral("Fel vid snabbskanning: %1");
const QString AREA_FAILED = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3");
const QString AREA_FAILED_WITH_REASON = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3 (%4)");
const QString AREAS_FAILED = QStringLiteral("Snabbskanning misslyckades: %1 av %2 områden kunde inte skannas");

}

void ClamAVRunner::scan_multiple_directories(const QStringList& directories)
{
    if (directories.isEmpty()) {
        message_queue->post(MessageKind::Error, NO_FOLDERS);
        return;
    }
    _run(FAILED, [&] {
        const qsizetype total_dirs = directories.size();
        message_queue->post(MessageKind::Status, STARTED.arg(total_dirs));
        _begin_progress(directories);
        const auto progress_end = qScopeGuard([this] { _end_progress(); });

        bool stop_posted = false;
        bool failed = false;
        qsizetype failed_areas = 0;
        bool lacked_signatures = false;
        for (qsizetype i = 0; i < total_dirs; ++i) {
            const QString& directory = directories.at(i);
            const QString shown = text_safety::escape_controls(directory);
            const qsizetype idx = i + 1;
            if (stop_scanning.load()) {
                message_queue->post(MessageKind::Warning, STOPPED);
                stop_posted = true;
                break;
            }
            // The folder may have gone since the list was made.
            if (!QFileInfo::exists(directory)) {
                message_queue->post(MessageKind::Warning, SKIPPED.arg(idx).arg(total_dirs).arg(shown));
                continue;
            }
            message_queue->post(MessageKind::Info, SCANNING.arg(idx).arg(total_dirs).arg(shown));

            // A stop ends the child quietly; the one notice follows its remaining output.
            const FolderRunResult result = _run_folder_invocation(directory, [] {});
            if (result.start_error != tool_process::StartError::None) {
                message_queue->post(MessageKind::Error, FAILED.arg(result.error_text));
                failed = true;
                break;
            }
            // The scanner's standard error is not shown during a quick scan,
            // but for the first line of an area that it could not scan.
            if (result.failed()) {
                ++failed_areas;
                lacked_signatures = lacked_signatures || result.lacked_signatures();
                const QString reason = result.first_error_line();
                message_queue->post(MessageKind::Error,
                                    reason.isEmpty() ? AREA_FAILED.arg(idx).arg(total_dirs).arg(shown)
                                                     : AREA_FAILED_WITH_REASON.arg(idx).arg(total_dirs).arg(shown, reason));
            } else {
                for (const QString& warning : _unscanned_warnings(result, directory))
                    message_queue->post(MessageKind::Warning, warning);
            }
        }

        if (!failed) {
            if (stop_scanning.load()) {
                if (!stop_posted)
                    message_queue->post(MessageKind::Warning, STOPPED);
            } else if (failed_areas > 0) {
                message_queue->post(MessageKind::Error, AREAS_FAILED.arg(failed_areas).arg(total_dirs));
                if (lacked_signatures)
                    message_queue->post(MessageKind::Warning, _no_signatures_hint());
            } else {
                message_queue->post(MessageKind::Success, DONE.arg(total_dirs));
            }
        }
    });
}
