#include "scanner/clamav_runner.h"

ClamAVRunner::ClamAVRunner(const QString& path, MessageQueuePtr queue)
    : clamscan_path(path)
    , message_queue(std::move(queue))
{
}

void ClamAVRunner::scan_file(const QString&) {}
void ClamAVRunner::scan_directory(const QString&) {}
void ClamAVRunner::scan_multiple_directories(const QStringList&) {}
bool ClamAVRunner::_check_clamav_compatibility() { return false; }
void ClamAVRunner::_handle_compatibility_error(const QString&) {}
