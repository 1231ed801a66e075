// Count-in, click track, loop passes and the speed trainer.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/click_track.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

// Checks the transport frame by frame: the tests set the engine up through its C interface, render
// exact numbers of frames, then compare telemetry and output samples with positions worked out by
// hand. Settings, seeks and play requests made between renders show their effect in the next
// render, so their order around render calls matters. Expected clicks come from running the click
// voice on its own, and the first test checks that voice against its formula. The fixtures use
// constant or silent stems so that clicks, stem audio and silence are easy to tell apart.
constexpr double kPi = 3.14159265358979323846;

// The samples of one click voice, as the engine should sound it.
std::vector<float> click_samples(double rate, bool accent, float gain) {
    // Runs the same voice code as the engine, which allows exact comparison but cannot reveal an
    // error in the tone itself; the ClickVoice test covers that.
    ovrin::ClickVoice voice;
    ovrin::start_click_voice(voice, rate, accent, gain);
    std::vector<float> samples;
    while (voice.active != 0) samples.push_back(ovrin::count_in_click_sample(voice));
    return samples;
}

// True when out[at..] holds the voice and out is silent up to the next `silent_to`.
::testing::AssertionResult click_at(const std::vector<float>& out, std::size_t at,
                                    const std::vector<float>& voice, std::size_t silent_to) {
    // Samples must match exactly, and the whole voice must fit: a buffer that ends in the middle
    // of a click is a failure.
    for (std::size_t i = 0; i < voice.size(); ++i) {
        if (at + i >= out.size() || out[at + i] != voice[i]) {
            return ::testing::AssertionFailure() << "click sample " << i << " at " << at + i;
        }
    }
    // The check for silence stops at the end of the buffer if that comes before silent_to. Nothing
    // before `at` is examined.
    for (std::size_t i = at + voice.size(); i < silent_to && i < out.size(); ++i) {
        if (out[i] != 0.0f) return ::testing::AssertionFailure() << "sound at " << i;
    }
    return ::testing::AssertionSuccess();
}

TEST(ClickVoice, SoundsTheDecayingTwoPartialTone) {
    ovrin::ClickVoice voice;
    ovrin::start_click_voice(voice, 44100.0, true, 1.0f);
    // 1323 samples at 44.1 kHz are 30 ms, the same duration as the 240 samples expected at 8 kHz
    // below.
    EXPECT_EQ(voice.length, 1323);
    EXPECT_EQ(voice.frequency, 1200.0);
    EXPECT_EQ(voice.amplitude, 0.85f);
    std::vector<float> samples;
    while (voice.active != 0) samples.push_back(ovrin::count_in_click_sample(voice));
    ASSERT_EQ(samples.size(), 1323u);
    EXPECT_EQ(ovrin::count_in_click_sample(voice), 0.0f);  // silent once over

    // Indices 0 and 20 lie in the attack, 44 is the first at full level, and the last two follow
    // the decay.
    for (int index : {0, 20, 44, 100, 1000}) {
        const double t = index / 44100.0;
        // The attack spans 44.1 samples, so index 20 is scaled by 20 / 44.1, about 0.45.
        const double ramp = index < 44 ? index / 44.1 : 1.0;  // 1 ms attack
        const double expected =
            (std::sin(2 * kPi * 1200 * t) + 0.35 * std::sin(2 * kPi * 2.41 * 1200 * t)) *
            std::exp(-t / 0.007) * ramp * 0.85 * 0.72;
        EXPECT_NEAR(samples[index], expected, 1e-6) << index;
    }

    // Reuses the finished voice, so starting must replace its old length, pitch and level. The
    // gain of 0.2 is applied as given; the floor of 0.75 belongs to the count-in, not to the
    // voice.
    ovrin::start_click_voice(voice, 8000.0, false, 0.2f);
    EXPECT_EQ(voice.length, 240);
    EXPECT_EQ(voice.frequency, 840.0);
    EXPECT_EQ(voice.amplitude, 0.58f * 0.2f);
}

