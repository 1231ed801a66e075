// Creation, loading, setters and the telemetry record of the playback engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/stem_engine.h"
#include "engine_test_support.h"
#include "ovrin_core.h"

using namespace engine_test;

namespace {

// Drives the engine through its C interface and checks the effect both in telemetry and directly
// in the engine's control and playback fields. Setters write to the control fields at once, so
// most tests need no render call; two load tests render a block to see what the load left behind
// for playback. Return codes are 0 for accepted, -1 for a bad handle or argument and -2 for a seek
// or play without stems. Depending on the setter, a finite value out of range is clamped or
// rejected, while NaN is refused wherever it is tried.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(EngineCreate, DefaultsAt44100) {
    auto engine = make_engine(44100.0, 4096);
    ASSERT_NE(engine, nullptr);
    // 4 ms at 44100 Hz is 176.4 frames, rounded to 176. The value is held twice, in control for
    // the setters and in playback for rendering, and creation must fill both.
    EXPECT_EQ(engine->control.crossfade_frames.load(), 176);
    EXPECT_EQ(engine->playback.crossfade_frames, 176);
    // The step is 1 / 220.5, so a change of 1.0 takes 5 ms. The next line asks for the exact float
    // as well, which fixes the formula and not just the size.
    EXPECT_NEAR(engine->playback.slew_step, 0.004535, 1e-6);
    EXPECT_EQ(engine->playback.slew_step, static_cast<float>(1.0 / (44100.0 * 0.005)));
    EXPECT_EQ(engine->max_block, 4096);
    EXPECT_EQ(engine->stretch_in_left.size(), 2u * 4096 + 256);
    // For this block size that is ceil(9011.2) + 81 = 9093 frames.
    EXPECT_EQ(engine->resample_left.size(), static_cast<std::size_t>(std::ceil(2.2 * 4096)) + 81);
    EXPECT_GE(engine->preroll_left.size(), 512u);
    // 5292 frames are 120 ms at 44100 Hz and the 1323-frame interval is 30 ms, so four intervals
    // make one block.
    EXPECT_EQ(engine->stretcher.block_frames(), 5292);
    EXPECT_EQ(engine->stretcher.interval_frames(), 1323);

    const EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.playheadFrame, 0);
    EXPECT_EQ(t.totalFrames, 0);
    EXPECT_EQ(t.effectiveSpeed, 1.0);
    EXPECT_EQ(t.totalSemitones, 0.0);
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(engine->control.click_gain.load(), 0.7f);
    EXPECT_EQ(engine->control.click_bpm.load(), 120.0);
    EXPECT_EQ(engine->control.trainer_step.load(), 0.05);
    EXPECT_EQ(engine->control.trainer_loops_per_step.load(), 2);
    EXPECT_EQ(engine->control.trainer_max_speed.load(), 1.0);
}

// A second rate shows that these lengths are times and not fixed frame counts: 4 ms, 120 ms and 30
// ms become 192, 5760 and 1440 frames.
TEST(EngineCreate, DerivedLengthsAt48000) {
    auto engine = make_engine(48000.0, 512);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->control.crossfade_frames.load(), 192);
    EXPECT_EQ(engine->stretcher.block_frames(), 5760);
    EXPECT_EQ(engine->stretcher.interval_frames(), 1440);
}

TEST(EngineCreate, RejectsRatesAndBlocksOutsideRange) {
    struct Case {
        double rate;
        std::int32_t block;
        bool accepted;
    };
    // Both ranges include their ends: 8000 to 192000 Hz and 1 to 65536 frames. Each end is paired
    // with a value just outside it, apart from the lower block limit, which has both 0 and -1.
    const Case cases[] = {
        {7999.9, 512, false},  {192000.1, 512, false},  {kNaN, 512, false},   {kInf, 512, false},
        {44100.0, 0, false},   {44100.0, 65537, false}, {44100.0, -1, false}, {8000.0, 1, true},
        {192000.0, 512, true}, {44100.0, 65536, true},
    };
    for (const auto& c : cases) {
        // The raw pointer is used because null is an expected result here. The destroy call below
        // then also receives null for each rejected case.
        StemEngine* engine = ovrin_engine_create(c.rate, c.block);
        EXPECT_EQ(engine != nullptr, c.accepted) << "rate " << c.rate << " block " << c.block;
        ovrin_engine_destroy(engine);
    }
    ovrin_engine_destroy(nullptr);  // accepted and ignored
}

