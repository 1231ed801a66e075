/*
 * Reduces a mono mix to one tuning figure: spectral peaks are picked in evenly spaced frames, and
 * each votes as a vector whose angle is its distance from the nearest semitone. Votes that agree
 * build a long resultant and scattered ones cancel, so the length serves as confidence and the
 * angle as the answer. Nothing is kept between calls.
 */
#include "analysis/tuning.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/spectrum.h"

namespace ovrin::analysis {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxFrames = 160;
constexpr int kMinPeaks = 18;

// Mean magnitude of the bins within 5 of k, the spectral floor a peak must clear.
float local_mean(const float* mag, int k) {
    const int first = std::max(k - 5, 1);
    const int last = std::min(k + 5, kBinCount - 1);
    float sum = 0.0f;
    for (int i = first; i <= last; ++i) sum += mag[i];
    return sum / static_cast<float>(last - first + 1);
}

}  // namespace

double estimate_tuning_offset(const float* mix, int64_t length, double sample_rate,
                              const float* window) {
    if (length < kFftSize) return 0.0;
    const double bin_hz = sample_rate / kFftSize;
    // At 44100 Hz a bin is about 10.77 Hz wide, so k runs from 11 to 163.
    const int k_lo = std::max(3, static_cast<int>(std::ceil(110.0 / bin_hz)));
    const int k_hi = std::min(2045, static_cast<int>(std::floor(1760.0 / bin_hz)));
    if (k_hi <= k_lo) return 0.0;

    // From 327680 samples on, the frame count stays at 160. The step puts the last frame near the
    // end of the mix.
    const int64_t frame_count = std::min<int64_t>(std::max<int64_t>(length / 2048, 8), kMaxFrames);
    const int64_t step = std::max<int64_t>((length - kFftSize) / std::max<int64_t>(frame_count - 1, 1), 1);

    FftScratch scratch;
    std::vector<float> mag(kBinCount);
    double x_sum = 0.0;
    double y_sum = 0.0;
    double weight = 0.0;
    int peaks = 0;
    for (int64_t f = 0; f < frame_count; ++f) {
        const int64_t start = std::min(f * step, length - kFftSize);
        windowed_magnitudes(mix, length, start, window, scratch, mag.data());
        for (int k = k_lo; k <= k_hi; ++k) {
            const float v = mag[k];
            if (!(v > 1e-4f)) continue;
            // Strict on the left only, so a top of two equal bins counts once.
            if (!(v > mag[k - 1] && v >= mag[k + 1])) continue;
            if (2.2 * local_mean(mag.data(), k) > v) continue;

            // Parabola through the log magnitudes around the peak.
            const double a = std::log(mag[k - 1] + 1e-12);
            const double c0 = std::log(v + 1e-12);
            const double c = std::log(mag[k + 1] + 1e-12);
            const double den = a - 2.0 * c0 + c;
            const double delta = std::fabs(den) > 1e-12 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;

            const double hz = (k + delta) * bin_hz;
            if (hz < 100.0) continue;
            const double pitch = 12.0 * std::log2(hz / 440.0) + 69.0;
            const double deviation = pitch - std::round(pitch);
            // One semitone is a full turn, so +0.49 and -0.49 reinforce each other instead of
            // averaging to 0.
            const double theta = 2.0 * kPi * deviation;
            x_sum += v * std::cos(theta);
            y_sum += v * std::sin(theta);
            weight += v;
            ++peaks;
        }
    }

    // Written so that a sum overflowed by absurdly loud input also gives 0.
    if (peaks < kMinPeaks || !(weight > 1e-9)) return 0.0;
    // 1 when all peaks agree. Equal peaks at +0.1 and -0.1 give about 0.81.
    const double resultant = std::hypot(x_sum, y_sum) / weight;
    if (!(resultant >= 0.42)) return 0.0;
    const double offset = std::atan2(y_sum, x_sum) / (2.0 * kPi);
    if (!(std::fabs(offset) >= 0.04)) return 0.0;
    return std::clamp(offset, -0.5, 0.5);
}

}  // namespace ovrin::analysis
