#pragma once
#include <QDateTime>
#include <QString>
#include <QList>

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
    // Creates the folder (one level) when missing; throws when it cannot.
    explicit Logger(const QString& log_dir = QStringLiteral("logs"));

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

    QString log_dir;
    QString log_file;
};
