/*
 * Talks to a local socket and manages the private folders of running programs on Linux. Both
 * exchange and Connection::open get their socket from connect_to; exchange then runs a whole
 * request against one deadline, while a Connection leaves the waiting and the pacing to its
 * caller. On the folder side, runtime_base and memory_base give a prefix, RunFolder::create makes
 * a uniquely named folder from one, and remove_abandoned_folders sweeps up what dead programs
 * left. Creation and sweep agree through a flock on a file in each folder: whoever holds it is
 * alive.
 */
#include "platform/local_socket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <unistd.h>

namespace local_socket {

int path_limit()
{
    return static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;
}

namespace {

constexpr const char* LOCK_NAME = "lock";
// A folder without its lock is one being created; older ones were left.
constexpr int UNLOCKED_GRACE_S = 60;

// Closes its descriptor on every early return; release hands it to a longer-lived owner.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int out = fd;
        // Without this the destructor would close a descriptor that now belongs to someone else.
        fd = -1;
        return out;
    }
};

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                            - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on the socket until the deadline.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0)
            return true;
        // A hang-up or socket error also makes poll return above 0, so true means that the next
        // call will not block, not that it will succeed.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A non-blocking socket connected to `path`, or -1.
int connect_to(const QString& path, std::chrono::steady_clock::time_point deadline)
{
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() > path_limit())
        return -1;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    Fd socket_fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket_fd.fd < 0)
        return -1;
    if (::connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return -1;
        if (!wait_for(socket_fd.fd, POLLOUT, deadline))
            return -1;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket_fd.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return -1;
    }
    // Every failure above closed the socket through Fd; from here the caller has to close it.
    return socket_fd.release();
}

bool owned_folder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

int remove_entry(const char* path, const struct stat*, int type, FTW*)
{
    // FTW_DP is a folder whose contents have been visited, so it can be empty by now. Returning 0
    // whatever happened keeps the walk going past an entry that cannot be removed.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

}

