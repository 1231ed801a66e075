// The device-thread callback must never allocate: counts every allocation
// made on the calling thread while it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_output.h"
#include "bridge/core_bridge.h"
#include "allocation_hooks.h"

namespace ovrin {
namespace {

// The control: the counter does see allocations, of every kind, on this thread
// and inside the libraries the callback calls into.
TEST(BaseOutputAllocationTest, CounterSeesAllocations) {
    struct alignas(64) Wide {
        float lanes[16];
    };
    long before = test::allocations_on_this_thread;
    auto plain = std::make_unique<std::vector<float>>(16, 0.0f);
    EXPECT_EQ(test::allocations_on_this_thread - before, 2);
    before = test::allocations_on_this_thread;
    auto wide = std::make_unique<Wide>();
    std::unique_ptr<int> quiet(new (std::nothrow) int(3));
    EXPECT_EQ(test::allocations_on_this_thread - before, 2);
    ASSERT_NE(quiet, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);

    before = test::allocations_on_this_thread;
    auto created = engine_create(48000.0, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value());
    EXPECT_GT(test::allocations_on_this_thread - before, 0) << "the core's allocations";
    EngineHandle handle = make_engine_handle(created->engine, created->sample_rate);

    // Sizing a callback state allocates its two scratch arrays.
    before = test::allocations_on_this_thread;
    OutputCallbackState state(handle, 2, 512);
    EXPECT_GE(test::allocations_on_this_thread - before, 2) << "the scratch arrays";
}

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

    const long before = test::allocations_on_this_thread;
    for (int i = 0; i < 20; ++i) {
        write_output_f32(stereo, f32);
        write_output_i16(mono, i16);
        write_output_u16(stereo, u16);
    }
    {
        auto load = handle->write();  // the silent path as well
        write_output_f32(stereo, silent);
    }
    EXPECT_EQ(test::allocations_on_this_thread - before, 0);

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
