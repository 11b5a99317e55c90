#pragma once
#include "platform/file_ops.h"
#include "utils/message_queue.h"

#include <optional>

// A detection as a message: the text the log shows, with the path exactly as
// the scanner named it and the signature beside it, so that what is done to
// the file is done to that file and not to its escaped name.
namespace detection {

QueueMessage message(const QString& text, const file_ops::NativePath& path, const QString& signature);

// Absent when the message carries no path.
std::optional<file_ops::NativePath> path_of(const QueueMessage& message);
QString signature_of(const QueueMessage& message);

}
