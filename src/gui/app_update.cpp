#include "gui/app.h"

void ClamAVScannerApp::update_database()
{
    if (!_may_start(RunKind::Update))
        return;
    const std::shared_ptr<FreshclamRunner> runner = freshclam_runner;
    _start_worker(RunKind::Update, [runner] { runner->update_database(); });
}
