/*
 * Runs the playback commands against a real headless engine and checks their effect through
 * telemetry, shared state and rendered samples. The tests and the commands share one
 * AppAudioState, so a test can load stems or change a field directly and then watch a command
 * respond to it. Engine access goes through read and write guards, and the last test shows what
 * happens to later commands when a writer throws while holding one.
 */
#include "shell/engine_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core_bridge.h"
#include "shell/studio_commands.h"
#include "ovrin_core.h"

namespace ovrin {
namespace {

using nlohmann::json;

// The dispatcher is built from state_ and pool_, so both must be declared before it. The engine is
// put into state_ only in the constructor body, which works because the services share the state
// object rather than a copy of it.
class EngineCommandsTest : public ::testing::Test {
protected:
    EngineCommandsTest() {
        state_->engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
        register_studio_commands(dispatcher_);
    }

    // Success comes back as the bare JSON text and failure with an "err:" prefix. The callback
    // captures a local by reference, so use this only for commands that answer before dispatch
    // returns.
    std::string call(std::string_view cmd, json body = json::object()) {
        std::string answer;
        EXPECT_TRUE(dispatcher_.dispatch(cmd, std::move(body), [&](CommandOutcome outcome) {
            answer = outcome ? *outcome : "err:" + outcome.error();
        }));
        return answer;
    }

    void load_flat_stem(std::size_t frames) {
        // A constant, equal level in both channels means that any difference between the rendered
        // channel sums comes from panning and not from the material.
        std::vector<StereoStem> stems{
            StereoStem{std::vector<float>(frames, 0.5f), std::vector<float>(frames, 0.5f)}};
        auto live = state_->engine->write();
        ASSERT_TRUE(engine_load_stems(live->engine, stems).has_value());
    }

    // Renders `frames` frames of the live engine; returns the channel sums of magnitude.
    std::pair<double, double> render(std::size_t frames) {
        std::vector<float> left(frames), right(frames);
        auto live = state_->engine->read();
        EXPECT_EQ(ovrin_engine_process(live->engine, left.data(), right.data(),
                                       static_cast<std::int32_t>(frames)),
                  0);
        double l = 0, r = 0;
        // Summing magnitudes keeps samples of opposite sign from cancelling, so a sum near zero
        // really means a silent channel.
        for (std::size_t i = 0; i < frames; ++i) {
            l += std::fabs(left[i]);
            r += std::fabs(right[i]);
        }
        return {l, r};
    }

