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

    // Where the updater's own configuration lives when none is set: on
    // Windows the folder of freshclam.exe, which the updater reads by itself;
    // elsewhere the updater sits in a system folder, so the per-user folder,
    // and the updater is always told its file.
    struct UpdaterHome {
        QString dir;
        bool always_name_config = false;
    };
    static UpdaterHome updater_home(const QString& freshclam_path);

    bool _check_freshclam_compatibility();
    // Steps after a passed check: the updater's run and its outcome.
    // `checked_config` is the file the check probed with.
    void _run_update(const QString& checked_config);
    void _process_freshclam_line(const QString& line);
    // The kind a line of the updater is shown as.
    static MessageKind _line_kind(const QString& line);
    // Plain lines of the updater shown per run; the rest is counted.
    static constexpr int OUTPUT_LINES_SHOWN = 1000;
    void _handle_compatibility_error(const QString& exe_name);
    void _handle_missing_config(const QString& freshclam_dir, const QString& freshclam_conf);
    void _handle_config_error(const QString& freshclam_dir, const QString& freshclam_conf, const QString& error_msg);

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
    // The file the last pre-flight check probed with; worker only.
    QString checked_config;
    // Runs once the child's output has been read to its end, right before the
    // outcome is decided; tests use it to stop at exactly that moment.
    std::function<void()> before_outcome;

    // How the last run ended; written by the run, read once it has returned.
    // NotRun: the check before the run refused it, so nothing was started.
    enum class Outcome { NotRun, Updated, Failed, Stopped };
    std::atomic<Outcome> last_outcome{Outcome::NotRun};

    // Tells how the last run that started ended: the status line's text,
    // then the typed end that closes its record. Nothing for a refused run.
    void post_end() const;
};
