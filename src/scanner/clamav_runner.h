#pragma once
#include "utils/message_queue.h"
#include <QString>
#include <QStringList>
#include <atomic>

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
