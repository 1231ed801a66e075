#include "engine/stem_mix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ovrin {
namespace {

constexpr double kPi = 3.14159265358979323846;

float slew_toward(float current, float target, float step) {
    if (std::fabs(target - current) <= step) return target;
    return target > current ? current + step : current - step;
}

std::int64_t wrap_into_loop(std::int64_t pos, std::int64_t start, std::int64_t end) {
    return start + (pos - start) % (end - start);
}

float fade_out_weight(std::int64_t pos, std::int64_t end, std::int64_t length) {
    return static_cast<float>((1.0 + std::cos(kPi * static_cast<double>(pos - (end - length)) /
                                              static_cast<double>(length))) /
                              2.0);
}

float fade_in_weight(std::int64_t pos, std::int64_t start, std::int64_t length) {
    return static_cast<float>(
        (1.0 - std::cos(kPi * static_cast<double>(pos - start) / static_cast<double>(length))) /
        2.0);
}

}  // namespace

void mix_stem_frame(StemEngine& engine, std::int64_t frame, float* left, float* right, bool slew,
                    float step) {
    auto& playback = engine.playback;
    const bool in_range = frame >= 0 && frame < engine.total_frames;
    bool any_solo = false;
    for (int i = 0; i < engine.stem_count; ++i) any_solo = any_solo || playback.solo[i] != 0;

    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int i = 0; i < engine.stem_count; ++i) {
        float gain = 0.0f;
        if (!(any_solo && playback.solo[i] == 0) && playback.mute[i] == 0) gain = playback.gain[i];
        float pan = playback.pan[i];
        if (slew) {
            gain = playback.smoothed_gain[i] = slew_toward(playback.smoothed_gain[i], gain, step);
            pan = playback.smoothed_pan[i] = slew_toward(playback.smoothed_pan[i], pan, step);
        }
        if (!in_range || gain <= 0.0f) continue;

        const auto index = static_cast<std::size_t>(frame);
        const float l = engine.stem_left[i][index];
        const float r = engine.stem_right[i][index];
        if (std::fabs(pan) < 1e-5f) {
            sum_left += l * gain;
            sum_right += r * gain;
        } else if (pan < 0.0f) {
            const float q = -pan;
            sum_left += ((1.0f - q / 2.0f) * l + (q / 2.0f) * r) * gain;
            sum_right += (1.0f - q) * r * gain;
        } else {
            sum_left += (1.0f - pan) * l * gain;
            sum_right += ((1.0f - pan / 2.0f) * r + (pan / 2.0f) * l) * gain;
        }
    }
    *left = sum_left;
    *right = sum_right;
}

void mix_preroll_frame(StemEngine& engine, std::int64_t frame, float* left, float* right, bool slew,
                       float step) {
    const auto& playback = engine.playback;
    const std::int64_t start = playback.loop_start;
    const std::int64_t end = playback.loop_end;
    if (playback.loop_enabled == 0 || start >= end) {
        mix_stem_frame(engine, frame, left, right, slew, step);
        return;
    }
    const std::int64_t quarter = (end - start) / 4;
    std::int64_t pos = frame;
    float weight = 1.0f;
    if (playback.count_in_beats == 0) {
        // A dip at the seam: fade out before B, fade in after A.
        if (pos >= end) pos = wrap_into_loop(pos, start, end);
        mix_stem_frame(engine, pos, left, right, slew, step);
        const std::int64_t fade = std::min<std::int64_t>(quarter, playback.crossfade_frames / 2);
        if (fade > 1) {
            if (pos >= end - fade) {
                weight = fade_out_weight(pos, end, fade);
            } else if (pos >= start && pos < start + fade) {
                weight = fade_in_weight(pos, start, fade);
            }
        }
    } else {
        // The count-in restart begins from silence, so only B fades.
        if (pos >= end || pos < 0) {
            *left = 0.0f;
            *right = 0.0f;
            return;
        }
        mix_stem_frame(engine, pos, left, right, slew, step);
        const std::int64_t fade = std::min<std::int64_t>(quarter, playback.crossfade_frames);
        if (fade > 1 && pos >= end - fade) weight = fade_out_weight(pos, end, fade);
    }
    if (weight != 1.0f) {
        *left *= weight;
        *right *= weight;
    }
}

