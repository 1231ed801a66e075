#include "state/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to `limit`; true when it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(BaseRwLockTest, ReadersShareAndExcludeWriters) {
    RwLocked<int> value(7);
    auto first = value.read();
    auto second = value.try_read();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(**second, 7);
    EXPECT_FALSE(value.try_write().has_value());
}

TEST(BaseRwLockTest, WriterExcludesTryReaders) {
    RwLocked<int> value(1);
    {
        auto writer = value.write();
        *writer = 2;
        EXPECT_FALSE(value.try_read().has_value());
        EXPECT_FALSE(value.try_write().has_value());
    }
    auto reader = value.try_read();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(**reader, 2);
}

// The audio callback's contract: once a writer waits, try-reads fail even
// though only readers hold the lock.
TEST(BaseRwLockTest, WaitingWriterBlocksNewTryReads) {
    RwLocked<int> value(0);
    std::optional<RwLocked<int>::ReadGuard> held = value.read();

    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
        auto guard = value.write();
        *guard = 42;
        writer_done = true;
    });

    // Until the writer has queued, a try-read may still succeed; it must start
    // failing once the writer waits, although a reader still holds the lock.
    EXPECT_TRUE(eventually([&] { return !value.try_read().has_value(); }));
    EXPECT_FALSE(writer_done.load());
    // Still refused on every further try while the writer waits.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(value.try_read().has_value());
    }

    held.reset();
    writer.join();
    EXPECT_TRUE(writer_done.load());
    auto reader = value.try_read();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(**reader, 42);
}

// Readers that keep overlapping one another never starve a writer.
TEST(BaseRwLockTest, WriterGetsInUnderContinuousReadLoad) {
    RwLocked<int> value(0);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto guard = value.read();
                reads.fetch_add(1);
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return reads.load() > 100; }));

    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            auto guard = value.write();
            *guard += 1;
            writes.fetch_add(1);
        }
    });
    const bool all_written = eventually([&] { return writes.load() == 20; }, 20s);
    stop = true;
    writer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_TRUE(all_written);
    EXPECT_EQ(*value.read(), 20);
}

TEST(BaseRwLockTest, WriterLeftByExceptionPoisons) {
    RwLocked<int> value(0);
    EXPECT_FALSE(value.is_poisoned());
    try {
        auto guard = value.write();
        *guard = 5;
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    // The lock itself was released and still works; holders learn of the poison.
    auto writer = value.try_write();
    ASSERT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->poisoned());
    EXPECT_EQ(**writer, 5);
}

TEST(BaseRwLockTest, ReaderLeftByExceptionDoesNotPoison) {
    RwLocked<int> value(0);
    try {
        auto guard = value.read();
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_FALSE(value.write().poisoned());
}

// A guard made while another exception is already in flight (in a destructor
// during unwinding) poisons only if its own scope is left by a new exception.
TEST(BaseRwLockTest, GuardInsideUnwindingDoesNotPoisonOnNormalExit) {
    RwLocked<int> value(0);
    struct WritesOnUnwind {
        RwLocked<int>& value;
        ~WritesOnUnwind() {
            auto guard = value.write();
            *guard = 9;
        }
    };
    try {
        WritesOnUnwind writes{value};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(*value.read(), 9);
}

TEST(BaseRwLockTest, MovedGuardUnlocksOnce) {
    RwLocked<int> value(0);
    {
        std::optional<RwLocked<int>::WriteGuard> outer = value.try_write();
        ASSERT_TRUE(outer.has_value());
        RwLocked<int>::WriteGuard inner = std::move(*outer);
        outer.reset();
        EXPECT_FALSE(value.try_read().has_value());
    }
    EXPECT_TRUE(value.try_write().has_value());
}

}  // namespace
}  // namespace ovrin
