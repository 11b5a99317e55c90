#include "gui/app.h"

void ClamAVScannerApp::show_create_config_dialog(const std::optional<QString>&, const std::optional<QString>&) {}
void ClamAVScannerApp::show_fix_config_dialog(const std::optional<QString>&) {}
void ClamAVScannerApp::update_freshclam_config_path(const std::optional<QString>&) {}
