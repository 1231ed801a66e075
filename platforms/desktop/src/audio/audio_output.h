#pragma once

// The live engine's path to the default output device: configuration choice,
// the device-thread callbacks and the stream at start-up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "state/audio_output_status.h"
#include "state/app_audio_state.h"

namespace ovrin {

enum class SampleFormat { F32, I16, U16, Other };

struct OutputConfig {
    SampleFormat format = SampleFormat::F32;
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;

    friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// Rates a device supports for one format: the span min_rate..max_rate, or,
// when listed_rates is not empty, exactly the listed rates.
struct OutputConfigRange {
    SampleFormat format = SampleFormat::F32;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::uint16_t channels = 0;
    std::vector<std::uint32_t> listed_rates;

    bool holds(std::uint32_t rate) const;
};

// What an output device tells about itself.
struct OutputDeviceInfo {
    bool is_output = false;
    std::optional<OutputConfig> default_config;  // absent when it cannot be read
    std::optional<std::vector<OutputConfigRange>> ranges;  // absent when they cannot be listed
};

// The device's default configuration when its rate lies in 22050..192000 and
// its format is f32, i16 or u16; else the first usable range at the first of
// 48000, 44100, 96000, 32000, 22050 Hz that it holds; else none.
std::optional<OutputConfig> select_output_config(const OutputDeviceInfo& device);

std::uint32_t clamp_output_rate(std::uint32_t rate_hz);

// The default output device of the system's sound server; absent when there is none.
std::optional<OutputDeviceInfo> probe_default_output_device();

// Opens and starts one stream on the default output device rendering `engine`.
// Never fails: every problem yields an inactive status.
AudioOutputStatus start_audio_output(const EngineHandle& engine);

// State of the device-thread callback. Scratch arrays are sized before the
// stream starts; a larger device buffer is rendered in scratch-sized pieces,
// so the callback never allocates.
struct OutputCallbackState {
    OutputCallbackState(EngineHandle engine, std::uint16_t channels, std::size_t scratch_frames);
    std::vector<float> left;
    std::vector<float> right;
    EngineHandle engine;
    std::uint16_t channels;  // at least 1
    // Buffers written so far, each counted once when it is complete, so the
    // device thread's progress can be watched from another thread. A rendered
    // buffer is counted while the engine read lock is still held.
    std::atomic<std::uint64_t> rendered_buffers{0};
    std::atomic<std::uint64_t> silent_buffers{0};
    // The device thread's scheduling policy (SCHED_RR, SCHED_OTHER...), noted
    // at its first buffer; -1 before that.
    std::atomic<int> device_thread_policy{-1};
};

struct OutputCallbackCounts {
    std::uint64_t rendered_buffers = 0;
    std::uint64_t silent_buffers = 0;
};

// What the stream's device thread has written so far; zero without a stream.
OutputCallbackCounts output_callback_counts(const AudioOutputStatus& status);

// The scheduling policy of the stream's device thread once it has written a
// buffer; none before that or without a stream.
std::optional<int> output_device_thread_policy(const AudioOutputStatus& status);

// The SCHED_RR priority asked for the device thread: kOutputThreadPriority,
// lowered to what RLIMIT_RTPRIO allows an unprivileged user and kept within
// the system's range for SCHED_RR.
inline constexpr int kOutputThreadPriority = 70;
int output_thread_priority();

inline constexpr std::size_t kInitialScratchFrames = 4096;
inline constexpr std::int16_t kSilenceI16 = 0;
inline constexpr std::uint16_t kSilenceU16 = 32768;

// Device sample conversions of one rendered sample.
std::int16_t sample_to_i16(float x);
std::uint16_t sample_to_u16(float x);

// Fill one interleaved device buffer (a whole number of frames) from the
// engine, or with silence when the engine lock is busy or rendering fails.
void write_output_f32(OutputCallbackState& state, std::span<float> buffer);
void write_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer);
void write_output_u16(OutputCallbackState& state, std::span<std::uint16_t> buffer);

// Writes "[ovrin-audio] stream error: <description>" to standard error.
void report_stream_error(std::string_view description);

}  // namespace ovrin