namespace {

// The mixing rule's targets for the loaded stems; fixed for one block, since the
// playback side changes only between render calls.
struct StemTargets {
    std::array<float, kMaxStems> gain{};
    std::array<float, kMaxStems> pan{};
};

StemTargets stem_targets(const StemEngine& engine) {
    const auto& playback = engine.playback;
    bool any_solo = false;
    for (int i = 0; i < engine.stem_count; ++i) any_solo = any_solo || playback.solo[i] != 0;
    StemTargets targets;
    for (int i = 0; i < engine.stem_count; ++i) {
        if (!(any_solo && playback.solo[i] == 0) && playback.mute[i] == 0) {
            targets.gain[i] = playback.gain[i];
        }
        targets.pan[i] = playback.pan[i];
    }
    return targets;
}

// Adds one stem frame with the pan law, exactly as mix_stem_frame sums it.
void add_panned_frame(float l, float r, float gain, float pan, float* left, float* right) {
    if (std::fabs(pan) < 1e-5f) {
        *left += l * gain;
        *right += r * gain;
    } else if (pan < 0.0f) {
        const float q = -pan;
        *left += ((1.0f - q / 2.0f) * l + (q / 2.0f) * r) * gain;
        *right += (1.0f - q) * r * gain;
    } else {
        *left += (1.0f - pan) * l * gain;
        *right += ((1.0f - pan / 2.0f) * r + (pan / 2.0f) * l) * gain;
    }
}

#if defined(__GNUC__)
// Four lanes of f32. Lane-wise multiplies and adds round exactly as the scalar ones,
// so a sample's result does not depend on which lane or loop computed it.
typedef float Float4 __attribute__((vector_size(16)));

Float4 splat(float value) { return Float4{value, value, value, value}; }

Float4 load4(const float* samples) {
    Float4 lanes;
    std::memcpy(&lanes, samples, sizeof lanes);
    return lanes;
}

void store4(float* samples, Float4 lanes) { std::memcpy(samples, &lanes, sizeof lanes); }
#endif

// Adds `count` frames of one stem at a settled gain and pan. The pan law's
// coefficients depend on the pan alone, so they are the same numbers per frame;
// each sample then sees the multiplies and adds of add_panned_frame in its order.
void add_settled_frames(const float* l, const float* r, float gain, float pan, float* left,
                        float* right, std::int32_t count) {
    std::int32_t j = 0;
    if (std::fabs(pan) < 1e-5f) {
#if defined(__GNUC__)
        const Float4 g = splat(gain);
        for (; j + 4 <= count; j += 4) {
            store4(left + j, load4(left + j) + load4(l + j) * g);
            store4(right + j, load4(right + j) + load4(r + j) * g);
        }
#endif
        for (; j < count; ++j) {
            left[j] += l[j] * gain;
            right[j] += r[j] * gain;
        }
    } else if (pan < 0.0f) {
        const float q = -pan;
        const float own = 1.0f - q / 2.0f;
        const float cross = q / 2.0f;
        const float far = 1.0f - q;
#if defined(__GNUC__)
        const Float4 g = splat(gain);
        const Float4 own4 = splat(own);
        const Float4 cross4 = splat(cross);
        const Float4 far4 = splat(far);
        for (; j + 4 <= count; j += 4) {
            const Float4 l4 = load4(l + j);
            const Float4 r4 = load4(r + j);
            store4(left + j, load4(left + j) + (own4 * l4 + cross4 * r4) * g);
            store4(right + j, load4(right + j) + far4 * r4 * g);
        }
#endif
        for (; j < count; ++j) {
            left[j] += (own * l[j] + cross * r[j]) * gain;
            right[j] += far * r[j] * gain;
        }
    } else {
        const float far = 1.0f - pan;
        const float own = 1.0f - pan / 2.0f;
        const float cross = pan / 2.0f;
#if defined(__GNUC__)
        const Float4 g = splat(gain);
        const Float4 own4 = splat(own);
        const Float4 cross4 = splat(cross);
        const Float4 far4 = splat(far);
        for (; j + 4 <= count; j += 4) {
            const Float4 l4 = load4(l + j);
            const Float4 r4 = load4(r + j);
            store4(left + j, load4(left + j) + far4 * l4 * g);
            store4(right + j, load4(right + j) + (own4 * r4 + cross4 * l4) * g);
        }
#endif
        for (; j < count; ++j) {
            left[j] += far * l[j] * gain;
            right[j] += (own * r[j] + cross * l[j]) * gain;
        }
    }
}

// `count` consecutive source frames from `frame` on, all inside the track and
// outside every fade, slewed: the same sums as mix_stem_frame frame by frame.
// Each stem's slew depends on that stem alone, so the stems are summed one after
// the other over the whole run, in stem order per frame. Once a stem's gain and
// pan have reached their targets the slew leaves them there for good.
void mix_run(StemEngine& engine, const StemTargets& targets, std::int64_t frame, float* left,
             float* right, std::int32_t count, float step) {
    auto& playback = engine.playback;
    std::fill_n(left, count, 0.0f);
    std::fill_n(right, count, 0.0f);
    const auto offset = static_cast<std::size_t>(frame);
    for (int i = 0; i < engine.stem_count; ++i) {
        const float* l = engine.stem_left[i].data() + offset;
        const float* r = engine.stem_right[i].data() + offset;
        const float target_gain = targets.gain[i];
        const float target_pan = targets.pan[i];
        float gain = playback.smoothed_gain[i];
        float pan = playback.smoothed_pan[i];
        std::int32_t j = 0;
        for (; j < count && !(gain == target_gain && pan == target_pan); ++j) {
            gain = slew_toward(gain, target_gain, step);
            pan = slew_toward(pan, target_pan, step);
            if (gain > 0.0f) add_panned_frame(l[j], r[j], gain, pan, &left[j], &right[j]);
        }
        if (j < count) {
            gain = target_gain;  // what the next slew step stores
            pan = target_pan;
            if (gain > 0.0f) {
                add_settled_frames(l + j, r + j, gain, pan, left + j, right + j, count - j);
            }
        }
        playback.smoothed_gain[i] = gain;
        playback.smoothed_pan[i] = pan;
    }
}

// How many frames from `frame` on the loop rule mixes plainly: inside the track,
// with weight 1 and without reaching a wrap. 0 when `frame` itself needs the full
// rule (outside the track, inside a fade, at or past B).
std::int64_t plain_frames_from(const StemEngine& engine, std::int64_t frame) {
    const auto& playback = engine.playback;
    if (frame < 0 || frame >= engine.total_frames) return 0;
    std::int64_t limit = engine.total_frames;
    const std::int64_t start = playback.loop_start;
    const std::int64_t end = playback.loop_end;
    if (playback.loop_enabled != 0 && start < end) {
        if (frame >= end) return 0;
        const std::int64_t quarter = (end - start) / 4;
        if (playback.count_in_beats == 0) {
            const std::int64_t fade =
                std::min<std::int64_t>(quarter, playback.crossfade_frames / 2);
            if (fade > 1) {
                if (frame >= end - fade) return 0;
                if (frame >= start && frame < start + fade) return 0;
                limit = std::min(limit, frame < start ? start : end - fade);
            } else {
                limit = std::min(limit, end);
            }
        } else {
            const std::int64_t fade = std::min<std::int64_t>(quarter, playback.crossfade_frames);
            limit = std::min(limit, fade > 1 ? end - fade : end);
        }
    }
    return std::max<std::int64_t>(limit - frame, 0);
}

}  // namespace

