#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

QChar separator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString join_path(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (a.endsWith(separator()))
        return a + b;
    return a + separator() + b;
}

QString parent_dir(const QString& path)
{
    return native(QFileInfo(path).path());
}

QString to_native_line_ends(const QString& text)
{
#ifdef Q_OS_WIN
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
#else
    return text;
#endif
}

#ifndef Q_OS_WIN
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

}
#endif

QString home_dir()
{
#ifdef Q_OS_WIN
    // The user profile as the environment names it, as Windows programs read
    // it; the account's own profile folder when the variable is not usable.
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty() && QFileInfo(profile).isDir())
        return native(QDir::cleanPath(profile));
    return native(QDir::homePath());
#else
    QString home = qEnvironmentVariable("HOME");
    if (!usable_home(home))
        home = user_database_home();
    if (!usable_home(home))
        return QString();
    return native(QDir::cleanPath(home));
#endif
}

QString clamscan_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("clamscan.exe");
#else
    return QStringLiteral("clamscan");
#endif
}

QString freshclam_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("freshclam.exe");
#else
    return QStringLiteral("freshclam");
#endif
}

QString standard_clamscan_path()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Program Files\\ClamAV\\clamscan.exe");
#else
    return QStringLiteral("/usr/bin/clamscan");
#endif
}

QString standard_freshclam_path()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Program Files\\ClamAV\\freshclam.exe");
#else
    return QStringLiteral("/usr/bin/freshclam");
#endif
}

QString browse_start_dir()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Program Files");
#else
    return QStringLiteral("/usr/bin");
#endif
}

QString executable_filter(const QString& exe_name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(exe_name);
    return QStringLiteral("Executable files (*.exe);;All files (*.*)");
#else
    return QStringLiteral("Executable files (%1);;All files (*)").arg(exe_name);
#endif
}

QString decode_system(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    // The ANSI code page, whatever code page the program itself uses.
    if (bytes.isEmpty())
        return QString();
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, nullptr, 0);
    if (length <= 0)
        return QString::fromLocal8Bit(bytes);
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, wide.data(), length);
    return QString::fromWCharArray(wide.data(), length);
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

