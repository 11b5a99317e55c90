// The platform layer on Windows.
#include "platform/platform.h"
#include "platform/platform_os.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <windows.h>

namespace platform {

// ---- Paths and texts ------------------------------------------------------

QChar separator()
{
    return QLatin1Char('\\');
}

QString path_separators()
{
    return QStringLiteral("/\\");
}

QString to_native_line_ends(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
}

QString home_dir()
{
    // The user profile as the environment names it, as Windows programs read
    // it; the account's own profile folder when the variable is not usable.
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty() && QFileInfo(profile).isDir())
        return native(QDir::cleanPath(profile));
    return native(QDir::homePath());
}

QString browse_start_dir()
{
    return QStringLiteral("C:\\Program Files");
}

QString all_files_pattern()
{
    return QStringLiteral("*.*");
}

QString decode_system(const QByteArray& bytes)
{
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
}

QStringList quick_scan_candidates()
{
    const QString home = home_dir();
    return {
        QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"),
        QStringLiteral("C:\\Windows\\Temp"),
        join_path(home, QStringLiteral("Downloads")),
        join_path(home, QStringLiteral("Desktop")),
        join_path(join_path(home, QStringLiteral("AppData")), QStringLiteral("Roaming")),
        join_path(join_path(home, QStringLiteral("AppData")), QStringLiteral("Local")),
    };
}

bool updater_config_beside_executable()
{
    return true;
}

bool local_socket_daemon_offered()
{
    return false; // ClamAV's daemon listens on TCP only here
}

bool installs_by_package_manager()
{
    return false; // ClamAV comes from its download page
}

QString os::standard_tool_folder()
{
    return QStringLiteral("C:\\Program Files\\ClamAV");
}

QString os::executable_suffix()
{
    return QStringLiteral(".exe");
}

QString os::executable_pattern(const QString&)
{
    return QStringLiteral("*.exe");
}

QString os::whole_system_name()
{
    return QStringLiteral("C:\\ enheten");
}

// ---- Child processes ------------------------------------------------------

std::vector<std::pair<int, StartFailure>> os::start_failure_codes()
{
    // Error 216 (built for another machine type) and error 193 (no program
    // this Windows can run: another architecture, or no executable at all).
    return {
        {ERROR_FILE_NOT_FOUND, StartFailure::NotFound},    {ERROR_PATH_NOT_FOUND, StartFailure::NotFound},
        {ERROR_ACCESS_DENIED, StartFailure::AccessDenied}, {ERROR_EXE_MACHINE_TYPE_MISMATCH, StartFailure::BadFormat},
        {ERROR_BAD_EXE_FORMAT, StartFailure::BadFormat},
    };
}

void os::kill_group(qint64 pid)
{
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

// The job of start_child_guard ends the children by itself.
void os::child_registered(qint64)
{
}
void os::child_unregistered(qint64)
{
}
void os::kill_unregistered_children()
{
}

namespace {
HANDLE g_job = nullptr; // open for the program's life; never closed by hand
}

void remove_at_exit(const QString&)
{
}

void forget_at_exit(const QString&)
{
}

void start_child_guard()
{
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
}

void prepare_child_process(QProcess& process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

// ---- How the program ends -------------------------------------------------

void install_termination_handlers(std::function<void(int)>)
{
    // Windows ends a program without these signals; the job of
    // start_child_guard ends its children then.
}

int termination_signal()
{
    return 0;
}

void os::unblock_signal(int)
{
}

void exit_process(int status)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

// ---- The desktop and the system -------------------------------------------

QString display_problem(int, char**)
{
    return QString(); // the desktop is always there
}

void release_free_memory()
{
}

}