// Loop 1000..3000 at 8 kHz with a count-in of 2 at 120 bpm (4000 frames a beat).
class CountIn : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tempo is left at the engine's default; the expected frames rely on it being 120 bpm,
        // since 8000 * 60 / 120 = 4000.
        engine_ = make_engine(8000.0, 256);
        // Every sample is 0.5, so a played frame can be told from silence by its value alone.
        ASSERT_EQ(load(engine_.get(), {constant_stem(20000, 0.5f, 0.5f)}), 0);
        ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 1, 1000, 3000, 2, 0.0f), 0);
    }
    EnginePtr engine_;
};

TEST_F(CountIn, ClicksThenPlaysFromAAndRestartsAtB) {
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    const auto accent = click_samples(8000.0, true, 0.75f);  // never below 0.75
    const auto plain = click_samples(8000.0, false, 0.75f);

    // Calls of 300 frames are longer than the engine's block of 256 and do not divide 4000: the
    // second click starts 100 frames into the call that covers 3900..4199.
    Rendered out = render(engine_.get(), 8000, 300);
    EngineTelemetry t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    // Counts clicks still to start, not beats still to pass: after 8000 frames both have started,
    // yet the phase is still the count-in.
    EXPECT_EQ(t.countInBeatsLeft, 0);
    EXPECT_EQ(t.playheadFrame, 1000);  // the playhead was outside the loop: start at A
    EXPECT_TRUE(click_at(out.left, 0, accent, 4000));
    EXPECT_TRUE(click_at(out.left, 4000, plain, 8000));
    EXPECT_EQ(out.left, out.right);

    // One beat after the second click the stems play from A.
    out = render(engine_.get(), 1);
    t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    EXPECT_EQ(t.playheadFrame, 1001);
    EXPECT_EQ(out.left[0], 0.5f);  // no fade-in at A

    // B is reached after 2000 source frames: back to the count-in at A, one pass counted.
    out = render(engine_.get(), 1999, 256);
    // With the single frame above this makes 2000, the loop length. The last frame before B is at
    // full level, and the return to A shows in telemetry at once, without another render.
    EXPECT_EQ(out.left.back(), 0.5f);
    t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.completedLoops, 1);
    // Both beats are still left because the first click starts only with the next rendered frame.
    EXPECT_EQ(t.countInBeatsLeft, 2);
    EXPECT_EQ(t.playheadFrame, 1000);

    // 8000 frames of count-in and 2000 of loop reach B for the second time; the one frame more
    // already belongs to the next count-in.
    out = render(engine_.get(), 8001 + 2000);
    EXPECT_TRUE(click_at(out.left, 0, accent, 4000));
    EXPECT_TRUE(click_at(out.left, 4000, plain, 8000));
    EXPECT_EQ(out.left[8000], 0.5f);
    EXPECT_EQ(telemetry(engine_.get()).completedLoops, 2);
}

TEST_F(CountIn, StartsAtThePlayheadInsideTheLoop) {
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 2000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    // The count-in fills 8000 frames and the last one plays source frame 2000, which leaves the
    // playhead at 2001 instead of going back to A.
    render(engine_.get(), 8001);
    EXPECT_EQ(telemetry(engine_.get()).playheadFrame, 2001);
}

TEST_F(CountIn, PauseStopsAndPlayStartsAFreshCountIn) {
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 2000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    // Stops 100 frames into the second click, which is 240 samples long at this rate.
    render(engine_.get(), 4100);
    ASSERT_EQ(telemetry(engine_.get()).countInBeatsLeft, 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 0), 0);
    Rendered out = render(engine_.get(), 100);
    EXPECT_EQ(telemetry(engine_.get()).phase, OVRIN_PHASE_STOPPED);
    // The click was still sounding, so silence from the first frame on shows that pausing cuts it
    // off.
    EXPECT_EQ(energy(out.left, 0, 100), 0.0);

    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    out = render(engine_.get(), 1);
    EngineTelemetry t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.countInBeatsLeft, 1);  // the first of two clicks has started
    // With the frame above this makes 8001, a whole count-in and one played frame. Had the old
    // count-in gone on, playback would have started earlier and the playhead would be further on.
    render(engine_.get(), 8000);
    EXPECT_EQ(telemetry(engine_.get()).playheadFrame, 2001);

    // Paused outside the loop, the next count-in leads to A.
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 0), 0);
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 5000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    render(engine_.get(), 8001);
    t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    EXPECT_EQ(t.playheadFrame, 1001);
}

