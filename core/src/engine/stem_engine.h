// The playback engine's record: stems, the control side written by the setters,
// the telemetry block, and the playback side that only the render calls touch.
//
// Setters and the render call overlap on different threads. Every control-side and
// telemetry field is a relaxed atomic; the three change counters publish the loop,
// play and seek settings (release on increment, acquire in the parameter snapshot).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "ovrin_core.h"
#include "stretch/time_stretcher.h"

namespace ovrin {

constexpr int kMaxStems = 4;
// Seed of every stretcher: the letters "OVRI", first letter in the most significant byte.
constexpr std::uint32_t kStretchSeed = (std::uint32_t('O') << 24) | (std::uint32_t('V') << 16) |
                                       (std::uint32_t('R') << 8) | std::uint32_t('I');
constexpr std::int64_t kNoClickBeat = std::numeric_limits<std::int64_t>::min();
// History samples kept in front of the resampler's new input (7 taps before, 8 after).
constexpr int kResampleHistory = 17;
constexpr double kResampleStartPos = 8.0;
constexpr std::int64_t kMaxLoadFrames = 1'382'400'000;  // 8 hours at 48 kHz

// A value shared between a setter thread and the rendering thread. Only its latest
// value matters, so relaxed ordering is enough.
template <typename T>
class SharedValue {
  public:
    constexpr SharedValue(T value) : value_(value) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;
    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<T> value_;
};

enum TransportState : std::int32_t {
    kStopped = OVRIN_PHASE_STOPPED,
    kPlaying = OVRIN_PHASE_PLAYING,
    kCountIn = OVRIN_PHASE_COUNT_IN,
};

// 0 mixes the stems straight into the output, 1 time-stretches them,
// 2 time-stretches and then resamples for the pitch shift.
// StemEngine::primed: the stretcher must restart, is restarting, or plays.
constexpr std::uint8_t kUnprimed = 0;
constexpr std::uint8_t kPrimed = 1;
constexpr std::uint8_t kPriming = 2;

enum ProcessMode : std::int32_t {
    kModeDirect = 0,
    kModeStretch = 1,
    kModeStretchResample = 2,
};

// The one synthesised voice that sounds every click.
struct ClickVoice {
    std::uint8_t active = 0;
    std::int32_t index = 0;   // samples rendered
    std::int32_t length = 0;  // samples to render
    double frequency = 1000.0;
    float amplitude = 0.0f;
    double voice_rate = 44100.0;  // sample rate when the click started
};

}  // namespace ovrin

struct StemEngine {
    using Stretcher = ovrin::TimeStretcher;
    template <typename T>
    using Shared = ovrin::SharedValue<T>;

    // Header and stems.
    double sample_rate = 44100.0;
    std::int32_t max_block = 1024;
    std::int32_t stem_count = 0;
    std::int64_t total_frames = 0;
    std::array<std::vector<float>, ovrin::kMaxStems> stem_left;
    std::array<std::vector<float>, ovrin::kMaxStems> stem_right;

    // Control side: written by the setters, read by the parameter snapshot.
    struct Control {
        Shared<double> speed{1.0};
        Shared<double> semitones{0.0};
        Shared<double> cents{0.0};
        Shared<std::int32_t> formant_preserve{0};
        std::array<Shared<float>, ovrin::kMaxStems> gain{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<Shared<std::int32_t>, ovrin::kMaxStems> mute{0, 0, 0, 0};
        std::array<Shared<std::int32_t>, ovrin::kMaxStems> solo{0, 0, 0, 0};
        std::array<Shared<float>, ovrin::kMaxStems> pan{0.0f, 0.0f, 0.0f, 0.0f};
        Shared<std::int32_t> click_enabled{0};
        Shared<float> click_gain{0.7f};
        Shared<double> click_bpm{120.0};
        Shared<std::int32_t> click_beats_per_bar{4};
        Shared<std::int64_t> click_downbeat_offset{0};
        std::atomic<std::uint32_t> loop_change_count{0};
        Shared<std::int32_t> loop_enabled{0};
        Shared<std::int64_t> loop_start{0};
        Shared<std::int64_t> loop_end{0};
        Shared<std::int32_t> count_in_beats{0};
        Shared<std::int32_t> crossfade_frames{176};
        Shared<std::int32_t> trainer_enabled{0};
        Shared<double> trainer_step{0.05};
        Shared<std::int32_t> trainer_loops_per_step{2};
        Shared<double> trainer_max_speed{1.0};
        Shared<std::int32_t> playing{0};
        std::atomic<std::uint32_t> play_change_count{0};
        Shared<std::int64_t> seek_target{0};
        std::atomic<std::uint32_t> seek_change_count{0};
    } control;

