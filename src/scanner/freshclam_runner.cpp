#include "scanner/freshclam_runner.h"

FreshclamRunner::FreshclamRunner(const QString& path, MessageQueuePtr queue)
    : freshclam_path(path)
    , message_queue(std::move(queue))
{
}

void FreshclamRunner::update_database() {}
bool FreshclamRunner::_check_freshclam_compatibility() { return false; }
void FreshclamRunner::_process_freshclam_line(const QString&) {}
void FreshclamRunner::_handle_compatibility_error(const QString&) {}
void FreshclamRunner::_handle_missing_config(const QString&, const QString&) {}
void FreshclamRunner::_handle_config_error(const QString&, const QString&, const QString&) {}
bool FreshclamRunner::create_basic_config(const QString&, const QString&) { return false; }
bool FreshclamRunner::update_config_with_mirrors(const QString&) { return false; }
