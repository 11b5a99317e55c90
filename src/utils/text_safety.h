#pragma once
#include <QByteArray>
#include <QString>

namespace file_ops {
class NativePath;
}

// Texts that come from outside (file names, tool output, settings) reach the
// log view, the log file and configuration files. These helpers keep such a
// text from breaking a line or driving a terminal that shows it.
namespace text_safety {

// True when the text holds a C0 or C1 control character or DEL (line breaks
// and tabs included). Such a path is refused before it goes into a
// configuration file, a folder name or a tool's arguments.
bool has_control_chars(const QString& text);

// The text with control characters, bidirectional overrides and isolates
// shown escaped: "\n", "\r", "\t", "\x1b", "\u202e". Everything else stays.
QString escape_controls(const QString& text);

// Each line of a tool's output escaped, the lines joined with LF.
QString escape_lines(const QString& text);

// Raw bytes decoded as UTF-8; invalid bytes shown as "\xNN", control
// characters escaped as above.
QString escape_bytes(const QByteArray& bytes);

// A path for people, as the file system holds it: a name that is not valid
// text in the system's encoding shows its bytes escaped as above.
QString escape_path(const file_ops::NativePath& path);

}
