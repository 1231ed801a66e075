// The render call never allocates: every global operator new of this program is
// counted while the engine renders in every mode, across loop wraps, count-ins,
// seeks, pauses and path changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "engine_test_support.h"

namespace {

// Replaces the global allocation functions with ones built on malloc that bump an atomic counter
// while a flag is set. The tests create the engine, load stems and size their buffers first, then
// run setters, process and telemetry calls inside allocations_during, so only those calls are
// measured. One test proves that the counter reacts, without which the zero counts expected by the
// two parameterised tests would mean nothing. The flag is global to the program, so an allocation
// on another thread during that time is counted too.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* counted_allocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operator new would turn into bad_alloc, so an
    // empty request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t alignment) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. With size 100 and alignment
    // 64 this gives 163 / 64 * 64 = 128; size 0 counts as 1 and gives 64.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
// The nothrow forms hand a null result back to the caller, where the throwing forms above must
// raise bad_alloc instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = counted_aligned_allocation(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = counted_aligned_allocation(size, alignment)) return p;
    throw std::bad_alloc();
}
// Memory from both malloc and aligned_alloc is released with free, so every delete form can share
// it. They have to be replaced together with the new forms, or the library's delete could receive
// a malloc pointer.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace engine_test;

namespace {

// Counts the allocations made by `body`.
template <typename Body>
long allocations_during(Body body) {
    // The counter is zeroed before the flag goes up and read after it goes down, so nothing
    // outside body is included.
    allocations.store(0);
    counting.store(true);
    body();
    counting.store(false);
    return allocations.load();
}

TEST(EngineAllocation, CounterSeesAllocations) {
    // Kept in a volatile so that the optimiser cannot leave the pair of allocations out.
    static std::vector<int>* volatile probe = nullptr;
    const long seen = allocations_during([] {
        probe = new std::vector<int>(100);
        delete probe;
        probe = nullptr;
    });
    // One allocation is the vector object itself, the other its buffer of 100 ints. Deletes are
    // not counted.
    EXPECT_EQ(seen, 2);
}

// max_block is the block limit the engine is created with; the frame counts of the process calls
// are chosen separately in the test.
struct ModeCase {
    double speed;
    double semitones;
    std::int32_t formant;
    std::int32_t max_block;
};

class RenderWithoutAllocation : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RenderWithoutAllocation, AcrossLoopsCountInsSeeksAndPathChanges) {
    const ModeCase c = GetParam();
    const double rate = 44100.0;
    auto engine = make_engine(rate, c.max_block);
    ASSERT_NE(engine, nullptr);
    std::vector<Stem> stems;
    for (int s = 0; s < 4; ++s) stems.push_back(sine_stem(200000, 110.0 * (s + 1), rate, 0.2, s));
    ASSERT_EQ(load(engine.get(), stems), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 1, 0.5f, 180.0, 3, 100), 0);
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.05, 1, 2.0), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), c.speed), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), c.semitones, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), c.formant), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 20000, 40000, 0, 30.0f), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 20000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);

    // Sized for the largest call below, 4096 frames, and allocated before counting starts.
    std::vector<float> left(4096);
    std::vector<float> right(4096);
    EngineTelemetry t{};
    auto play = [&](int calls, std::int32_t frames) {
        for (int i = 0; i < calls; ++i) {
            ovrin_engine_process(engine.get(), left.data(), right.data(), frames);
            // Telemetry is read after every call, so it is held to the same rule, and t ends up
            // with the state after the last call.
            ovrin_engine_get_telemetry(engine.get(), &t);
        }
    };

    const long seen = allocations_during([&] {
        // At speed 1.0 these 102400 frames are enough for five passes of the 20000-frame loop,
        // before any speed-up by the trainer.
        play(200, 512);  // several loop wraps without count-in
        ovrin_engine_set_ab_loop(engine.get(), 1, 20000, 30000, 2, 10.0f);
        play(200, 512);  // count-in restarts at B
        ovrin_engine_seek(engine.get(), 25000);
        play(10, 333);
        ovrin_engine_set_playing(engine.get(), 0);
        // Rendering goes on during the pause; without these calls pause and play would follow each
        // other with no render call between them.
        play(2, 512);
        ovrin_engine_set_playing(engine.get(), 1);
        // 1024 frames exceed max_block in the 256 and 512 cases, but not in the 4096 case.
        play(50, 1024);  // calls longer than a block
        ovrin_engine_set_ab_loop(engine.get(), 0, 0, 0, 0, 4.0f);
        // In the 12-semitone case the setter clamps 13 back to 12, so there the formant switch on
        // the next line is the only change.
        ovrin_engine_set_pitch(engine.get(), c.semitones + 1.0, 0.0);  // path change
        ovrin_engine_set_formant_preserve(engine.get(), 1 - c.formant);
        play(20, 512);
        ovrin_engine_set_speed(engine.get(), 1.0);
        ovrin_engine_set_pitch(engine.get(), 0.0, 0.0);
        play(20, 512);
        ovrin_engine_set_speed(engine.get(), 2.0);
        ovrin_engine_set_pitch(engine.get(), -12.0, -50.0);  // the longest pre-roll
        play(20, 4096);
        // Ten frames remain of the 200000, so the five calls that follow run past the end.
        ovrin_engine_seek(engine.get(), 199990);  // the end of the track
        play(5, 512);
    });
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);  // the track really ended
}

