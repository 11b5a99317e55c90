#pragma once
#include <QString>

// The texts of every updater configuration file the program writes.
// Each holds LF line ends; writers convert to the platform's line ends.
namespace freshclam_conf {

// The start-up default, written into the per-user folder.
QString DEFAULT_FRESHCLAM_CONF(const QString& database_dir, const QString& config_path);
// The basic file written by the repair of a missing configuration.
QString BASIC_FRESHCLAM_CONF(const QString& database_dir, const QString& config_path);
// The block appended by the repair of a missing mirror.
QString MIRROR_LINES();

// Writes `text` as UTF-8 with the platform's line ends, replacing the file
// in one step. Returns an empty text on success, else the failure.
QString write_text_file(const QString& path, const QString& text);

}
