#include "utils/worker.h"
#include <thread>

std::shared_ptr<Worker> Worker::start(std::function<void()> body)
{
    auto worker = std::make_shared<Worker>();
    std::thread([worker, body = std::move(body)]() mutable {
        try {
            body();
        } catch (...) {
            // runners report their own failures; nothing may end the process here
        }
        body = nullptr; // release what the body owns before signalling the end
        worker->finished_.store(true);
    }).detach();
    return worker;
}
