#include "scanner/clamav_runner.h"

ClamAVRunner::ClamAVRunner(const QString& path, MessageQueuePtr queue)
    : clamscan_path(path)
    , message_queue(std::move(queue))
{
}

void ClamAVRunner::scan_file(const QString&) {}
void ClamAVRunner::scan_directory(const QString&) {}
bool ClamAVRunner::_check_clamav_compatibility() { return false; }
void ClamAVRunner::_handle_compatibility_error(const QString&) {}
ClamAVRunner::FolderRunResult ClamAVRunner::_run_folder_invocation(const QString&, const std::function<void()>&) { return {}; }
QStringList ClamAVRunner::_scan_arguments(const QStringList& arguments) const { return arguments; }
