// The platform layer on Linux.
#include "platform/platform.h"
#include "platform/platform_os.h"
#include "platform/local_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <climits>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

// ---- Paths and texts ------------------------------------------------------

QChar separator()
{
    return QLatin1Char('/');
}

QString path_separators()
{
    return QStringLiteral("/");
}

QString to_native_line_ends(const QString& text)
{
    return text;
}

namespace {

QString user_database_home()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? QFile::decodeName(found->pw_dir) : QString();
}

// The file-system root is nobody's home: the per-user folder never goes there.
bool usable_home(const QString& path)
{
    return !path.isEmpty() && QDir::cleanPath(path) != QLatin1String("/");
}

// The desktop's own folder of a kind (the XDG user directories, such as
// ~/Hämtningar), or `english_name` under the home folder when none is set.
// A folder set to the home folder itself means "none" there, and Qt reads
// the settings from HOME, so a home taken from the user database gets the
// English name too.
QString user_folder(const QString& home, QStandardPaths::StandardLocation kind, const QString& english_name)
{
    const QString fallback = join_path(home, english_name);
    if (QDir::cleanPath(QDir::homePath()) != home)
        return fallback;
    const QString folder = QDir::cleanPath(QStandardPaths::writableLocation(kind));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || folder == home || folder == QLatin1String("/"))
        return fallback;
    return native(folder);
}

}

QString home_dir()
{
    QString home = qEnvironmentVariable("HOME");
    if (!usable_home(home))
        home = user_database_home();
    if (!usable_home(home))
        return QString();
    return native(QDir::cleanPath(home));
}

QString browse_start_dir()
{
    return QStringLiteral("/usr/bin");
}

QString all_files_pattern()
{
    return QStringLiteral("*"); // "*.*" would leave out names without a dot
}

