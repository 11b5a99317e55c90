#pragma once
#include "utils/counted.h"

#include <QString>
#include <QtGlobal>
#include <chrono>

// How far a scan has come, by data: one large file weighs more than many
// small ones. Totals are negative until the count of the tree is complete.
struct ScanProgress {
    qint64 done_bytes = 0;
    qint64 total_bytes = -1;
    qint64 done_files = 0;
    qint64 total_files = -1;
    qint64 elapsed_ms = 0;

    bool known() const { return total_bytes >= 0 && total_files >= 0; }
    // 0–100, or -1 while the size of the work is not known.
    int percent() const;
    // "42 % — 1 234 av 5 000 filer — ca 2 min kvar"; without the time left
    // until it can be estimated; "1 234 filer" while the total is not known.
    QString text() const;
};

// "ca 2 min kvar", "ca 40 s kvar", "ca 1 h 5 min kvar".
QString time_left_text(qint64 ms);

// Lets a report through at most once per interval (and always the first).
class RateLimit {
public:
    explicit RateLimit(std::chrono::milliseconds interval)
        : interval_(interval)
    {
    }
    bool due();

private:
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};
