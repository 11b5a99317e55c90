#pragma once
#include "platform/platform.h"

#include <utility>
#include <vector>

// What each system's file (platform_linux.cpp, platform_windows.cpp) gives
// the common code of platform.cpp. Only the platform files include this.
namespace platform::os {

// The folder of a standard ClamAV installation.
QString standard_tool_folder();

// What an executable's file name ends with (".exe"; nothing on Linux).
QString executable_suffix();

// The file dialog's pattern for the executable named `exe_name`.
QString executable_pattern(const QString& exe_name);

// "the whole …" that a full scan would cover, as the quick scan's summary
// names it.
QString whole_system_name();

// The error codes QProcess may carry for a start failure, each with its
// kind, in the order they are tried.
std::vector<std::pair<int, StartFailure>> start_failure_codes();

// Kills the process group led by `pid` (a child that never got a group of
// its own, or a process on Windows, alone). Safe in a signal handler.
void kill_group(qint64 pid);

// The registry's news for the child guard. Safe in a signal handler.
void child_registered(qint64 pid);
void child_unregistered(qint64 pid);

// Kills the groups of children started but not registered yet, where the
// system does not end them by itself.
void kill_unregistered_children();

// Lets `signal_number` through to this thread if it is blocked.
void unblock_signal(int signal_number);

}
