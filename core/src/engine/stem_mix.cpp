#include "engine/stem_mix.h"

#include <algorithm>
#include <cmath>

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

void mix_block_with_loop(StemEngine& engine, float* left, float* right, std::int32_t count) {
    if (count <= 0) return;
    const auto& playback = engine.playback;
    const float step = playback.slew_step / static_cast<float>(std::max(playback.speed, 0.25));
    const bool wraps = playback.loop_enabled != 0 && playback.count_in_beats == 0 &&
                       playback.loop_start < playback.loop_end;
    for (std::int32_t i = 0; i < count; ++i) {
        if (wraps && engine.mixer_pos >= playback.loop_end) {
            engine.mixer_pos =
                wrap_into_loop(engine.mixer_pos, playback.loop_start, playback.loop_end);
        }
        mix_preroll_frame(engine, engine.mixer_pos, &left[i], &right[i], true, step);
        engine.mixer_pos += 1;
    }
}

}  // namespace ovrin