TEST_F(CountIn, SeekMovesWherePlaybackStarts) {
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    render(engine_.get(), 3000);
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 2500), 0);
    render(engine_.get(), 10);
    EngineTelemetry t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.countInBeatsLeft, 1);  // the count-in goes on
    // 3000 + 10 + 4991 = 8001 frames in all, so the seek changed the start position without
    // lengthening or restarting the count-in.
    render(engine_.get(), 8000 - 3010 + 1);
    t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    EXPECT_EQ(t.playheadFrame, 2501);
}

TEST_F(CountIn, TurningTheLoopOffEndsTheCountInAtOnce) {
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    render(engine_.get(), 1000);
    // The count-in setting stays at 2 beats; only the loop is switched off, and that alone ends
    // the count-in under way.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 0, 1000, 3000, 2, 0.0f), 0);
    const Rendered out = render(engine_.get(), 10);
    const EngineTelemetry t = telemetry(engine_.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    EXPECT_EQ(t.countInBeatsLeft, 0);
    // Playback starts at A, where the count-in would have led, and all 10 frames of the call are
    // played. The first click ended long before, so the first sample is the bare stem value.
    EXPECT_EQ(t.playheadFrame, 1010);
    EXPECT_EQ(out.left[0], 0.5f);
}

TEST_F(CountIn, CountInWithoutLoopPrecedesEveryPlay) {
    // One beat with the loop off: 4000 frames of count-in, then playback from the sought frame
    // 7000, as there is no A to go to.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 0, 0, 0, 1, 0.0f), 0);
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 7000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    render(engine_.get(), 4000);
    EXPECT_EQ(telemetry(engine_.get()).phase, OVRIN_PHASE_COUNT_IN);
    render(engine_.get(), 1);
    EXPECT_EQ(telemetry(engine_.get()).playheadFrame, 7001);
}

TEST(EngineCountIn, FollowsThePlaybackTempo) {
    auto engine = make_engine(44100.0, 512);
    // Silent before loop start A = 10000, sounding from A on: the first audio heard
    // after the count-in tells where playback started.
    const Stem stem = make_stem(300000, [](int, std::int64_t i) { return i < 10000 ? 0.0f : 0.5f; });
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 10000, 300000, 4, 0.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.5), 0);
    // The click track is off, but its gain and tempo still shape the count-in. A gain of 1.2 is
    // above the floor of 0.75 and is used unchanged.
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 0, 1.2f, 120.0, 4, 0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // At half speed a beat lasts 22050 / 0.5 = 44100 output frames, so four beats fill exactly
    // 176400.
    const Rendered out = render(engine.get(), 176400);
    const auto accent = click_samples(44100.0, true, 1.2f);
    const auto plain = click_samples(44100.0, false, 1.2f);
    EXPECT_TRUE(click_at(out.left, 0, accent, 44100));
    EXPECT_TRUE(click_at(out.left, 44100, plain, 88200));
    EXPECT_TRUE(click_at(out.left, 88200, plain, 132300));
    EXPECT_TRUE(click_at(out.left, 132300, plain, 176400));  // silent up to 176400
    EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.countInBeatsLeft, 0);
    EXPECT_EQ(t.playheadFrame, 10000);

    // Output frame 176400 is the first of playback, from A at half speed.
    const Rendered after = render(engine.get(), 1);
    t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
    // One output frame at half speed advances the source by 0.5, and telemetry rounds the half up
    // to 10001.
    EXPECT_EQ(t.playheadFrame, std::llround(10000.5));
    EXPECT_EQ(engine->mode, ovrin::kModeStretch);
    const Rendered more = render(engine.get(), 2047);
    // 2048 frames at a steady 0.5 would give an energy of 512; a limit of 10 needs only about 40
    // such frames, leaving room for the stretcher to build up. Playback from well before A would
    // give silence instead.
    EXPECT_GT(energy(more.left, 0, more.left.size()) + after.left[0] * after.left[0], 10.0);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 10000 + 1024);
}

// Silent stems at 44.1 kHz with the click at 120 bpm in 4/4: 22050 frames a beat.
class ClickTrack : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = make_engine(44100.0, 512);
        // Silent stems leave the clicks as the only sound, so the output can be compared with a
        // click voice sample by sample.
        ASSERT_EQ(load(engine_.get(), {silent_stem(400000)}), 0);
    }
    EnginePtr engine_;
};