// The other arguments are kept within their limits, so that -1 can only come from the handle. For
// seek this also sets a null handle apart from an engine without stems, which answers -2.
TEST(EngineApi, NullHandleIsRejectedEverywhere) {
    float buffer[4] = {};
    EngineTelemetry t{};
    std::int64_t written = 0;
    EXPECT_EQ(ovrin_engine_get_telemetry(nullptr, &t), -1);
    EXPECT_EQ(ovrin_engine_process(nullptr, buffer, buffer, 1), -1);
    EXPECT_EQ(ovrin_engine_render_offline(nullptr, 0, 1, buffer, buffer, 4, &written), -1);
    EXPECT_EQ(ovrin_engine_seek(nullptr, 0), -1);
    EXPECT_EQ(ovrin_engine_set_ab_loop(nullptr, 0, 0, 0, 0, 0.0f), -1);
    EXPECT_EQ(ovrin_engine_set_click_track(nullptr, 0, 0.5f, 120.0, 4, 0), -1);
    EXPECT_EQ(ovrin_engine_set_formant_preserve(nullptr, 1), -1);
    EXPECT_EQ(ovrin_engine_set_pitch(nullptr, 0.0, 0.0), -1);
    EXPECT_EQ(ovrin_engine_set_playing(nullptr, 0), -1);
    EXPECT_EQ(ovrin_engine_set_speed(nullptr, 1.0), -1);
    EXPECT_EQ(ovrin_engine_set_speed_trainer(nullptr, 0, 0.05, 2, 1.0), -1);
    EXPECT_EQ(ovrin_engine_set_stem_gain(nullptr, 0, 1.0f), -1);
    EXPECT_EQ(ovrin_engine_set_stem_mute(nullptr, 0, 1), -1);
    EXPECT_EQ(ovrin_engine_set_stem_pan(nullptr, 0, 0.0f), -1);
    EXPECT_EQ(ovrin_engine_set_stem_solo(nullptr, 0, 1), -1);
    const float* channels[1] = {buffer};
    EXPECT_EQ(ovrin_engine_load_stems(nullptr, 1, 1, channels, channels), -1);
}

// The record is written into a larger buffer filled with 0xAB, so a write beyond byte 51 shows up
// as a changed filler byte. A plain EngineTelemetry variable could not reveal that.
TEST(EngineApi, TelemetryWritesExactly52Bytes) {
    auto engine = make_engine();
    unsigned char buffer[64];
    std::memset(buffer, 0xAB, sizeof buffer);
    ASSERT_EQ(ovrin_engine_get_telemetry(engine.get(), reinterpret_cast<EngineTelemetry*>(buffer)),
              0);
    for (std::size_t i = 52; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAB) << i;
    double speed = 0.0;
    // The effective speed has to sit at byte offset 16, where the default 1.0 is expected. It is
    // copied out because a byte buffer need not be aligned for a double.
    std::memcpy(&speed, buffer + 16, sizeof speed);
    EXPECT_EQ(speed, 1.0);
    EXPECT_EQ(ovrin_engine_get_telemetry(engine.get(), nullptr), -1);
}

