// Resetting an engine: stopped at frame 0 with clean render state, settings kept.
#include "engine/engine_reset.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

using namespace engine_test;

namespace {

// Drives an engine into a busy state, resets it, and checks through telemetry and the engine's own
// fields what is cleared and what stays. The first test then renders again to show that neither
// the play request nor the waiting seek survived, and plays once more to show that the loop, tempo
// and speed settings did. The second covers a null handle and an engine with no stems loaded.
TEST(EngineReset, StopsRewindsAndClearsRenderStateButKeepsSettings) {
    auto engine = make_engine(8000.0, 256);
    ASSERT_EQ(
        load(engine.get(), {constant_stem(20000, 0.5f, 0.5f), constant_stem(20000, 0.25f, 0.25f)}),
        0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 1000, 3000, 1, 5.0f), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.9), 0);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), 1, 0.0f), 0);
    ASSERT_EQ(ovrin_engine_set_stem_pan(engine.get(), 0, -0.5f), 0);
    ASSERT_EQ(ovrin_engine_set_click_track(engine.get(), 1, 0.4f, 100.0, 3, 0), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // At speed 0.9 the count-in beat lasts 4800 / 0.9, about 5333 frames, and the 2000 loop frames
    // take about 2222. B therefore falls near frame 7556, inside the 7800 rendered.
    render(engine.get(), 4800 + 3000);  // count-in, then into the second pass
    // These two checks make sure there is something to clear; on an idle engine the expectations
    // after the reset could hold without it doing any work.
    ASSERT_EQ(telemetry(engine.get()).completedLoops, 1);
    ASSERT_NE(engine->mode, ovrin::kModeDirect);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 2500), 0);  // not yet taken up

    ovrin::engine_reset(engine.get());
    // Read before any further render, so the reset itself must already be visible in telemetry.
    EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.playheadFrame, 0);
    EXPECT_EQ(t.completedLoops, 0);
    EXPECT_EQ(t.countInBeatsLeft, 0);
    EXPECT_EQ(t.totalFrames, 20000);
    EXPECT_EQ(engine->mode, ovrin::kModeDirect);
    EXPECT_EQ(engine->primed, 0);
    EXPECT_EQ(engine->declick_left, 0);
    EXPECT_EQ(engine->click_voice.active, 0);
    EXPECT_EQ(engine->resample_pos, 8.0);
    // The smoothed values rest on the stem settings made above.
    EXPECT_EQ(engine->playback.smoothed_gain[1], 0.0f);
    EXPECT_EQ(engine->playback.smoothed_pan[0], -0.5f);
    // A play request left set would start the transport again on the next render.
    EXPECT_EQ(engine->control.playing.load(), 0);

    // Nothing restarts and the pending seek is gone.
    Rendered out = render(engine.get(), 512);
    t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.playheadFrame, 0);
    // The stems are constant and nonzero, so playback would show up as energy here.
    EXPECT_EQ(energy(out.left, 0, 512), 0.0);

    // Stems and settings stay: playing again counts in and leads to A at speed 0.9.
    EXPECT_EQ(engine->stem_count, 2);
    EXPECT_EQ(engine->control.speed.load(), 0.9);
    EXPECT_EQ(engine->control.loop_enabled.load(), 1);
    EXPECT_EQ(engine->control.click_bpm.load(), 100.0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // One frame is enough to take up the play request. Playhead 0 lies outside 1000..3000, so the
    // count-in already reports A.
    render(engine.get(), 1);
    t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_COUNT_IN);
    EXPECT_EQ(t.playheadFrame, 1000);
}

TEST(EngineReset, WithoutStemsOrHandleIsHarmless) {
    ovrin::engine_reset(nullptr);
    auto engine = make_engine();
    ovrin::engine_reset(engine.get());
    const EngineTelemetry t = telemetry(engine.get());
    EXPECT_EQ(t.phase, OVRIN_PHASE_STOPPED);
    EXPECT_EQ(t.totalFrames, 0);
}

}  // namespace
