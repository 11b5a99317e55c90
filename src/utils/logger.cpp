/*
 * Appends time-stamped lines to a log file named by date and tells the user why when that fails,
 * without stopping the run. The helpers for scans, updates, warnings and errors go through
 * log_message, which writes under the mutex and reports trouble after releasing it. The failing_
 * flag links one call to the next, so a row of failed writes is told once. The folder check and
 * the search for a reason turn file system conditions into Swedish text.
 */
#include "utils/logger.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/text_safety.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <stdexcept>

namespace {

const QString NO_LOG_FOLDER = QStringLiteral("Loggmappen %1 kan inte skapas: %2. %3");
const QString FILE_IN_THE_WAY = QStringLiteral("en fil med samma namn ligger i vägen");
const QString MOVE_THE_FILE = QStringLiteral(
    "Flytta eller byt namn på filen, eller starta TALVIK Antivirus i en annan mapp.");
const QString NO_PARENT = QStringLiteral("mappen %1 finns inte");
const QString PARENT_READ_ONLY = QStringLiteral("mappen %1 ligger på ett skrivskyddat filsystem");
const QString PARENT_CLOSED = QStringLiteral("du får inte skriva i mappen %1");
const QString CANNOT_MAKE = QStringLiteral("den kunde inte skapas i mappen %1");
const QString WRITABLE_FOLDER = QStringLiteral(
    "Starta TALVIK Antivirus i en mapp där du får skriva, eller ge dig skrivrätt till %1.");
const QString UNWRITABLE = QStringLiteral(
    "Loggfilen kan inte skrivas: %1 (%2); körningen fortsätter, men raderna sparas inte i loggfilen förrän den "
    "kan skrivas igen");
const QString DISK_FULL = QStringLiteral("disken är full");
const QString READ_ONLY = QStringLiteral("filsystemet är skrivskyddat");
const QString NO_RIGHT = QStringLiteral("du får inte skriva där");
const QString FOLDER_IN_PLACE = QStringLiteral("en mapp ligger där loggfilen ska vara");

QString shown(const QString& path)
{
    return text_safety::escape_controls(QDir::toNativeSeparators(path));
}

// Makes `dir` (one level) when missing. Empty when it is there; otherwise
// which folder, why, and what the user can do.
QString create_folder(const QString& dir)
{
    const QFileInfo info(dir);
    // isDir() follows links, so a link to a folder is accepted as the log folder.
    if (info.isDir() || QDir().mkdir(dir))
        return QString();
    const QString absolute = info.absoluteFilePath();
    const QString parent = QFileInfo(absolute).absolutePath();
    const QFileInfo parent_info(parent);
    QString reason;
    QString remedy = WRITABLE_FOLDER.arg(shown(parent));
    // isSymLink() is asked as well because exists() is false for a link whose target is gone,
    // although the name is taken and mkdir fails on it.
    if (info.exists() || info.isSymLink()) {
        reason = FILE_IN_THE_WAY;
        remedy = MOVE_THE_FILE;
    } else if (!parent_info.isDir()) {
        // The causes are tried in order, each assuming the earlier ones are ruled out. The
        // read-only file system comes before the write permission, since a folder on one may also
        // count as not writable and the user would be told to change rights that do not help.
        reason = NO_PARENT.arg(shown(parent));
    } else if (const QStorageInfo storage(parent); storage.isValid() && storage.isReadOnly()) {
        reason = PARENT_READ_ONLY.arg(shown(parent));
    } else if (!parent_info.isWritable()) {
        reason = PARENT_CLOSED.arg(shown(parent));
    } else {
        reason = CANNOT_MAKE.arg(shown(parent));
    }
    return NO_LOG_FOLDER.arg(shown(absolute), reason, remedy);
}

}

