#pragma once
#include "config/settings.h"
#include "scanner/clamav_runner.h"
#include "scanner/freshclam_runner.h"
#include "utils/message_queue.h"

#include <QString>
#include <memory>

// The runners as the settings make them, for the window and the headless
// run alike: the same signature folder, updater configuration and engine.
namespace runner_setup {

// A scanner runner of `clamscan_path` posting on `queue`; `engine` is the
// resident daemon the program's scans share (none: the classic scanner only).
std::shared_ptr<ClamAVRunner> make_clamav_runner(Settings& settings, const QString& clamscan_path,
                                                 MessageQueuePtr queue, std::shared_ptr<ClamdEngine> engine);

// An updater runner of `freshclam_path` posting on `queue`.
std::shared_ptr<FreshclamRunner> make_freshclam_runner(Settings& settings, const QString& freshclam_path,
                                                       MessageQueuePtr queue);

}
