#pragma once
#include <QString>
#include <QStringList>

// Starting the program when the user logs in: an XDG autostart desktop
// entry on Linux, a value under the user's Run key on Windows. The one
// entry is the program's own; writing it again replaces it.
namespace platform::autostart {

// Writes the entry that starts `program` with `arguments` at login, in
// `working_dir` where the system lets an entry name one (Linux). Empty on
// success; otherwise why not, in Swedish, and nothing is changed.
QString enable(const QString& program, const QStringList& arguments, const QString& working_dir);
// Removes the entry; empty also when there was none, otherwise why not.
QString disable();
// Whether the entry is there.
bool enabled();
// Where the entry is: the desktop entry's file (Linux) or the registry
// value's key and name (Windows).
QString location();

// The texts the entries hold, the same on every system so that both can be
// tested anywhere.

// A desktop entry's Exec value for `program` with `arguments`: each one
// quoted as the desktop-entry rules say where it needs it, '%' doubled, and
// the whole escaped as a string value.
QString desktop_exec(const QString& program, const QStringList& arguments);
// The desktop entry that starts `program` with `arguments` in `working_dir`.
QString desktop_entry(const QString& program, const QStringList& arguments, const QString& working_dir);
// A Windows command line: the program always in quotes, each argument
// quoted as the C runtime reads it back where it needs it.
QString windows_command_line(const QString& program, const QStringList& arguments);

}
