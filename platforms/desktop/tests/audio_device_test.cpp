// The audio output against a real sound server: a private PulseAudio daemon
// with a null sink, captured from the sink's monitor with parec.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "bridge/core_bridge.h"
#include "app/audio_startup.h"
#include "test_support.h"

// RtAudio's PulseAudio back end leaves a few of libpulse's operation records
// unreleased each time it lists devices; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace ovrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr std::uint32_t kSinkRate = 48000;
constexpr const char* kSinkName = "ovrin_test";

bool has_program(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A client configuration that forbids starting a sound server on demand, so
// no test ever talks to a daemon it did not start itself.
std::string write_client_config(const std::string& dir) {
    const std::string path = dir + "/client.conf";
    std::ofstream(path) << "autospawn = no\n";
    return path;
}

// No sound server at all: the program runs headless and silent.
TEST(BaseAudioHeadlessTest, NoServerGivesTheHeadlessStatus) {
    char pattern[] = "/tmp/ovrin-headless-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ScopedEnv client_config("PULSE_CLIENTCONFIG", write_client_config(dir));
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/ovrin/pulse/native");
    EXPECT_FALSE(probe_default_output_device().has_value());

    const EngineHandle engine = make_engine_handle(nullptr, 44100.0);
    const AudioOutputStatus status = start_audio_output(engine);
    EXPECT_EQ(status.device_name, "headless");
    EXPECT_EQ(status.device_sample_rate, 44100u);
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.stream, nullptr);

    const auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->sample_rate, 44100u);
    EXPECT_EQ(started->engine->read()->sample_rate, 44100.0);
    EXPECT_FALSE(started->audio_output.active);
    EXPECT_EQ(started->audio_output.device_name, "headless");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TEST(BaseAudioStreamErrorTest, OneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    report_stream_error("device unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ovrin-audio] stream error: device unplugged\n");
}

class BaseAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_program("pulseaudio")) {
            OVRIN_SKIP_OR_FAIL("the pulseaudio binary is not installed; no sound server to test against");
        }
        ASSERT_TRUE(has_program("parec")) << "pulseaudio is installed but parec is missing";

        char pattern[] = "/tmp/ovrin-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string socket = dir_ + "/native";
        env_.emplace_back("HOME", dir_);
        env_.emplace_back("XDG_RUNTIME_DIR", dir_);
        env_.emplace_back("PULSE_RUNTIME_PATH", dir_ + "/runtime");
        env_.emplace_back("PULSE_STATE_PATH", dir_ + "/state");
        env_.emplace_back("PULSE_SERVER", "unix:" + socket);
        env_.emplace_back("PULSE_CLIENTCONFIG", write_client_config(dir_));

        const std::string command =
            "pulseaudio --daemon --exit-idle-time=-1 -n --disallow-exit --use-pid-file=yes"
            " --log-target=file:" + dir_ + "/daemon.log" +
            " --load=" + quoted("module-null-sink sink_name=" + std::string(kSinkName) +
                                " rate=" + std::to_string(sink_rate_) +
                                " channels=" + std::to_string(sink_channels_) +
                                " sink_properties=device.description=OvrinTestSink") +
            " --load=" + quoted("module-native-protocol-unix auth-anonymous=1 socket=" + socket);
        ASSERT_EQ(std::system(command.c_str()), 0) << "pulseaudio did not start: " << log();

        bool ready = false;
        for (int i = 0; i < 200 && !ready; ++i) {
            ready = std::system("pactl info >/dev/null 2>&1") == 0;
            if (!ready) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_TRUE(ready) << "pulseaudio does not answer: " << log();
    }

    void TearDown() override {
        if (dir_.empty()) {
            return;
        }
        std::ifstream pid_file(dir_ + "/runtime/pid");
        pid_t pid = 0;
        if (pid_file >> pid && pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) {
                std::this_thread::sleep_for(20ms);
            }
        }
        env_.clear();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string log() const {
        std::ifstream in(dir_ + "/daemon.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Records `seconds` of the sink's monitor as interleaved floats, one per
    // sink channel. The capture's channel map is the default one for its
    // channel count, as the sink's and the stream's are, so nothing is remixed.
    std::vector<float> record(double seconds) {
        const std::string file = dir_ + "/capture.raw";
        const auto bytes_wanted =
            static_cast<std::size_t>(seconds * kSinkRate) * sink_channels_ * sizeof(float);
        const std::string command =
            "timeout 20 parec --device=" + std::string(kSinkName) +
            ".monitor --format=float32le --rate=" + std::to_string(kSinkRate) +
            " --channels=" + std::to_string(sink_channels_) +
            " --raw --latency-msec=100 2>/dev/null | head -c " +
            std::to_string(bytes_wanted) + " > " + quoted(file);
        (void)std::system(command.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> samples(bytes.size() / sizeof(float));
        if (!samples.empty()) {
            std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        }
        return samples;
    }

    std::uint32_t sink_rate_ = kSinkRate;
    int sink_channels_ = 2;
    std::string dir_;
    std::list<ScopedEnv> env_;
};

class BaseAudioDevice44kTest : public BaseAudioDeviceTest {
protected:
    BaseAudioDevice44kTest() { sink_rate_ = 44100; }
};

// The engine and every track follow the sound server's own rate.
TEST_F(BaseAudioDevice44kTest, RunsAtTheSinkRate) {
    const auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(started->audio_output.active);
    EXPECT_EQ(started->audio_output.device_sample_rate, 44100u);
    EXPECT_EQ(started->sample_rate, 44100u);
    EXPECT_EQ(started->engine->read()->sample_rate, 44100.0);
}

// Power of one frequency in one channel of interleaved audio (Goertzel).
double tone_power(const std::vector<float>& interleaved, int channel, double hz,
                  std::size_t from, int channels = 2) {
    const double w = 2.0 * M_PI * hz / kSinkRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from * channels + channel; i < interleaved.size(); i += channels, ++n) {
        const double s0 = interleaved[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (n == 0) {
        return 0.0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(n) * n);
}

double rms(const std::vector<float>& interleaved, int channel, std::size_t from,
           int channels = 2) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from * channels + channel; i < interleaved.size(); i += channels, ++n) {
        sum += interleaved[i] * interleaved[i];
    }
    return n == 0 ? 0.0 : std::sqrt(sum / n);
}

StereoStem test_tone(std::size_t frames) {
    StereoStem stem{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSinkRate;
        stem.left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * t));
        stem.right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1500.0 * t));
    }
    return stem;
}

