#include "scanner/clamav_runner.h"

#include <QFileInfo>
#include <exception>

namespace {

const QString NO_FOLDERS = QStringLiteral("Inga mappar att skanna");
const QString STARTED = QStringLiteral("Snabbskanning: %1 kritiska områden");
const QString SKIPPED = QStringLiteral("[%1/%2] Hoppar över (finns inte): %3");
const QString SCANNING = QStringLiteral("[%1/%2] Skannar: %3");
const QString STOPPED = QStringLiteral("Snabbskanning avbruten");
const QString DONE = QStringLiteral("Snabbskanning klar: %1 områden skannade");
const QString FAILED = QStringLiteral("Fel vid snabbskanning: %1");

}

void ClamAVRunner::scan_multiple_directories(const QStringList& directories)
{
    if (directories.isEmpty()) {
        message_queue->post(QStringLiteral("error"), NO_FOLDERS);
        return;
    }
    is_scanning.store(true);
    stop_scanning.store(false);

    try {
        if (_check_clamav_compatibility()) {
            const qsizetype total_dirs = directories.size();
            message_queue->post(QStringLiteral("status"), STARTED.arg(total_dirs));

            bool stop_posted = false;
            bool failed = false;
            for (qsizetype i = 0; i < total_dirs; ++i) {
                const QString& directory = directories.at(i);
                const qsizetype idx = i + 1;
                if (stop_scanning.load()) {
                    message_queue->post(QStringLiteral("warning"), STOPPED);
                    stop_posted = true;
                    break;
                }
                // The folder may have gone since the list was made.
                if (!QFileInfo::exists(directory)) {
                    message_queue->post(QStringLiteral("warning"), SKIPPED.arg(idx).arg(total_dirs).arg(directory));
                    continue;
                }
                message_queue->post(QStringLiteral("info"), SCANNING.arg(idx).arg(total_dirs).arg(directory));

                // A stop ends the child quietly; the one notice follows its remaining output.
                const FolderRunResult result = _run_folder_invocation(directory, [] {});
                if (result.start_error != tool_process::StartError::None) {
                    message_queue->post(QStringLiteral("error"), FAILED.arg(result.error_text));
                    failed = true;
                    break;
                }
                // The scanner's standard error is not shown during a quick scan.
            }

            if (!failed) {
                if (stop_scanning.load()) {
                    if (!stop_posted)
                        message_queue->post(QStringLiteral("warning"), STOPPED);
                } else {
                    message_queue->post(QStringLiteral("success"), DONE.arg(total_dirs));
                }
            }
        }
    } catch (const std::exception& e) {
        message_queue->post(QStringLiteral("error"), FAILED.arg(QString::fromUtf8(e.what())));
    } catch (...) {
        message_queue->post(QStringLiteral("error"), FAILED.arg(QStringLiteral("okänt fel")));
    }

    is_scanning.store(false);
}
