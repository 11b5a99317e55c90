/*
 * Works off a queue of files to delete on one worker thread, which the first removal starts. The
 * mutex guards the queue and both flags, and one condition variable signals new work, a finished
 * file and the end. The destructor sets the end flag and joins, but the worker returns only once
 * the queue is empty.
 */
#include "quarantine/background_removal.h"

BackgroundRemoval::~BackgroundRemoval()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundRemoval::remove(const file_ops::NativePath& path)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(path);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void BackgroundRemoval::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundRemoval::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty())
            return;
        const file_ops::NativePath path = queue_.front();
        queue_.pop_front();
        // Set before the lock is released, or wait() would see an empty queue and return while
        // this file is still being removed.
        busy_ = true;
        lock.unlock();
        if (file_ops::remove_file(path).ok())
            file_ops::sync_folder(path.parent());
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