#ifndef Q_OS_WIN
namespace {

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
#endif

QStringList quick_scan_candidates()
{
    const QString home = home_dir();
#ifdef Q_OS_WIN
    return {
        QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"),
        QStringLiteral("C:\\Windows\\Temp"),
        join_path(home, QStringLiteral("Downloads")),
        join_path(home, QStringLiteral("Desktop")),
        join_path(join_path(home, QStringLiteral("AppData")), QStringLiteral("Roaming")),
        join_path(join_path(home, QStringLiteral("AppData")), QStringLiteral("Local")),
    };
#else
    return {
        QStringLiteral("/etc/xdg/autostart"),
        QStringLiteral("/tmp"),
        user_folder(home, QStandardPaths::DownloadLocation, QStringLiteral("Downloads")),
        user_folder(home, QStandardPaths::DesktopLocation, QStringLiteral("Desktop")),
        join_path(home, QStringLiteral(".config")),
        join_path(home, QStringLiteral(".local")),
    };
#endif
}

QString quick_scan_summary_last_line()
{
#ifdef Q_OS_WIN
    return QStringLiteral("För fullständig skanning, välj en specifik mapp eller hela C:\\ enheten.");
#else
    return QStringLiteral("För fullständig skanning, välj en specifik mapp eller hela filsystemet (/).");
#endif
}

bool updater_config_beside_executable()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

namespace {

// The registry is read by signal handlers and at exit: fixed slots of
// lock-free atomics, no lock and no allocation.
constexpr int MAX_CHILDREN = 256;
std::atomic<qint64> g_children[MAX_CHILDREN];
std::atomic<bool> g_ending{false};
static_assert(std::atomic<qint64>::is_always_lock_free);

#ifndef Q_OS_WIN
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
    while (::send(fd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// A folder record: 'F' (remove at the end) or 'f' (no longer), then the path.
void tell_guard_folder(char op, const QString& folder)
{
    const int fd = g_guard_fd.load();
    const QByteArray record = op + QFile::encodeName(folder);
    if (fd < 0 || record.size() > PATH_MAX)
        return;
    while (::send(fd, record.constData(), static_cast<size_t>(record.size()), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

int remove_entry(const char* path, const struct stat*, int type, FTW*)
{
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

void kill_group(qint64 pid)
{
    // A child that never got a group of its own is killed alone.
    if (::kill(static_cast<pid_t>(-pid), SIGKILL) != 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#else
void kill_group(qint64 pid)
{
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}
#endif

void kill_all_registered()
{
    for (auto& slot : g_children) {
        const qint64 pid = slot.exchange(0);
        if (pid > 0)
            kill_group(pid);
    }
}

}

void register_child(qint64 pid)
{
    if (pid <= 0)
        return;
#ifndef Q_OS_WIN
    tell_guard('+', pid);
#endif
    // With every slot taken (hundreds of tools at once) the guard and the
    // parent-death signal still cover the child.
    for (auto& slot : g_children) {
        qint64 free_slot = 0;
        if (slot.compare_exchange_strong(free_slot, pid))
            break;
    }
    // Started while the program ends: not kept.
    if (g_ending.load())
        kill_group(pid);
}

void unregister_child(qint64 pid)
{
    if (pid <= 0)
        return;
    for (auto& slot : g_children) {
        qint64 expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            break;
    }
#ifndef Q_OS_WIN
    tell_guard('-', pid);
#endif
}

void kill_child_group(qint64 pid)
{
    if (pid > 0)
        kill_group(pid);
}

void terminate_registered_children()
{
    kill_all_registered();
}

#ifdef Q_OS_LINUX
namespace {

// Kills the groups led by this process's own children: a tool that is
// started but not registered yet is among them. The guard, in this
// process's group, is not.
void kill_own_child_groups()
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
        if (close && std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && ppid == self
            && pgrp == pid)
            ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
    ::closedir(proc);
}

}
#endif

void end_all_children()
{
    end_registered_children();
#ifdef Q_OS_LINUX
    kill_own_child_groups();
#endif
}

void end_registered_children()
{
    g_ending.store(true);
    kill_all_registered();
}

#ifndef Q_OS_WIN
namespace {

// The guard: keeps the set of registered groups and kills what is left of
// it once the program's end of the socket closes.
[[noreturn]] void guard_main(int fd)
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_NAME, "talvik-guard");
#endif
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
        kill_group(pid);
    // The tools are gone: what they left in the program's folders goes too.
    for (const std::string& folder : folders)
        ::nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    ::_exit(0);
}

}
#endif

#ifdef Q_OS_WIN
namespace {
HANDLE g_job = nullptr; // open for the program's life; never closed by hand
}
#endif

void remove_at_exit(const QString& folder)
{
#ifndef Q_OS_WIN
    tell_guard_folder('F', folder);
#else
    Q_UNUSED(folder);
#endif
}

void forget_at_exit(const QString& folder)
{
#ifndef Q_OS_WIN
    tell_guard_folder('f', folder);
#else
    Q_UNUSED(folder);
#endif
}

void start_child_guard()
{
#ifdef Q_OS_WIN
    // The program and every process it starts share a job that ends them
    // all once its last handle, held by the program, closes: however the
    // program ends, its tools end with it.
    if (g_job)
        return;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
        || !AssignProcessToJobObject(job, GetCurrentProcess())) {
        CloseHandle(job); // already in a job that takes no other: the registry still covers the children
        return;
    }
    g_job = job;
#else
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
#endif
}

namespace {
std::atomic<int> g_termination_signal{0};
#ifndef Q_OS_WIN
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int sig)
{
    const int saved_errno = errno;
    end_registered_children();
    g_termination_signal.store(sig);
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved_errno;
}
#endif
}

void install_termination_handlers(std::function<void(int)> on_signal)
{
#ifndef Q_OS_WIN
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
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#else
    Q_UNUSED(on_signal);
#endif
}

int termination_signal()
{
    return g_termination_signal.load();
}

void die_of_signal(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
#ifndef Q_OS_WIN
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

void exit_process(int status)
{
#ifdef Q_OS_WIN
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::_Exit(status);
}

#ifndef Q_OS_WIN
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
#endif

QString display_problem(int argc, char** argv)
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return QString();
#else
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
#endif
}

QString system_description()
{
    return QSysInfo::prettyProductName();
}

QString architecture_name()
{
    return QSysInfo::currentCpuArchitecture();
}

}

#include <QProcess>
#include <cerrno>
#include <initializer_list>

namespace platform {

void prepare_child_process(QProcess& process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#elif defined(Q_OS_LINUX)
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
#else
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

StartFailure classify_start_failure(const QString& error_text)
{
    // QProcess ends its start-failure text with qt_error_string(code), built
    // in this process and locale: compare against the same function's texts.
    const auto ends_with_code = [&](std::initializer_list<int> codes) {
        for (int code : codes) {
            const QString text = qt_error_string(code);
            if (!text.isEmpty() && error_text.endsWith(text))
                return true;
        }
        return false;
    };
#ifdef Q_OS_WIN
    if (ends_with_code({ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}))
        return StartFailure::NotFound;
    if (ends_with_code({ERROR_ACCESS_DENIED}))
        return StartFailure::AccessDenied;
    // Error 216 (built for another machine type) and error 193 (no program
    // this Windows can run: another architecture, or no executable at all).
    if (ends_with_code({ERROR_EXE_MACHINE_TYPE_MISMATCH, ERROR_BAD_EXE_FORMAT}))
        return StartFailure::BadFormat;
#else
    if (ends_with_code({ENOENT, ENOTDIR}))
        return StartFailure::NotFound;
    if (ends_with_code({EACCES, EPERM}))
        return StartFailure::AccessDenied;
    if (ends_with_code({ENOEXEC}))
        return StartFailure::BadFormat;
#endif
    return StartFailure::Other;
}

QString all_files_pattern()
{
#ifdef Q_OS_WIN
    return QStringLiteral("*.*");
#else
    return QStringLiteral("*"); // "*.*" would leave out names without a dot
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    // glibc keeps freed memory of other threads' arenas until asked.
    malloc_trim(0);
#endif
}

}
