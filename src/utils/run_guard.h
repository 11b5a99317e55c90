#pragma once
#include "utils/message_queue.h"

#include <QString>
#include <atomic>
#include <functional>

// A runner's busy flag, raised by test-and-set. The guard lowers it when it
// goes, on every path, unless lowered earlier by hand.
class BusyGuard {
public:
    // Raises `flag`; false when it was raised already (the guard then holds nothing).
    explicit BusyGuard(std::atomic<bool>& flag);
    ~BusyGuard() { lower(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

    bool raised() const { return flag_ != nullptr; }
    void lower();

private:
    std::atomic<bool>* flag_;
};

// Runs `body` of a run; any failure that escapes it is posted as an "error"
// with `text`, whose %1 is the failure's description. Returns false then.
bool report_failures(MessageQueue& queue, const QString& text, const std::function<void()>& body);