// Loads 20 s of the test tone into the engine and starts it playing.
void play_test_tone(const EngineHandle& engine) {
    auto live = engine->write();
    const std::vector<StereoStem> stems = {test_tone(kSinkRate * 20)};
    ASSERT_TRUE(engine_load_stems(live->engine, stems).has_value());
    ASSERT_TRUE(engine_set_playing(live->engine, true).has_value());
}

TEST_F(BaseAudioDeviceTest, ChoosesTheSinkConfiguration) {
    const auto device = probe_default_output_device();
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(device->is_output);
    const auto config = select_output_config(*device);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->format, SampleFormat::F32);
    EXPECT_EQ(config->sample_rate, kSinkRate);
    EXPECT_EQ(config->channels, 2);
}

TEST_F(BaseAudioDeviceTest, LoadedToneComesOutOfTheSink) {
    auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(started->audio_output.active);
    EXPECT_NE(started->audio_output.stream, nullptr);
    EXPECT_EQ(started->audio_output.device_name, "OvrinTestSink");
    EXPECT_EQ(started->audio_output.device_sample_rate, kSinkRate);
    EXPECT_EQ(started->sample_rate, kSinkRate);

    // Silence before anything is loaded.
    const std::vector<float> before = record(0.8);
    ASSERT_GT(before.size(), 2u * kSinkRate / 4) << log();
    EXPECT_LT(rms(before, 0, 0), 1e-4);

    {
        auto live = started->engine->write();  // as a track load takes it
        const std::vector<StereoStem> stems = {test_tone(kSinkRate * 20)};
        ASSERT_TRUE(engine_load_stems(live->engine, stems).has_value());
    }
    {
        auto live = started->engine->read();
        ASSERT_TRUE(engine_set_playing(live->engine, true).has_value());
    }
    std::this_thread::sleep_for(300ms);

    const std::vector<float> captured = record(1.5);
    const std::size_t skip = kSinkRate / 4;
    ASSERT_GT(captured.size(), 2 * (skip + kSinkRate / 2)) << log();
    const double left_rms = rms(captured, 0, skip);
    const double right_rms = rms(captured, 1, skip);
    EXPECT_GT(left_rms, 0.1);
    EXPECT_GT(right_rms, 0.1);
    // 1 kHz on the left, 1.5 kHz on the right: the tone arrives, in channel order.
    const double left_1000 = tone_power(captured, 0, 1000.0, skip);
    const double left_1500 = tone_power(captured, 0, 1500.0, skip);
    const double right_1000 = tone_power(captured, 1, 1000.0, skip);
    const double right_1500 = tone_power(captured, 1, 1500.0, skip);
    EXPECT_GT(left_1000, 100.0 * left_1500);
    EXPECT_GT(right_1500, 100.0 * right_1000);

    {
        auto live = started->engine->read();
        EXPECT_GT(engine_get_telemetry(live->engine).playheadFrame, kSinkRate);
    }
}

