/*
 * Passes one lock from holder to holder in arrival order, each continuation receiving a Lock whose
 * release starts the next.
 */
#include "update/pending_update_state.h"

namespace ovrin {

PendingUpdateState::PendingUpdateState(Resumer resume) : resume_(std::move(resume)) {}

void PendingUpdateState::lock_then(Continuation then) {
    {
        std::lock_guard guard(mutex_);
        if (held_) {
            waiters_.push_back(std::move(then));
            return;
        }
        held_ = true;
    }
    // Called after the mutex is dropped, so `then` may release its Lock or queue another
    // continuation without deadlock.
    then(Lock(this));
}

void PendingUpdateState::Lock::release() {
    if (PendingUpdateState* state = std::exchange(state_, nullptr)) {
        state->unlock();
    }
}

void PendingUpdateState::unlock() {
    Continuation next;
    {
        std::lock_guard guard(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The lock passes straight to the next waiter and stays held.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    if (resume_) {
        // std::function needs a copyable callable and Continuation is move-only, so a shared
        // pointer carries it.
        auto shared = std::make_shared<Continuation>(std::move(next));
        resume_([this, shared] { (*shared)(Lock(this)); });
    } else {
        next(Lock(this));
    }
}

}  // namespace ovrin
