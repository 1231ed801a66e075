// The real-time render call: snapshot, direct path, end of track, path changes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine_params.h"
#include "engine/pitch_shift.h"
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
    // The restart holds the playhead; the call that ends it plays the last 20 frames.
    std::vector<float> left(512, 7.0f);
    std::vector<float> right(512, 7.0f);
    while (engine->primed != ovrin::kPrimed) {
        std::fill(left.begin(), left.end(), 7.0f);
        ASSERT_EQ(ovrin_engine_process(engine.get(), left.data(), right.data(), 512), 0);
        if (engine->primed != ovrin::kPrimed) {
            EXPECT_EQ(telemetry(engine.get()).playheadFrame, 19990);
            EXPECT_EQ(left[0], 0.0f);
        }
    }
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
    render_through_restart(engine.get(), 512);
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
    EXPECT_EQ(engine->primed, ovrin::kPriming);
    EXPECT_EQ(engine->declick_length, 176);
    EXPECT_EQ(engine->declick_left, 76);
    // The declick starts from the last frame heard and fades to the restart's silence.
    EXPECT_EQ(left[0], first.left.back());
    EXPECT_EQ(right[0], first.right.back());
    EXPECT_LT(std::fabs(left[99]), std::fabs(first.left.back()));
    EXPECT_DOUBLE_EQ(engine->read_pos, 1024.0);
    render_through_restart(engine.get(), 100);
    EXPECT_EQ(engine->primed, ovrin::kPrimed);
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

// Pitch and the formant flag are followed without a restart: the resampler takes the new
// ratio at once and the stretcher the new formant factor from its next frame.
TEST(EngineProcess, PitchAndFormantChangesFollowWithoutRestart) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(100000, 330.0, 44100.0)}), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 2.0, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 2048);
    ASSERT_EQ(engine->mode, ovrin::kModeStretchResample);
    ASSERT_EQ(engine->primed, ovrin::kPrimed);
    ASSERT_EQ(engine->declick_left, 0);
    const std::uint32_t restarts = engine->restarts;
    EXPECT_EQ(restarts, 1u);
    EXPECT_EQ(engine->formant_factor, 1.0f);

    struct Change {
        double semitones;
        double cents;
        std::int32_t formant;
    };
    const Change changes[] = {{3.0, 0.0, 0}, {3.0, 0.0, 1}, {3.0, 0.005, 1}, {3.0, 1.0, 1},
                              {-7.0, 0.0, 1}, {-7.0, 0.0, 0}};
    for (const Change& change : changes) {
        ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), change.semitones, change.cents), 0);
        ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), change.formant), 0);
        const Rendered out = render(engine.get(), 64);
        const double pitch = change.semitones + change.cents / 100.0;
        EXPECT_EQ(engine->restarts, restarts) << pitch;
        EXPECT_EQ(engine->declick_left, 0) << pitch;
        EXPECT_EQ(engine->formant_factor, ovrin::formant_shift(pitch, change.formant != 0, 44100.0).factor)
            << pitch;
        EXPECT_GT(energy(out.left, 0, 64), 0.0) << pitch;
        render(engine.get(), 2048);
    }
}

// Dragging the pitch (0.5 up to 8.5 semitones) with formant preservation on stays one stream:
// no restart, no hold and no jump between samples beyond what the tone's own slope allows.
TEST(EngineProcess, PitchDragWithFormantsIsSmooth) {
    const double rate = 44100.0;
    auto engine = make_engine(rate, 512);
    const Stem stem = make_stem(400000, [&](int, std::int64_t i) {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * 3.14159265358979323846 * 150.0 * h * i / rate) / h;
        return static_cast<float>(0.2 * v);
    });
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 0.5, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 8192);
    const std::uint32_t restarts = engine->restarts;
    std::vector<float> left;
    for (int call = 0; call < 320; ++call) {
        ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 0.5 + 0.025 * call, 0.0), 0);
        const Rendered out = render(engine.get(), 512);
        left.insert(left.end(), out.left.begin(), out.left.end());
    }
    EXPECT_EQ(engine->restarts, restarts);
    float peak = 0.0f;
    float steepest = 0.0f;
    double quietest = 1e9;
    for (std::size_t i = 1; i < left.size(); ++i) {
        peak = std::max(peak, std::fabs(left[i]));
        steepest = std::max(steepest, std::fabs(left[i] - left[i - 1]));
    }
    for (std::size_t at = 0; at + 512 <= left.size(); at += 512) {
        quietest = std::min(quietest, energy(left, at, at + 512) / 512.0);
    }
    // Highest partial 8 x 150 Hz x 2^(8.5 / 12): a sample step of at most peak x 2 pi f / rate.
    const double slope = 2.0 * 3.14159265358979323846 * 8.0 * 150.0 * std::pow(2.0, 8.5 / 12.0) / rate;
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(steepest, 1.5 * slope * peak);
    EXPECT_GT(quietest, 0.1 * energy(left, 0, left.size()) / static_cast<double>(left.size()));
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
    const Restart restart = render_through_restart(engine.get(), 16);
    EXPECT_GT(restart.held, 0);
    EXPECT_EQ(engine->primed, ovrin::kPrimed);
    EXPECT_EQ(engine->declick_left, 0);
    EXPECT_NEAR(engine->read_pos, 10000.0 + 16 * 0.8, 1e-9);
}