TEST_F(BaseAudioDeviceTest, HeldWriteLockSilencesTheOutput) {
    auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(started->audio_output.active);
    play_test_tone(started->engine);
    std::this_thread::sleep_for(300ms);
    ASSERT_GT(rms(record(0.6), 0, kSinkRate / 10), 0.1);

    // While a load holds the write lock the device thread keeps asking for
    // buffers and gets silence at once: it never waits for the lock, so it
    // goes on writing buffer after buffer, none of them rendered, and the
    // engine's playhead stands still.
    std::int64_t playhead_before = 0;
    std::vector<float> during;
    OutputCallbackCounts at_lock;
    OutputCallbackCounts at_unlock;
    {
        auto load = started->engine->write();
        at_lock = output_callback_counts(started->audio_output);
        playhead_before = engine_get_telemetry(load->engine).playheadFrame;
        std::this_thread::sleep_for(500ms);  // let buffered sound drain
        during = record(0.8);
        EXPECT_EQ(engine_get_telemetry(load->engine).playheadFrame, playhead_before);
        at_unlock = output_callback_counts(started->audio_output);
    }
    EXPECT_GT(at_lock.rendered_buffers, 0u);
    EXPECT_EQ(at_unlock.rendered_buffers, at_lock.rendered_buffers);
    // 1.3 s at about 21 ms a buffer is some 60 buffers; a callback that
    // waited for the lock would have written at most one.
    EXPECT_GE(at_unlock.silent_buffers - at_lock.silent_buffers, 10u);
    ASSERT_GT(during.size(), 2u * kSinkRate / 2);
    EXPECT_LT(rms(during, 0, kSinkRate / 10), 1e-4);

    std::this_thread::sleep_for(300ms);
    EXPECT_GT(rms(record(0.6), 0, kSinkRate / 10), 0.1);  // sound again after the load
    EXPECT_GT(output_callback_counts(started->audio_output).rendered_buffers,
              at_unlock.rendered_buffers);
}

// Whether this process may start a SCHED_RR thread at the device thread's priority.
bool may_start_realtime_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    sched_param param{};
    param.sched_priority = output_thread_priority();
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedparam(&attr, &param);
    pthread_t thread{};
    const int result = pthread_create(&thread, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (result == 0) {
        pthread_join(thread, nullptr);
    }
    return result == 0;
}

// The device thread runs real-time where the system grants it, and the stream
// plays on an ordinary thread where it does not.
TEST_F(BaseAudioDeviceTest, DeviceThreadIsRealTimeWhereAllowed) {
    const int expected = may_start_realtime_thread() ? SCHED_RR : SCHED_OTHER;
    auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(started->audio_output.active);
    const auto buffers = [&] {
        const auto counts = output_callback_counts(started->audio_output);
        return counts.rendered_buffers + counts.silent_buffers;
    };
    for (int i = 0; i < 200 && buffers() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto policy = output_device_thread_policy(started->audio_output);
    ASSERT_TRUE(policy.has_value()) << "the device thread never asked for a buffer";
    EXPECT_EQ(*policy, expected);
}

TEST(BaseAudioThreadPriorityTest, WithinTheRoundRobinRange) {
    const int priority = output_thread_priority();
    EXPECT_GE(priority, sched_get_priority_min(SCHED_RR));
    EXPECT_LE(priority, sched_get_priority_max(SCHED_RR));
    if (geteuid() == 0) {
        EXPECT_EQ(priority, kOutputThreadPriority);
    }
}

class BaseAudioDeviceSixChannelTest : public BaseAudioDeviceTest {
protected:
    BaseAudioDeviceSixChannelTest() { sink_channels_ = 6; }
};

// A surround device gets the stereo mix on its first two channels and
// exact silence on every further one.
TEST_F(BaseAudioDeviceSixChannelTest, ChannelsBeyondTwoAreExactlyZero) {
    const auto device = probe_default_output_device();
    ASSERT_TRUE(device.has_value());
    const auto config = select_output_config(*device);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->channels, 6);

    auto started = start_audio();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(started->audio_output.active);
    play_test_tone(started->engine);
    std::this_thread::sleep_for(300ms);

    const std::vector<float> captured = record(1.5);
    const std::size_t frames = captured.size() / 6;
    const std::size_t skip = kSinkRate / 4;
    ASSERT_GT(frames, skip + kSinkRate / 2) << log();
    EXPECT_GT(rms(captured, 0, skip, 6), 0.1);
    EXPECT_GT(rms(captured, 1, skip, 6), 0.1);
    EXPECT_GT(tone_power(captured, 0, 1000.0, skip, 6),
              100.0 * tone_power(captured, 0, 1500.0, skip, 6));
    EXPECT_GT(tone_power(captured, 1, 1500.0, skip, 6),
              100.0 * tone_power(captured, 1, 1000.0, skip, 6));
    std::size_t nonzero = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 2; channel < 6; ++channel) {
            nonzero += captured[frame * 6 + channel] != 0.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(nonzero, 0u);
}

}  // namespace
}  // namespace ovrin
