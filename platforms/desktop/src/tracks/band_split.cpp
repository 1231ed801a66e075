#include "tracks/band_split.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ovrin {
namespace {

constexpr double kLowCornerHz = 180.0;
constexpr double kHighCornerHz = 3800.0;
constexpr double kMinFilterRateHz = 8000.0;
constexpr double kTwoPi = 6.28318530717958647692;

float one_pole_coefficient(double corner_hz, double rate_hz) {
    return static_cast<float>(1.0 - std::exp(-kTwoPi * corner_hz / rate_hz));
}

}  // namespace

std::vector<StereoStem> band_split_stems(std::span<const float> left,
                                         std::span<const float> right,
                                         std::uint32_t sample_rate) {
    const std::size_t n = std::min(left.size(), right.size());
    const double rate = std::max(static_cast<double>(sample_rate), kMinFilterRateHz);
    const float a_low = one_pole_coefficient(kLowCornerHz, rate);
    const float a_band = one_pole_coefficient(kHighCornerHz, rate);

    std::vector<StereoStem> stems(4);
    for (StereoStem& stem : stems) {
        stem.left.resize(n);
        stem.right.resize(n);
    }
    StereoStem& vocals = stems[0];
    StereoStem& other = stems[1];
    StereoStem& bass = stems[2];
    StereoStem& drums = stems[3];

    float low = 0.0f;
    float band = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        low = low + (mid - low) * a_low;
        const float rest = mid - low;
        band = band + (rest - band) * a_band;
        const float high = rest - band;

        vocals.left[i] = band;
        vocals.right[i] = band;
        other.left[i] = side;
        other.right[i] = -side;
        bass.left[i] = low;
        bass.right[i] = low;
        drums.left[i] = high;
        drums.right[i] = high;
    }
    return stems;
}

}  // namespace ovrin
