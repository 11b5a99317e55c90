#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

// Every difference between Windows and Linux lives behind these functions.
namespace platform {

QChar separator();                     // '\\' on Windows, '/' elsewhere
QString join_path(const QString& a, const QString& b);
QString parent_dir(const QString& path); // folder part, in the platform's form
QString native(const QString& path);   // the platform's separators
QString to_native_line_ends(const QString& text); // LF -> CR LF on Windows

QString home_dir();
QString clamscan_name();               // "clamscan.exe" / "clamscan"
QString freshclam_name();              // "freshclam.exe" / "freshclam"
QString standard_clamscan_path();
QString standard_freshclam_path();

// The native file dialog's starting folder and filter for an executable.
QString browse_start_dir();
QString executable_filter(const QString& exe_name);

// Decoding of the version probes: the system's default text encoding.
QString decode_system(const QByteArray& bytes);

// Quick-scan candidates and the last line of the summary text.
QStringList quick_scan_candidates();
QString quick_scan_summary_last_line();

// The address handed to the browser for a local file.
QString file_url_text(const QString& absolute_path);

// Children that must not outlive the program.
void register_child(qint64 pid);
void unregister_child(qint64 pid);
void terminate_registered_children();

// System description for the compatibility help.
QString system_description();
QString architecture_name();

// Child processes: no console window on Windows (CREATE_NO_WINDOW).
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
