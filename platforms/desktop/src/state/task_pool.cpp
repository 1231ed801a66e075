/*
 * Runs queued tasks on threads started on demand, and lets a thread waiting for a group run that
 * group's unclaimed tasks itself. Each group task is reachable twice, from a closure in the pool's
 * queue and from the group's own list, and its atomic flag decides which side runs it. Completion
 * goes through a shared record that counts pending tasks and keeps the first exception. The
 * group's task list has no lock, so run() and wait() must not overlap on one group.
 */
#include "state/task_pool.h"

#include <atomic>
#include <utility>

namespace ovrin {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads > 0 ? max_threads : 1) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::size_t TaskPool::core_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

TaskPool& TaskPool::shared() {
    static TaskPool pool;
    return pool;
}

std::size_t TaskPool::started_threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // A new thread only when every started one is busy.
        if (idle_ < queue_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ready_.notify_one();
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A woken worker counts as idle until it holds the lock again, so submit() compares idle_
        // with the queue length: one idle thread and two queued tasks start another thread.
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;  // stopping, and nothing left to run
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while the task runs, so that it can call submit() on this pool itself.
        lock.unlock();
        task();
        task = nullptr;  // what it captured goes now, not at the next task
        lock.lock();
    }
}

struct TaskGroup::Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
    std::exception_ptr failure;
};

struct TaskGroup::Task {
    std::atomic<bool> claimed{false};
    std::function<void()> body;

    // Runs the body on whichever thread claimed it.
    void execute(Shared& shared) {
        std::exception_ptr failure;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        // Captures are released before the count drops, so they are gone when wait() returns.
        body = nullptr;
        std::lock_guard lock(shared.mutex);
        if (failure && !shared.failure) {
            shared.failure = std::move(failure);
        }
        if (--shared.pending == 0) {
            shared.done.notify_all();
        }
    }
};

TaskGroup::TaskGroup(TaskPool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

TaskGroup::~TaskGroup() { finish_wait(); }

void TaskGroup::run(std::function<void()> body) {
    auto task = std::make_shared<Task>();
    task->body = std::move(body);
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the task is queued, so its decrement cannot come first.
        ++shared_->pending;
    }
    tasks_.push_back(task);
    // Captures the shared record and the task, not the group: a closure dequeued after the group
    // is gone finds the task claimed and does nothing.
    pool_.submit([shared = shared_, task] {
        if (!task->claimed.exchange(true)) {
            task->execute(*shared);
        }
    });
}

void TaskGroup::finish_wait() {
    for (const auto& task : tasks_) {
        if (!task->claimed.exchange(true)) {
            task->execute(*shared_);
        }
    }
    tasks_.clear();
    std::unique_lock lock(shared_->mutex);
    // Tasks claimed by pool threads may still be running here.
    shared_->done.wait(lock, [this] { return shared_->pending == 0; });
}

void TaskGroup::wait() {
    finish_wait();
    std::exception_ptr failure;
    {
        std::lock_guard lock(shared_->mutex);
        // Taken out, so a later wait() does not throw it again.
        failure = std::exchange(shared_->failure, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace ovrin
