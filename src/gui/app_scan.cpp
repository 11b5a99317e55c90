#include "gui/app.h"

void ClamAVScannerApp::select_file() {}
void ClamAVScannerApp::select_folder() {}
void ClamAVScannerApp::start_scan() {}
void ClamAVScannerApp::_scan_target(const std::shared_ptr<ClamAVRunner>&, const MessageQueuePtr&, const QString&) {}

void ClamAVScannerApp::stop_scan()
{
    if (clamav_runner && clamav_runner->is_active())
        clamav_runner->stop();
    if (freshclam_runner && freshclam_runner->is_active())
        freshclam_runner->stop();
}
