#include "state/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, RunsEveryTaskAndNeverStartsMoreThreadsThanAllowed) {
    std::atomic<int> ran{0};
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    {
        TaskPool pool(3);
        for (int i = 0; i < 40; ++i) {
            pool.submit([&] {
                const int now = ++running;
                int seen = most_at_once.load();
                while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(1ms);
                --running;
                ++ran;
            });
        }
        EXPECT_LE(pool.started_threads(), 3u);
    }  // the destructor runs what is queued, then joins
    EXPECT_EQ(ran.load(), 40);
    EXPECT_LE(most_at_once.load(), 3);
    EXPECT_GE(most_at_once.load(), 1);
}

TEST(TaskPool, ThreadsStartOnlyWhenNeeded) {
    TaskPool pool(8);
    EXPECT_EQ(pool.started_threads(), 0u);
    for (int i = 0; i < 5; ++i) {
        std::promise<void> done;
        pool.submit([&] { done.set_value(); });
        done.get_future().wait();
        // One task at a time, so the one idle thread takes each (given the time to go back to
        // waiting, even on a loaded machine).
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(pool.started_threads(), 1u);
}

TEST(TaskPool, SharedPoolIsBoundedByTheCores) {
    EXPECT_EQ(TaskPool::shared().max_threads(), TaskPool::core_count());
    EXPECT_GE(TaskPool::core_count(), 1u);
    EXPECT_EQ(TaskPool(0).max_threads(), 1u);
}

TEST(TaskGroup, WaitReturnsAfterEveryTaskWithItsResult) {
    TaskPool pool(4);
    std::vector<int> results(100, 0);
    TaskGroup group(pool);
    for (int i = 0; i < 100; ++i) {
        group.run([&results, i] { results[i] = i * i; });
    }
    group.wait();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(results[i], i * i) << i;
    }
}

TEST(TaskGroup, NestedGroupsFinishOnAOneThreadPool) {
    // The only pool thread waits for a group of its own: the waiter runs the
    // inner tasks itself instead of waiting for a thread that never comes.
    TaskPool pool(1);
    std::atomic<int> inner{0};
    std::promise<void> outer_done;
    pool.submit([&] {
        TaskGroup group(pool);
        for (int i = 0; i < 6; ++i) {
            group.run([&] { ++inner; });
        }
        group.wait();
        outer_done.set_value();
    });
    ASSERT_EQ(outer_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(inner.load(), 6);
}

TEST(TaskGroup, FirstFailureIsThrownByWaitAndTheOtherTasksStillRun) {
    TaskPool pool(2);
    std::atomic<int> ran{0};
    TaskGroup group(pool);
    group.run([] { throw std::runtime_error("band failed"); });
    for (int i = 0; i < 5; ++i) {
        group.run([&] { ++ran; });
    }
    try {
        group.wait();
        FAIL() << "the failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "band failed");
    }
    EXPECT_EQ(ran.load(), 5);
    // Claimed once: a second wait has nothing to throw.
    EXPECT_NO_THROW(group.wait());
}

TEST(TaskGroup, DestructorWaitsForRunningTasks) {
    TaskPool pool(2);
    std::atomic<bool> finished{false};
    {
        TaskGroup group(pool);
        group.run([&] {
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace ovrin
