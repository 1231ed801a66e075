/*
 * Runs submitted jobs on worker threads that share one queue and stop flag, both guarded by the
 * mutex. Submitting wakes one worker, which takes the oldest job and runs it with the mutex
 * released.
 */
#include "shell/task_pool.h"

#include <algorithm>

namespace ovrin {

TaskPool::TaskPool(std::size_t threads) {
    workers_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        workers_.emplace_back([this] { run_worker(); });
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

std::size_t TaskPool::default_thread_count() {
    // The processor count may be reported as 0 when unknown, which gives 2 workers; 16 gives 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

void TaskPool::run_worker() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Testing the queue rather than the stop flag lets jobs queued before shutdown still
            // run.
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Tasks answer their own failures; a stray exception must not end the worker.
        }
    }
}

}  // namespace ovrin
