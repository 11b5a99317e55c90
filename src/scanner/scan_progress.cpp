/*
 * Turns the running counts of a scan into a percentage and a Swedish status text, and thins out
 * how often reports pass. text() takes its share from percent() and adds time_left_text() once the
 * average rate so far can be extended to the rest. Only RateLimit keeps state between calls.
 */
#include "scanner/scan_progress.h"

#include <algorithm>

namespace {

const QString WITH_TOTAL = QStringLiteral("%1 % — %2 av %3 filer");
const QString WITH_TIME = QStringLiteral("%1 — %2");
const QString FILES_ONLY = QStringLiteral("%1 filer");
const QString SECONDS_LEFT = QStringLiteral("ca %1 s kvar");
const QString MINUTES_LEFT = QStringLiteral("ca %1 min kvar");
const QString HOURS_LEFT = QStringLiteral("ca %1 h %2 min kvar");

// Time left is told once this much has been done and this long has passed:
// earlier guesses jump about.
constexpr qint64 ESTIMATE_AFTER_MS = 3000;
constexpr int ESTIMATE_AFTER_PERCENT = 2;

}

int ScanProgress::percent() const
{
    if (!known())
        return -1;
    // Bytes decide when there are any; a tree of empty files goes by file count, and an empty tree
    // is 100. The clamp holds when more is done than was counted.
    if (total_bytes > 0)
        return static_cast<int>(std::clamp<qint64>(done_bytes * 100 / total_bytes, 0, 100));
    if (total_files > 0)
        return static_cast<int>(std::clamp<qint64>(done_files * 100 / total_files, 0, 100));
    return 100;
}

QString ScanProgress::text() const
{
    if (!known())
        return FILES_ONLY.arg(grouped_number(done_files));
    const int shown_percent = percent();
    const QString base = WITH_TOTAL.arg(shown_percent).arg(grouped_number(done_files), grouped_number(total_files));
    if (elapsed_ms < ESTIMATE_AFTER_MS || shown_percent < ESTIMATE_AFTER_PERCENT || done_bytes <= 0
        || done_bytes >= total_bytes)
        return base;
    // Bytes per millisecond, above zero thanks to the test above: 1,000,000 in 4,000 ms is 250, so
    // 3,000,000 left take 12,000 ms.
    const double rate = static_cast<double>(done_bytes) / static_cast<double>(elapsed_ms);
    const auto left = static_cast<qint64>(static_cast<double>(total_bytes - done_bytes) / rate);
    return WITH_TIME.arg(base, time_left_text(left));
}

QString time_left_text(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(1, (ms + 999) / 1000);
    // From 10 s up, rounded up to a multiple of 5: 12 is shown as 15.
    if (seconds < 60)
        return SECONDS_LEFT.arg(seconds < 10 ? seconds : (seconds + 4) / 5 * 5);
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return MINUTES_LEFT.arg(minutes);
    return HOURS_LEFT.arg(minutes / 60).arg(minutes % 60);
}

bool RateLimit::due()
{
    const auto now = std::chrono::steady_clock::now();
    // A refused call leaves last_ alone, so the interval runs from the last report let through.
    if (started_ && now - last_ < interval_)
        return false;
    started_ = true;
    last_ = now;
    return true;
}
