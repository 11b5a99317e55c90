#include "utils/logger.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

Logger::Logger(const QString& dir)
    : log_dir(dir)
{
    const QFileInfo info(log_dir);
    if (!info.isDir()) {
        if (!QDir().mkdir(log_dir)) {
            const QString reason = info.exists()
                ? QStringLiteral("a file named '%1' is in the way").arg(log_dir)
                : QStringLiteral("permission denied or missing parent");
            throw std::runtime_error(
                QStringLiteral("Cannot create log folder '%1': %2").arg(log_dir, reason).toStdString());
        }
    }
    log_file = platform::join_path(log_dir, QStringLiteral("clamav_scanner_%1.log").arg(date_today()));
}

QString Logger::log_message(const QString& message_type, const QString& message)
{
    const QString line = QStringLiteral("[%1] [%2] %3").arg(timestamp_now(), message_type.toUpper(), message);
    QFile file(log_file);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        console::print(QStringLiteral("Failed to write to log file: %1").arg(file.errorString()));
        return line;
    }
    QByteArray bytes = platform::to_native_line_ends(line + QLatin1Char('\n')).toUtf8();
    // A file that ends inside a line (cut off by someone else) gets a line
    // end first, so this line starts on a line of its own.
    const qint64 size_before = file.size();
    if (size_before > 0) {
        char last = '\n';
        if (file.seek(size_before - 1) && file.read(&last, 1) == 1 && last != '\n')
            bytes.prepend(platform::to_native_line_ends(QStringLiteral("\n")).toUtf8());
    }
    // A line is written whole or not at all: a short write (full disk, size
    // limit) is cut back to where the file ended before.
    if (file.write(bytes) != bytes.size()) {
        console::print(QStringLiteral("Failed to write to log file: %1").arg(file.errorString()));
        if (file.size() != size_before && !file.resize(size_before))
            console::print(QStringLiteral("Failed to write to log file: %1").arg(file.errorString()));
    }
    file.close();
    return line;
}

QString Logger::kind_name(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Status:
        return QStringLiteral("status");
    case MessageKind::Info:
        return QStringLiteral("info");
    case MessageKind::Success:
        return QStringLiteral("success");
    case MessageKind::Warning:
        return QStringLiteral("warning");
    case MessageKind::Error:
        return QStringLiteral("error");
    case MessageKind::Clean:
        return QStringLiteral("clean");
    case MessageKind::Infected:
        return QStringLiteral("infected");
    case MessageKind::CreateConfigNeeded:
        return QStringLiteral("create_config_needed");
    case MessageKind::UpdateFreshclamConfig:
        return QStringLiteral("update_freshclam_config");
    case MessageKind::FixConfigNeeded:
        return QStringLiteral("fix_config_needed");
    case MessageKind::Progress:
        return QStringLiteral("progress");
    case MessageKind::RunEnd:
        return QStringLiteral("run_end");
    }
    return QStringLiteral("info");
}

QList<LogFileInfo> Logger::get_log_files() const
{
    QList<LogFileInfo> files;
    const QDir dir(log_dir);
    if (!dir.exists()) {
        console::print(QStringLiteral("Error getting log files: folder '%1' does not exist").arg(log_dir));
        return files;
    }
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("clamav_scanner_*.log")}, QDir::Files);
    for (const QFileInfo& e : entries) {
        files.append({e.fileName(), platform::join_path(log_dir, e.fileName()), e.size(), e.lastModified()});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFileInfo& a, const LogFileInfo& b) { return a.modified > b.modified; });
    return files;
}

QString Logger::log_scan_start(const QString& target)
{
    return log_message(QStringLiteral("INFO"), QStringLiteral("Skanning startad: %1").arg(target));
}

QString Logger::log_scan_complete(const QString& target, const QString& stats)
{
    if (!stats.isEmpty())
        return log_message(QStringLiteral("INFO"), QStringLiteral("Skanning klar: %1 - %2").arg(target, stats));
    return log_message(QStringLiteral("INFO"), QStringLiteral("Skanning klar: %1").arg(target));
}

QString Logger::log_infected_file(const QString& file_path, const QString& signature)
{
    return log_message(QStringLiteral("THREAT"),
                       QStringLiteral("Infekterad fil: %1 - Signatur: %2").arg(file_path, signature));
}

QString Logger::log_clean_file(const QString& file_path)
{
    return log_message(QStringLiteral("INFO"), QStringLiteral("Ren fil: %1").arg(file_path));
}

QString Logger::log_error(const QString& error_message)
{
    return log_message(QStringLiteral("ERROR"), error_message);
}

QString Logger::log_warning(const QString& warning_message)
{
    return log_message(QStringLiteral("WARNING"), warning_message);
}

QString Logger::log_update_start()
{
    return log_message(QStringLiteral("INFO"), QStringLiteral("Uppdatering av virusdefinitioner startad"));
}

QString Logger::log_update_complete(bool success)
{
    if (success)
        return log_message(QStringLiteral("INFO"), QStringLiteral("Uppdatering av virusdefinitioner lyckades"));
    return log_message(QStringLiteral("ERROR"), QStringLiteral("Uppdatering av virusdefinitioner misslyckades"));
}
