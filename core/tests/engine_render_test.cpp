// The real-time render call: snapshot, direct path, end of track, path changes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine_params.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

TEST(EngineProcess, ArgumentChecks) {
    auto engine = make_engine();
    float buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ovrin_engine_process(engine.get(), nullptr, buffer, 4), -1);
    EXPECT_EQ(ovrin_engine_process(engine.get(), buffer, nullptr, 4), -1);
    EXPECT_EQ(ovrin_engine_process(engine.get(), buffer, buffer, -1), -1);
    EXPECT_EQ(buffer[0], 1.0f);  // a rejected call touches nothing
    EXPECT_EQ(ovrin_engine_process(engine.get(), buffer, buffer + 4, 4), 0);
    EXPECT_EQ(buffer[0], 0.0f);  // no stems: silence
    EXPECT_EQ(buffer[7], 0.0f);
}

TEST(EngineProcess, ZeroFramesLeavesChangesPending) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {constant_stem(5000, 0.5f, 0.5f)}), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 100), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 1000, 0, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), 0, 0.25f), 0);
    float left = 0.0f;
    float right = 0.0f;
    ASSERT_EQ(ovrin_engine_process(engine.get(), &left, &right, 0), 0);
    EXPECT_EQ(engine->state, ovrin::kStopped);
    EXPECT_EQ(engine->read_pos, 0.0);
    EXPECT_EQ(engine->playback.loop_enabled, 0);
    EXPECT_EQ(engine->playback.gain[0], 1.0f);
    EXPECT_NE(engine->playback.seen_seek_count, engine->control.seek_change_count.load());

    ASSERT_EQ(ovrin_engine_process(engine.get(), &left, &right, 1), 0);
    EXPECT_EQ(engine->state, ovrin::kPlaying);
    EXPECT_EQ(engine->playback.loop_enabled, 1);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 101);
}

TEST(EngineProcess, DirectPathEqualsSumOfStems) {
    auto engine = make_engine(44100.0, 512);
    const std::int64_t frames = 3000;
    std::vector<Stem> stems;
    for (int s = 0; s < 4; ++s)
        stems.push_back(sine_stem(frames, 220.0 * (s + 1), 44100.0, 0.2, s));
    ASSERT_EQ(load(engine.get(), stems), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Rendered out = render(engine.get(), frames, 700);  // calls larger than the block
    EXPECT_EQ(engine->mode, ovrin::kModeDirect);
    for (std::int64_t i = 0; i < frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        for (const auto& stem : stems) {
            left += stem.left[i];
            right += stem.right[i];
        }
        ASSERT_EQ(out.left[i], left) << i;
        ASSERT_EQ(out.right[i], right) << i;
    }
    // At the end the transport stops and the playhead rests on the last frame boundary.
    const EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.playheadFrame, frames);
}

TEST(EngineProcess, EndOfTrackAtHalfSpeed) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {constant_stem(20000, 0.5f, 0.5f)}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.5), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 19990), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    std::vector<float> left(512, 7.0f);
    std::vector<float> right(512, 7.0f);
    ASSERT_EQ(ovrin_engine_process(engine.get(), left.data(), right.data(), 512), 0);
    for (int i = 0; i < 20; ++i) EXPECT_NE(left[i], 7.0f) << i;
    for (int i = 20; i < 512; ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
    EXPECT_EQ(engine->last_out_left, 0.0f);
    EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.playheadFrame, 20000);

    // Playing again starts from frame 0.
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_process(engine.get(), left.data(), right.data(), 512), 0);
    t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    EXPECT_EQ(t.playheadFrame, 256);
}

TEST(EngineProcess, SpeedChangeDeclicksAndPrimesAtThePlayhead) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(60000, 440.0, 44100.0)}), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Rendered first = render(engine.get(), 1024);
    ASSERT_EQ(engine->mode, ovrin::kModeDirect);
    ASSERT_EQ(engine->last_out_left, first.left.back());

    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 1.5), 0);
    std::vector<float> left(100);
    std::vector<float> right(100);
    ASSERT_EQ(ovrin_engine_process(engine.get(), left.data(), right.data(), 100), 0);
    EXPECT_EQ(engine->mode, ovrin::kModeStretch);
    EXPECT_EQ(engine->primed, 1);
    EXPECT_EQ(engine->declick_length, 176);
    EXPECT_EQ(engine->declick_left, 76);
    // The declick starts from the last frame heard.
    EXPECT_EQ(left[0], first.left.back());
    EXPECT_EQ(right[0], first.right.back());
    EXPECT_DOUBLE_EQ(engine->read_pos, 1024.0 + 150.0);
    // The mixer runs ahead of the playhead by the stretcher's pre-roll.
    const std::int64_t preroll = static_cast<std::int64_t>(
        static_cast<float>(1.5) * static_cast<float>(engine->stretcher.output_latency()) +
        static_cast<float>(engine->stretcher.input_latency()));
    EXPECT_EQ(engine->mixer_pos, 1024 + preroll + 150);

    // Back to speed 1: another declick, the mixer returns to the playhead.
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 1.0), 0);
    ASSERT_EQ(ovrin_engine_process(engine.get(), left.data(), right.data(), 100), 0);
    EXPECT_EQ(engine->mode, ovrin::kModeDirect);
    EXPECT_EQ(engine->primed, 0);
    EXPECT_EQ(engine->declick_left, 76);
    EXPECT_EQ(engine->mixer_pos, 1174 + 100);
}

