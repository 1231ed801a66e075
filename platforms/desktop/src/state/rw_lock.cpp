/*
 * Wraps a pthread reader-writer lock so that a busy try-lock is an ordinary false, while other
 * errors end the process through one checking helper.
 */
#include "state/rw_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovrin {
namespace {

// A failing lock call means a broken invariant (double unlock, lock reentered
// by its holder, reader count exhausted): nothing sane can continue.
void check(int rc, const char* what) {
    if (rc != 0) {
        // The pthread calls return their error code instead of setting errno, so the text is made
        // from the result.
        std::fprintf(stderr, "ovrin: fatal: %s failed: %s\n", what, std::strerror(rc));
        std::abort();
    }
}

}  // namespace

RwLock::RwLock() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "pthread_rwlockattr_init");
    // The default kind favours readers. With this kind, a thread must not take a second read lock
    // while holding one: if a writer is waiting in between, both block forever.
    check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
          "pthread_rwlockattr_setkind_np");
    check(pthread_rwlock_init(&lock_, &attr), "pthread_rwlock_init");
    pthread_rwlockattr_destroy(&attr);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

void RwLock::lock_shared() { check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }

bool RwLock::try_lock_shared() {
    const int rc = pthread_rwlock_tryrdlock(&lock_);
    // Only a busy lock counts as a normal refusal; any other nonzero code reaches the check and
    // aborts.
    if (rc == EBUSY) {
        return false;
    }
    check(rc, "pthread_rwlock_tryrdlock");
    return true;
}

void RwLock::lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }

bool RwLock::try_lock() {
    const int rc = pthread_rwlock_trywrlock(&lock_);
    if (rc == EBUSY) {
        return false;
    }
    check(rc, "pthread_rwlock_trywrlock");
    return true;
}

void RwLock::unlock() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

}  // namespace ovrin
