#pragma once
#include <QString>
#include <optional>

// The texts of every updater configuration file the program writes.
// Each holds LF line ends; writers convert to the platform's line ends.
namespace freshclam_conf {

// The start-up default, written into the per-user folder.
QString DEFAULT_FRESHCLAM_CONF(const QString& database_dir, const QString& config_path);
// The basic file written by the repair of a missing configuration.
QString BASIC_FRESHCLAM_CONF(const QString& database_dir, const QString& config_path);
// The block appended by the repair of a missing mirror.
QString MIRROR_LINES();

// True when a directive line (not a comment) names a signature mirror: its
// first word is DatabaseMirror or PrivateMirror. A mirror in a comment
// configures nothing.
bool names_a_mirror(const QString& text);

// The value of the first directive line named `name` (the rest of the line
// after the name and its blanks), or absent when no such line is active.
std::optional<QString> directive_value(const QString& text, const QString& name);

// Writes `text` as UTF-8 with the platform's line ends, replacing the file
// in one step. Returns the failure, or nothing when the file was written.
std::optional<QString> write_text_file(const QString& path, const QString& text);

}
