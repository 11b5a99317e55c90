// What Windows and Linux share; each system's own part is in its file.
#include "platform/platform.h"
#include "platform/platform_os.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace platform {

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

QString clamscan_name()
{
    return QStringLiteral("clamscan") + os::executable_suffix();
}

QString freshclam_name()
{
    return QStringLiteral("freshclam") + os::executable_suffix();
}

QString standard_clamscan_path()
{
    return join_path(os::standard_tool_folder(), clamscan_name());
}

QString standard_freshclam_path()
{
    return join_path(os::standard_tool_folder(), freshclam_name());
}

QString executable_filter(const QString& exe_name)
{
    return QStringLiteral("Executable files (%1);;All files (%2)")
        .arg(os::executable_pattern(exe_name), all_files_pattern());
}

QString quick_scan_summary_last_line()
{
    return QStringLiteral("För fullständig skanning, välj en specifik mapp eller hela %1.")
        .arg(os::whole_system_name());
}

StartFailure classify_start_failure(const QString& error_text)
{
    // QProcess ends its start-failure text with qt_error_string(code), built
    // in this process and locale: compare against the same function's texts.
    for (const auto& [code, kind] : os::start_failure_codes()) {
        const QString text = qt_error_string(code);
        if (!text.isEmpty() && error_text.endsWith(text))
            return kind;
    }
    return StartFailure::Other;
}

namespace {

// The registry is read by signal handlers and at exit: fixed slots of
// lock-free atomics, no lock and no allocation.
constexpr int MAX_CHILDREN = 256;
std::atomic<qint64> g_children[MAX_CHILDREN];
std::atomic<bool> g_ending{false};
static_assert(std::atomic<qint64>::is_always_lock_free);

void kill_all_registered()
{
    for (auto& slot : g_children) {
        const qint64 pid = slot.exchange(0);
        if (pid > 0)
            os::kill_group(pid);
    }
}

}

void register_child(qint64 pid)
{
    if (pid <= 0)
        return;
    os::child_registered(pid);
    // With every slot taken (hundreds of tools at once) the guard and the
    // parent-death signal still cover the child.
    for (auto& slot : g_children) {
        qint64 free_slot = 0;
        if (slot.compare_exchange_strong(free_slot, pid))
            break;
    }
    // Started while the program ends: not kept.
    if (g_ending.load())
        os::kill_group(pid);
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
    os::child_unregistered(pid);
}

void kill_child_group(qint64 pid)
{
    if (pid > 0)
        os::kill_group(pid);
}

void terminate_registered_children()
{
    kill_all_registered();
}

void end_registered_children()
{
    g_ending.store(true);
    kill_all_registered();
}

void end_all_children()
{
    end_registered_children();
    os::kill_unregistered_children();
}

void die_of_signal(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    os::unblock_signal(signal_number);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

QString system_description()
{
    return QSysInfo::prettyProductName();
}

QString architecture_name()
{
    return QSysInfo::currentCpuArchitecture();
}

QString windows_argument(const QString& word)
{
    if (!word.isEmpty() && !word.contains(QLatin1Char(' ')) && !word.contains(QLatin1Char('\t'))
        && !word.contains(QLatin1Char('"')))
        return word;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : word) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out += QString(c == QLatin1Char('"') ? 2 * backslashes + 1 : backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out += QString(2 * backslashes, QLatin1Char('\\'));
    return out + QLatin1Char('"');
}

}
