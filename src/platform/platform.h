#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class QProcess;

// Every difference between Windows and Linux lives behind these functions.
namespace platform {

QChar separator();                     // '\\' on Windows, '/' elsewhere
QString join_path(const QString& a, const QString& b);
QString parent_dir(const QString& path); // folder part, in the platform's form
QString native(const QString& path);   // the platform's separators
QString to_native_line_ends(const QString& text); // LF -> CR LF on Windows

// The user's home folder: HOME, or the user database's entry when HOME is
// unset or empty. Empty when neither names a folder other than the root.
// On Windows the user profile: USERPROFILE when it names a folder.
QString home_dir();
QString clamscan_name();               // "clamscan.exe" / "clamscan"
QString freshclam_name();              // "freshclam.exe" / "freshclam"
QString standard_clamscan_path();
QString standard_freshclam_path();

// The native file dialog's starting folder and filter for an executable.
QString browse_start_dir();
QString executable_filter(const QString& exe_name);

// Decoding of the version probes: the system's default text encoding (the
// ANSI code page on Windows).
QString decode_system(const QByteArray& bytes);

// Quick-scan candidates and the last line of the summary text.
QStringList quick_scan_candidates();
QString quick_scan_summary_last_line();

// Whether the updater's own configuration sits beside its executable (the
// installation folder on Windows); elsewhere that place is the per-user folder.
bool updater_config_beside_executable();

// Children that must not outlive the program. Each child leads a process
// group of its own (see prepare_child_process); ending it ends the group.
void register_child(qint64 pid);
void unregister_child(qint64 pid);
void kill_child_group(qint64 pid);       // SIGKILL to the group; the process itself on Windows
void terminate_registered_children();    // kills the groups of every registered child
// The program is ending: kills the registered groups, and every child
// registered from now on as soon as it is. Safe in a signal handler.
void end_registered_children();
// As above, and also the groups of children started but not registered yet
// (Linux). Not for a signal handler.
void end_all_children();

// Called first thing, before any thread: starts a guard process that kills
// the groups still registered once this process is gone, however it ended
// (Linux); on Windows, puts the program in a job whose processes all end
// when the program does.
void start_child_guard();
// A folder of the program's own (the resident engine's) that the guard
// removes, with everything in it, once the program is gone however it ended;
// forget_at_exit when the program removed it itself.
void remove_at_exit(const QString& folder);
void forget_at_exit(const QString& folder);
// SIGTERM, SIGINT and SIGHUP end every child at once and then call
// `on_signal` from the event loop of the calling thread, which must own a
// running QCoreApplication. A second such signal ends the program outright.
void install_termination_handlers(std::function<void(int)> on_signal);
int termination_signal();                // the signal that asked the program to end, 0 if none
[[noreturn]] void die_of_signal(int signal_number); // ends the program as the signal would
// Ends the process at once with `status`, threads and all, running no exit
// handler. On Windows no library's unload code runs either: it could wait for
// a lock that a thread ended mid-way still holds.
[[noreturn]] void exit_process(int status);

// Why no window can be shown, in one line; empty when a window system (or
// a platform that needs none, such as offscreen) is there to use.
QString display_problem(int argc, char** argv);

// System description for the compatibility help.
QString system_description();
QString architecture_name();

// Child processes: no console window on Windows (CREATE_NO_WINDOW). On
// Linux each child leads a process group of its own and is killed when the
// thread that started it (and so the program) is gone.
void prepare_child_process(QProcess& process);

// Why a child could not start, from the operating system's error code that
// QProcess carries at the end of its error text.
enum class StartFailure { NotFound, AccessDenied, BadFormat, Other };
StartFailure classify_start_failure(const QString& error_text);

// The file dialog's pattern that matches every file ("*.*" on Windows).
QString all_files_pattern();

// Hands memory that the allocator keeps but no longer uses back to the
// operating system (after a burst of messages has been freed).
void release_free_memory();

}
