#include "utils/worker.h"
#include "utils/console.h"

#include <exception>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The threads that carry the bodies. A thread that has run a body waits for
// the next one instead of ending: with MinGW's emulated thread-local storage
// a thread's end frees that storage before the thread-local destructors run
// on it (Qt's own among them), and the process crashes. So no worker thread
// ends while the program runs; idle ones end with the process.
class Pool {
public:
    void run(std::function<void()> job)
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Every waiting body has an idle thread to take it.
        if (jobs_.size() > idle_) {
            ++idle_;
            std::thread([this] { serve(); }).detach();
        }
        wake_.notify_one();
    }

private:
    [[noreturn]] void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                --idle_;
            }
            job();
            job = nullptr;
            std::lock_guard lock(mutex_);
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0; // threads not running a body
};

const QString UNREPORTED = QStringLiteral("Internt fel i en bakgrundstråd: %1");

// Never destroyed: its threads may still wait on it as the process ends.
Pool& pool()
{
    static Pool* const instance = new Pool;
    return *instance;
}

// What a body that threw ends with.
QString reason_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("okänt fel");
    }
}

}

std::shared_ptr<Worker> Worker::start(std::function<void()> body, Failed failed)
{
    auto worker = std::make_shared<Worker>();
    pool().run([worker, body = std::move(body), failed = std::move(failed)]() mutable {
        std::exception_ptr failure;
        try {
            body();
        } catch (...) {
            failure = std::current_exception(); // nothing may end the process here
        }
        body = nullptr; // release what the body owns before signalling the end
        if (failure) {
            const QString reason = reason_of(failure);
            worker->failed_.store(true);
            if (failed)
                failed(reason);
            else
                console::print(UNREPORTED.arg(reason));
        }
        failed = nullptr;
        worker->finished_.store(true);
    });
    return worker;
}