TEST(EngineLoad, ArgumentLimits) {
    const float sample = 0.0f;
    const float* one[1] = {&sample};
    const float* with_null[2] = {&sample, nullptr};
    // The check is called directly because a real load of this length would read far beyond the
    // single sample behind the pointer. The largest frame count is itself accepted.
    EXPECT_TRUE(ovrin::load_arguments_valid(1, 1'382'400'000, one, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(1, 1'382'400'001, one, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(1, 0, one, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(0, 1, one, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(5, 1, one, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(1, 1, nullptr, one));
    EXPECT_FALSE(ovrin::load_arguments_valid(1, 1, one, nullptr));
    EXPECT_FALSE(ovrin::load_arguments_valid(2, 1, with_null, with_null));
    // Only as many pointers are checked as there are stems, so the null in the second slot is
    // ignored here but rejected one line above.
    EXPECT_TRUE(ovrin::load_arguments_valid(1, 1, with_null, with_null));

    auto engine = make_engine();
    // These go through the public call and must be refused before any sample is read, as the
    // buffers hold just one frame.
    EXPECT_EQ(ovrin_engine_load_stems(engine.get(), 1, 1'382'400'001, one, one), -1);
    EXPECT_EQ(ovrin_engine_load_stems(engine.get(), 1, 0, one, one), -1);
    EXPECT_EQ(ovrin_engine_load_stems(engine.get(), 2, 1, with_null, one), -1);
    EXPECT_EQ(engine->total_frames, 0);  // a rejected load changes nothing
    EXPECT_EQ(ovrin_engine_load_stems(engine.get(), 1, 1, one, one), 0);
    EXPECT_EQ(telemetry(engine.get()).totalFrames, 1);
}

// Only the bad sample itself is replaced, in its own channel. Its neighbours keep 0.5 and -0.5, so
// one infinity does not silence the stem or fail the load.
TEST(EngineLoad, NonFiniteSamplesBecomeSilence) {
    auto engine = make_engine();
    Stem stem = constant_stem(4, 0.5f, -0.5f);
    stem.left[1] = std::numeric_limits<float>::infinity();
    stem.right[2] = kNaNf;
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    EXPECT_EQ(engine->stem_left[0][0], 0.5f);
    EXPECT_EQ(engine->stem_left[0][1], 0.0f);
    EXPECT_EQ(engine->stem_right[0][2], 0.0f);
    EXPECT_EQ(engine->stem_right[0][3], -0.5f);
}

// Every setting is moved away from its default first, so that a value which was reset can be told
// from one that was kept. The new track is much shorter than the old loop, whose end at 100000
// would lie outside it.
TEST(EngineLoad, ResetsMixerLoopAndTrainerButKeepsSpeedPitchAndClick) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(200000)}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.8), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 2.0, 10.0), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 1, 0.3f, 90.0, 3, 12), 0);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), 0, 0.2f), 0);
    ASSERT_EQ(ovrin_engine_set_stem_pan(engine.get(), 0, 0.5f), 0);
    ASSERT_EQ(ovrin_engine_set_stem_mute(engine.get(), 0, 1), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 100000, 2, 10.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.1, 3, 1.5), 0);

    ASSERT_EQ(load(engine.get(), {silent_stem(1000), silent_stem(1000)}), 0);
    const auto& control = engine->control;
    EXPECT_EQ(control.gain[0].load(), 1.0f);
    EXPECT_EQ(control.pan[0].load(), 0.0f);
    EXPECT_EQ(control.mute[0].load(), 0);
    EXPECT_EQ(control.loop_enabled.load(), 0);
    EXPECT_EQ(control.loop_start.load(), 0);
    // The loop end follows the new track length, so the stored range covers the whole track
    // although the loop is off.
    EXPECT_EQ(control.loop_end.load(), 1000);
    EXPECT_EQ(control.count_in_beats.load(), 0);
    EXPECT_EQ(control.crossfade_frames.load(), 80);  // 10 ms at 8 kHz stays
    // Only the switch of the trainer is cleared; its step and loops per step survive for the next
    // time it is turned on.
    EXPECT_EQ(control.trainer_enabled.load(), 0);
    EXPECT_EQ(control.trainer_step.load(), 0.1);
    EXPECT_EQ(control.trainer_loops_per_step.load(), 3);
    EXPECT_EQ(control.speed.load(), 0.8);
    EXPECT_EQ(control.semitones.load(), 2.0);
    EXPECT_EQ(control.cents.load(), 10.0);
    EXPECT_EQ(control.formant_preserve.load(), 1);
    EXPECT_EQ(control.click_enabled.load(), 1);
    EXPECT_EQ(control.click_beats_per_bar.load(), 3);
    // The loop call above raised the change count. The load has to bring the playback side level
    // with it, or the next render would take the old change for a new one.
    EXPECT_EQ(engine->playback.seen_loop_count, control.loop_change_count.load());
    EXPECT_EQ(engine->playback.seen_play_count, control.play_change_count.load());
    // A slot beyond the loaded stems holds no sample memory.
    EXPECT_EQ(engine->stem_left[2].capacity(), 0u);

    const EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.totalFrames, 1000);
    EXPECT_EQ(t.playheadFrame, 0);
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.completedLoops, 0);
}

