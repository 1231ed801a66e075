#pragma once

// A bounded pool for the program's blocking work, and task groups whose
// waiter lends a hand: a task may wait for tasks of its own without ever
// leaving the pool short of a thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrin {

// Threads start on demand, never more than `max_threads`, and stay until the
// pool is destroyed, which first runs every task already posted.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = core_count());
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on a pool thread and returns at once. A task must not throw.
    void submit(std::function<void()> task);

    std::size_t max_threads() const { return max_threads_; }
    std::size_t started_threads() const;

    // The processor's cores, at least 1.
    static std::size_t core_count();

    // The process's one pool, one thread per core.
    static TaskPool& shared();

private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Tasks run side by side on a pool; wait() returns when all have ended. The
// waiting thread runs the tasks that no pool thread has started yet, so a
// group waited for from inside the pool always finishes. The first exception
// a task throws is thrown again by wait(); the other tasks still run.
class TaskGroup {
public:
    explicit TaskGroup(TaskPool& pool = TaskPool::shared());
    ~TaskGroup();  // waits; an exception left unclaimed is dropped
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    void wait();

private:
    struct Shared;
    struct Task;
    void finish_wait();

    TaskPool& pool_;
    std::shared_ptr<Shared> shared_;
    std::vector<std::shared_ptr<Task>> tasks_;
};

}  // namespace ovrin