TEST_F(ClickTrack, ClicksOnTheGridWithAccentsOnDownbeats) {
    ASSERT_EQ(ovrin_engine_set_click_track(engine_.get(), 1, 1.0f, 120.0, 4, 0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    // 22050 is 50 calls of 441 frames, so here the beats fall on the first frame of a call.
    const Rendered out = render(engine_.get(), 22050 * 5 + 2000, 441);
    const auto accent = click_samples(44100.0, true, 1.0f);
    const auto plain = click_samples(44100.0, false, 1.0f);
    EXPECT_TRUE(click_at(out.left, 0, accent, 22050));
    EXPECT_TRUE(click_at(out.left, 22050, plain, 44100));
    EXPECT_TRUE(click_at(out.left, 44100, plain, 66150));
    EXPECT_TRUE(click_at(out.left, 66150, plain, 88200));
    // Beat 4, at 4 * 22050, is the first of the second bar and gets the accent again.
    EXPECT_TRUE(click_at(out.left, 88200, accent, 110250));
    EXPECT_TRUE(click_at(out.left, 110250, plain, out.left.size()));
    EXPECT_EQ(out.left, out.right);
}

TEST_F(ClickTrack, NothingBeforeTheDownbeatOffset) {
    // Moves the first downbeat to frame 1000. Playback starts before the grid does, so it must not
    // click at once as it would inside a beat.
    ASSERT_EQ(ovrin_engine_set_click_track(engine_.get(), 1, 1.0f, 120.0, 4, 1000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    const Rendered out = render(engine_.get(), 5000);
    EXPECT_EQ(energy(out.left, 0, 1000), 0.0);
    EXPECT_TRUE(click_at(out.left, 1000, click_samples(44100.0, true, 1.0f), 5000));
}

TEST_F(ClickTrack, SeekIntoABeatClicksAtOnceAndResumeWaitsForTheNextBeat) {
    ASSERT_EQ(ovrin_engine_set_click_track(engine_.get(), 1, 0.2f, 120.0, 4, 0), 0);
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 30000), 0);  // inside beat 1
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    Rendered out = render(engine_.get(), 2000);
    // The track's own clicks keep a gain of 0.2, unlike the count-in, which would raise it to
    // 0.75.
    EXPECT_EQ(engine_->click_voice.amplitude, 0.58f * 0.2f);
    EXPECT_TRUE(click_at(out.left, 0, click_samples(44100.0, false, 0.2f), 2000));

    // Pausing and resuming inside the same beat does not click again.
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 0), 0);
    render(engine_.get(), 100);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    // Playback resumes at 30000 + 2000 = 32000; the 100 frames rendered while stopped do not move
    // the playhead. That leaves 12100 frames of silence before beat 2.
    out = render(engine_.get(), 44100 - 32000);
    EXPECT_EQ(energy(out.left, 0, out.left.size()), 0.0);
    out = render(engine_.get(), 100);
    EXPECT_GT(energy(out.left, 0, 100), 0.0);  // beat 2 at frame 44100
}

TEST_F(ClickTrack, LoopStartInsideTheLastClickedBeatClicksAgain) {
    ASSERT_EQ(ovrin_engine_set_click_track(engine_.get(), 1, 1.0f, 120.0, 4, 0), 0);
    // The whole loop lies inside beat 0, so the beat number never changes between passes. A click
    // that waited for a new beat would sound only on the first pass.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 1, 1000, 11000, 0, 0.0f), 0);
    ASSERT_EQ(ovrin_engine_seek(engine_.get(), 1000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine_.get(), 1), 0);
    const Rendered out = render(engine_.get(), 25000);
    const auto accent = click_samples(44100.0, true, 1.0f);
    EXPECT_TRUE(click_at(out.left, 0, accent, 10000));
    EXPECT_TRUE(click_at(out.left, 10000, accent, 20000));
    EXPECT_TRUE(click_at(out.left, 20000, accent, 25000));
    // Passes begin at output frames 0, 10000 and 20000, and the third is only half done after
    // 25000.
    EXPECT_EQ(telemetry(engine_.get()).completedLoops, 2);
}