TEST(EngineLoad, LoopWithCountInSetBeforeLoadDoesNotCountIn) {
    auto engine = make_engine(8000.0, 256);
    // This is accepted although no track is loaded yet. It raises the loop change count, and the
    // later load must stop that change from starting a count-in.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 100000, 2, 4.0f), 0);
    ASSERT_EQ(load(engine.get(), {constant_stem(200000, 0.25f, 0.25f)}), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Rendered out = render(engine.get(), 256);
    EXPECT_EQ(telemetry(engine.get()).phase, OVRIN_PHASE_PLAYING);
    // The exact match also shows that unity gain, centred pan and normal speed pass the sample
    // through unaltered.
    EXPECT_EQ(out.left[10], 0.25f);  // the stem, not a count-in click
}

TEST(EngineLoad, DropsASeekNotYetTakenUp) {
    auto engine = make_engine(48000.0, 512);
    ASSERT_EQ(load(engine.get(), {silent_stem(300000)}), 0);
    // The seek stays pending in the control fields. If it outlived the load, the new track would
    // start at frame 240000 and the first sample would be 0.8 instead of 0.
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 240000), 0);  // no render call takes it up
    // The new track tells its position by its samples.
    const Stem ramp = make_stem(300000, [](int, std::int64_t i) { return float(i) / 300000.0f; });
    ASSERT_EQ(load(engine.get(), {ramp}), 0);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Rendered out = render(engine.get(), 512);
    EXPECT_EQ(out.left[0], 0.0f);
    // Sample 511 of the ramp has its own value, so the match shows that playback ran forward frame
    // by frame from 0.
    EXPECT_EQ(out.left[511], ramp.left[511]);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 512);
}

