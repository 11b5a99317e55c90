#pragma once
#include <QString>

// The multi-line guidance texts posted by the runners.
namespace help_texts {

// {exe_name}: the file name of the executable that failed to start.
QString COMPATIBILITY_HELP_TEXT(const QString& exe_name);
// {freshclam_dir}: the updater's folder; {freshclam_conf}: the missing file.
QString MISSING_CONFIG_HELP_TEXT(const QString& freshclam_dir, const QString& freshclam_conf);
// {error_msg}: the probe's trimmed standard error.
QString CONFIG_ERROR_HELP_TEXT(const QString& freshclam_dir, const QString& freshclam_conf, const QString& error_msg);

}