    std::shared_ptr<AppAudioState> state_ = std::make_shared<AppAudioState>();
    TaskPool pool_{1};
    Dispatcher dispatcher_{make_command_services(state_, &pool_)};
};

TEST_F(EngineCommandsTest, RuntimeInfoWhenHeadless) {
    EXPECT_EQ(call("cmd_get_runtime_info"),
              R"({"version":"1.0.4","os":"linux","arch":"x86_64","sampleRate":44100,)"
              R"("audioDevice":"headless","audioActive":false})");
    {
        // The inner scope releases the mutex before the next command, which runs on this same
        // thread, so the command is free to take it.
        std::lock_guard lock(state_->audio_output_mutex);
        state_->audio_output.device_name = "Speakers \"A\"";
        state_->audio_output.active = true;
    }
    // The reported rate follows this field and not the engine, which was created at 44100 and is
    // left unchanged.
    state_->sample_rate = 48000;
    EXPECT_EQ(call("cmd_get_runtime_info"),
              R"({"version":"1.0.4","os":"linux","arch":"x86_64","sampleRate":48000,)"
              R"("audioDevice":"Speakers \"A\"","audioActive":true})");
}

TEST_F(EngineCommandsTest, TelemetryFollowsTheSetters) {
    EXPECT_EQ(call("cmd_get_telemetry"),
              R"({"playheadFrame":0,"totalFrames":0,"effectiveSpeed":1.0,"totalSemitones":0.0,)"
              R"("phase":0,"countInBeatsLeft":0,"completedLoops":0,"currentBarIndex":0,)"
              R"("currentBeatInBar":0})");
    EXPECT_EQ(call("cmd_set_speed", {{"speed", 3.0}}), "null");
    // A requested speed of 3.0 is accepted but takes effect as 2.0, so callers must read telemetry
    // to learn the real value.
    EXPECT_EQ(json::parse(call("cmd_get_telemetry"))["effectiveSpeed"], 2.0);
    load_flat_stem(44100);
    EXPECT_EQ(call("cmd_set_pitch", {{"semitones", 2}, {"cents", 25}}), "null");
    EXPECT_EQ(call("cmd_set_speed", {{"speed", 3.0}}), "null");
    EXPECT_EQ(call("cmd_seek", {{"frame", 1500}}), "null");
    EXPECT_EQ(call("cmd_set_playing", {{"playing", true}}), "null");
    const auto telemetry = json::parse(call("cmd_get_telemetry"));
    EXPECT_EQ(telemetry["effectiveSpeed"], 2.0);
    // Cents are hundredths of a semitone: 2 + 25 / 100 = 2.25.
    EXPECT_EQ(telemetry["totalSemitones"], 2.25);
    // Playing is on, but nothing has been rendered since the seek, so the playhead still stands at
    // 1500.
    EXPECT_EQ(telemetry["playheadFrame"], 1500);
    EXPECT_EQ(telemetry["totalFrames"], 44100);
    EXPECT_EQ(call("cmd_seek", {{"frame", 10'000'000}}), "null");
    // A seek past the end lands on the last frame, 44100 - 1 = 44099.
    EXPECT_EQ(json::parse(call("cmd_get_telemetry"))["playheadFrame"], 44099);
}

TEST_F(EngineCommandsTest, PanBeyondTheRangeActsAsTheEdge) {
    load_flat_stem(44100 * 2);
    EXPECT_EQ(call("cmd_set_playing", {{"playing", true}}), "null");
    render(4096);  // let the pan smoothing settle from centre

    EXPECT_EQ(call("cmd_set_stem_pan", {{"stem", 0}, {"pan", 5}}), "null");
    // This output is discarded so the pan smoothing can finish before the next 2048 frames are
    // measured. Each pass stays well within the 88200 loaded frames, so the track cannot run out
    // during a measurement.
    render(8192);
    const auto clamped = render(2048);
    EXPECT_EQ(call("cmd_seek", {{"frame", 0}}), "null");
    EXPECT_EQ(call("cmd_set_stem_pan", {{"stem", 0}, {"pan", 1}}), "null");
    render(8192);
    const auto edge = render(2048);
    // At the right edge the left channel must hold less than a thousandth of the right one's
    // level. The two lines below then require pan 5 and pan 1 to sound the same.
    EXPECT_LT(clamped.first, 1e-3 * clamped.second);
    EXPECT_NEAR(clamped.first, edge.first, 1e-6);
    EXPECT_NEAR(clamped.second, edge.second, 1e-3);
}

// Pins the shortest loop: 1064 - 1000 = 64 frames is refused and 65 is accepted, with the same
// crossfade in both calls.
TEST_F(EngineCommandsTest, ShortLoopRefusedWithATrackLoaded) {
    load_flat_stem(44100);
    EXPECT_EQ(call("cmd_set_ab_loop", {{"enabled", true}, {"startFrame", 1000}, {"endFrame", 1064},
                                       {"countInBeats", 0}, {"crossfadeMs", 4}}),
              "err:set_ab_loop failed rc=-1");
    EXPECT_EQ(call("cmd_set_ab_loop", {{"enabled", true}, {"startFrame", 1000}, {"endFrame", 1065},
                                       {"countInBeats", 0}, {"crossfadeMs", 4}}),
              "null");
}

// The epoch rises by one per call even though no separation is running, so code that compares
// epochs can notice repeated cancels.
TEST_F(EngineCommandsTest, CancelAdvancesTheEpochEveryTime) {
    const auto before = state_->ai_cancel_epoch.load();
    EXPECT_EQ(call("cmd_cancel_ai_separation"), "null");
    EXPECT_EQ(state_->ai_cancel_epoch.load(), before + 1);
    EXPECT_EQ(call("cmd_cancel_ai_separation"), "null");
    EXPECT_EQ(state_->ai_cancel_epoch.load(), before + 2);
}

TEST_F(EngineCommandsTest, SettersRefuseWhileTheEngineLockIsPoisoned) {
    try {
        // The exception destroys the guard during unwinding, and that is what marks the lock as
        // poisoned. Without the named variable the guard would be gone before the throw.
        auto live = state_->engine->write();
        throw std::runtime_error("load failed halfway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("cmd_set_speed", {{"speed", 1}}), "err:Engine lock poisoned");
    // Telemetry still answers after the poisoning, unlike the setter above. The total is 0 because
    // no track was loaded.
    EXPECT_EQ(json::parse(call("cmd_get_telemetry"))["totalFrames"], 0);
}

}  // namespace
}  // namespace ovrin
