/*
 * Restarts the live stretcher at the playhead a slice at a time, and reads samples between frames
 * with a windowed sinc for resampling. A restart is a small state machine kept in the engine
 * record: beginning it clears the old sound and fixes the anchor and pre-roll length, then
 * repeated calls fill the pre-roll buffers, feed them to the stretcher's output seek and hand over
 * to the mixer. The caller must keep calling until it gets true. The sinc part holds no engine
 * state: weights depend only on fraction and cutoff, so a reader can reuse them.
 */
#include "engine/pitch_shift.h"

#include <algorithm>
#include <cmath>

#include "engine/engine_params.h"
#include "engine/stem_mix.h"

namespace ovrin {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Parts of a restart done per interval of output: the pre-roll mix and the output seek.
constexpr double kPrimingMixRate = 3.0;
constexpr double kPrimingSeekRate = 1.5;

}  // namespace

FormantShift formant_shift(double pitch_semitones, bool preserve, double sample_rate) {
    FormantShift shift;
    if (preserve && std::fabs(pitch_semitones) > 1e-6) {
        // The resampler raises formants by the pitch ratio; shift them back down.
        shift.sets_base = true;
        shift.base = static_cast<float>(200.0 / sample_rate);
        // At +12 semitones the exponent is -1 and the factor 0.5, which cancels the resampler's
        // ratio of 2.
        const float exponent = static_cast<float>(-pitch_semitones) / 12.0f;
        shift.factor = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    }
    return shift;
}

// The transpose factor stays at 1 because the resampler does the pitch change. The formant factor
// is set even when it is 1, so that a shift from an earlier setting does not linger.
float configure_formant(const StemEngine& engine, TimeStretcher& stretcher) {
    stretcher.set_transpose_factor(1.0f, 0.0f);
    stretcher.clear_freq_map();
    const FormantShift shift = formant_shift(
        playback_pitch(engine), engine.playback.formant_preserve != 0, engine.sample_rate);
    if (shift.sets_base) stretcher.set_formant_base(shift.base);
    stretcher.set_formant_factor(shift.factor, false);
    return shift.factor;
}

// Mixes nothing itself: it records what continue_priming has to do. Called during a restart, it
// drops that progress and starts over from the current playhead.
void begin_priming(StemEngine& engine) {
    engine.restarts += 1;
    // The flag is moved, not copied, so one seek marks one restart only.
    engine.restart_from_seek = engine.seek_starts_restart;
    engine.seek_starts_restart = 0;
    engine.played_since_prime = 0;
    engine.prime_anchor = std::llround(engine.read_pos);
    engine.stretcher.reset();
    engine.formant_factor = configure_formant(engine, engine.stretcher);

    // A read at position 8 reaches samples 1 to 16 at most, all within these 17 cleared ones, so
    // nothing from before the restart sounds.
    std::fill_n(engine.resample_left.begin(), kResampleHistory, 0.0f);
    std::fill_n(engine.resample_right.begin(), kResampleHistory, 0.0f);
    engine.resample_pos = kResampleStartPos;

    const double pitch = playback_pitch(engine);
    const double ratio = std::pow(2.0, pitch / 12.0);
    // Source frames the stretcher takes per frame it puts out. At speed 1 and +12 semitones this
    // is 0.5, so the pre-roll is half the output latency plus the whole input latency.
    const float time_ratio = static_cast<float>(engine.playback.speed / ratio);
    std::int64_t preroll = static_cast<std::int64_t>(
        time_ratio * static_cast<float>(engine.stretcher.output_latency()) +
        static_cast<float>(engine.stretcher.input_latency()));
    // continue_priming writes by index into the pre-roll buffers, so the length must not exceed
    // their size.
    preroll =
        std::min<std::int64_t>(preroll, static_cast<std::int64_t>(engine.preroll_left.size()));
    engine.prime_preroll = engine.total_frames > 0 ? std::max<std::int64_t>(preroll, 0) : 0;
    engine.prime_mixed = 0;
    engine.prime_seeking = 0;
    engine.primed_pitch = pitch;
    engine.primed = kPriming;
}

namespace {

// The mixer goes on right after the last pre-roll frame, wrapped as mix_preroll_frame wrapped it.
// With a loop from 1000 to 5000, an anchor of 4900 and a pre-roll of 600, 5500 becomes 1500. With
// a count-in there is no wrap.
void finish_priming(StemEngine& engine) {
    const auto& playback = engine.playback;
    const std::int64_t anchor = engine.prime_anchor;
    engine.mixer_pos = anchor + engine.prime_preroll;
    if (engine.prime_preroll > 0 && playback.loop_enabled != 0 && playback.count_in_beats == 0 &&
        playback.loop_start < playback.loop_end && engine.mixer_pos >= playback.loop_end) {
        engine.mixer_pos = playback.loop_start + (engine.mixer_pos - playback.loop_start) %
                                                     (playback.loop_end - playback.loop_start);
    }
    engine.input_carry = 0.0;
    engine.primed_formant = engine.playback.formant_preserve;
    engine.played_since_prime = 0;
    engine.primed = kPrimed;
}

}  // namespace

