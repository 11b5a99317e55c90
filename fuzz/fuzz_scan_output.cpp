// The scanner's line and result interpretation on arbitrary text: no crash,
// at most one message, only the types the interpretation may post.
#include "scanner/clamav_runner.h"
#include "scanner/scan_output.h"
#include "utils/logger.h"

#include <QString>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto queue = std::make_shared<MessageQueue>();
    static ClamAVRunner runner(QStringLiteral("/nonexistent/clamscan"), queue);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    runner._process_scan_line(text.trimmed());
    if (queue->size() > 1)
        std::abort();
    if (auto m = queue->get_nowait()) {
        const QString type = Logger::kind_name(m->type_or_default());
        if (type != QLatin1String("info") && type != QLatin1String("clean") && type != QLatin1String("infected"))
            std::abort();
        if (type == QLatin1String("infected") && !m->message_or_default().contains(QStringLiteral("] INFECTED: ")))
            std::abort();
    }

    // The raw reader: any bytes, split into lines as the reader hands them
    // on; every verdict comes from a line that has the verdict's separator.
    qsizetype verdict_lines = 0;
    qsizetype verdicts = 0;
    ScanOutputParser::Handlers handlers;
    handlers.on_infected = [&](const QByteArray&, const QString&) { ++verdicts; };
    handlers.on_clean = [&](const QByteArray&) { ++verdicts; };
    ScanOutputParser parser(handlers, [](const QByteArray& path) { return path.size() % 3 == 0; });
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes.at(i) == '\n') {
            const QByteArray line = bytes.mid(start, i + 1 - start);
            if (line.contains(": "))
                ++verdict_lines;
            parser.feed(line);
            if (i % 7 == 0)
                parser.flush();
            start = i + 1;
        }
    }
    parser.finish();
    if (verdicts > verdict_lines)
        std::abort();

    const int split = text.size() / 2;
    const int code = size > 0 ? static_cast<int>(data[0] % 4) : 0;
    runner._process_scan_result(QStringLiteral("/f"), text.left(split), text.mid(split), code);
    if (queue->size() > 1)
        std::abort();
    while (queue->get_nowait()) {
    }
    return 0;
}
