#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "update/update_manifest.h"

namespace ovrin {

// The release found by the last successful update check, behind an
// asynchronous lock: a task that has to wait for the lock is suspended (its
// continuation is queued) and no thread ever blocks on it. The lock may be
// held across a whole install, which is why waiting must not cost a thread.
class PendingUpdateState {
public:
    class Lock;
    using Continuation = std::move_only_function<void(Lock)>;
    // Runs a resumed continuation, for example by handing it to the blocking
    // pool (an install continues with its download). Empty: on the thread
    // that released the lock.
    using Resumer = std::function<void(std::function<void()>)>;

    explicit PendingUpdateState(Resumer resume = {});
    PendingUpdateState(const PendingUpdateState&) = delete;
    PendingUpdateState& operator=(const PendingUpdateState&) = delete;

    // Runs `then` holding the lock: at once on this thread when the lock is
    // free, otherwise later, when every earlier holder has let go.
    void lock_then(Continuation then);

    // Access to the slot while the lock is held; releasing it hands the lock
    // to the next waiting continuation.
    class Lock {
    public:
        Lock(Lock&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() { release(); }

        std::optional<PendingUpdate>& slot() { return state_->slot_; }
        void release();

    private:
        friend class PendingUpdateState;
        explicit Lock(PendingUpdateState* state) : state_(state) {}
        PendingUpdateState* state_;
    };

private:
    void unlock();

    Resumer resume_;
    std::mutex mutex_;  // guards held_ and waiters_ only, never held while user code runs
    bool held_ = false;
    std::deque<Continuation> waiters_;
    std::optional<PendingUpdate> slot_;
};

}  // namespace ovrin
