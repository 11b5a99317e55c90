#include "scanner/clamav_runner.h"

void ClamAVRunner::_process_scan_line(const QString&) {}
void ClamAVRunner::_process_scan_result(const QString&, const QString&, const QString&, int) {}
