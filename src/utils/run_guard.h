#pragma once
#include "utils/message_queue.h"

#include <QString>
#include <atomic>
#include <exception>
#include <type_traits>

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

// Posts a failure as an "error" with `text`, whose %1 is its description.
void post_failure(MessageQueue& queue, const QString& text, const std::exception_ptr& failure);

// Runs `body` of a run; any failure that escapes it is posted by
// post_failure. Returns false then, otherwise what `body` returns (true for
// a body that returns nothing).
template <class Body>
bool report_failures(MessageQueue& queue, const QString& text, Body&& body)
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return true;
        } else {
            return body();
        }
    } catch (...) {
        post_failure(queue, text, std::current_exception());
    }
    return false;
}
