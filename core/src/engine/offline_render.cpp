/*
 * Renders a range of the track into the caller's buffers in one go, at the current speed, pitch
 * and mix. The entry point checks the arguments, then render_range mixes the range and copies,
 * stretches or resamples it as speed and pitch demand. Stretching uses a stretcher of its own, so
 * the live one keeps its state. The engine is still changed, because snapshot_params applies
 * pending requests, so this must not overlap a render call.
 */
#include "engine/offline_render.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "engine/engine_params.h"
#include "engine/pitch_shift.h"
#include "engine/stem_mix.h"
#include "ovrin_core.h"

namespace ovrin {

// The two frame counts alone set the stretch ratio. input_frames must be at least 1, since the
// padding path divides by the rate. On false the output vectors hold nothing usable.
bool stretch_range_offline(const StemEngine& engine, const float* in_left, const float* in_right,
                           std::int64_t input_frames, std::int64_t output_frames,
                           std::vector<float>& out_left, std::vector<float>& out_right) {
    if (output_frames < 1 || output_frames > kMaxOfflineFrames) return false;

    auto stretcher = std::make_unique<TimeStretcher>(kStretchSeed);
    if (stretcher->configure(2, stretch_block_frames(engine.sample_rate),
                             stretch_interval_frames(engine.sample_rate), false) != 0) {
        return false;
    }
    configure_formant(engine, *stretcher);

    // Input frames per output frame: 96000 in and 48000 out give 2.0.
    const double rate = static_cast<double>(input_frames) / static_cast<double>(output_frames);
    // The stretcher's latency in input frames. The output part is scaled by the rate: at rate 2,
    // latencies of 1000 out and 1500 in give 3500.
    const auto seek_frames = static_cast<std::int64_t>(
        static_cast<float>(stretcher->output_latency()) * static_cast<float>(rate) +
        static_cast<float>(stretcher->input_latency()));

    out_left.assign(static_cast<std::size_t>(output_frames), 0.0f);
    out_right.assign(static_cast<std::size_t>(output_frames), 0.0f);

    if (input_frames >= seek_frames + 16) {
        const float* input[2] = {in_left, in_right};
        float* output[2] = {out_left.data(), out_right.data()};
        return stretcher->exact(input, input_frames, output, output_frames);
    }

    // Too short for the stretcher's latency: pad with silence on both sides at the
    // same ratio (margin output frames stand for lead input frames), then cut out
    // the part that lines up with the input.
    const std::int64_t lead = seek_frames + 256;
    // Equals the input plus one lead on each side. With 1000 frames in, 500 out and seek_frames of
    // 3500, lead is 3756, padded_frames 8512 and margin 1878; the padded output is 4256 frames, so
    // the rate stays 2.
    const std::int64_t padded_frames = input_frames + 2 * seek_frames + 512;
    const std::int64_t margin = std::llround(static_cast<double>(lead) / rate);
    // Checked before allocating, because a small rate makes the margin far longer than the lead.
    if (padded_frames > kMaxOfflineFrames || output_frames + 2 * margin > kMaxOfflineFrames) {
        return false;
    }
    std::vector<float> padded_left(static_cast<std::size_t>(padded_frames), 0.0f);
    std::vector<float> padded_right(static_cast<std::size_t>(padded_frames), 0.0f);
    std::copy_n(in_left, input_frames, padded_left.begin() + lead);
    std::copy_n(in_right, input_frames, padded_right.begin() + lead);

    const std::int64_t padded_output = output_frames + 2 * margin;
    std::vector<float> stretched_left(static_cast<std::size_t>(padded_output), 0.0f);
    std::vector<float> stretched_right(static_cast<std::size_t>(padded_output), 0.0f);
    const float* input[2] = {padded_left.data(), padded_right.data()};
    float* output[2] = {stretched_left.data(), stretched_right.data()};
    if (!stretcher->exact(input, padded_frames, output, padded_output)) return false;
    std::copy_n(stretched_left.begin() + margin, output_frames, out_left.begin());
    std::copy_n(stretched_right.begin() + margin, output_frames, out_right.begin());
    return true;
}

namespace {

std::int32_t render_range(StemEngine& engine, std::int64_t start, std::int64_t end, float* out_left,
                          float* out_right, std::int64_t capacity, std::int64_t* frames_written) {
    // Takes over setter changes made since the last render call, so the result matches the current
    // settings.
    snapshot_params(engine);

    const std::int64_t count = end - start;
    // 48000 frames at speed 1.5 become 32000.
    const std::int64_t output_frames =
        std::llround(static_cast<double>(count) / engine.playback.speed);
    // Tested before anything is written, so a buffer that is too small stays untouched.
    if (output_frames < 1 || output_frames > capacity) return -3;
    if (count > kMaxOfflineFrames || output_frames > kMaxOfflineFrames) return -1;

    // The plain mix of the range: no loop, no slew.
    std::vector<float> mix_left(static_cast<std::size_t>(count));
    std::vector<float> mix_right(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        mix_stem_frame(engine, start + i, &mix_left[index], &mix_right[index], false, 0.0f);
    }

    const double pitch = playback_pitch(engine);
    const double ratio = std::pow(2.0, pitch / 12.0);
    std::vector<float> stretched_left;
    std::vector<float> stretched_right;

    if (std::fabs(pitch) < 1e-6) {
        // A speed very near 1 can round to the same length: 1000 frames at 1.0004 stay 1000 and
        // are copied unchanged.
        if (output_frames == count) {
            std::copy(mix_left.begin(), mix_left.end(), out_left);
            std::copy(mix_right.begin(), mix_right.end(), out_right);
        } else {
            if (!stretch_range_offline(engine, mix_left.data(), mix_right.data(), count,
                                       output_frames, stretched_left, stretched_right)) {
                return -1;
            }
            std::copy(stretched_left.begin(), stretched_left.end(), out_left);
            std::copy(stretched_right.begin(), stretched_right.end(), out_right);
        }
        *frames_written = output_frames;
        return 0;
    }

    // Stretch to e x ratio frames, then read them at `ratio` per output frame: the
    // pitch moves and the length stays e.
    const std::int64_t source_frames = std::llround(static_cast<double>(output_frames) * ratio);
    if (source_frames < 1 || source_frames > kMaxOfflineFrames) return -1;
    const float* source_left = mix_left.data();
    const float* source_right = mix_right.data();
    // When speed equals the ratio, resampling alone gives both pitch and length. Formant
    // preservation is set up in the stretcher, so it needs that pass even then.
    if (source_frames != count || engine.playback.formant_preserve != 0) {
        if (!stretch_range_offline(engine, mix_left.data(), mix_right.data(), count, source_frames,
                                   stretched_left, stretched_right)) {
            return -1;
        }
        source_left = stretched_left.data();
        source_right = stretched_right.data();
    }
    SincReader reader(resample_cutoff(ratio));
    for (std::int64_t i = 0; i < output_frames; ++i) {
        // Each position is computed from i instead of summed, so rounding errors do not build up
        // over a long range.
        reader.read(source_left, source_right, source_frames, static_cast<double>(i) * ratio,
                    &out_left[i], &out_right[i]);
    }
    *frames_written = output_frames;
    return 0;
}

}  // namespace
}  // namespace ovrin

using namespace ovrin;

// Returns 0 on success, -1 for bad arguments or a failed render, -2 without audio and -3 when the
// result is empty or exceeds capacity. frames_written is set only on success.
extern "C" int32_t ovrin_engine_render_offline(StemEngine* engine, int64_t start, int64_t end,
                                               float* out_left, float* out_right, int64_t capacity,
                                               int64_t* frames_written) {
    if (engine == nullptr || out_left == nullptr || out_right == nullptr ||
        frames_written == nullptr) {
        return -1;
    }
    if (engine->total_frames < 1) return -2;
    // The range excludes end, and an empty one is refused, so render_range gets at least one
    // frame.
    if (start < 0 || start >= end || end > engine->total_frames) return -1;
    // Allocation failures in the vectors throw, and an exception must not leave a function called
    // through the C interface.
    try {
        return render_range(*engine, start, end, out_left, out_right, capacity, frames_written);
    } catch (const std::exception&) {
        // Out of memory for the mix or a stretch buffer.
        return -1;
    }
}
