#include "gui/app.h"

void ClamAVScannerApp::update_database() {}
