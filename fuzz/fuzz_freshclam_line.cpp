// The updater's line interpretation on arbitrary text: no crash, at most one
// message, and its text is the time stamp and the line unchanged.
#include "scanner/freshclam_runner.h"

#include <QString>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto queue = std::make_shared<MessageQueue>();
    static FreshclamRunner runner(QStringLiteral("/nonexistent/freshclam"), queue);
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).trimmed();
    runner._process_freshclam_line(line);
    if (queue->size() > 1)
        std::abort();
    if (auto m = queue->get_nowait()) {
        if (line.isEmpty())
            std::abort();
        const QString text = m->message_or_default();
        // "[YYYY-MM-DD HH:MM:SS] " then the line
        if (text.size() != 22 + line.size() || !text.endsWith(line) || !text.startsWith(QLatin1Char('[')))
            std::abort();
    } else if (!line.isEmpty()) {
        std::abort();
    }
    return 0;
}