INSTANTIATE_TEST_SUITE_P(EngineAllocation, RenderWithoutAllocation,
                         ::testing::Values(ModeCase{1.0, 0.0, 0, 512}, ModeCase{0.8, 0.0, 0, 512},
                                           ModeCase{1.25, 5.0, 1, 512}, ModeCase{0.5, -7.0, 0, 256},
                                           ModeCase{2.0, 12.0, 1, 4096}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the speed becomes a percentage and the sign a word: {0.5,
                             // -7.0, 0, 256} gives Speed50Down7Block256.
                             const ModeCase& c = info.param;
                             const long semitones = std::lround(c.semitones);
                             return "Speed" + std::to_string(std::lround(c.speed * 100)) +
                                    (semitones < 0 ? "Down" : "Up") +
                                    std::to_string(semitones < 0 ? -semitones : semitones) +
                                    (c.formant != 0 ? "Formant" : "") + "Block" +
                                    std::to_string(c.max_block);
                         });

struct LongRunCase {
    const char* name;
    double speed;  // start speed; the trainer raises it by 0.05 a pass up to max_speed
    double max_speed;
    double semitones;
    std::int32_t formant;
    std::int32_t call_frames;
    std::int32_t mode;  // the rendering path the run ends in
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it the raw bytes of
// the struct would be shown, including a pointer that can differ between runs.
void PrintTo(const LongRunCase& c, std::ostream* os) { *os << c.name; }

class TenThousandCalls : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(TenThousandCalls, WithPlayLoopClickAndTrainerOn) {
    const LongRunCase c = GetParam();
    const double rate = 44100.0;
    auto engine = make_engine(rate, 512);
    ASSERT_NE(engine, nullptr);
    std::vector<Stem> stems;
    for (int s = 0; s < 4; ++s) stems.push_back(sine_stem(100000, 110.0 * (s + 1), rate, 0.2, s));
    ASSERT_EQ(load(engine.get(), stems), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 1, 0.6f, 140.0, 4, 0), 0);
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.05, 1, c.max_speed), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), c.speed), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), c.semitones, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), c.formant), 0);
    // The loop is only 11025 frames, a quarter of a second, so that many passes fit into the run.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 30000, 30000 + 11025, 0, 10.0f), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 30000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);

    std::vector<float> left(static_cast<std::size_t>(c.call_frames));
    std::vector<float> right(static_cast<std::size_t>(c.call_frames));
    EngineTelemetry t{};
    double loudest = 0.0;
    const long seen = allocations_during([&] {
        // The slowest case renders 320000 frames at 0.6 or faster, which is at least 192000 track
        // frames or 17 passes. That clears the check for more than 10 loops and the six steps from
        // 0.6 to 0.9.
        for (int call = 0; call < 10000; ++call) {
            ovrin_engine_process(engine.get(), left.data(), right.data(), c.call_frames);
            ovrin_engine_get_telemetry(engine.get(), &t);
            // Looking at one sample per call is enough to show that the output was not silent
            // throughout.
            loudest = std::max(loudest, static_cast<double>(std::fabs(left[0])));
        }
    });
    EXPECT_EQ(seen, 0) << c.name;
    // The run really played, looped, clicked and trained.
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING) << c.name;
    EXPECT_GT(t.completedLoops, 10) << c.name;
    // The comparison is exact, so the trainer has to land on the maximum itself and not on a sum
    // of 0.05 steps that is merely close to it.
    EXPECT_EQ(t.effectiveSpeed, c.max_speed) << c.name;
    EXPECT_EQ(engine->mode, c.mode) << c.name;
    EXPECT_GT(engine->last_click_beat, 0) << c.name;
    EXPECT_GT(loudest, 0.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EngineAllocation, TenThousandCalls,
    ::testing::Values(LongRunCase{"Direct", 0.85, 1.0, 0.0, 0, 256, 0},
                      LongRunCase{"Stretch", 0.6, 0.9, 0.0, 0, 32, 1},
                      LongRunCase{"StretchAndResample", 0.8, 1.2, 5.0, 1, 32, 2}),
    [](const ::testing::TestParamInfo<LongRunCase>& info) { return std::string(info.param.name); });

}  // namespace