TEST(EngineProcess, DeclickLengthFollowsTheRate) {
    auto engine = make_engine(8000.0, 512);  // max(llround(8000 x 0.004), 32)
    ASSERT_EQ(load(engine.get(), {sine_stem(20000, 440.0, 8000.0)}), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 64);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 0.0), 0);
    render(engine.get(), 10);
    EXPECT_EQ(engine->mode, ovrin::kModeStretchResample);
    EXPECT_EQ(engine->declick_length, 32);
    EXPECT_EQ(engine->declick_left, 22);
    render(engine.get(), 30);  // the declick runs on across calls
    EXPECT_EQ(engine->declick_left, 0);
}

TEST(EngineProcess, PitchChangeReprimesOnlyWithFormantPreservation) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(100000, 330.0, 44100.0)}), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 2.0, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 1024);
    ASSERT_EQ(engine->mode, ovrin::kModeStretchResample);
    ASSERT_EQ(engine->declick_left, 0);
    EXPECT_DOUBLE_EQ(engine->primed_pitch, 2.0);

    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 0.0), 0);
    render(engine.get(), 64);
    EXPECT_EQ(engine->declick_left, 0);
    EXPECT_DOUBLE_EQ(engine->primed_pitch, 2.0);  // the resampler alone follows

    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 1), 0);
    render(engine.get(), 64);
    EXPECT_EQ(engine->declick_left, 176 - 64);  // the formant flag changed
    EXPECT_EQ(engine->primed_formant, 1);
    EXPECT_DOUBLE_EQ(engine->primed_pitch, 3.0);
    render(engine.get(), 512);

    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 0.005), 0);  // 5e-5 semitones
    render(engine.get(), 64);
    EXPECT_EQ(engine->declick_left, 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 1.0), 0);
    render(engine.get(), 64);
    EXPECT_EQ(engine->declick_left, 176 - 64);
    EXPECT_DOUBLE_EQ(engine->primed_pitch, 3.01);
}

TEST(EngineProcess, SeekWhilePlayingJumpsWithoutDeclick) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(
        load(engine.get(),
             {make_stem(50000,
                        [](int, std::int64_t i) { return static_cast<float>(i) / 50000.0f; })}),
        0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 512);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 30000), 0);
    const Rendered out = render(engine.get(), 4);
    EXPECT_EQ(engine->declick_left, 0);
    EXPECT_EQ(out.left[0], 30000.0f / 50000.0f);
    EXPECT_EQ(out.left[3], 30003.0f / 50000.0f);

    // In a stretched mode the seek primes afresh, still without a declick.
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.8), 0);
    render(engine.get(), 1024);
    ASSERT_EQ(engine->declick_left, 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 10000), 0);
    render(engine.get(), 16);
    EXPECT_EQ(engine->primed, 1);
    EXPECT_EQ(engine->declick_left, 0);
    EXPECT_NEAR(engine->read_pos, 10000.0 + 16 * 0.8, 1e-9);
}

TEST(EngineProcess, LoopWrapInStretchedModeDoesNotPrime) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {sine_stem(20000, 200.0, 8000.0)}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 1000, 3000, 0, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 2.0), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 1000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 256);
    ASSERT_EQ(engine->primed, 1);
    engine->primed_pitch = 123.0;  // a marker that only a new priming would overwrite
    // 2000 frames at speed 2 wrap every 1000 output frames.
    render(engine.get(), 1000 * 3 - 256, 100);
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 3);
    EXPECT_EQ(engine->primed_pitch, 123.0);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 1000);
}

TEST(EngineProcess, LoopSetBehindThePlayheadJumpsToA) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(20000)}), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 9000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 10);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 1000, 5000, 0, 4.0f), 0);
    render(engine.get(), 10);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 1010);
}

TEST(EngineProcess, TelemetryBeatGridFollowsTheClickFieldsEvenWhenOff) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {silent_stem(400000)}), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 0, 0.5f, 120.0, 3, 1000), 0);
    struct Case {
        std::int64_t frame;
        std::int32_t bar;
        std::int32_t beat;
    };
    // 22050 frames per beat, bars of 3 beats from frame 1000.
    const Case cases[] = {{999, 0, 0},   {1000, 0, 0},  {23049, 0, 0},
                          {23050, 0, 1}, {67150, 1, 0}, {1000 + 22050 * 7, 2, 1}};
    float left = 0.0f;
    float right = 0.0f;
    for (const auto& c : cases) {
        ASSERT_EQ(ovrin_engine_seek(engine.get(), c.frame), 0);
        ASSERT_EQ(ovrin_engine_process(engine.get(), &left, &right, 1), 0);
        const EngineTelemetry t = telemetry(engine.get());
        EXPECT_EQ(t.playheadFrame, c.frame);
        EXPECT_EQ(t.currentBarIndex, c.bar) << c.frame;
        EXPECT_EQ(t.currentBeatInBar, c.beat) << c.frame;
    }
}

}  // namespace
