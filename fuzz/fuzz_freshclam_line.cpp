// The updater's line interpretation on arbitrary text: no crash, at most one
// message, and its text is the time stamp and the line, escaped.
#include "scanner/freshclam_runner.h"
#include "utils/text_safety.h"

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
        const QString shown = text_safety::escape_controls(line);
        // "[YYYY-MM-DD HH:MM:SS] " then the line, with no control character left
        if (text.size() != 22 + shown.size() || !text.endsWith(shown) || !text.startsWith(QLatin1Char('['))
            || text_safety::has_control_chars(text))
            std::abort();
    } else if (!line.isEmpty()) {
        std::abort();
    }
    return 0;
}
