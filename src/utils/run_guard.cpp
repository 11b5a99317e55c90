/*
 * Claims a busy flag atomically, so that of two threads raising it only one gets a guard that
 * holds it, and turns a captured exception into a queued error.
 */
#include "utils/run_guard.h"

#include <exception>

BusyGuard::BusyGuard(std::atomic<bool>& flag)
    : flag_(flag.exchange(true) ? nullptr : &flag)
{
}

void BusyGuard::lower()
{
    if (flag_) {
        flag_->store(false);
        flag_ = nullptr;
    }
}

void post_failure(MessageQueue& queue, const QString& text, const std::exception_ptr& failure)
{
    try {
        // Rethrowing recovers the exception's type; `failure` must not be null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        queue.post(MessageKind::Error, text.arg(QString::fromUtf8(e.what())));
    } catch (...) {
        queue.post(MessageKind::Error, text.arg(QStringLiteral("okänt fel")));
    }
}
