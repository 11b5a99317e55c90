#include "gui/app.h"

void ClamAVScannerApp::quick_scan() {}
void ClamAVScannerApp::_quick_scan_target(const std::shared_ptr<ClamAVRunner>&, const QStringList&) {}
