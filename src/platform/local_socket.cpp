/*
 * Exchanges one request and answer over a Unix-domain socket, and names and prepares folders that
 * belong to the current user alone. On Windows the same functions only report failure: 0, nothing
 * or an empty string. Elsewhere exchange opens a fresh non-blocking socket for each call and
 * measures connecting, sending and receiving against a single deadline, with poll doing the
 * waiting. The folder functions share no state with it and report failure or success through the
 * path they return.
 */
#include "platform/local_socket.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace local_socket {

#ifdef Q_OS_WIN

int path_limit()
{
    return 0;
}

std::optional<QByteArray> exchange(const QString&, const QByteArray&, int)
{
    return std::nullopt;
}

QString private_folder(const QString&)
{
    return QString();
}

QString runtime_base()
{
    return QString();
}

#else

int path_limit()
{
    // One byte is kept for the ending zero: where sun_path has 108 bytes, 107 are left for the
    // path.
    return static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    // Rounded down to whole milliseconds and held at 0 once the deadline has passed, since poll
    // takes a negative timeout as waiting without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
        // Only an interrupting signal leads to another round, and that round gets just the time
        // still left.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

}

std::optional<QByteArray> exchange(const QString& path, const QByteArray& request, int timeout_ms)
{
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Checked before the copy, which would otherwise run past sun_path. The structure was zeroed,
    // so the copied path is already ended.
    if (native.isEmpty() || native.size() > path_limit())
        return std::nullopt;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Fd socket_fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket_fd.fd < 0)
        return std::nullopt;
    if (::connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return std::nullopt;
        if (!wait_for(socket_fd.fd, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        // A failed connect wakes poll too, so the outcome has to be read from the socket itself.
        if (::getsockopt(socket_fd.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!wait_for(socket_fd.fd, POLLOUT, deadline))
            return std::nullopt;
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
        // A peer that answers but keeps the connection open ends here: what came before the
        // deadline is returned as the answer, even if it was cut short.
        if (!wait_for(socket_fd.fd, POLLIN, deadline))
            return answer.isEmpty() ? std::nullopt : std::optional<QByteArray>(answer);
        const ssize_t n = ::recv(socket_fd.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, n);
        // Checked after appending up to 512 bytes, so an answer holds at most 65536 + 512 = 66048.
        if (answer.size() > 64 * 1024)
            break; // an answer to a short request is short
    }
    if (answer.isEmpty())
        return std::nullopt;
    return answer;
}

QString private_folder(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    // A folder that is already there is fine at this point; whose it is and what it is get checked
    // below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat info {};
    // Someone else's folder, or a link planted in its place, is never used.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QString();
    // An existing folder of ours with wider rights, such as 0755, is narrowed to 0700; if that
    // fails it is not used.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return path;
}

QString runtime_base()
{
    QByteArray base = qgetenv("TMPDIR");
    // A relative TMPDIR would depend on the working directory. With it unset and user id 1000 the
    // result is "/tmp/talvik-1000".
    if (base.isEmpty() || base.front() != '/')
        base = "/tmp";
    return QStringLiteral("%1/talvik-%2").arg(QString::fromLocal8Bit(base)).arg(::geteuid());
}

#endif

}