TEST(EngineLoopPasses, WrapEveryLoopLengthOverSpeedOutputFrames) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(30000)}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 10000, 0, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 2.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // Speed 2 needs the stretcher, whose restart plays silence first. Waiting it out gives a known
    // start: 100 + 4899 = 4999 frames, one short of the 10000 / 2 that a pass takes.
    render_through_restart(engine.get(), 100);  // its last call plays 100 frames
    render(engine.get(), 4899, 100);
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 0);
    render(engine.get(), 1);
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 1);
    render(engine.get(), 5000, 333);
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 2);
    // Any change of the loop settings starts the count again.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 10000, 0, 2.0f), 0);
    render(engine.get(), 10);
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 0);
}

TEST(EngineSpeedTrainer, RaisesTheSpeedEveryFewPassesUpToTheMaximum) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(10000)}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 1000, 2000, 0, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.7), 0);
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.05, 2, 1.0), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 1000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);

    // -1 marks a pass count not yet seen. Entry 0 is filled too but is not compared.
    std::vector<double> speed_after_pass(17, -1.0);
    // The sixteen passes need about 18700 output frames, so 32000 leave room for the stretcher's
    // restart. Calls of 16 frames are far shorter than a pass, so no count is skipped.
    for (int call = 0; call < 2000; ++call) {
        render(engine.get(), 16);
        const EngineTelemetry t = telemetry(engine.get());
        // Keeps the first speed seen after each pass. Counts above 16 are ignored, which also
        // keeps the index in range.
        if (t.completedLoops < 17 && speed_after_pass[t.completedLoops] < 0.0) {
            speed_after_pass[t.completedLoops] = t.effectiveSpeed;
        }
    }
    // One step after every second pass, and the last step lands exactly on 1.0.
    const double ladder[17] = {-1.0, 0.7, 0.75, 0.75, 0.8, 0.8, 0.85, 0.85, 0.9,
                               0.9,  0.95, 0.95, 1.0, 1.0, 1.0, 1.0, 1.0};
    for (int pass = 1; pass < 17; ++pass) {
        EXPECT_DOUBLE_EQ(speed_after_pass[pass], ladder[pass]) << "after pass " << pass;
        // Adding 0.05 repeatedly gathers rounding error, and EXPECT_DOUBLE_EQ would accept a value
        // just beside 1.0. The maximum has to be hit exactly.
        if (ladder[pass] == 1.0) {
            EXPECT_EQ(speed_after_pass[pass], 1.0) << "after pass " << pass;
        }
    }
    // The trainer must write its result back to the control value, or the speed of 0.7 set earlier
    // would return.
    EXPECT_EQ(engine->control.speed.load(), 1.0);  // the next snapshot keeps it
}

TEST(EngineSpeedTrainer, MaximumBelowTheSpeedChangesNothing) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(10000)}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 1000, 0, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 1.2), 0);
    // The maximum of 1.0 is below the speed already set; the trainer must not pull 1.2 down to it.
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.1, 1, 1.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    render(engine.get(), 5000);
    const EngineTelemetry t = telemetry(engine.get());
    // A pass takes about 833 output frames at 1.2, so five need about 4167; the rest of the 5000
    // allows for the stretcher's restart.
    EXPECT_GE(t.completedLoops, 5);
    EXPECT_EQ(t.effectiveSpeed, 1.2);
}

TEST(EngineSpeedTrainer, StepsOnCountInRestarts) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(load(engine.get(), {silent_stem(10000)}), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 1000, 1, 4.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed_trainer(engine.get(), 1, 0.25, 1, 2.0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // One beat of count-in (4000 frames at speed 1), then 1000 frames to B.
    render(engine.get(), 5000);
    EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.completedLoops, 1);
    // The step is taken on reaching B, before the new count-in starts, which is why the coming
    // beat already follows the new speed.
    EXPECT_EQ(t.effectiveSpeed, 1.25);
    // The next count-in beat is shorter at the higher speed: 3200 frames.
    render(engine.get(), 3201);
    t = telemetry(engine.get());
    // 4000 / 1.25 = 3200 frames of count-in, so frame 3201 is the first one played.
    EXPECT_EQ(t.phase, OVRIN_PHASE_PLAYING);
}

}  // namespace
