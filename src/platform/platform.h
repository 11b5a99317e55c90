#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class QProcess;

// Every difference between Windows and Linux lives behind these functions.
// What both systems share is in platform.cpp; the rest is in
// platform_linux.cpp or platform_windows.cpp, and the build compiles the
// one of the system it builds for.
namespace platform {

// ---- Paths and texts ------------------------------------------------------

// The path separator: '\\' on Windows, '/' on Linux.
QChar separator();

// Every character that separates a path's parts where the system reads a
// path: "/\\" on Windows, "/" on Linux.
QString path_separators();

// `b` appended to `a` with one separator between them; `b` alone when `a`
// is empty. Neither part is cleaned or converted.
QString join_path(const QString& a, const QString& b);

// The folder part of `path`, with the platform's separators.
QString parent_dir(const QString& path);

// `path` with the platform's separators.
QString native(const QString& path);

// `text` with the line ends this system's files use: every LF (and CR LF)
// becomes CR LF on Windows; unchanged on Linux.
QString to_native_line_ends(const QString& text);

// The user's home folder, clean and in the platform's form.
// Linux: HOME, or the user database's entry when HOME is unset, empty or
// the file-system root; empty when neither names a folder other than the root.
// Windows: USERPROFILE when it names a folder, else the account's profile.
QString home_dir();

// The scanner's and the updater's file names: "clamscan.exe" and
// "freshclam.exe" on Windows, "clamscan" and "freshclam" on Linux.
QString clamscan_name();
QString freshclam_name();

// Where the tools are when ClamAV is installed the standard way:
// "C:\Program Files\ClamAV\…" on Windows, "/usr/bin/…" on Linux.
QString standard_clamscan_path();
QString standard_freshclam_path();

// The folder the file dialog for a tool opens in: "C:\Program Files" on
// Windows, "/usr/bin" on Linux.
QString browse_start_dir();

// The file dialog's filter for the tool named `exe_name`: "Executable files"
// (every .exe on Windows, the tool's own name on Linux), then "All files".
QString executable_filter(const QString& exe_name);

// The file dialog's pattern that matches every file: "*.*" on Windows, "*"
// on Linux (where "*.*" would leave out names without a dot).
QString all_files_pattern();

// The version probes' output decoded in the system's default text encoding:
// the ANSI code page on Windows, the locale's encoding on Linux.
QString decode_system(const QByteArray& bytes);

// One argument as Windows programs split their command line: quoted when it
// holds a space, a tab or a quote, backslashes before a quote doubled.
QString windows_argument(const QString& word);

// The folders a quick scan looks at, in order (some may not exist): the six
// of the product on Windows; on Linux the autostart folder, /tmp, the
// desktop's download and desktop folders, ~/.config and ~/.local.
QStringList quick_scan_candidates();

// The last line of the quick scan's summary: a full scan means a folder of
// one's choice or the whole drive C:\ (Windows), the whole file system (Linux).
QString quick_scan_summary_last_line();

// Whether the updater's own configuration sits beside its executable (the
// installation folder, Windows); on Linux that place is the per-user folder.
bool updater_config_beside_executable();

// Whether ClamAV's daemon can be reached over a local socket here. On
// Windows it listens on TCP only, so the resident engine is not offered
// there and the classic scanner serves.
bool local_socket_daemon_offered();

// Whether ClamAV comes from the system's package manager (Linux) rather
// than from its download page (Windows).
bool installs_by_package_manager();

// ---- Child processes ------------------------------------------------------

// Prepares `process` before it starts. Windows: no console window
// (CREATE_NO_WINDOW). Linux: the child leads a process group of its own,
// announces itself to the child guard, and is killed when the thread that
// started it (and so the program) is gone.
void prepare_child_process(QProcess& process);

// Why a child could not start, from the operating system's error code that
// QProcess carries at the end of its error text: not found (ENOENT, ENOTDIR;
// Windows errors 2, 3), access denied (EACCES, EPERM; error 5), cannot run
// on this machine (ENOEXEC; errors 216, 193), or anything else.
enum class StartFailure { NotFound, AccessDenied, BadFormat, Other };
StartFailure classify_start_failure(const QString& error_text);

// The registry of children that must not outlive the program; it holds a
// fixed number of entries and takes no lock, so the functions below that
// say so may run in a signal handler.

// Records a started child (ignores pid <= 0). A child registered once the
// program is ending is killed at once.
void register_child(qint64 pid);

// Forgets a child that has ended or been reaped (ignores pid <= 0).
void unregister_child(qint64 pid);

// Kills the child's process group at once (SIGKILL on Linux; the process
// itself on Windows). Ignores pid <= 0.
void kill_child_group(qint64 pid);

// Kills the groups of every registered child and forgets them.
void terminate_registered_children();

// The program is ending: kills the registered groups, and every child
// registered from now on as soon as it is. Safe in a signal handler.
void end_registered_children();

// As end_registered_children, and also the groups of children started but
// not registered yet (Linux; on Windows the job of start_child_guard holds
// them). Not for a signal handler.
void end_all_children();

// Called first thing, before any thread. Linux: forks a guard process that
// kills the groups still registered once this process is gone, however it
// ended. Windows: puts the program in a job whose processes all end when the
// program does. Calling it again does nothing.
void start_child_guard();

// A folder of the program's own (the resident engine's) that the guard
// removes, with everything in it, once the program is gone however it ended
// (Linux; nothing on Windows, where the engine is not offered);
// forget_at_exit when the program removed it itself.
void remove_at_exit(const QString& folder);
void forget_at_exit(const QString& folder);

// ---- How the program ends -------------------------------------------------

// SIGTERM, SIGINT and SIGHUP end every child at once and then call
// `on_signal` from the event loop of the calling thread, which must own a
// running QCoreApplication. A second such signal ends the program outright.
// Does nothing on Windows, which has no such signals.
void install_termination_handlers(std::function<void(int)> on_signal);

// The signal that asked the program to end; 0 if none (always 0 on Windows).
int termination_signal();

// Ends the program as `signal_number` would by default, so that its parent
// sees the signal; exit status 128 + the number if the signal does not end it.
[[noreturn]] void die_of_signal(int signal_number);

// Ends the process at once with `status`, threads and all, running no exit
// handler. On Windows no library's unload code runs either: it could wait for
// a lock that a thread ended mid-way still holds. Standard streams are
// flushed first there.
[[noreturn]] void exit_process(int status);

// ---- The desktop and the system -------------------------------------------

// Why no window can be shown, in one Swedish line; empty when a window
// system (or a Qt platform that needs none, such as offscreen) is there to
// use. Reads the Qt platform from QT_QPA_PLATFORM and -platform in `argv`,
// and tries the X or Wayland display's socket. Always empty on Windows.
QString display_problem(int argc, char** argv);

// The system's name and version, and the processor architecture, for the
// help on a tool that cannot run on this machine.
QString system_description();
QString architecture_name();

// Hands memory that the allocator keeps but no longer uses back to the
// operating system (after a burst of messages has been freed). Does nothing
// where the allocator offers no such call.
void release_free_memory();

}