bool continue_priming(StemEngine& engine, std::int32_t frames) {
    if (engine.primed == kPrimed) return true;
    if (engine.primed != kPriming) begin_priming(engine);
    // With an interval of 1440 frames and calls of 240, this is 1/6: each call mixes half the
    // pre-roll, or asks for a quarter of the seek's units. The call that ends the mix also starts
    // the seek. Counting at least one frame keeps a call with 0 frames moving forward.
    const double intervals =
        static_cast<double>(std::max(frames, 1)) / engine.stretcher.interval_frames();
    // The pre-roll is mixed over a third of an interval of output, then the output seek's
    // three frames are built over two thirds: per call, about four and a half times the frame
    // work of steady play, which such a call does not do.
    const std::int64_t preroll = engine.prime_preroll;
    if (engine.prime_mixed < preroll) {
        const auto budget = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(preroll) * std::min(1.0, intervals * kPrimingMixRate)));
        const std::int64_t end = std::min(preroll, engine.prime_mixed + budget);
        for (std::int64_t j = engine.prime_mixed; j < end; ++j) {
            const auto index = static_cast<std::size_t>(j);
            // Without slewing, the pre-roll takes the target gains and pans at once and leaves the
            // smoothed values untouched.
            mix_preroll_frame(engine, engine.prime_anchor + j, &engine.preroll_left[index],
                              &engine.preroll_right[index], false, 0.0f);
        }
        engine.prime_mixed = end;
        if (end < preroll) return false;
    }
    // An empty track or a zero latency leaves nothing to seek with, so the restart is done at
    // once.
    if (preroll <= 0) {
        finish_priming(engine);
        return true;
    }
    if (engine.prime_seeking == 0) {
        const float* input[2] = {engine.preroll_left.data(), engine.preroll_right.data()};
        engine.stretcher.begin_output_seek(input, static_cast<int>(preroll));
        engine.prime_seeking = 1;
    }
    const auto units = static_cast<int>(std::ceil(static_cast<double>(engine.stretcher.output_seek_units()) *
                                                  std::min(1.0, intervals * kPrimingSeekRate)));
    if (!engine.stretcher.continue_output_seek(units)) return false;
    finish_priming(engine);
    return true;
}

void compute_sinc_taps(double fraction, double cutoff, SincTaps& taps) {
    taps.fraction = fraction;
    taps.weight_sum = 0.0;
    for (int tap = -7; tap <= 8; ++tap) {
        const auto slot = static_cast<std::size_t>(tap + 7);
        // Distance from the read position to the tap. At fraction 0, tap 8 lies exactly 8 away and
        // is dropped, leaving 15 taps; at 0.25 all 16 count.
        const double u = static_cast<double>(tap) - fraction;
        const double v = u / 8.0;
        taps.used[slot] = std::fabs(v) >= 1.0 ? 0 : 1;
        taps.weight[slot] = 0.0;
        if (taps.used[slot] == 0) continue;
        const double window = 0.42 + 0.5 * std::cos(kPi * v) + 0.08 * std::cos(2.0 * kPi * v);
        const double s = u * cutoff;
        // The limit at 0 is 1; dividing there would give NaN.
        const double sinc = std::fabs(s) < 1e-12 ? 1.0 : std::sin(kPi * s) / (kPi * s);
        const double weight = sinc * cutoff * window;
        taps.weight[slot] = weight;
        taps.weight_sum += weight;
    }
}

namespace {

// The weighted sum of the taps around `base`; taps outside the arrays weigh in the
// sum of weights but bring no signal.
void apply_sinc_taps(const float* left, const float* right, std::int64_t count, std::int64_t base,
                     const SincTaps& taps, float* out_left, float* out_right) {
    double sum_left = 0.0;
    double sum_right = 0.0;
    for (int tap = -7; tap <= 8; ++tap) {
        const auto slot = static_cast<std::size_t>(tap + 7);
        if (taps.used[slot] == 0) continue;
        const std::int64_t index = base + tap;
        if (index >= 0 && index < count) {
            sum_left += static_cast<double>(left[index]) * taps.weight[slot];
            sum_right += static_cast<double>(right[index]) * taps.weight[slot];
        }
    }
    // Dividing by the full sum keeps a steady signal at its level, and lets it fall off toward the
    // ends of the arrays instead of being scaled up.
    if (taps.weight_sum > 1e-12) {
        *out_left = static_cast<float>(sum_left / taps.weight_sum);
        *out_right = static_cast<float>(sum_right / taps.weight_sum);
    } else {
        *out_left = 0.0f;
        *out_right = 0.0f;
    }
}

}  // namespace

void sinc_interpolate(const float* left, const float* right, std::int64_t count, double position,
                      double cutoff, float* out_left, float* out_right) {
    // Floor, not truncation, keeps the fraction in 0 to 1 for negative positions too: -0.25 gives
    // base -1 and fraction 0.75.
    const double base_floor = std::floor(position);
    SincTaps taps;
    compute_sinc_taps(position - base_floor, cutoff, taps);
    apply_sinc_taps(left, right, count, static_cast<std::int64_t>(base_floor), taps, out_left,
                    out_right);
}

void SincReader::read(const float* left, const float* right, std::int64_t count, double position,
                      float* out_left, float* out_right) {
    const double base_floor = std::floor(position);
    const double fraction = position - base_floor;
    const SincTaps* taps = nullptr;
    // The fraction alone is the key, since the cutoff is fixed at construction. Unused entries
    // hold -1, which no fraction equals.
    for (const SincTaps& candidate : recent_) {
        if (candidate.fraction == fraction) taps = &candidate;
    }
    if (taps == nullptr) {
        SincTaps& slot = recent_[static_cast<std::size_t>(next_)];
        // Alternates between the two entries, so the one computed longer ago is overwritten.
        next_ = 1 - next_;
        compute_sinc_taps(fraction, cutoff_, slot);
        taps = &slot;
    }
    apply_sinc_taps(left, right, count, static_cast<std::int64_t>(base_floor), *taps, out_left,
                    out_right);
}

// Reading faster than 1 would fold high frequencies back, so the cutoff drops with the ratio: at 2
// it is 0.47, just under the limit of 0.5.
double resample_cutoff(double ratio) { return ratio > 1.0 ? 0.94 / ratio : 0.98; }

}  // namespace ovrin