QString decode_system(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

QStringList quick_scan_candidates()
{
    const QString home = home_dir();
    return {
        QStringLiteral("/etc/xdg/autostart"),
        QStringLiteral("/tmp"),
        user_folder(home, QStandardPaths::DownloadLocation, QStringLiteral("Downloads")),
        user_folder(home, QStandardPaths::DesktopLocation, QStringLiteral("Desktop")),
        join_path(home, QStringLiteral(".config")),
        join_path(home, QStringLiteral(".local")),
    };
}

bool updater_config_beside_executable()
{
    return false;
}

bool local_socket_daemon_offered()
{
    return true;
}

bool installs_by_package_manager()
{
    return true;
}

QString os::standard_tool_folder()
{
    return QStringLiteral("/usr/bin");
}

QString os::executable_suffix()
{
    return QString();
}

QString os::executable_pattern(const QString& exe_name)
{
    return exe_name;
}

QString os::whole_system_name()
{
    return QStringLiteral("filsystemet (/)");
}

// ---- Child processes ------------------------------------------------------

std::vector<std::pair<int, StartFailure>> os::start_failure_codes()
{
    return {
        {ENOENT, StartFailure::NotFound},    {ENOTDIR, StartFailure::NotFound},  {EACCES, StartFailure::AccessDenied},
        {EPERM, StartFailure::AccessDenied}, {ENOEXEC, StartFailure::BadFormat},
    };
}

namespace {

// One record to the guard process: '+' or '-' and a pid.
struct GuardRecord {
    char op;
    qint64 pid;
};
std::atomic<int> g_guard_fd{-1};

void tell_guard(char op, qint64 pid)
{
    const int fd = g_guard_fd.load();
    if (fd < 0)
        return;
    GuardRecord record{}; // no stray padding bytes
    record.op = op;
    record.pid = pid;
    while (::send(fd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

// A folder record: 'F' (remove at the end) or 'f' (no longer), then the path.
void tell_guard_folder(char op, const QString& folder)
{
    const int fd = g_guard_fd.load();
    const QByteArray record = op + QFile::encodeName(folder);
    if (fd < 0 || record.size() > PATH_MAX)
        return;
    while (::send(fd, record.constData(), static_cast<size_t>(record.size()), MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

// The guard: keeps the set of registered groups and kills what is left of
// it once the program's end of the socket closes.
[[noreturn]] void guard_main(int fd)
{
    ::prctl(PR_SET_NAME, "talvik-guard");
    // The terminal's signals are for the program; the guard ends with it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(sig, SIG_IGN);
    // Nobody waits on the program's output because of the guard.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        for (int std_fd = 0; std_fd <= 2; ++std_fd)
            ::dup2(null_fd, std_fd);
        if (null_fd > 2)
            ::close(null_fd);
    }
    std::vector<qint64> groups;
    std::vector<std::string> folders;
    for (;;) {
        GuardRecord record{};
        char message[PATH_MAX + 2];
        const ssize_t n = ::recv(fd, message, sizeof message, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (message[0] == 'F' || message[0] == 'f') {
            const std::string folder(message + 1, static_cast<size_t>(n - 1));
            const auto known_folder = std::find(folders.begin(), folders.end(), folder);
            if (message[0] == 'F' && known_folder == folders.end())
                folders.push_back(folder);
            else if (message[0] == 'f' && known_folder != folders.end())
                folders.erase(known_folder);
            continue;
        }
        if (n != sizeof record)
            continue;
        std::memcpy(&record, message, sizeof record);
        // A child announces itself, and its starter registers it again.
        const auto known = std::find(groups.begin(), groups.end(), record.pid);
        if (record.op == '+' && known == groups.end())
            groups.push_back(record.pid);
        else if (record.op == '-' && known != groups.end())
            groups.erase(known);
    }
    for (qint64 pid : groups)
        os::kill_group(pid);
    // The tools are gone: what they left in the program's folders goes too.
    for (const std::string& folder : folders)
        local_socket::remove_tree(QString::fromLocal8Bit(folder.c_str()));
    ::_exit(0);
}

}

void os::kill_group(qint64 pid)
{
    // A child that never got a group of its own is killed alone.
    if (::kill(static_cast<pid_t>(-pid), SIGKILL) != 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void os::child_registered(qint64 pid)
{
    tell_guard('+', pid);
}

void os::child_unregistered(qint64 pid)
{
    tell_guard('-', pid);
}

// Kills the groups led by this process's own children: a tool that is
// started but not registered yet is among them. The guard, in this
// process's group, is not.
void os::kill_unregistered_children()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything but
        // ends at the last ')'.
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (close && std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && ppid == self && pgrp == pid)
            ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
    ::closedir(proc);
}

void remove_at_exit(const QString& folder)
{
    tell_guard_folder('F', folder);
}

void forget_at_exit(const QString& folder)
{
    tell_guard_folder('f', folder);
}

void start_child_guard()
{
    if (g_guard_fd.load() >= 0)
        return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        guard_main(fds[1]);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    g_guard_fd.store(fds[0]);
}

void prepare_child_process(QProcess& process)
{
    const pid_t parent = ::getpid();
    const int guard_fd = g_guard_fd.load();
    process.setChildProcessModifier([parent, guard_fd] {
        // A group of its own: the tool and whatever it starts end together.
        ::setpgid(0, 0);
        // The guard knows of it before the starter has registered it.
        if (guard_fd >= 0) {
            GuardRecord record{};
            record.op = '+';
            record.pid = ::getpid();
            ::send(guard_fd, &record, sizeof record, MSG_NOSIGNAL);
        }
        // Dies with the thread that started it; workers reap their children
        // before they end, so this happens only when the program is gone.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the program ended before the line above
    });
}

// ---- How the program ends -------------------------------------------------

namespace {

std::atomic<int> g_termination_signal{0};
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int sig)
{
    const int saved_errno = errno;
    // Known before the tools end, so that a run that sees its tool gone
    // takes it for a stop, not a failure.
    g_termination_signal.store(sig);
    end_registered_children();
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

}

void install_termination_handlers(std::function<void(int)> on_signal)
{
    if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The handler only writes a byte; the event loop does the rest.
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [on_signal = std::move(on_signal)] {
        char byte = 0;
        int sig = 0;
        while (::read(g_signal_pipe[0], &byte, 1) == 1)
            sig = byte;
        if (sig != 0 && on_signal)
            on_signal(sig);
    });
    struct sigaction action { };
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

int termination_signal()
{
    return g_termination_signal.load();
}

void os::unblock_signal(int signal_number)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void exit_process(int status)
{
    std::_Exit(status);
}

// ---- The desktop and the system -------------------------------------------

namespace {

bool connects(const sockaddr_un& address, socklen_t length)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

bool unix_socket_answers(const QByteArray& path, bool abstract_too)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 2 > static_cast<qsizetype>(sizeof address.sun_path))
        return true; // too long to probe here; the window system decides
    if (abstract_too) {
        // X servers on Linux listen on "@/tmp/.X11-unix/X<n>" as well.
        std::copy(path.begin(), path.end(), address.sun_path + 1);
        if (connects(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())))
            return true;
        address = {};
        address.sun_family = AF_UNIX;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    return connects(address, static_cast<socklen_t>(sizeof address));
}

// Empty when the X display named by `display` takes connections; a local
// display is tried on its socket, a remote one is left to the window system.
QString x_display_problem(const QString& display)
{
    if (display.isEmpty())
        return QStringLiteral("DISPLAY är inte satt");
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return QStringLiteral("DISPLAY=%1 är ingen skärm").arg(display);
    const QString host = display.left(colon);
    if (!host.isEmpty() && host != QLatin1String("unix") && !host.endsWith(QLatin1String("/unix")))
        return QString();
    if (display.startsWith(QLatin1Char('/')))
        return QString(); // a socket path of its own
    QString number = display.mid(colon + 1);
    number = number.left(number.indexOf(QLatin1Char('.')) < 0 ? number.size() : number.indexOf(QLatin1Char('.')));
    bool ok = false;
    number.toUInt(&ok);
    if (!ok)
        return QStringLiteral("DISPLAY=%1 är ingen skärm").arg(display);
    if (unix_socket_answers("/tmp/.X11-unix/X" + number.toLatin1(), true))
        return QString();
    return QStringLiteral("X-servern på %1 svarar inte").arg(display);
}

QString wayland_problem()
{
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    QString path = name;
    if (!path.startsWith(QLatin1Char('/'))) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("XDG_RUNTIME_DIR är inte satt");
        path = runtime + QLatin1Char('/') + name;
    }
    if (unix_socket_answers(QFile::encodeName(path), false))
        return QString();
    return QStringLiteral("ingen Wayland-skärm på %1").arg(path);
}

}

QString display_problem(int argc, char** argv)
{
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if ((arg == "-platform" || arg == "--platform") && i + 1 < argc)
            platforms = QString::fromLocal8Bit(argv[i + 1]);
        else if (arg.startsWith("-platform=") || arg.startsWith("--platform="))
            platforms = QString::fromLocal8Bit(arg.mid(arg.indexOf('=') + 1));
    }
    // Without a choice Qt takes X or Wayland, whichever the session offers.
    if (platforms.trimmed().isEmpty())
        platforms = QStringLiteral("xcb;wayland");
    QStringList problems;
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        QString problem;
        if (name == QLatin1String("xcb"))
            problem = x_display_problem(qEnvironmentVariable("DISPLAY"));
        else if (name.startsWith(QLatin1String("wayland")))
            problem = wayland_problem();
        // Every other platform (offscreen, minimal, eglfs, vnc, ...) needs no display server.
        if (problem.isEmpty())
            return QString();
        problems << problem;
    }
    return QStringLiteral("ingen skärm att visa fönstret på: %1").arg(problems.join(QStringLiteral("; ")));
}

void release_free_memory()
{
#if defined(__GLIBC__)
    // glibc keeps freed memory of other threads' arenas until asked.
    malloc_trim(0);
#endif
}

}
