// The device-thread callback must never allocate: counts every allocation
// made on the calling thread while it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/audio_output.h"
#include "bridge/core_bridge.h"

namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ovrin {
namespace {

TEST(BaseOutputAllocationTest, CallbacksNeverAllocate) {
    auto created = engine_create(48000.0, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value());
    const std::vector<StereoStem> stems = {
        StereoStem{std::vector<float>(96000, 0.25f), std::vector<float>(96000, -0.25f)}};
    ASSERT_TRUE(engine_load_stems(created->engine, stems).has_value());
    ASSERT_TRUE(engine_set_playing(created->engine, true).has_value());
    EngineHandle handle = make_engine_handle(created->engine, created->sample_rate);

    OutputCallbackState stereo(handle, 2, 512);
    OutputCallbackState mono(handle, 1, 512);
    std::vector<float> f32(2048 * 2);  // larger than the scratch: rendered in pieces
    std::vector<std::int16_t> i16(1024);
    std::vector<std::uint16_t> u16(1024 * 2);
    std::vector<float> silent(256, 1.0f);

    const long before = allocations;
    for (int i = 0; i < 20; ++i) {
        write_output_f32(stereo, f32);
        write_output_i16(mono, i16);
        write_output_u16(stereo, u16);
    }
    {
        auto load = handle->write();  // the silent path as well
        write_output_f32(stereo, silent);
    }
    EXPECT_EQ(allocations - before, 0);

    // It really rendered sound, and really took the silent path.
    float peak = 0.0f;
    for (const float x : f32) {
        peak = std::max(peak, std::abs(x));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_EQ(silent, std::vector<float>(256, 0.0f));
}

}  // namespace
}  // namespace ovrin
