#pragma once
#include <atomic>
#include <functional>
#include <memory>

// A background thread that never keeps the process alive: it is detached,
// and owns (through the function it runs) whatever it uses.
class Worker {
public:
    static std::shared_ptr<Worker> start(std::function<void()> body);
    bool finished() const { return finished_.load(); }

private:
    std::atomic<bool> finished_{false};
};