// Delegates first so that log_dir is set, then throws the user-facing text as UTF-8 when the
// folder cannot be made. Callers that want to go on without a log use without_folder_check
// instead.
Logger::Logger(const QString& dir)
    : Logger(dir, Unchecked{})
{
    if (const QString error = create_folder(log_dir); !error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

// The date goes into the name once, here, so a logger that lives past midnight keeps writing to
// the file of the day it was made.
Logger::Logger(const QString& dir, Unchecked)
    : log_dir(dir)
    , log_file(platform::join_path(dir, QStringLiteral("clamav_scanner_%1.log").arg(date_today())))
{
}

// Returns a logger even when the folder is missing; `error`, when given, is set in both cases and
// is empty on success. Later lines still try the file, so logging starts by itself once the folder
// can be written.
std::unique_ptr<Logger> Logger::without_folder_check(const QString& dir, QString* error)
{
    const QString problem = create_folder(dir);
    if (error)
        *error = problem;
    std::unique_ptr<Logger> logger(new Logger(dir, Unchecked{}));
    // The caller has said why: the first line that fails is not told again.
    logger->failing_ = !problem.isEmpty();
    return logger;
}

// The path is made absolute so that the message names the file in full even when the log folder
// was given relative to the working directory.
QString Logger::unwritable_text(const QString& file, const QString& reason)
{
    return UNWRITABLE.arg(shown(QFileInfo(file).absoluteFilePath()), reason);
}

// Goes from causes that affect the whole file system to those of the single file, and ends with
// Qt's own error text when none fits. It looks at the state after the failure, so it must be
// called soon after it.
QString Logger::reason_for(const QFile& file) const
{
    // Storage can only be looked up for a path that exists; without the log folder, the working
    // directory stands in for it.
    const QStorageInfo storage(QFileInfo(log_dir).isDir() ? log_dir : QStringLiteral("."));
    if (storage.isValid() && storage.isReadOnly())
        return READ_ONLY;
    if (storage.isValid() && storage.bytesAvailable() == 0)
        return DISK_FULL;
    const QFileInfo folder(log_dir);
    const QFileInfo existing(log_file);
    if (existing.isDir())
        return FOLDER_IN_PLACE;
    if (!folder.isDir() || !folder.isWritable() || (existing.exists() && !existing.isWritable()))
        return NO_RIGHT;
    return file.errorString();
}

// Returns the formatted line whether or not it reached the file. The file is opened and closed on
// each call, so one removed between two calls is created anew by the next.
QString Logger::log_message(const QString& message_type, const QString& message)
{
    // One arg() call fills the three places in a single pass, so a "%1" inside the message stays
    // as it is.
    const QString line = QStringLiteral("[%1] [%2] %3").arg(timestamp_now(), message_type.toUpper(), message);
    QStringList diagnostics;
    QString first_failure;
    {
        std::lock_guard lock(mutex_);
        QFile file(log_file);
        bool written = false;
        // Reading is needed to look at the last byte, and Append puts the write at the end even
        // after the seek. Unbuffered lets write() itself show a failure, which a buffer would hold
        // back until a later flush.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
            diagnostics << QStringLiteral("Failed to write to log file: %1").arg(file.errorString());
        } else {
            QByteArray bytes = platform::to_native_line_ends(line + QLatin1Char('\n')).toUtf8();
            // A file that ends inside a line (cut off by someone else) gets a line
            // end first, so this line starts on a line of its own.
            const qint64 size_before = file.size();
            if (size_before > 0) {
                // Starts as a line end so that a failed seek or read adds nothing. In a file of 3
                // bytes, "abc", position 2 holds 'c' and a line end is put first; with Windows
                // line ends the last byte is still '\n'.
                char last = '\n';
                if (file.seek(size_before - 1) && file.read(&last, 1) == 1 && last != '\n')
                    bytes.prepend(platform::to_native_line_ends(QStringLiteral("\n")).toUtf8());
            }
            // A line is written whole or not at all: a short write (full disk, size
            // limit) is cut back to where the file ended before.
            written = file.write(bytes) == bytes.size();
            if (!written) {
                diagnostics << QStringLiteral("Failed to write to log file: %1").arg(file.errorString());
                // If the file held 100 bytes and 25 of a 60-byte line got in, it is now 125 long
                // and is cut back to 100. An unchanged size means nothing was added, and the
                // resize is skipped.
                if (file.size() != size_before && !file.resize(size_before))
                    diagnostics << QStringLiteral("Failed to write to log file: %1").arg(file.errorString());
            }
        }
        // Reads failing_ before the next line updates it, so only the step from working to failing
        // yields a reason. A second failure in a row stays quiet, and a successful write clears
        // the flag so that a later failure is told again.
        if (!written && !failing_)
            first_failure = reason_for(file);
        failing_ = !written;
        file.close();
    }
    // Outside the lock: whoever is told may log again.
    if (console_diagnostics)
        for (const QString& d : diagnostics)
            console::print(d);
    if (!first_failure.isEmpty() && on_unwritable)
        on_unwritable(unwritable_text(log_file, first_failure));
    return line;
}

QString Logger::kind_name(MessageKind kind)
{
    // There is no default, so a compiler that checks enum switches can point out a new kind
    // without a name. A value that matches no case becomes "info".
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
    // The pattern has to match the file name built in the constructor; changing one without the
    // other would hide the logs from this list.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("clamav_scanner_*.log")}, QDir::Files);
    for (const QFileInfo& e : entries) {
        files.append({e.fileName(), platform::join_path(log_dir, e.fileName()), e.size(), e.lastModified()});
    }
    // Newest first; files with the same modification time keep the order in which the folder
    // listing gave them.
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
    // Path and signature are filled in together, so a file name that contains "%2" is not taken
    // for a placeholder.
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

// A failed update is logged as ERROR rather than INFO, so the outcome shows in the line's type as
// well as its text.
QString Logger::log_update_complete(bool success)
{
    if (success)
        return log_message(QStringLiteral("INFO"), QStringLiteral("Uppdatering av virusdefinitioner lyckades"));
    return log_message(QStringLiteral("ERROR"), QStringLiteral("Uppdatering av virusdefinitioner misslyckades"));
}
