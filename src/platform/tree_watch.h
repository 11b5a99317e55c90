#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// The system's change feed for folder trees (inotify on Linux,
// ReadDirectoryChangesW on Windows), without root: each root watched with
// every folder below it, also those made or moved in later. Paths are raw
// bytes, as the file system holds them.
namespace tree_watch {

struct Event {
    enum class Kind {
        Complete, // a file written and closed, moved in, or found in a folder that arrived
        RootGone, // a watched root was deleted, moved away or can no longer be read
        Overflow, // the system's queue overflowed: changes under `path` (a root) were lost
        LimitReached, // the system's limit of watches was reached: `count` of them are in use
    };
    Kind kind = Kind::Complete;
    QByteArray path;
    qint64 count = 0;
};

class Watch {
public:
    // The watch for this system; nothing when the system offers none.
    static std::unique_ptr<Watch> create();
    virtual ~Watch() = default;

    // Watches `root` and every folder below it, none inside `excluded`
    // (whole paths). 0, or the errno (Windows: the error) why the root
    // itself cannot be watched.
    virtual int add(const QByteArray& root, const QList<QByteArray>& excluded) = 0;
    virtual void remove(const QByteArray& root) = 0;
    // Waits at most `wait_ms` for changes and appends what they mean to `out`.
    virtual void wait(int wait_ms, std::vector<Event>& out) = 0;
    // From another thread: a wait going on returns at once.
    virtual void wake() = 0;
    // Folders watched now.
    virtual qint64 watched_folders() const = 0;
};

// The system's limit of watched folders for this user; -1 when it has none.
qint64 watch_limit();

}
