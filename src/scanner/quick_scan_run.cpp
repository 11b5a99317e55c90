#include "scanner/clamav_runner.h"

void ClamAVRunner::scan_multiple_directories(const QStringList&) {}
