/*
 * Walks a folder tree depth first with Qt's file classes and reports files, folders and problems
 * to the visitor. walk() answers for a root that is a single file itself and passes a folder to
 * folder(), which calls itself for subfolders and shares one list of ancestors with those calls.
 * Paths are text inside the walk and become bytes through encode() when handed to the visitor.
 */
#include "platform/tree_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

// The daemon is not offered on Windows: the walk serves the classic
// scanner's progress and its count of what could not be scanned.
namespace tree_walk {

namespace {

// The longest path the classic tools accept (MAX_PATH without its end).
constexpr qsizetype PATH_LIMIT = 259;

void folder(const QString& path, const Visitor& visitor, const std::atomic<bool>& stop, QStringList& ancestors)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Canonical paths have links resolved, so a folder reached again by another name is still
    // found among its ancestors and the loop ends.
    if (ancestors.contains(canonical))
        return;
    for (const QByteArray& excluded : visitor.excluded)
        if (QFileInfo(decode(excluded)).canonicalFilePath() == canonical)
            return;
    QDir dir(path);
    if (!dir.isReadable()) {
        if (visitor.on_problem)
            visitor.on_problem(encode(path), Problem::CannotOpenFolder, EACCES);
        // QDir gives no error code, so EACCES stands for whatever kept the folder from being read.
        return;
    }
    ancestors.append(canonical);
    if (visitor.on_folder)
        visitor.on_folder(encode(path));
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (stop.load())
            break;
        const QString child = QDir::toNativeSeparators(entry.filePath());
        // Counted in UTF-16 units before encoding: 259 pass, 260 are reported.
        if (child.size() > PATH_LIMIT) {
            if (visitor.on_problem)
                visitor.on_problem(encode(child), Problem::PathTooLong, ENAMETOOLONG);
            continue;
        }
        if (entry.isSymLink() || entry.isShortcut() || entry.isJunction())
            continue;
        if (entry.isDir())
            folder(child, visitor, stop, ancestors);
        else if (entry.isFile() && visitor.on_file)
            visitor.on_file(encode(child), entry.size());
    }
    // Each nested call has removed its own entry by now, so the last one is this folder's; a stop
    // leaves the loop by break to get here too.
    ancestors.removeLast();
}

}

bool walk(const QByteArray& root, const Visitor& visitor, const std::atomic<bool>& stop)
{
    const QFileInfo info(decode(root));
    if (info.isFile()) {
        if (visitor.on_file)
            visitor.on_file(root, info.size());
        return true;
    }
    if (!info.isDir())
        return false;
    QStringList ancestors;
    folder(decode(root), visitor, stop, ancestors);
    return true;
}

Opened open_regular(const QByteArray&, bool)
{
    // The defaults, fd -1 and error 0, read as "not a regular file" to the caller.
    return Opened{};
}

void close_file(int)
{
}

qint64 size_of(const QByteArray& path)
{
    const QFileInfo info(decode(path));
    return info.exists() ? info.size() : -1;
}

int read_denied(const QByteArray&)
{
    return 0; // told by the engines when they open the file
}

qint64 size_following(const QByteArray& path)
{
    return size_of(path);
}

bool make_link(const QByteArray& target, const QByteArray& link)
{
    return QFile::link(decode(target), decode(link));
}

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encode(const QString& path)
{
    // Must stay the counterpart of decode(), as paths cross between text and bytes in both
    // directions during a walk.
    return path.toUtf8();
}

QString decode(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

}
