/*
 * Checks how PendingUpdateState passes its lock, and the update slot reached through it, from one
 * continuation to the next. lock_then runs the continuation at once when the lock is free and
 * otherwise queues it without blocking the caller. The lock goes on to the next waiter when a Lock
 * is destroyed or released. Tests that need it held for longer move the Lock out of its
 * continuation into an optional and reset that later.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "update/pending_update_state.h"

namespace ovrin {
namespace {

// Sets just the version, which is enough to tell one slot content from another.
PendingUpdate release(const char* version) {
    PendingUpdate update;
    update.version = *parse_semantic_version(version);
    return update;
}

TEST(PendingUpdateState, AFreeLockRunsTheContinuationAtOnce) {
    PendingUpdateState state;
    bool ran = false;
    state.lock_then([&](PendingUpdateState::Lock lock) {
        EXPECT_FALSE(lock.slot().has_value());
        lock.slot() = release("1.0.5");
        ran = true;
    });
    EXPECT_TRUE(ran);
    // The first Lock ended with its continuation, so this call finds the lock free and the slot as
    // it was left.
    state.lock_then([&](PendingUpdateState::Lock lock) {
        ASSERT_TRUE(lock.slot().has_value());
        EXPECT_EQ(lock.slot()->version.text(), "1.0.5");
    });
}

TEST(PendingUpdateState, WaitersAreQueuedWithoutHoldingTheirThreadAndRunInOrder) {
    PendingUpdateState state;
    std::optional<PendingUpdateState::Lock> held;
    state.lock_then([&](PendingUpdateState::Lock lock) { held.emplace(std::move(lock)); });
    ASSERT_TRUE(held.has_value());

    std::vector<int> order;
    // Two waiters from other threads: each thread returns at once, while the lock is still held.
    for (int i = 1; i <= 2; ++i) {
        std::thread waiter([&, i] {
            state.lock_then([&, i](PendingUpdateState::Lock lock) {
                order.push_back(i);
                // Overwrites the holder's 1.0.5. Finding 1.0.6 at the end shows that this waiter
                // ran after the holder's write.
                if (i == 1) lock.slot() = release("1.0.6");
            });
        });
        // Joining inside the loop fixes the queue order as 1, 2. It would also hang if lock_then
        // blocked, since the lock is let go only after the loop.
        waiter.join();
    }
    EXPECT_TRUE(order.empty());

    held->slot() = release("1.0.5");
    held.reset();  // hands the lock to waiter 1, then waiter 2
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    state.lock_then([&](PendingUpdateState::Lock lock) {
        ASSERT_TRUE(lock.slot().has_value());
        EXPECT_EQ(lock.slot()->version.text(), "1.0.6");
    });
}

TEST(PendingUpdateState, AResumedWaiterRunsThroughTheResumer) {
    std::vector<std::function<void()>> posted;
    // The resumer stores the tasks instead of running them, so the test decides when a waiter
    // resumes.
    PendingUpdateState state([&](std::function<void()> task) { posted.push_back(std::move(task)); });
    std::optional<PendingUpdateState::Lock> held;
    state.lock_then([&](PendingUpdateState::Lock lock) { held.emplace(std::move(lock)); });
    bool ran = false;
    state.lock_then([&](PendingUpdateState::Lock) { ran = true; });
    held.reset();
    EXPECT_FALSE(ran);
    ASSERT_EQ(posted.size(), 1u);

    // Until the resumed waiter has run and let go, the lock stays taken.
    bool third = false;
    state.lock_then([&](PendingUpdateState::Lock) { third = true; });
    EXPECT_FALSE(third);
    posted[0]();
    EXPECT_TRUE(ran);
    ASSERT_EQ(posted.size(), 2u);
    posted[1]();
    EXPECT_TRUE(third);
}

TEST(PendingUpdateState, AnEarlyReleaseFreesTheLockBeforeTheContinuationEnds) {
    PendingUpdateState state;
    bool inner = false;
    state.lock_then([&](PendingUpdateState::Lock lock) {
        lock.release();
        // Runs at once only because of the release above; otherwise it would be queued until the
        // outer Lock ended.
        state.lock_then([&](PendingUpdateState::Lock) { inner = true; });
        EXPECT_TRUE(inner);
    });
    EXPECT_TRUE(inner);
}

}  // namespace
}  // namespace ovrin
