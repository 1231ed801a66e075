#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrin {

// A fixed set of worker threads for blocking work (loads, exports, downloads,
// large request bodies). Tasks run in no fixed order relative to each other.
// A task that throws is the submitter's fault: wrap the work so it answers.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    // Runs the queued tasks to the end, then joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);
    std::size_t thread_count() const { return workers_.size(); }

    // Between 2 and 8 workers, by the processor count.
    static std::size_t default_thread_count();

private:
    void run_worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ovrin
