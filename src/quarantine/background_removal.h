#pragma once
#include "platform/file_ops.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Removes files on a thread of its own, each followed by a sync of its
// folder: freeing the blocks of a large file takes about a third of a second
// a GiB on ext4, which the move or restore that ends with it need not wait
// for. What is still queued when the remover goes is removed first; what a
// crash leaves behind, the quarantine's recovery removes.
class BackgroundRemoval {
public:
    BackgroundRemoval() = default;
    ~BackgroundRemoval();
    BackgroundRemoval(const BackgroundRemoval&) = delete;
    BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;

    void remove(const file_ops::NativePath& path);
    // Until everything queued is removed.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<file_ops::NativePath> queue_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_; // started with the first removal
};
