#pragma once

#include <pthread.h>

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

namespace ovrin {

// A reader-writer lock that prefers writers: once a writer waits, new readers
// (blocking or trying) stay out until it has had its turn. The audio device
// thread relies on this: its try-read fails while a load waits for the write
// lock, so the load gets in at the next buffer instead of starving.
//
// The lock is poisoned when a write holder's scope is left by an exception:
// the guarded data may then be half-changed. Read holders cannot leave it
// half-changed and never poison it.
class RwLock {
public:
    RwLock();
    ~RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock_shared();
    bool try_lock_shared();
    void lock();
    bool try_lock();
    // Releases either mode.
    void unlock();

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    void mark_poisoned() { poisoned_.store(true, std::memory_order_release); }

private:
    pthread_rwlock_t lock_;
    std::atomic<bool> poisoned_{false};
};

// A value that can only be reached through a read or a write guard of its lock.
template <typename T>
class RwLocked {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (owner_ != nullptr) {
                owner_->lock_.unlock();
            }
        }
        // True when the lock was poisoned before this guard took it.
        bool poisoned() const { return owner_->lock_.is_poisoned(); }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

    private:
        friend class RwLocked;
        explicit ReadGuard(const RwLocked* owner) : owner_(owner) {}
        const RwLocked* owner_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (owner_ == nullptr) {
                return;
            }
            if (std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->lock_.mark_poisoned();
            }
            owner_->lock_.unlock();
        }
        // True when the lock was poisoned before this guard took it.
        bool poisoned() const { return owner_->lock_.is_poisoned(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class RwLocked;
        explicit WriteGuard(RwLocked* owner)
            : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
        RwLocked* owner_;
        int exceptions_at_entry_;
    };

    RwLocked() = default;
    explicit RwLocked(T value) : value_(std::move(value)) {}

    ReadGuard read() const {
        lock_.lock_shared();
        return ReadGuard(this);
    }
    // Never waits: empty while a writer holds the lock or waits for it.
    std::optional<ReadGuard> try_read() const {
        if (!lock_.try_lock_shared()) {
            return std::nullopt;
        }
        return ReadGuard(this);
    }
    WriteGuard write() {
        lock_.lock();
        return WriteGuard(this);
    }
    std::optional<WriteGuard> try_write() {
        if (!lock_.try_lock()) {
            return std::nullopt;
        }
        return WriteGuard(this);
    }
    bool is_poisoned() const { return lock_.is_poisoned(); }

private:
    mutable RwLock lock_;
    T value_{};
};

}  // namespace ovrin