void mix_block_with_loop(StemEngine& engine, float* left, float* right, std::int32_t count) {
    if (count <= 0) return;
    const auto& playback = engine.playback;
    const float step = playback.slew_step / static_cast<float>(std::max(playback.speed, 0.25));
    const bool wraps = playback.loop_enabled != 0 && playback.count_in_beats == 0 &&
                       playback.loop_start < playback.loop_end;
    const StemTargets targets = stem_targets(engine);
    std::int32_t done = 0;
    while (done < count) {
        if (wraps && engine.mixer_pos >= playback.loop_end) {
            engine.mixer_pos =
                wrap_into_loop(engine.mixer_pos, playback.loop_start, playback.loop_end);
        }
        const std::int64_t plain = plain_frames_from(engine, engine.mixer_pos);
        if (plain > 0) {
            const auto run =
                static_cast<std::int32_t>(std::min<std::int64_t>(plain, count - done));
            mix_run(engine, targets, engine.mixer_pos, left + done, right + done, run, step);
            engine.mixer_pos += run;
            done += run;
        } else {
            // Seams and frames outside the track take the full rule one at a time.
            mix_preroll_frame(engine, engine.mixer_pos, &left[done], &right[done], true, step);
            engine.mixer_pos += 1;
            done += 1;
        }
    }
}

}  // namespace ovrin
