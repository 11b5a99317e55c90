#pragma once
#include "platform/file_ops.h"

#include <utility>
#include <vector>

// What each system's file (file_ops_posix.cpp, file_ops_windows.cpp) gives
// the common code of file_ops.cpp. Only the platform files include this.
namespace file_ops::os {

// The system's error codes that callers tell apart, each with its kind;
// every other code but 0 is ErrorKind::Other.
const std::vector<std::pair<int, ErrorKind>>& error_kinds();
// The system's own description of an error code.
QString error_text(int code);

void close_handle(qintptr handle);

// One positional write of up to `size` bytes (none written: NoSpace), and one
// positional read of up to `max` (`done` 0 at the end of the file).
Error write_once(File& file, qint64 offset, const char* data, qint64 size, qint64& done);
Error read_once(File& file, qint64 offset, char* buffer, qint64 max, qint64& done);

}

namespace file_ops {

// The error of a system's code, with its description and kind.
Error error_of(int code);

}