TEST(EngineSetters, AbLoopChecks) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {silent_stem(10000)}), 0);
    struct Case {
        std::int32_t enabled;
        std::int64_t start;
        std::int64_t end;
        std::uint32_t count_in;
        float crossfade_ms;
        std::int32_t expected;
    };
    // An enabled loop must be longer than 64 frames and lie within the track. In the row near the
    // int64 maximum, start + 64 would overflow, so the range has to be refused without relying on
    // that sum. Count-in beats go from 0 to 8 and the fade from 0 to 50 ms, and both are checked
    // even when the loop is off.
    const Case cases[] = {
        {1, 100, 164, 0, 4.0f, -1},  // end = start + 64
        {1, 100, 165, 0, 4.0f, 0},   // end = start + 65
        {1, -1, 1000, 0, 4.0f, -1},  // negative start
        {1, 0, 10001, 0, 4.0f, -1},  // past the track
        {1, 0, 10000, 0, 4.0f, 0},   // up to the end
        {0, 9000, 5, 0, 4.0f, 0},    // disabled: any range
        {0, -50, -10, 0, 4.0f, 0},   // disabled: any range
        {1, std::numeric_limits<std::int64_t>::max() - 10, std::numeric_limits<std::int64_t>::max(),
         0, 4.0f, -1},
        {1, 0, 1000, 8, 4.0f, 0},
        {1, 0, 1000, 9, 4.0f, -1},
        {1, 0, 1000, static_cast<std::uint32_t>(-1), 4.0f, -1},  // a negative count-in
        {1, 0, 1000, 0, 50.0f, 0},
        {1, 0, 1000, 0, 0.0f, 0},
        {1, 0, 1000, 0, 50.01f, -1},
        {1, 0, 1000, 0, -0.01f, -1},
        {1, 0, 1000, 0, kNaNf, -1},
        {0, 0, 1000, 0, std::numeric_limits<float>::infinity(), -1},
    };
    for (const auto& c : cases) {
        const std::uint32_t before = engine->control.loop_change_count.load();
        EXPECT_EQ(ovrin_engine_set_ab_loop(engine.get(), c.enabled, c.start, c.end, c.count_in,
                                           c.crossfade_ms),
                  c.expected)
            << c.start << ".." << c.end << " count-in " << c.count_in << " fade " << c.crossfade_ms;
        // The change count rises by one for an accepted call, including one that turns the loop
        // off, and stays put for a rejected one, so rendering is not told of a change that did not
        // happen.
        EXPECT_EQ(engine->control.loop_change_count.load(), before + (c.expected == 0 ? 1u : 0u));
    }

    // With the loop off, the values are stored as given, even with the end before the start. The
    // fade is still converted: 10 ms at 44100 Hz is 441 frames.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 0, 9000, 5, 3, 10.0f), 0);
    EXPECT_EQ(engine->control.loop_enabled.load(), 0);
    EXPECT_EQ(engine->control.loop_start.load(), 9000);
    EXPECT_EQ(engine->control.loop_end.load(), 5);
    EXPECT_EQ(engine->control.count_in_beats.load(), 3);
    EXPECT_EQ(engine->control.crossfade_frames.load(), 441);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 1000, 0, 4.0f), 0);
    EXPECT_EQ(engine->control.crossfade_frames.load(), 176);  // llround(0.004 x 44100)

    // Without stems the end is not bounded by the track.
    auto empty = make_engine();
    EXPECT_EQ(ovrin_engine_set_ab_loop(empty.get(), 1, 0, 50'000'000, 0, 4.0f), 0);
}

TEST(EngineSetters, ClickTrackChecks) {
    auto engine = make_engine();
    struct Case {
        float gain;
        double bpm;
        std::int32_t beats;
        std::int64_t offset;
        std::int32_t expected;
    };
    // Tempo runs from 20 to 300 and beats per bar from 1 to 16, ends included, and the offset may
    // not be negative. Values outside are rejected, not clamped.
    const Case cases[] = {
        {0.5f, 20.0, 4, 0, 0},    {0.5f, 300.0, 16, 0, 0},  {0.5f, 19.99, 4, 0, -1},
        {0.5f, 300.01, 4, 0, -1}, {0.5f, kNaN, 4, 0, -1},   {kNaNf, 120.0, 4, 0, -1},
        {0.5f, 120.0, 0, 0, -1},  {0.5f, 120.0, 17, 0, -1}, {0.5f, 120.0, 1, 0, 0},
        {0.5f, 120.0, 4, -1, -1}, {0.5f, 120.0, 4, 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovrin_engine_set_click_track(engine.get(), 1, c.gain, c.bpm, c.beats, c.offset),
                  c.expected)
            << c.bpm << " " << c.beats << " " << c.offset;
    }
    // Gain is treated differently from tempo: 2.5 is clamped to 1.5 and, below, -1.0 to 0. Any
    // non-zero switch such as 7 is stored as 1.
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 7, 2.5f, 100.0, 3, 9), 0);
    EXPECT_EQ(engine->control.click_enabled.load(), 1);
    EXPECT_EQ(engine->control.click_gain.load(), 1.5f);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 0, -1.0f, 100.0, 3, 9), 0);
    EXPECT_EQ(engine->control.click_gain.load(), 0.0f);
}

