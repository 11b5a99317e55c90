#pragma once
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

// A local (Unix-domain) socket: the resident engine's only way in, and the
// private folder it lives in. Where the platform has none (Windows), every
// call reports failure and the classic scanner serves.
namespace local_socket {

// The longest socket path the platform accepts; 0 where there are none.
int path_limit();

// Connects to the socket at `path`, sends `request` and reads until the
// peer closes or `timeout_ms` has passed. Nothing when no answer came.
std::optional<QByteArray> exchange(const QString& path, const QByteArray& request, int timeout_ms);

// A connected, non-blocking stream to a local socket; closed with the object.
class Connection {
public:
    // Nothing when no connection could be made within `timeout_ms`.
    static std::unique_ptr<Connection> open(const QString& path, int timeout_ms);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits up to `timeout_ms` until the socket can be read (or has closed),
    // or, with `want_write`, written.
    struct Ready {
        bool readable = false;
        bool writable = false;
    };
    Ready wait(bool want_write, int timeout_ms) const;
    // Sends what the socket takes now of `size` bytes at `data`, with the
    // file descriptor `fd` passed alongside the first byte when it is not
    // negative. The count sent, 0 when the socket is full, -1 when it failed.
    qsizetype send_some(const char* data, qsizetype size, int fd = -1);
    // Receives what is there, at most `capacity` bytes: the count, 0 when
    // nothing is there now, -1 when the peer closed or the socket failed.
    qsizetype receive_some(char* buffer, qsizetype capacity);

private:
    explicit Connection(int fd)
        : fd_(fd)
    {
    }
    int fd_ = -1;
};

// The prefix of this user's private folders under the system's temporary
// folder ("/tmp/talvik-UID"); TMPDIR is used only when it is an absolute
// folder without control characters. Empty where there are none.
QString runtime_base();

// The same prefix in a folder held in memory (a tmpfs: the user's runtime
// folder, or the system's shared memory), where creating and removing
// files costs little: "/dev/shm/talvik-UID". Only one with at least
// `needed` bytes free, and as much memory free beside it, and only where
// no security module may keep the daemon out of it; empty otherwise.
QString memory_base(qint64 needed);

// One running program's private folder: created with a name no other user
// can predict or take (mode 0700, owned by the user, no link), and held by a
// lock for as long as the object lives, so that another instance can tell
// a living folder from one left by a program that died.
class RunFolder {
public:
    // Creates "<prefix>-XXXXXX"; nothing when it cannot be had.
    static std::unique_ptr<RunFolder> create(const QString& prefix);
    ~RunFolder(); // removes the folder and everything in it
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const QString& path() const { return path_; }

private:
    RunFolder(QString path, int lock_fd)
        : path_(std::move(path))
        , lock_fd_(lock_fd)
    {
    }
    QString path_;
    int lock_fd_ = -1;
};

// Removes the folders "<prefix>-*" of this user that no living program
// holds (left by one that died); never one in use. Returns how many.
int remove_abandoned_folders(const QString& prefix);

// Removes a folder and everything below it without following a link.
void remove_tree(const QString& path);

}
