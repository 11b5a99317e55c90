#pragma once
#include <mutex>

// A value replaced whole on one thread and read on another.
template <class T>
class Guarded {
public:
    Guarded() = default;
    Guarded(T value)
        : value_(std::move(value))
    {
    }
    Guarded& operator=(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        return *this;
    }
    T load() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
