#pragma once
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QList>
#include <functional>
#include <memory>
#include <mutex>

#include "utils/message_queue.h"

struct LogFileInfo {
    QString name;
    QString path;
    qint64 size = 0;
    QDateTime modified;
};

// The daily log file: one line per dispatched message, opened for each line.
class Logger {
public:
    // Creates the folder (one level) when missing; throws when it cannot,
    // with a Swedish text that names the folder and what to do.
    explicit Logger(const QString& log_dir = QStringLiteral("logs"));
    // The same, for a run that goes on without its log file when the folder
    // cannot be made: `error` gets why (empty when it was made).
    static std::unique_ptr<Logger> without_folder_check(const QString& log_dir, QString* error);

    QString log_message(const QString& message_type, const QString& message);
    // The name a message kind has in the log file ("info", "infected", ...).
    static QString kind_name(MessageKind kind);
    QString get_log_file_path() const { return log_file; }
    QList<LogFileInfo> get_log_files() const;

    QString log_scan_start(const QString& target);
    QString log_scan_complete(const QString& target, const QString& stats = QString());
    QString log_infected_file(const QString& file_path, const QString& signature);
    QString log_clean_file(const QString& file_path);
    QString log_error(const QString& error_message);
    QString log_warning(const QString& warning_message);
    QString log_update_start();
    QString log_update_complete(bool success = true);

    // Why the log file cannot be written, in Swedish (a full disk, a
    // read-only folder, ...), for the line that tells the user.
    static QString unwritable_text(const QString& log_file, const QString& reason);

    QString log_dir;
    QString log_file;
    // Told once when lines stop reaching the file, and again only after a
    // line has reached it since; called outside the logger's lock.
    std::function<void(const QString& text)> on_unwritable;
    // One English console line per line that failed (off where standard
    // output is the run's own report).
    bool console_diagnostics = true;

private:
    struct Unchecked { };
    Logger(const QString& log_dir, Unchecked);
    QString reason_for(const QFile& file) const;

    std::mutex mutex_; // lines from several threads, one at a time
    bool failing_ = false;
};
