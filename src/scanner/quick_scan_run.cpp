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
    _run(FAILED, [&] { _scan_each(directories, {STARTED, STOPPED, DONE, FAILED, AREAS_FAILED, true}); });
}

void ClamAVRunner::_scan_each(const QStringList& items, const ItemTexts& texts)
{
    const qsizetype total = items.size();
    message_queue->post(MessageKind::Status, texts.started.arg(total));
    _begin_progress(items);
    const auto progress_end = qScopeGuard([this] { _end_progress(); });

    bool stop_posted = false;
    qsizetype failed_items = 0;
    bool lacked_signatures = false;
    for (qsizetype i = 0; i < total; ++i) {
        const QString& item = items.at(i);
        const QString shown = text_safety::escape_controls(item);
        const qsizetype idx = i + 1;
        if (tool_process::stop_requested(stop_scanning)) {
            message_queue->post(MessageKind::Warning, texts.stopped);
            stop_posted = true;
            break;
        }
        // The item may have gone since the list was made.
        if (!QFileInfo::exists(item)) {
            message_queue->post(MessageKind::Warning, SKIPPED.arg(idx).arg(total).arg(shown));
            continue;
        }
        message_queue->post(MessageKind::Info, SCANNING.arg(idx).arg(total).arg(shown));

        // A stop ends the child quietly; the one notice follows its remaining output.
        const FolderRunResult result = _run_folder_invocation(item, [] {});
        if (result.start_error != tool_process::StartError::None) {
            if (texts.start_failure_in_failed)
                message_queue->post(MessageKind::Error, texts.failed.arg(result.error_text));
            else
                _post_start_failure(result.start_error, item, result.error_text);
            return;
        }
        // The scanner's standard error is not shown for one item among many,
        // but for the first line of an item that it could not scan.
        if (result.failed()) {
            ++failed_items;
            lacked_signatures = lacked_signatures || result.lacked_signatures();
            const QString reason = result.first_error_line();
            message_queue->post(MessageKind::Error,
                                reason.isEmpty() ? AREA_FAILED.arg(idx).arg(total).arg(shown)
                                                 : AREA_FAILED_WITH_REASON.arg(idx).arg(total).arg(shown, reason));
        } else {
            for (const QString& warning : _unscanned_warnings(result, item))
                message_queue->post(MessageKind::Warning, warning);
        }
    }

    if (tool_process::stop_requested(stop_scanning)) {
        if (!stop_posted)
            message_queue->post(MessageKind::Warning, texts.stopped);
    } else if (failed_items > 0) {
        message_queue->post(MessageKind::Error, texts.items_failed.arg(failed_items).arg(total));
        if (lacked_signatures)
            message_queue->post(MessageKind::Warning, _no_signatures_hint());
    } else {
        message_queue->post(MessageKind::Success, texts.done.arg(total));
    }
}