std::optional<QByteArray> exchange(const QString& path, const QByteArray& request, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Fd socket_fd{connect_to(path, deadline)};
    if (socket_fd.fd < 0)
        return std::nullopt;
    qsizetype sent = 0;
    while (sent < request.size()) {
        // The deadline was set before connecting: with 1000 ms in all and 300 spent on the
        // connection, 700 are left for sending and receiving together.
        if (!wait_for(socket_fd.fd, POLLOUT, deadline))
            return std::nullopt;
        // MSG_NOSIGNAL makes a closed peer an error return; without it SIGPIPE could end the whole
        // program.
        const ssize_t n = ::send(socket_fd.fd, request.constData() + sent, static_cast<size_t>(request.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        sent += n;
    }
    QByteArray answer;
    char buffer[512];
    for (;;) {
        if (!wait_for(socket_fd.fd, POLLIN, deadline))
            return answer.isEmpty() ? std::nullopt : std::optional<QByteArray>(answer);
        const ssize_t n = ::recv(socket_fd.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, n);
        if (answer.size() > 64 * 1024)
            break; // an answer to a short request is short
    }
    if (answer.isEmpty())
        return std::nullopt;
    return answer;
}

std::unique_ptr<Connection> Connection::open(const QString& path, int timeout_ms)
{
    const int fd = connect_to(path, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<Connection>(new Connection(fd));
}

Connection::~Connection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Connection::Ready Connection::wait(bool want_write, int timeout_ms) const
{
    Ready ready;
    // Reading is watched in either case, so a closing peer is noticed while the caller waits to
    // write.
    pollfd p{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        // A closed or failed socket reads as its end.
        ready.readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        ready.writable = (p.revents & POLLOUT) != 0;
    }
    return ready;
}

// May take only part of the data; the caller sends the rest in later calls. A descriptor has gone
// out once a call returns more than 0, so those later calls must leave it out, while after a 0 for
// a full socket it has to be given again. It is not closed here and stays the caller's.
qsizetype Connection::send_some(const char* data, qsizetype size, int fd)
{
    for (;;) {
        ssize_t n = 0;
        if (fd < 0) {
            n = ::send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            // The descriptor travels in the ancillary data of the first byte.
            iovec io{const_cast<char*>(data), static_cast<size_t>(size)};
            // CMSG_SPACE counts the padding after the descriptor, which the buffer needs; cmsg_len
            // below takes CMSG_LEN, which leaves it out. The alignment is what lets the buffer be
            // read as a cmsghdr.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
            n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// The end of the stream, which recv reports as 0, becomes -1 here, because 0 already means that
// nothing is there yet. `capacity` must be above 0: a recv of no bytes also returns 0 and would
// look like a closed peer.
qsizetype Connection::receive_some(char* buffer, qsizetype capacity)
{
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

namespace {

// An absolute path without control characters, which may go into the
// daemon's configuration, naming a folder.
bool plain_folder(const QByteArray& path, struct stat& info)
{
    bool usable = !path.isEmpty() && path.front() == '/';
    // The cast matters where char is signed: the bytes of "å" in UTF-8 would be negative and fail
    // the test for control characters.
    for (const char c : path)
        usable = usable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    return usable && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "<base>/talvik-UID".
QString user_prefix(QByteArray base)
{
    // "/run/user/1000/" becomes "/run/user/1000", while a bare "/" is kept.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    return QStringLiteral("%1/talvik-%2").arg(QString::fromLocal8Bit(base)).arg(::geteuid());
}

// A plain folder (see above), of `owner` unless that is negative, on a
// tmpfs, with `needed` bytes free.
bool memory_folder(const QByteArray& path, long long owner, qint64 needed)
{
    // Filled in by plain_folder, so the owner may only be looked at after that call has succeeded.
    struct stat info { };
    struct statfs fs { };
    if (!plain_folder(path, info) || (owner >= 0 && info.st_uid != static_cast<uid_t>(owner))
        || ::statfs(path.constData(), &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        return false;
    // f_bavail counts the blocks open to ordinary users. Both factors are widened before
    // multiplying: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_bsize) >= needed;
}

// The start of a small system file, at most `size` - 1 bytes and ended
// with a zero; empty when it cannot be read.
void read_start(const char* path, char* text, size_t size)
{
    text[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = ::read(fd, text, size - 1);
    ::close(fd);
    // A failed read gives -1 and an empty file 0; both leave an empty text.
    text[n > 0 ? n : 0] = '\0';
}

// The memory the system can give without swapping ("MemAvailable"), or
// what is free where that is not told.
qint64 available_memory()
{
    char text[4096];
    read_start("/proc/meminfo", text, sizeof text);
    // The figure is in kB: "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152 bytes. strtoll
    // skips the spaces before the number and stops at the unit.
    if (const char* line = std::strstr(text, "MemAvailable:"))
        return std::strtoll(line + std::strlen("MemAvailable:"), nullptr, 10) * 1024;
    struct sysinfo system { };
    if (::sysinfo(&system) != 0)
        return 0;
    // sysinfo counts in units of mem_unit bytes, not always in single bytes.
    return static_cast<qint64>(system.freeram + system.bufferram) * static_cast<qint64>(system.mem_unit);
}

// The first byte of a small system file; 0 when it cannot be read.
char first_byte(const char* path)
{
    // One byte and the ending zero that read_start adds.
    char text[2];
    read_start(path, text, sizeof text);
    return text[0];
}

// A security module may confine the daemon to folders of its profile
// (Debian's lets it write below /tmp only), and who may read the loaded
// profiles is root alone: where one is on, the daemon keeps to /tmp.
bool access_control_on()
{
    // A file that is missing reads as 0 and counts as off, and so does SELinux in permissive mode,
    // where enforce holds '0'.
    return first_byte("/sys/module/apparmor/parameters/enabled") == 'Y' || first_byte("/sys/fs/selinux/enforce") == '1';
}

}

QString runtime_base()
{
    const QByteArray tmpdir = qgetenv("TMPDIR");
    struct stat info { };
    // An unset TMPDIR comes back empty, which plain_folder turns down, so "/tmp" is used.
    return user_prefix(plain_folder(tmpdir, info) ? tmpdir : QByteArray("/tmp"));
}

QString memory_base(qint64 needed)
{
    if (access_control_on())
        return QString();
    // What a tmpfs holds takes memory: as much must be free beside it.
    if (available_memory() < needed)
        return QString();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder has to belong to this user. /dev/shm is shared by all users, so its owner
    // is not checked.
    if (memory_folder(runtime, ::geteuid(), needed))
        return user_prefix(runtime);
    if (memory_folder("/dev/shm", -1, needed))
        return user_prefix("/dev/shm");
    return QString();
}

std::unique_ptr<RunFolder> RunFolder::create(const QString& prefix)
{
    // mkdtemp writes the chosen letters over the six X in this buffer, so afterwards `name` is the
    // real path.
    QByteArray name = (prefix + QStringLiteral("-XXXXXX")).toLocal8Bit();
    if (!::mkdtemp(name.data()))
        return nullptr;
    struct stat info { };
    if (::lstat(name.constData(), &info) != 0 || !owned_folder(info) || (info.st_mode & 0777) != 0700) {
        ::rmdir(name.constData());
        return nullptr;
    }
    // The lock is taken before it gets its name: a folder whose lock can be
    // taken by another program is one whose owner is gone.
    const QByteArray unnamed = name + "/lock.new";
    // Were the file called "lock" from the start, a sweep between open and flock could take the
    // lock and delete a folder just being made. Under the first name the sweep finds no lock and
    // goes by the folder's age instead.
    const QByteArray lock = name + '/' + LOCK_NAME;
    // O_CLOEXEC keeps the lock from passing to programs started later, which would hold it after
    // this one has died.
    Fd lock_fd{::open(unnamed.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (lock_fd.fd < 0 || ::flock(lock_fd.fd, LOCK_EX | LOCK_NB) != 0
        || ::rename(unnamed.constData(), lock.constData()) != 0) {
        remove_tree(QString::fromLocal8Bit(name));
        return nullptr;
    }
    // The open descriptor is the lock: the kernel lets go of it when the descriptor closes, also
    // when the program crashes.
    return std::unique_ptr<RunFolder>(new RunFolder(QString::fromLocal8Bit(name), lock_fd.release()));
}

RunFolder::~RunFolder()
{
    // Removed while the lock is still held; closing first would let a sweep in another program
    // start on the same folder.
    remove_tree(path_);
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

int remove_abandoned_folders(const QString& prefix)
{
    const QByteArray native = prefix.toLocal8Bit();
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return 0;
    const QByteArray parent = slash == 0 ? QByteArray("/") : native.left(slash);
    // The dash keeps other users' ids apart: "talvik-100-" does not match "talvik-1000-Ab3dEf".
    const QByteArray lead = native.mid(slash + 1) + '-';
    DIR* folder = ::opendir(parent.constData());
    if (!folder)
        return 0;
    int removed = 0;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(lead))
            continue;
        const QByteArray path = parent + '/' + name;
        struct stat info { };
        // lstat looks at the entry itself, so a link is passed over even when it points to a
        // folder of this user.
        if (::lstat(path.constData(), &info) != 0 || !owned_folder(info))
            continue;
        const QByteArray lock = path + '/' + LOCK_NAME;
        // A new open gets a lock of its own, so flock also fails on a folder that this same
        // program holds. The descriptor lives to the end of the round, which keeps the lock taken
        // during the removal.
        Fd lock_fd{::open(lock.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
        bool abandoned = false;
        if (lock_fd.fd >= 0)
            abandoned = ::flock(lock_fd.fd, LOCK_EX | LOCK_NB) == 0;
        else
            abandoned = errno == ENOENT && now - info.st_mtime > UNLOCKED_GRACE_S;
        // A folder without a lock file goes only when its last change is more than 60 seconds old:
        // at 60 it stays, at 61 it is removed. If the lock cannot be opened for some other reason,
        // the folder stays.
        if (abandoned) {
            remove_tree(QString::fromLocal8Bit(path));
            ++removed;
        }
    }
    ::closedir(folder);
    return removed;
}

// Does nothing for an empty or missing path, and a link given as the path is itself unlinked. The
// walk visits contents before their folder (FTW_DEPTH), as rmdir needs, takes links as entries
// (FTW_PHYS) and stays on one file system (FTW_MOUNT). Failures are not reported.
void remove_tree(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat info { };
    if (native.isEmpty() || ::lstat(native.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    ::nftw(native.constData(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}
