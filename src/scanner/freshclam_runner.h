#pragma once
#include "utils/guarded.h"
#include "utils/message_queue.h"
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

// Runs the updater on a worker thread and reports only through the queue.
class FreshclamRunner {
public:
    FreshclamRunner(const QString& freshclam_path, MessageQueuePtr message_queue);

    void update_database();
    void stop() { stop_updating.store(true); }
    bool is_active() const { return is_updating.load(); }

    bool _check_freshclam_compatibility();
    // Steps after a passed check: the updater's run and its outcome.
    void _run_update();
    void _process_freshclam_line(const QString& line);
    void _handle_compatibility_error(const QString& exe_name);
    void _handle_missing_config(const QString& freshclam_dir, const QString& freshclam_conf);
    void _handle_config_error(const QString& freshclam_dir, const QString& freshclam_conf,
                              const QString& error_msg);

    // Repairs, called from the dialogs on the GUI thread.
    bool create_basic_config(const QString& freshclam_dir, const QString& freshclam_conf);
    bool update_config_with_mirrors(const QString& config_file_path);

    QString freshclam_path;
    MessageQueuePtr message_queue;
    std::atomic<bool> is_updating{false};
    std::atomic<bool> stop_updating{false};
    // Replaced whole on the GUI thread, read by the worker.
    Guarded<std::optional<QString>> config_file;

    int probe_timeout_ms = 10'000; // tests may shorten it
    // Runs once the child's output has been read to its end, right before the
    // outcome is decided; tests use it to stop at exactly that moment.
    std::function<void()> before_outcome;
};
