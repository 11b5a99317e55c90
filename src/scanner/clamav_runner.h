#pragma once
#include "scanner/tool_process.h"
#include "utils/message_queue.h"
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// Runs the scanner on a worker thread and reports only through the queue.
class ClamAVRunner {
public:
    ClamAVRunner(const QString& clamscan_path, MessageQueuePtr message_queue);

    void scan_file(const QString& file_path);
    void scan_directory(const QString& directory_path);
    void scan_multiple_directories(const QStringList& directories);
    void stop() { stop_scanning.store(true); }
    bool is_active() const { return is_scanning.load(); }

    bool _check_clamav_compatibility();
    void _handle_compatibility_error(const QString& exe_name);
    void _process_scan_line(const QString& line);
    void _process_scan_result(const QString& file_path, const QString& stdout_text,
                              const QString& stderr_text, int returncode);

    // One folder invocation ("--recursive", "--infected", the folder) with the
    // reading loop and the interpretation of the rest of its output; shared by
    // the folder scan and the quick scan.
    struct FolderRunResult {
        tool_process::StartError start_error = tool_process::StartError::None;
        QString error_text;  // the start failure's description
        bool stopped = false; // the loop saw the stop flag and ended the child
        QString stderr_text; // everything the child wrote to standard error
    };
    // `on_stop` runs when the loop sees the stop flag, right after the child
    // is ended and before its remaining output is interpreted.
    FolderRunResult _run_folder_invocation(const QString& directory, const std::function<void()>& on_stop);
    // Arguments of a scanner invocation other than the version probe, with
    // "--database" and the signature folder in front when it holds signatures.
    QStringList _scan_arguments(const QStringList& arguments) const;
    // Posts why a file or folder run could not start its scanner.
    void _post_start_failure(tool_process::StartError error, const QString& target, const QString& os_error);

    QString clamscan_path;
    MessageQueuePtr message_queue;
    std::atomic<bool> is_scanning{false};
    std::atomic<bool> stop_scanning{false};
    // The signature folder the updater fills; set by the creator.
    QString database_dir;

    // Time limits in milliseconds; tests may shorten them.
    int probe_timeout_ms = 10'000;
    int file_timeout_ms = 300'000;
};
