#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>

// Walks a tree the way the classic scanner does by default, so that both
// engines cover the same files: a root that is a link is followed, links
// inside the tree are not; folders are entered once (a loop ends there);
// FIFOs, sockets and devices are passed over; a path longer than the system
// allows is reported, not skipped in silence. Paths are raw bytes, as the
// file system holds them.
namespace tree_walk {

enum class Problem {
    CannotOpenFolder, // the folder could not be listed (its errno in `error`)
    PathTooLong, // longer than the system's limit for a path
    CannotReach, // listed in a folder that may be listed but not entered
};

struct Visitor {
    // A regular file and its size (empty ones included); the size is -1
    // when `sizes` is off and the folder's listing told the type.
    std::function<void(const QByteArray& path, qint64 size)> on_file;
    // Each file's size is looked up (a call to the system a file); off for
    // a caller that opens the file and reads its size there.
    bool sizes = true;
    // A folder that was listed.
    std::function<void(const QByteArray& path)> on_folder;
    std::function<void(const QByteArray& path, Problem problem, int error)> on_problem;
    // Folders never entered (the same folder by any path).
    QList<QByteArray> excluded;
    // An excluded folder met on the way (the root's own included).
    std::function<void(const QByteArray& path)> on_excluded;
    // A FIFO, socket or device passed over.
    std::function<void(const QByteArray& path)> on_special;
};

// Walks `root` until done or `stop` is set; a root that is a regular file
// is its only file. A root inside an excluded folder is excluded whole.
// False when the root is neither a folder nor a file.
bool walk(const QByteArray& root, const Visitor& visitor, const std::atomic<bool>& stop);

// A regular file opened for reading, to hand to a scanner by descriptor.
// `follow`: a link at `path` is followed (a root); otherwise it is passed
// over as no regular file. A FIFO or device is never waited on. Reading it
// leaves its access time as it was where the system allows that.
struct Opened {
    int fd = -1; // -1 when not opened
    qint64 size = 0;
    int error = 0; // the errno when not opened; 0 when it is not a regular file
    // Which file it is and when it last changed, as it stood when opened.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
};
Opened open_regular(const QByteArray& path, bool follow);
void close_file(int fd);
// The size of the file at `path` (a link is not followed); -1 when there is none.
qint64 size_of(const QByteArray& path);
// The same with a link followed: what a scanner reads there.
qint64 size_following(const QByteArray& path);

// A symbolic link at `link` to `target`, both raw bytes.
bool make_link(const QByteArray& target, const QByteArray& link);

// Whether this user may read the file at `path`: 0, or the errno that says
// why not (a file the walk lists but no engine could open).
int read_denied(const QByteArray& path);

// The system's text for an errno.
QString error_text(int error);

// Raw path bytes of a path the program holds as text, and back.
QByteArray encode(const QString& path);
QString decode(const QByteArray& path);

}
