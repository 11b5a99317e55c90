#include "gui/app.h"

void ClamAVScannerApp::show_about() {}
void ClamAVScannerApp::open_manual() {}