// A restart (here a seek at 2x and -12.5 semitones with formants, at 96 kHz) is spread over
// calls: they play silence and the playhead holds, for about one interval of output, then the
// sound starts at the target.
TEST(EngineProcess, RestartIsSpreadOverCallsWithinAboutAnInterval) {
    const double rate = 96000.0;
    auto engine = make_engine(rate, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(600000, 440.0, rate)}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 2.0), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), -12.0, -50.0), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 20000);
    ASSERT_EQ(engine->primed, ovrin::kPrimed);
    const std::uint32_t restarts = engine->restarts;

    ASSERT_EQ(ovrin_engine_seek(engine.get(), 300000), 0);
    int held_calls = 0;
    for (;;) {
        const Rendered out = render(engine.get(), 512);
        if (engine->primed == ovrin::kPrimed) {
            EXPECT_GT(energy(out.left, 0, 512), 1.0);
            break;
        }
        ++held_calls;
        EXPECT_EQ(energy(out.left, 0, 512) + energy(out.right, 0, 512), 0.0) << held_calls;
        EXPECT_EQ(telemetry(engine.get()).playheadFrame, 300000);
        ASSERT_LT(held_calls, 100);
    }
    EXPECT_EQ(engine->restarts, restarts + 1);
    EXPECT_GE(held_calls, 2);
    EXPECT_LE(held_calls * 512, ovrin::stretch_interval_frames(rate) + 512);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 300000 + 1024);
}

// A loop pass with a count-in restarts the stretcher during the count-in's last calls, so the
// pass starts on time with nothing held.
TEST(EngineProcess, CountInPassRestartsWithoutHold) {
    const double rate = 48000.0;
    auto engine = make_engine(rate, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(400000, 330.0, rate)}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.7), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 2.0, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), 1), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 0, 0.7f, 240.0, 4, 0), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 48000, 96000, 1, 10.0f), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    std::int32_t last_phase = OVRIN_PHASE_STOPPED;
    int passes = 0;
    for (int call = 0; call < 600; ++call) {
        const Rendered out = render(engine.get(), 512);
        const EngineTelemetry t = telemetry(engine.get());
        if (t.phase == OVRIN_PHASE_PLAYING && last_phase == OVRIN_PHASE_COUNT_IN) {
            ++passes;
            EXPECT_EQ(engine->primed, ovrin::kPrimed) << call;
            EXPECT_GT(t.playheadFrame, 48000) << call;
        }
        if (t.phase == OVRIN_PHASE_PLAYING) {
            EXPECT_GT(energy(out.left, 0, 512), 0.0) << call;
        }
        last_phase = t.phase;
    }
    EXPECT_GE(passes, 3);
    EXPECT_EQ(engine->restarts, static_cast<std::uint32_t>(passes));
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

// Dragging the playhead in a stretched mode (a seek in every call) plays short stretches of
// sound from where the drag passes, instead of silence until it stops: a seek waits for the
// restart before it and a little sound from there; each stretch fades in and out.
TEST(EngineProcess, DragInAStretchedModeKeepsPlaying) {
    const double rate = 48000.0;
    auto engine = make_engine(rate, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(960000, 440.0, rate)}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.7), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 20000);
    const std::int64_t interval = ovrin::stretch_interval_frames(rate);
    int sounding = 0;
    int silent_run = 0;
    int longest_silence = 0;
    float largest_step = 0.0f;
    float previous = 0.0f;
    std::uint32_t first_restart = 0;
    std::int64_t target = 0;
    for (int call = 0; call < 200; ++call) {
        target = 100000 + call * 1500;
        ASSERT_EQ(ovrin_engine_seek(engine.get(), target), 0);
        const Rendered out = render(engine.get(), 512);
        const bool silent = energy(out.left, 0, 512) == 0.0;
        sounding += silent ? 0 : 1;
        silent_run = silent ? silent_run + 1 : 0;
        longest_silence = std::max(longest_silence, silent_run);
        // The first seek of the drag cuts like any single seek; the later ones fade.
        if (call == 0) first_restart = engine->restarts;
        for (int i = 0; i < 512; ++i) {
            if (engine->restarts > first_restart) {
                largest_step = std::max(largest_step, std::fabs(out.left[i] - previous));
            }
            previous = out.left[i];
        }
    }
    EXPECT_GT(sounding, 200 / 3);
    EXPECT_LE(longest_silence * 512, interval + 1024);
    // A 440 Hz sine of amplitude 0.25 moves by at most 0.015 per sample; a cut in or out would
    // jump by up to its amplitude.
    EXPECT_LT(largest_step, 0.1f);
    // The sound follows the drag: it plays from no further back than two restarts.
    EXPECT_GT(telemetry(engine.get()).playheadFrame, target - 4 * 1500 * (interval + 1024) / 512);

    // Once the drag stops, the last seek is taken up.
    render(engine.get(), 4 * static_cast<int>(interval) + 2048);
    EXPECT_EQ(engine->playback.seen_seek_count, engine->control.seek_change_count.load());
}
