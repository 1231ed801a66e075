/*
 * Changes the sample rate of a stereo pair with a 16-tap windowed-sinc filter.
 * resample_polyphase_sinc builds a weight table for the rate ratio, then steps through the output
 * and applies the row at or just below each fractional source position. Nothing is kept between
 * calls, so consecutive blocks are filtered as separate signals.
 */
#include "audio_io/resample.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "audio_io/sample_conversion.h"

namespace ovrin {
namespace {

constexpr int kPhases = 256;
constexpr int kTaps = 16;
constexpr int kTapsBefore = 7;  // taps read source offsets -7..+8
constexpr double kPi = 3.14159265358979323846;

using WeightTable = std::array<std::array<float, kTaps>, kPhases>;

// Each row is a sinc shifted by p/256 of a sample under a Hann window that falls to zero 8 samples
// from the centre, where the farthest tap lies (p = 0, k = 15 gives x = -8). Dividing by the sum
// makes a constant signal keep its level.
WeightTable build_weights(double cutoff) {
    WeightTable table{};
    for (int p = 0; p < kPhases; ++p) {
        const double fraction = static_cast<double>(p) / kPhases;
        std::array<double, kTaps> weights{};
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            const double x = fraction - static_cast<double>(k - kTapsBefore);
            const double sinc = std::fabs(x) < 1e-9
                                    ? 1.0
                                    : std::sin(cutoff * kPi * x) / (cutoff * kPi * x);
            const double window = (1.0 + std::cos(kPi * x / 8.0)) / 2.0;
            weights[k] = cutoff * sinc * window;
            sum += weights[k];
        }
        const double scale = std::fabs(sum) > 1e-9 ? 1.0 / sum : 1.0;
        for (int k = 0; k < kTaps; ++k) {
            table[p][k] = static_cast<float>(weights[k] * scale);
        }
    }
    return table;
}

std::size_t output_length(std::size_t n, double ratio) {
    const double exact = std::round(static_cast<double>(n) * ratio);
    // The negated test also catches NaN, and an empty input still yields one sample. For 480
    // samples from 48000 to 44100 Hz the length is 480 * 0.91875 = 441.
    if (!(exact >= 1.0)) {
        return 1;
    }
    if (exact >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return static_cast<std::size_t>(std::numeric_limits<std::uint64_t>::max());
    }
    return static_cast<std::size_t>(exact);
}

}  // namespace

std::pair<std::vector<float>, std::vector<float>> resample_polyphase_sinc(
    const std::vector<float>& left, const std::vector<float>& right, std::uint32_t from_rate,
    std::uint32_t to_rate) {
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    // Both channels are bounded by left's length, so right must hold at least as many samples.
    const std::size_t n = left.size();
    const std::size_t m = output_length(n, ratio);
    // Going down in rate, the cutoff drops to the new Nyquist frequency to limit aliasing.
    const double cutoff = ratio < 1.0 ? ratio : 1.0;
    const WeightTable weights = build_weights(cutoff);
    const double step = 1.0 / ratio;
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;

    std::vector<float> out_left(m);
    std::vector<float> out_right(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double t = static_cast<double>(i) * step;
        const std::int64_t b = static_cast<std::int64_t>(std::floor(t));
        // From 44100 to 48000 Hz, output 1 lies at t = 0.91875, so b = 0 and 235.2 truncates to
        // phase 235.
        int phase = static_cast<int>((t - static_cast<double>(b)) * kPhases);
        if (phase > kPhases - 1) {
            phase = kPhases - 1;
        }
        const std::array<float, kTaps>& w = weights[phase];
        const std::int64_t first = b - kTapsBefore;
        float sum_left = 0.0f;
        float sum_right = 0.0f;
        if (first >= 0 && b + 8 <= last) {
            const float* l = left.data() + first;
            const float* r = right.data() + first;
            for (int k = 0; k < kTaps; ++k) {
                sum_left += w[k] * l[k];
                sum_right += w[k] * r[k];
            }
        } else {
            float weight_sum = 0.0f;
            for (int k = 0; k < kTaps; ++k) {
                const std::int64_t index = first + k;
                if (index < 0 || index > last) {
                    continue;
                }
                const auto at = static_cast<std::size_t>(index);
                sum_left += w[k] * left[at];
                sum_right += w[k] * right[at];
                weight_sum += w[k];
            }
            // Taps outside the input were skipped, so the sum is rescaled to hold the level at the
            // edges. With no usable weight the sum stays as it is.
            if (std::fabs(weight_sum) > 1e-6f) {
                const float scale = 1.0f / weight_sum;
                sum_left *= scale;
                sum_right *= scale;
            }
        }
        out_left[i] = safe_sample(sum_left);
        out_right[i] = safe_sample(sum_right);
    }
    return {std::move(out_left), std::move(out_right)};
}

}  // namespace ovrin
