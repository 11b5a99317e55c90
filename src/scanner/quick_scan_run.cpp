#include "scanner/clamav_runner.h"

#include "platform/tree_walk.h"
#include "utils/text_safety.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace {

const QString NO_FOLDERS = QStringLiteral("Inga mappar att skanna");
const QString STARTED = QStringLiteral("Snabbskanning: %1 kritiska områden");
const QString SKIPPED = QStringLiteral("[%1/%2] Hoppar över (finns inte): %3");
const QString SCANNING = QStringLiteral("[%1/%2] Skannar: %3");
const QString STOPPED = QStringLiteral("Snabbskanning avbruten");
const QString FAILED = QStringLiteral("Fel vid snabbskanning: %1");
const QString AREA_FAILED = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3");
const QString AREA_FAILED_WITH_REASON = QStringLiteral("[%1/%2] ClamAV kunde inte skanna: %3 (%4)");
const QString MISSING = QStringLiteral("finns inte");

}

void ClamAVRunner::scan_multiple_directories(const QStringList& directories)
{
    if (directories.isEmpty()) {
        message_queue->post(MessageKind::Error, NO_FOLDERS);
        return;
    }
    _run(FAILED, account::Kind::QuickScan, directories, [&] {
        _scan_each(directories, {STARTED, STOPPED, FAILED, true});
    });
}

void ClamAVRunner::_scan_each(const QStringList& items, const ItemTexts& texts)
{
    const qsizetype total = items.size();
    message_queue->post(MessageKind::Status, texts.started.arg(total));
    _begin_progress(items);
    const auto progress_end = qScopeGuard([this] { _end_progress(); });

    bool lacked_signatures = false;
    for (qsizetype i = 0; i < total; ++i) {
        const QString& item = items.at(i);
        const QString shown = _shown(item);
        const qsizetype idx = i + 1;
        if (tool_process::stop_requested(stop_scanning)) {
            account_->stop();
            break;
        }
        // The item may have gone since the list was made: a quick-scan area
        // that is not on this computer is no fault, a target that is gone is
        // one that was not scanned.
        if (!QFileInfo::exists(item)) {
            message_queue->post(MessageKind::Warning, SKIPPED.arg(idx).arg(total).arg(shown));
            if (account_->kind() == account::Kind::Targets)
                account_->not_scanned(_real_path(tree_walk::encode(item)), account::Reason::Unreadable, MISSING);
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
            account_->fail(result.error_text);
            return;
        }
        if (result.stopped)
            break;
        // The scanner's standard error is not shown for one item among many,
        // but for the first line of an item that it could not scan.
        if (result.failed()) {
            lacked_signatures = lacked_signatures || result.lacked_signatures();
            const QString reason = result.first_error_line();
            account_->item_failed(reason);
            message_queue->post(MessageKind::Error,
                                reason.isEmpty() ? AREA_FAILED.arg(idx).arg(total).arg(shown)
                                                 : AREA_FAILED_WITH_REASON.arg(idx).arg(total).arg(shown, reason));
        }
    }

    if (tool_process::stop_requested(stop_scanning)) {
        account_->stop();
        message_queue->post(MessageKind::Warning, texts.stopped);
    } else if (lacked_signatures) {
        message_queue->post(MessageKind::Warning, _no_signatures_hint());
    }
}
