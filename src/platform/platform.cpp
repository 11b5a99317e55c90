#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <mutex>
#include <set>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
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

QString home_dir()
{
    return native(QDir::homePath());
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
    return QString::fromLocal8Bit(bytes);
}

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
        join_path(home, QStringLiteral("Downloads")),
        join_path(home, QStringLiteral("Desktop")),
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

QString file_url_text(const QString& absolute_path)
{
#ifdef Q_OS_WIN
    return QStringLiteral("file:///") + native(absolute_path);
#else
    return QStringLiteral("file://") + absolute_path;
#endif
}

namespace {
std::mutex g_children_mutex;
std::set<qint64> g_children;
}

void register_child(qint64 pid)
{
    if (pid <= 0)
        return;
    std::lock_guard lock(g_children_mutex);
    g_children.insert(pid);
}

void unregister_child(qint64 pid)
{
    std::lock_guard lock(g_children_mutex);
    g_children.erase(pid);
}

void terminate_registered_children()
{
    std::lock_guard lock(g_children_mutex);
    for (qint64 pid : g_children) {
#ifdef Q_OS_WIN
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
#else
        ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
    }
    g_children.clear();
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
#else
    Q_UNUSED(process);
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
    if (ends_with_code({ERROR_EXE_MACHINE_TYPE_MISMATCH}))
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
