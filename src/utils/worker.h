#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

// A body run on a background thread that never keeps the process alive: the
// threads are detached and kept for later bodies, and the body owns (through
// the function) whatever it uses. A body that throws ends as failed: its
// reason goes to `failed` (on the worker's thread, before it counts as
// finished), or to the console when no one is given.
class Worker {
public:
    using Failed = std::function<void(const QString& reason)>;
    static std::shared_ptr<Worker> start(std::function<void()> body, Failed failed = {});
    bool finished() const { return finished_.load(); }
    // Whether the body ended by an exception.
    bool failed() const { return failed_.load(); }

private:
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
};