TEST(EngineSetters, SpeedTrainerChecks) {
    auto engine = make_engine();
    struct Case {
        double step;
        std::int32_t loops;
        double max;
        std::int32_t expected;
    };
    // The step may be 0 to 0.5, with at least one loop per step. The maximum has to lie within
    // 0.25 to 2.0, the same range the speed setter clamps to, but here a value outside is an
    // error.
    const Case cases[] = {
        {0.0, 1, 0.25, 0},   {0.5, 1, 2.0, 0},   {-0.01, 2, 1.0, -1},
        {0.51, 2, 1.0, -1},  {0.05, 0, 1.0, -1}, {0.05, 2, 0.24, -1},
        {0.05, 2, 2.01, -1}, {kNaN, 2, 1.0, -1}, {0.05, 2, kInf, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, c.step, c.loops, c.max),
                  c.expected)
            << c.step << " " << c.loops << " " << c.max;
    }
}

TEST(EngineSetters, SpeedAndPitchClampAndShowInTelemetryAtOnce) {
    auto engine = make_engine();
    EXPECT_EQ(ovrin_engine_set_speed(engine.get(), 3.0), 0);
    EXPECT_EQ(engine->control.speed.load(), 2.0);
    // No render call comes between setter and telemetry, so the new speed has to be visible
    // without the audio side running.
    EXPECT_EQ(telemetry(engine.get()).effectiveSpeed, 2.0);
    EXPECT_EQ(ovrin_engine_set_speed(engine.get(), 0.1), 0);
    EXPECT_EQ(telemetry(engine.get()).effectiveSpeed, 0.25);
    // NaN has no nearest limit to clamp to, so the call fails and the earlier 0.25 stays.
    EXPECT_EQ(ovrin_engine_set_speed(engine.get(), kNaN), -1);
    EXPECT_EQ(telemetry(engine.get()).effectiveSpeed, 0.25);

    EXPECT_EQ(ovrin_engine_set_pitch(engine.get(), 15.0, -80.0), 0);
    EXPECT_EQ(engine->control.semitones.load(), 12.0);
    EXPECT_EQ(engine->control.cents.load(), -50.0);
    // Semitones and cents are clamped separately and then added: 12 + (-50 / 100) = 11.5. Clamping
    // the sum of the raw values, 15 - 0.8, would give another result.
    EXPECT_EQ(telemetry(engine.get()).totalSemitones, 11.5);
    // One bad argument rejects the pair. The valid 1.0 must not be stored either, which the
    // unchanged 11.5 below confirms.
    EXPECT_EQ(ovrin_engine_set_pitch(engine.get(), 1.0, kInf), -1);
    EXPECT_EQ(ovrin_engine_set_pitch(engine.get(), kNaN, 0.0), -1);
    EXPECT_EQ(telemetry(engine.get()).totalSemitones, 11.5);
}

