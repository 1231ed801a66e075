// Setters and the telemetry query running while another thread renders, as the
// desktop does under its shared engine lock. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_test_support.h"

using namespace engine_test;

namespace {

// A second thread renders 256-frame blocks until told to stop, while this thread runs the setters
// 400 times and reads telemetry after each round. During the overlap only ranges are checked,
// because the two threads interleave freely. Afterwards the settings go back to neutral, the
// renderer gets time to pick them up and is joined, and one more block shows that the last values
// hold.
TEST(EngineConcurrent, SettersAndTelemetryOverlapRendering) {
    auto engine = make_engine(22050.0, 256);
    ASSERT_EQ(
        load(engine.get(), {sine_stem(50000, 220.0, 22050.0), sine_stem(50000, 330.0, 22050.0)}),
        0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 20000, 0, 5.0f), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread renderer([&] {
        std::vector<float> left(256);
        std::vector<float> right(256);
        while (!stop.load()) {
            ovrin_engine_process(engine.get(), left.data(), right.data(), 256);
            blocks.fetch_add(1);
        }
    });

    EngineTelemetry t{};
    for (int i = 0; i < 400; ++i) {
        ovrin_engine_set_speed(engine.get(), i % 3 == 0 ? 1.0 : 0.75 + 0.001 * (i % 50));
        ovrin_engine_set_pitch(engine.get(), (i % 5) - 2.0, 0.0);
        ovrin_engine_set_formant_preserve(engine.get(), i % 2);
        ovrin_engine_set_stem_gain(engine.get(), i % 2, 0.5f + 0.001f * i);
        ovrin_engine_set_stem_pan(engine.get(), i % 2, -0.5f);
        ovrin_engine_set_stem_mute(engine.get(), 1, i % 7 == 0);
        ovrin_engine_set_stem_solo(engine.get(), 0, i % 11 == 0);
        ovrin_engine_set_click_track(engine.get(), i % 2, 0.5f, 90.0 + i % 40, 4, 0);
        ovrin_engine_set_ab_loop(engine.get(), 1, 0, 20000 + i, (i % 13 == 0) ? 1 : 0, 5.0f);
        ovrin_engine_set_speed_trainer(engine.get(), 1, 0.01, 1, 1.5);
        if (i % 17 == 0) ovrin_engine_seek(engine.get(), i * 50);
        // Stops at 0, 58, 116 and so on and restarts at 29, 87 and so on, so the setters also meet
        // a stopped engine.
        if (i % 29 == 0) ovrin_engine_set_playing(engine.get(), i % 58 == 0 ? 0 : 1);
        ovrin_engine_get_telemetry(engine.get(), &t);
        EXPECT_GE(t.effectiveSpeed, 0.25);
        EXPECT_LE(t.effectiveSpeed, 2.0);
        EXPECT_GE(t.playheadFrame, 0);
        EXPECT_LE(t.playheadFrame, 50000);
        if (i % 50 == 0) std::this_thread::yield();
    }
    ovrin_engine_set_speed(engine.get(), 1.0);
    ovrin_engine_set_pitch(engine.get(), 0.0, 0.0);
    ovrin_engine_set_ab_loop(engine.get(), 0, 0, 0, 0, 4.0f);
    ovrin_engine_set_speed_trainer(engine.get(), 0, 0.01, 1, 1.5);
    ovrin_engine_set_playing(engine.get(), 1);
    // The block in flight when the count is read may have begun before the last setters, so its
    // increment proves nothing; the three after it began later.
    const long seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    stop.store(true);
    // The join must come before the checks below, which render on this thread and read engine
    // fields directly.
    renderer.join();

    // Once rendering has caught up, the last settings hold.
    render(engine.get(), 256);
    t = telemetry(engine.get());
    EXPECT_EQ(t.effectiveSpeed, 1.0);
    EXPECT_EQ(t.totalSemitones, 0.0);
    EXPECT_EQ(engine->mode, ovrin::kModeDirect);
    EXPECT_EQ(engine->playback.loop_enabled, 0);
}

}  // namespace
