/*
 * Checks how start_audio picks the engine's sample rate from two sources: the device probed
 * beforehand and the rate the output reports once it runs. The fixture scripts both answers,
 * records each engine creation and can make a chosen one fail. The tests then compare the recorded
 * rates, the handle given to the output and the error text. One recorded rate means the first
 * engine was kept; two mean it was replaced.
 */
#include "app/audio_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

// Start-up against a scripted device and output, with real engines whose
// creations are counted (and can be made to fail).
class BaseAudioStartupTest : public ::testing::Test {
protected:
    // The callbacks hold `this`, so the returned deps must not outlive the fixture. They read its
    // fields when called, not when built.
    AudioStartupDeps deps() {
        AudioStartupDeps d;
        d.probe_output_device = [this] { return probed_device_; };
        d.create_engine = [this](double rate, std::int32_t block)
            -> std::expected<OwnedEngine, std::string> {
            // Recorded before the failure check, so a failed attempt is listed too and the
            // vector's size is the 1-based number of the current call.
            created_rates_.push_back(rate);
            blocks_.push_back(block);
            if (created_rates_.size() == fail_creation_) {
                // The cast to int makes the rate print as 48000 instead of 48000.000000.
                return std::unexpected("ovrin_engine_create failed (sr=" +
                                       std::to_string(static_cast<int>(rate)) + ", block=" +
                                       std::to_string(block) + ")");
            }
            return engine_create(rate, block);
        };
        d.start_output = [this](const EngineHandle& engine) {
            // Stays null until the output is started, which lets a test tell whether start-up got
            // that far.
            output_engine_ = engine;
            AudioOutputStatus status;
            status.device_name = output_name_;
            status.device_sample_rate = output_rate_;
            return status;
        };
        return d;
    }

    static OutputDeviceInfo float_device(std::uint32_t rate) {
        return OutputDeviceInfo{true, OutputConfig{SampleFormat::F32, rate, 2}, std::nullopt};
    }

    std::optional<OutputDeviceInfo> probed_device_;
    std::string output_name_ = kHeadlessDeviceName;
    std::uint32_t output_rate_ = kFallbackOutputRateHz;
    std::size_t fail_creation_ = 0;  // 1-based; 0 never fails
    std::vector<double> created_rates_;
    std::vector<std::int32_t> blocks_;
    EngineHandle output_engine_;
};

TEST_F(BaseAudioStartupTest, WithoutADeviceRunsAt44100) {
    const auto started = start_audio(deps());
    ASSERT_TRUE(started.has_value()) << started.error();
    // The expected values are written out while the fixture's defaults come from named constants,
    // so a changed constant shows up here.
    EXPECT_EQ(created_rates_, std::vector<double>{44100.0});
    EXPECT_EQ(blocks_, std::vector<std::int32_t>{4096});
    EXPECT_EQ(started->sample_rate, 44100u);
    EXPECT_EQ(started->audio_output.device_name, "headless");
    EXPECT_FALSE(started->audio_output.active);
    const auto live = started->engine->read();
    EXPECT_NE(live->engine, nullptr);
    EXPECT_EQ(live->sample_rate, 44100.0);
}

TEST_F(BaseAudioStartupTest, SameRateOnBothQueriesMakesOneEngine) {
    probed_device_ = float_device(48000);
    output_name_ = "Speakers";
    output_rate_ = 48000;
    const auto started = start_audio(deps());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(created_rates_, std::vector<double>{48000.0});
    EXPECT_EQ(started->sample_rate, 48000u);
    EXPECT_EQ(started->engine, output_engine_);  // the output renders the live handle
    EXPECT_EQ(started->engine->read()->sample_rate, 48000.0);
}

// The first engine is made at 44100, the output then reports 48000, and a second engine has to
// follow at that rate with the same block size.
TEST_F(BaseAudioStartupTest, OutputAtAnotherRateSwapsTheEngine) {
    probed_device_ = std::nullopt;  // first query fails: 44100
    output_rate_ = 48000;           // the stream then runs at 48000
    const auto started = start_audio(deps());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(created_rates_, (std::vector<double>{44100.0, 48000.0}));
    EXPECT_EQ(blocks_, (std::vector<std::int32_t>{4096, 4096}));
    EXPECT_EQ(started->sample_rate, 48000u);
    const auto live = started->engine->read();
    // Reads through the handle to see that it now holds the new engine. A new handle in place of
    // the old one would leave the output on the 44100 engine.
    EXPECT_EQ(live->sample_rate, 48000.0);
    EXPECT_NE(live->engine, nullptr);
    // The swap happened inside the handle the output already renders from.
    EXPECT_EQ(started->engine, output_engine_);
}

// The output's 384000 is cut to 192000, which equals the first engine's rate, so no second engine
// is made. Comparing the raw 384000 would add one and break the single-entry check.
TEST_F(BaseAudioStartupTest, DeviceRateIsClampedBeforeComparing) {
    probed_device_ = float_device(192000);
    output_rate_ = 384000;
    const auto started = start_audio(deps());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(created_rates_, std::vector<double>{192000.0});
    EXPECT_EQ(started->sample_rate, 192000u);
}

// The device states 48000, but in a sample format that is not usable, so its rate must be ignored
// along with the format.
TEST_F(BaseAudioStartupTest, UnusableDeviceConfigurationFallsBackTo44100) {
    probed_device_ = OutputDeviceInfo{true, OutputConfig{SampleFormat::Other, 48000, 2},
                                      std::nullopt};
    const auto started = start_audio(deps());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(created_rates_, std::vector<double>{44100.0});
}

TEST_F(BaseAudioStartupTest, FirstEngineFailureIsFatal) {
    probed_device_ = float_device(48000);
    // Fails the only creation needed at this point, and the error must carry the creation's own
    // message after the prefix.
    fail_creation_ = 1;
    const auto started = start_audio(deps());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              "the native engine could not be created: "
              "ovrin_engine_create failed (sr=48000, block=4096)");
    EXPECT_EQ(output_engine_, nullptr);  // the output was never started
}

TEST_F(BaseAudioStartupTest, DeviceRateEngineFailureIsFatal) {
    // With no probed device the first engine is made at 44100 and succeeds. The second, for the
    // output's 48000, is the one that fails, as the rate in the message confirms.
    output_rate_ = 48000;
    fail_creation_ = 2;
    const auto started = start_audio(deps());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              "the native engine for the device rate could not be created: "
              "ovrin_engine_create failed (sr=48000, block=4096)");
}

TEST_F(BaseAudioStartupTest, OrDieEndsTheProcess) {
    fail_creation_ = 1;
    const AudioStartupDeps d = deps();
    // The statement runs in a child process, so what it records does not reach this fixture. The
    // expected text is a regular expression matched against stderr, hence the escaped parentheses.
    // The rate is 44100 because no device was probed.
    EXPECT_DEATH(start_audio_or_die(d),
                 "ovrin: fatal start-up error: the native engine could not be created: "
                 "ovrin_engine_create failed \\(sr=44100, block=4096\\)");
}

}  // namespace
}  // namespace ovrin