TEST(EngineSetters, StemSettersCheckIndexAndClamp) {
    auto engine = make_engine();
    // The four slots are numbered 0 to 3, so these are the nearest indexes on either side.
    for (std::int32_t stem : {-1, 4}) {
        EXPECT_EQ(ovrin_engine_set_stem_gain(engine.get(), stem, 1.0f), -1);
        EXPECT_EQ(ovrin_engine_set_stem_mute(engine.get(), stem, 1), -1);
        EXPECT_EQ(ovrin_engine_set_stem_solo(engine.get(), stem, 1), -1);
        EXPECT_EQ(ovrin_engine_set_stem_pan(engine.get(), stem, 0.0f), -1);
    }
    EXPECT_EQ(ovrin_engine_set_stem_gain(engine.get(), 3, kNaNf), -1);
    EXPECT_EQ(ovrin_engine_set_stem_pan(engine.get(), 3, kNaNf), -1);
    // Gain is clamped to 0 to 1.5, and a pan of -3 ends at -1, while the NaN values above are
    // refused.
    EXPECT_EQ(ovrin_engine_set_stem_gain(engine.get(), 3, 2.0f), 0);
    EXPECT_EQ(engine->control.gain[3].load(), 1.5f);
    EXPECT_EQ(ovrin_engine_set_stem_gain(engine.get(), 3, -2.0f), 0);
    EXPECT_EQ(engine->control.gain[3].load(), 0.0f);
    EXPECT_EQ(ovrin_engine_set_stem_pan(engine.get(), 0, -3.0f), 0);
    EXPECT_EQ(engine->control.pan[0].load(), -1.0f);
    EXPECT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 42), 0);
    EXPECT_EQ(engine->control.formant_preserve.load(), 1);
}

// A stem is never left both muted and soloed: turning one on clears the other, so the later call
// wins. The 5 passed for mute is stored as 1.
TEST(EngineSetters, MuteAndSoloClearEachOther) {
    auto engine = make_engine();
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine.get(), 1, 1), 0);
    ASSERT_EQ(ovrin_engine_set_stem_mute(engine.get(), 1, 5), 0);
    EXPECT_EQ(engine->control.mute[1].load(), 1);
    EXPECT_EQ(engine->control.solo[1].load(), 0);
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine.get(), 1, 1), 0);
    EXPECT_EQ(engine->control.mute[1].load(), 0);
    EXPECT_EQ(engine->control.solo[1].load(), 1);
    // Turning one off leaves the other alone.
    ASSERT_EQ(ovrin_engine_set_stem_mute(engine.get(), 1, 0), 0);
    EXPECT_EQ(engine->control.solo[1].load(), 1);
}

TEST(EngineSetters, SeekClampsAndMovesPlayheadAtOnce) {
    auto engine = make_engine();
    // Without stems there is no frame to clamp to, so even a harmless target gives -2.
    EXPECT_EQ(ovrin_engine_seek(engine.get(), 10), -2);
    ASSERT_EQ(load(engine.get(), {silent_stem(1000)}), 0);
    struct Case {
        std::int64_t frame;
        std::int64_t expected;
    };
    // The last valid position is the frame count less one, so 1010 in a 1000-frame track becomes
    // 999. The int64 extremes check that clamping holds for any input.
    const Case cases[] = {{-5, 0},
                          {1010, 999},
                          {999, 999},
                          {0, 0},
                          {500, 500},
                          {std::numeric_limits<std::int64_t>::min(), 0},
                          {std::numeric_limits<std::int64_t>::max(), 999}};
    for (const auto& c : cases) {
        ASSERT_EQ(ovrin_engine_seek(engine.get(), c.frame), 0);
        EXPECT_EQ(telemetry(engine.get()).playheadFrame, c.expected) << c.frame;
        // The pending target holds the clamped frame, so the render side receives the same
        // position that telemetry already shows.
        EXPECT_EQ(engine->control.seek_target.load(), c.expected);
    }
}

TEST(EngineSetters, PlayNeedsStemsPauseDoesNot) {
    auto engine = make_engine();
    // Pausing is accepted with nothing loaded, while playing is refused with -2 and must leave the
    // stored flag at 0.
    EXPECT_EQ(ovrin_engine_set_playing(engine.get(), 0), 0);
    EXPECT_EQ(ovrin_engine_set_playing(engine.get(), 1), -2);
    EXPECT_EQ(engine->control.playing.load(), 0);
    ASSERT_EQ(load(engine.get(), {silent_stem(10)}), 0);
    // As with the other switches, any non-zero value is stored as 1.
    EXPECT_EQ(ovrin_engine_set_playing(engine.get(), 3), 0);
    EXPECT_EQ(engine->control.playing.load(), 1);
}

}  // namespace
