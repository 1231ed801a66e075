// After configure, nothing the real-time path calls may allocate: a counting global allocator
// watches process, output_seek, reset, exact and the parameter setters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "stretch/time_stretcher.h"
#include "stretch_test_support.h"

namespace {

// The flag gates counting, so allocations made by the test framework or by a test's own setup stay
// out of the total.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Asks malloc for at least one byte, because malloc(0) may return null, which would be mistaken
// here for exhausted memory and throw.
void* counted_allocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
// Counts by itself instead of calling counted_allocation, whose bad_alloc would end the program on
// leaving a noexcept function; null reports the failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Memory from the operators above comes from malloc, so each delete form must hand it to free.
// Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ovrin {
namespace {

using namespace stretch_test;

// Zeroes the total before switching counting on. The destructor only switches it off, so the total
// can still be read after the scope ends.
class Counting {
public:
    Counting() {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
};

// Proves the counter works, without which a zero in the next test would mean nothing. Two
// allocations are expected: the vector object and its buffer of 10 floats.
TEST(StretcherAllocation, CountingAllocatorSeesAllocations) {
    long before;
    {
        Counting scope;
        std::vector<float>* v = new std::vector<float>(10);
        delete v;
        before = allocations.load();
    }
    EXPECT_GE(before, 2);
}

TEST(StretcherAllocation, RealTimePathNeverAllocatesAfterConfigure) {
    for (bool split : {true, false}) {
        TimeStretcher stretcher(kSeed);
        ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
        const std::vector<float> x = sine(200000, 440.0, 0.5);
        // Input and output buffers are built before the counting scope, as their own allocations
        // would otherwise be counted.
        std::vector<float> left(200000), right(200000);
        const float* in[2] = {x.data(), x.data()};
        float* out[2] = {left.data(), right.data()};
        {
            Counting scope;
            stretcher.set_transpose_factor(1.0f, 0.0f);
            stretcher.clear_freq_map();
            stretcher.set_formant_base(200.0f / kRate);
            stretcher.set_formant_factor(0.8409f, false);
            const int seek = static_cast<int>(stretcher.input_latency() + 4.12 * stretcher.output_latency());
            stretcher.output_seek(in, seek);
            std::int64_t position = seek;
            // Pairs of input and output frame counts, including no input, no output and single
            // frames. A round consumes 12793 input frames, so 20 rounds need 255860, more than the
            // 200000 available, and position has to wrap to 0.
            const int calls[][2] = {{1024, 512}, {256, 512}, {8448, 4096}, {0, 64}, {64, 0}, {1, 1}, {3000, 700}};
            for (int round = 0; round < 20; ++round) {
                for (const auto& call : calls) {
                    if (position + call[0] > static_cast<std::int64_t>(x.size())) position = 0;
                    const float* chunk[2] = {x.data() + position, x.data() + position};
                    stretcher.process(chunk, call[0], out, call[1]);
                    position += call[0];
                }
            }
            stretcher.reset();
            stretcher.set_formant_factor(1.0f, false);
            stretcher.output_seek(in, stretcher.input_latency() + stretcher.output_latency());
            stretcher.process(in, 512, out, 512);
            EXPECT_TRUE(stretcher.exact(in, 100000, out, 150000));
            // Ten input frames are too few for exact, and this refusal must not allocate either.
            EXPECT_FALSE(stretcher.exact(in, 10, out, 100));
        }
        // Checked after the scope closes, so building a failure message cannot add to the count.
        EXPECT_EQ(allocations.load(), 0) << "split " << split;
    }
}

}  // namespace
}  // namespace ovrin
