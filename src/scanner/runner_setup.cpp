/*
 * Makes the scanner and updater runners and fills in their paths, engine and options from the
 * settings, so that callers receive them configured.
 */
#include "scanner/runner_setup.h"

namespace runner_setup {

std::shared_ptr<ClamAVRunner> make_clamav_runner(Settings& settings, const QString& clamscan_path,
                                                 MessageQueuePtr queue, std::shared_ptr<ClamdEngine> engine)
{
    auto runner = std::make_shared<ClamAVRunner>(clamscan_path, std::move(queue));
    // These fields are filled once, when the runner is made; nothing here carries a later change
    // of the settings over to it.
    runner->database_dir = settings.get_database_dir();
    runner->updater_config = settings.get_freshclam_config_path();
    runner->clamd_engine = std::move(engine);
    runner->apply_settings(settings);
    return runner;
}

std::shared_ptr<FreshclamRunner> make_freshclam_runner(Settings& settings, const QString& freshclam_path,
                                                       MessageQueuePtr queue)
{
    auto runner = std::make_shared<FreshclamRunner>(freshclam_path, std::move(queue));
    runner->config_file = std::optional<QString>(settings.get_freshclam_config_path());
    return runner;
}

}
