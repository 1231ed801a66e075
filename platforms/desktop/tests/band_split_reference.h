/*
 * Two one-pole low-pass filters in series divide the mid signal into low, band and high, while the
 * side signal passes unfiltered into stem 1 with opposite signs. The filter states carry from
 * frame to frame, so frames must run in order. Added up, the four stems give back both input
 * channels, up to float rounding.
 */
#pragma once

// The band split one frame after the other, as its definition reads: what the
// split's tests and the load benchmark compare the shared-out split with.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/track_snapshot.h"

namespace ovrin::test {

inline std::vector<StereoStem> band_split_one_frame_at_a_time(const std::vector<float>& left,
                                                               const std::vector<float>& right,
                                                               std::uint32_t rate) {
    constexpr double kTwoPi = 6.28318530717958647692;
    const std::size_t n = std::min(left.size(), right.size());
    // The floor of 8000 keeps the divisor above zero: a rate of 0 filters as if it were 8000.
    const double filter_rate = std::max(static_cast<double>(rate), 8000.0);
    const auto a_low = static_cast<float>(1.0 - std::exp(-kTwoPi * 180.0 / filter_rate));
    const auto a_band = static_cast<float>(1.0 - std::exp(-kTwoPi * 3800.0 / filter_rate));
    std::vector<StereoStem> stems(4, StereoStem{std::vector<float>(n), std::vector<float>(n)});
    float low = 0.0f, band = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        low = low + (mid - low) * a_low;
        const float rest = mid - low;
        band = band + (rest - band) * a_band;
        const float high = rest - band;
        stems[0].left[i] = stems[0].right[i] = band;
        stems[1].left[i] = side;
        stems[1].right[i] = -side;
        stems[2].left[i] = stems[2].right[i] = low;
        stems[3].left[i] = stems[3].right[i] = high;
    }
    return stems;
}

}  // namespace ovrin::test
