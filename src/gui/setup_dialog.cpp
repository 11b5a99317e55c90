#include "gui/app.h"

void ClamAVScannerApp::check_configuration()
{
    if (!settings->is_configured())
        configure_clamav(false);
}

void ClamAVScannerApp::reconfigure_clamav() {}
void ClamAVScannerApp::configure_clamav(bool) {}