    // Telemetry block: the engine's part of EngineTelemetry.
    struct Telemetry {
        Shared<std::int64_t> playhead_frame{0};
        Shared<double> effective_speed{1.0};
        Shared<double> total_semitones{0.0};
        Shared<std::int32_t> phase{0};
        Shared<std::int32_t> count_in_beats_left{0};
        Shared<std::int32_t> completed_loops{0};
        Shared<std::int32_t> current_bar_index{0};
        Shared<std::int32_t> current_beat_in_bar{0};
    } telemetry;

    // Playback side: the snapshot's copy of the controls plus the mixer's slewed values.
    struct Playback {
        double speed = 1.0;
        double semitones = 0.0;
        double cents = 0.0;
        std::uint8_t formant_preserve = 0;
        std::array<float, ovrin::kMaxStems> gain{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<std::uint8_t, ovrin::kMaxStems> mute{};
        std::array<std::uint8_t, ovrin::kMaxStems> solo{};
        std::array<float, ovrin::kMaxStems> pan{};
        std::array<float, ovrin::kMaxStems> smoothed_gain{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, ovrin::kMaxStems> smoothed_pan{};
        float slew_step = 0.005f;  // largest gain or pan move per source frame
        std::uint8_t click_enabled = 0;
        float click_gain = 0.7f;
        double click_bpm = 120.0;
        std::int32_t click_beats_per_bar = 4;
        std::int64_t click_downbeat_offset = 0;
        std::uint32_t seen_loop_count = 0;
        std::uint8_t loop_enabled = 0;
        std::int64_t loop_start = 0;
        std::int64_t loop_end = 0;
        std::int32_t count_in_beats = 0;
        std::int32_t crossfade_frames = 176;
        std::uint8_t trainer_enabled = 0;
        double trainer_step = 0.05;
        std::int32_t trainer_loops_per_step = 2;
        double trainer_max_speed = 1.0;
        std::uint32_t seen_play_count = 0;
        std::uint32_t seen_seek_count = 0;
    } playback;

    // Stretcher and render state.
    Stretcher stretcher{ovrin::kStretchSeed};
    std::uint8_t primed = 0;
    std::int32_t mode = ovrin::kModeDirect;
    double primed_pitch = 0.0;
    std::uint8_t primed_formant = 0;
    float formant_factor = 1.0f;  // last given to the stretcher
    std::uint32_t restarts = 0;   // stretcher restarts begun
    // A restart under way: the playhead it starts at, the pre-roll mixed so far of its
    // length, and whether the stretcher's output seek has begun.
    std::int64_t prime_anchor = 0;
    std::int64_t prime_preroll = 0;
    std::int64_t prime_mixed = 0;
    std::uint8_t prime_seeking = 0;
    // Seeks in quick succession (a drag of the playhead): a seek taken up starts a restart; the
    // restart it starts, then the sound from there for a while, play out before a later seek is
    // taken up, which then fades the sound out rather than cutting it, and its sound in.
    std::uint8_t seek_starts_restart = 0;  // the next restart comes from a seek
    std::uint8_t restart_from_seek = 0;    // the restart under way or last done came from one
    std::uint8_t seek_held = 0;            // a seek waits for that sound to play out
    std::uint8_t fade_in_restart = 0;      // the restart under way took up a seek that waited
    std::int64_t played_since_prime = 0;   // output frames since the last restart was done
    std::vector<float> stretch_in_left, stretch_in_right;
    std::vector<float> resample_left, resample_right;  // history, then stretcher output
    std::vector<float> preroll_left, preroll_right;
    double resample_pos = ovrin::kResampleStartPos;
    float last_out_left = 0.0f;
    float last_out_right = 0.0f;
    std::int32_t declick_left = 0;
    std::int32_t declick_length = 176;
    float declick_hold_left = 0.0f;
    float declick_hold_right = 0.0f;
    std::int32_t state = ovrin::kStopped;
    double read_pos = 0.0;       // playhead in source frames
    std::int64_t mixer_pos = 0;  // next source frame the mixer reads
    double input_carry = 0.0;    // fractional source frames owed to the stretcher
    std::int32_t completed_loops = 0;
    std::int64_t count_in_target = 0;  // where playback starts after the count-in
    std::int32_t count_in_left = 0;
    double count_in_countdown = 0.0;  // output frames until the next count-in click
    std::int64_t last_click_beat = ovrin::kNoClickBeat;
    ovrin::ClickVoice click_voice;
};

namespace ovrin {

// True unless the exponent field is all ones (NaN, +-infinity).
bool is_finite_number(double value);
bool is_finite_number(float value);

// A record with every default in place; null when memory runs out.
StemEngine* construct_stem_engine();

// The argument checks of ovrin_engine_load_stems, without touching an engine.
bool load_arguments_valid(std::int32_t stem_count, std::int64_t frames, const float* const* left,
                          const float* const* right);

// Stretcher block and interval lengths for a sample rate (120 ms and 30 ms).
int stretch_block_frames(double sample_rate);
int stretch_interval_frames(double sample_rate);

}  // namespace ovrin
