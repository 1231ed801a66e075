/*
 * Splits decoded stereo audio into stems and checks that the four, added sample by sample, give
 * back the input on both channels. The worst error over both channels decides the result, and the
 * stems are returned with it.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "tracks/band_split.h"
#include "self_test/fixtures.h"
#include "self_test/number_text.h"
#include "self_test/self_test_checks.h"

namespace ovrin {
namespace {

// Raises `running` to `value` when larger; a NaN never replaces it.
void raise_max(float& running, float value) {
    if (value > running) {
        running = value;
    }
}

}  // namespace

BandSplit check_stem_split_sum_conservation(const DecodedAudio& decoded) {
    std::vector<StereoStem> stems =
        band_split_stems(decoded.left, decoded.right, kSelfTestSampleRate);

    float max_error = 0.0f;
    const std::size_t frames = decoded.left.size();
    // The count is tested first; stems longer than the input are accepted, but only the first
    // `frames` samples are compared.
    const bool complete = stems.size() == 4 &&
                          std::all_of(stems.begin(), stems.end(), [&](const StereoStem& s) {
                              return s.left.size() >= frames && s.right.size() >= frames;
                          }) &&
                          decoded.right.size() >= frames;
    if (!complete) {
        // Infinity fails the limit below, and skipping the loop avoids indexing missing samples.
        max_error = std::numeric_limits<float>::infinity();
    } else {
        for (std::size_t k = 0; k < frames; ++k) {
            // Float addition rounds at each step, so regrouping can change the error.
            const float sum_left =
                ((stems[0].left[k] + stems[1].left[k]) + stems[2].left[k]) + stems[3].left[k];
            const float sum_right =
                ((stems[0].right[k] + stems[1].right[k]) + stems[2].right[k]) + stems[3].right[k];
            raise_max(max_error, std::fabs(sum_left - decoded.left[k]));
            raise_max(max_error, std::fabs(sum_right - decoded.right[k]));
        }
    }
    // The limit is absolute: an error of 0.00002 fails, 0.000005 passes.
    const bool passed = max_error < 1e-5f;
    return {{"stem_split_sum_conservation", passed, "max_sum_err=" + exponent_text(max_error)},
            std::move(stems)};
}

}  // namespace ovrin
