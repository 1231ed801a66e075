// The real-time render call: transport, rendering path per chunk, declick.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/click_track.h"
#include "engine/engine_params.h"
#include "engine/pitch_shift.h"
#include "engine/stem_engine.h"
#include "engine/stem_mix.h"
#include "ovrin_core.h"

namespace ovrin {
namespace {

constexpr double kPi = 3.14159265358979323846;

enum class ChunkEnd { kNone, kCountInRestart, kEndOfTrack };

void write_silence(float* left, float* right, std::int32_t frames) {
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
}

void set_last_output(StemEngine& engine, float left, float right) {
    engine.last_out_left = left;
    engine.last_out_right = right;
}

// Back to the count-in before loop start A, counting the pass for the trainer.
void restart_count_in(StemEngine& engine) {
    trainer_step_on_restart(engine);
    const std::int64_t start = engine.playback.loop_start;
    engine.count_in_target = start;
    engine.mixer_pos = start;
    engine.state = kCountIn;
    engine.input_carry = 0.0;
    engine.count_in_left = engine.playback.count_in_beats;
    engine.count_in_countdown = 0.0;
    engine.primed = 0;
    engine.read_pos = static_cast<double>(start);
    engine.last_click_beat = kNoClickBeat;
}

// Count-in step: only the click voice sounds. Returns the frames rendered, fewer
// than `chunk` when the count-in ends within it.
std::int32_t render_count_in(StemEngine& engine, float* left, float* right, std::int32_t chunk) {
    for (std::int32_t i = 0; i < chunk; ++i) {
        if (engine.count_in_countdown <= 0.0) {
            if (engine.count_in_left <= 0) {
                engine.state = kPlaying;
                engine.last_click_beat = kNoClickBeat;
                engine.read_pos = static_cast<double>(engine.count_in_target);
                // A restart made ready during the count-in starts here; else one begins.
                if (engine.primed != kPrimed) {
                    engine.mixer_pos = engine.count_in_target;
                    engine.input_carry = 0.0;
                }
                if (i > 0) set_last_output(engine, left[i - 1], right[i - 1]);
                return i;
            }
            start_count_in_click(engine);
            engine.count_in_left -= 1;
            // Beats at the playback tempo: slower speed, longer gaps.
            engine.count_in_countdown +=
                60.0 / engine.playback.click_bpm * engine.sample_rate / engine.playback.speed;
        }
        const float sample = count_in_click_sample(engine.click_voice);
        left[i] = sample;
        right[i] = sample;
        engine.count_in_countdown -= 1.0;
    }
    set_last_output(engine, left[chunk - 1], right[chunk - 1]);
    return chunk;
}

std::int32_t choose_mode(double speed, double pitch) {
    if (std::fabs(pitch) < 1e-6) {
        return std::fabs(speed - 1.0) < 1e-6 ? kModeDirect : kModeStretch;
    }
    return kModeStretchResample;
}

// Output frames until the count-in ends (the beats at the current tempo and speed).
double count_in_frames_left(const StemEngine& engine) {
    const double beat = 60.0 / engine.playback.click_bpm * engine.sample_rate / engine.playback.speed;
    return engine.count_in_countdown + static_cast<double>(engine.count_in_left) * beat;
}

// Near the end of a count-in, the stretcher's restart at the loop start is spread over the
// last count-in calls, so playing starts on time and at full level.
void prime_during_count_in(StemEngine& engine, std::int32_t chunk) {
    const double pitch = playback_pitch(engine);
    const std::int32_t mode = choose_mode(engine.playback.speed, pitch);
    if (mode == kModeDirect || engine.primed == kPrimed) return;
    const double lead = 2.0 * engine.stretcher.interval_frames() + chunk;
    if (engine.primed == kUnprimed && count_in_frames_left(engine) > lead) return;
    if (engine.mode != mode) {
        engine.mode = mode;
        engine.primed = kUnprimed;
    }
    continue_priming(engine, chunk);
}

// The input a chunk needs (at most twice the chunk plus a few frames) always fits the
// arrays sized at creation; the bound only guards them.
std::int32_t fit_stretch_input(const StemEngine& engine, double frames) {
    const double capacity = static_cast<double>(engine.stretch_in_left.size());
    return static_cast<std::int32_t>(std::min(std::max(frames, 0.0), capacity));
}

void render_stretched(StemEngine& engine, float* left, float* right, std::int32_t chunk) {
    const double x = engine.playback.speed * static_cast<double>(chunk) + engine.input_carry;
    const double whole = std::floor(x);
    engine.input_carry = x - whole;
    const auto input_frames = fit_stretch_input(engine, whole);
    mix_block_with_loop(engine, engine.stretch_in_left.data(), engine.stretch_in_right.data(),
                        input_frames);
    const float* input[2] = {engine.stretch_in_left.data(), engine.stretch_in_right.data()};
    float* output[2] = {left, right};
    engine.stretcher.process(input, input_frames, output, chunk);
}

// Stretch by speed / ratio, then read the stretched audio at `ratio` samples per
// output sample: the pitch moves by the ratio while the duration follows the speed.
void render_stretched_resampled(StemEngine& engine, float* left, float* right, std::int32_t chunk,
                                double pitch) {
    const double ratio = std::pow(2.0, pitch / 12.0);
    const double end_pos = static_cast<double>(chunk) * ratio + engine.resample_pos;
    const std::int64_t new_samples = static_cast<std::int64_t>(std::floor(end_pos)) - 8;
    const double x =
        engine.playback.speed / ratio * static_cast<double>(new_samples) + engine.input_carry;
    const double whole = std::floor(x);
    engine.input_carry = x - whole;

    float* history_left = engine.resample_left.data();
    float* history_right = engine.resample_right.data();
    if (new_samples > 0) {
        const auto input_frames = fit_stretch_input(engine, whole);
        mix_block_with_loop(engine, engine.stretch_in_left.data(), engine.stretch_in_right.data(),
                            input_frames);
        const float* input[2] = {engine.stretch_in_left.data(), engine.stretch_in_right.data()};
        float* output[2] = {history_left + kResampleHistory, history_right + kResampleHistory};
        engine.stretcher.process(input, input_frames, output, static_cast<int>(new_samples));
    }

    const std::int64_t available = new_samples + kResampleHistory;
    SincReader reader(resample_cutoff(ratio));
    for (std::int32_t i = 0; i < chunk; ++i) {
        reader.read(history_left, history_right, available,
                    static_cast<double>(i) * ratio + engine.resample_pos, &left[i], &right[i]);
    }
    if (new_samples > 0) {
        const auto from = static_cast<std::size_t>(new_samples);
        std::memmove(history_left, history_left + from, sizeof(float) * kResampleHistory);
        std::memmove(history_right, history_right + from, sizeof(float) * kResampleHistory);
    }
    engine.resample_pos = end_pos - static_cast<double>(new_samples);
}

void apply_declick(StemEngine& engine, float* left, float* right, std::int32_t chunk) {
    for (std::int32_t i = 0; i < chunk && engine.declick_left > 0; ++i) {
        const auto w = static_cast<float>(
            (1.0 - std::cos(kPi * static_cast<double>(engine.declick_length - engine.declick_left) /
                            static_cast<double>(engine.declick_length))) /
            2.0);
        left[i] = w * left[i] + (1.0f - w) * engine.declick_hold_left;
        right[i] = w * right[i] + (1.0f - w) * engine.declick_hold_right;
        engine.declick_left -= 1;
    }
}

// One playing step of at most `chunk` frames. Returns the frames rendered.
std::int32_t render_playing(StemEngine& engine, float* left, float* right, std::int32_t chunk) {
    const auto& playback = engine.playback;
    const double speed = playback.speed;
    const std::int32_t whole_chunk = chunk;

    // Boundaries: the loop end with a count-in, or the end of the track.
    ChunkEnd chunk_end = ChunkEnd::kNone;
    if (playback.loop_enabled != 0 && playback.count_in_beats > 0 &&
        playback.loop_end > playback.loop_start) {
        const double remaining = static_cast<double>(playback.loop_end) - engine.read_pos;
        if (remaining <= 0.0) {
            restart_count_in(engine);
            return 0;
        }
        const auto frames_left = static_cast<std::int64_t>(std::ceil(remaining / speed));
        if (chunk >= frames_left) {
            chunk = static_cast<std::int32_t>(std::max<std::int64_t>(frames_left, 1));
            chunk_end = ChunkEnd::kCountInRestart;
        }
    } else if (playback.loop_enabled == 0) {
        const double remaining = static_cast<double>(engine.total_frames) - engine.read_pos;
        if (remaining <= 0.0) {
            engine.state = kStopped;
            return 0;
        }
        const auto frames_left = static_cast<std::int64_t>(std::ceil(remaining / speed));
        if (chunk >= frames_left) {
            chunk = static_cast<std::int32_t>(std::max<std::int64_t>(frames_left, 1));
            chunk_end = ChunkEnd::kEndOfTrack;
        }
    }

    // Rendering path, and whether the stretcher must start afresh.
    const double pitch = playback_pitch(engine);
    const std::int32_t new_mode = choose_mode(speed, pitch);
    if (new_mode != engine.mode) {
        start_declick(engine);
        engine.mode = new_mode;
        engine.primed = kUnprimed;
        engine.seek_starts_restart = 0;
        if (new_mode == kModeDirect) {
            engine.mixer_pos = std::llround(engine.read_pos);
            engine.input_carry = 0.0;
        }
    }
    if (engine.mode != kModeDirect) {
        if (engine.primed != kPrimed && !continue_priming(engine, whole_chunk)) {
            // Restarting: silence (after the declick) while the playhead holds, so no
            // boundary comes nearer.
            write_silence(left, right, whole_chunk);
            apply_declick(engine, left, right, whole_chunk);
            set_last_output(engine, left[whole_chunk - 1], right[whole_chunk - 1]);
            return whole_chunk;
        }
        // The sound of a seek that waited during a drag fades in from the silence before it.
        if (engine.fade_in_restart != 0) {
            engine.fade_in_restart = 0;
            start_declick(engine);
        }
        // A pitch or formant-flag change moves the envelope from the stretcher's next frame on.
        engine.formant_factor = configure_formant(engine, engine.stretcher);
        engine.played_since_prime += chunk;
    }

    switch (engine.mode) {
        case kModeDirect:
            mix_block_with_loop(engine, left, right, chunk);
            break;
        case kModeStretch:
            render_stretched(engine, left, right, chunk);
            break;
        default:
            render_stretched_resampled(engine, left, right, chunk, pitch);
            break;
    }

    apply_declick(engine, left, right, chunk);
    render_click_and_advance(engine, left, right, chunk);

    set_last_output(engine, left[chunk - 1], right[chunk - 1]);
    if (chunk_end == ChunkEnd::kCountInRestart) restart_count_in(engine);
    if (chunk_end == ChunkEnd::kEndOfTrack) engine.state = kStopped;
    return chunk;
}

}  // namespace
}  // namespace ovrin

using namespace ovrin;

extern "C" int32_t ovrin_engine_process(StemEngine* engine, float* out_left, float* out_right,
                                        int32_t frames) {
    if (engine == nullptr || out_left == nullptr || out_right == nullptr || frames < 0) return -1;
    if (frames == 0) return 0;

    snapshot_params(*engine);

    if (engine->total_frames <= 0 || engine->state == kStopped) {
        write_silence(out_left, out_right, frames);
        set_last_output(*engine, 0.0f, 0.0f);
        update_telemetry(*engine);
        return 0;
    }

    std::int32_t done = 0;
    while (done < frames) {
        float* left = out_left + done;
        float* right = out_right + done;
        if (engine->state == kStopped) {
            write_silence(left, right, frames - done);
            set_last_output(*engine, 0.0f, 0.0f);
            break;
        }
        const std::int32_t chunk = std::min(engine->max_block, frames - done);
        if (engine->state == kCountIn) {
            const std::int32_t rendered = render_count_in(*engine, left, right, chunk);
            if (engine->state == kCountIn) prime_during_count_in(*engine, rendered);
            done += rendered;
        } else {
            done += render_playing(*engine, left, right, chunk);
        }
    }

    update_telemetry(*engine);
    return 0;
}
