#pragma once
#include <atomic>
#include <functional>
#include <memory>

// A body run on a background thread that never keeps the process alive: the
// threads are detached and kept for later bodies, and the body owns (through
// the function) whatever it uses.
class Worker {
public:
    static std::shared_ptr<Worker> start(std::function<void()> body);
    bool finished() const { return finished_.load(); }

private:
    std::atomic<bool> finished_{false};
};
