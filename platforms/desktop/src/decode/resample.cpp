#include "decode/resample.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "decode/sample_conversion.h"

namespace ovrin {
namespace {

constexpr int kPhases = 256;
constexpr int kTaps = 16;
constexpr int kTapsBefore = 7;  // taps read source offsets -7..+8
constexpr double kPi = 3.14159265358979323846;

using WeightTable = std::array<std::array<float, kTaps>, kPhases>;

// Four floats in one register. Four outputs are summed side by side, each in
// its own lane with the same additions in the same order as one output at a
// time, so the results are the same to the bit.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr int kBlocks = kTaps / kLanes;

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
    if (!(exact >= 1.0)) {
        return 1;
    }
    if (exact >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return static_cast<std::size_t>(std::numeric_limits<std::uint64_t>::max());
    }
    return static_cast<std::size_t>(exact);
}

// Where output i reads the source: the first tap's index and the phase.
struct TapPosition {
    std::int64_t first;
    int phase;
};

TapPosition tap_position(std::size_t i, double step) {
    const double t = static_cast<double>(i) * step;
    // t is never negative, so truncation is the floor.
    const auto b = static_cast<std::int64_t>(t);
    int phase = static_cast<int>((t - static_cast<double>(b)) * kPhases);
    if (phase > kPhases - 1) {
        phase = kPhases - 1;
    }
    return {b - kTapsBefore, phase};
}

Float4 load4(const float* at) {
    Float4 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Rows a, b, c, d become columns: {a0 b0 c0 d0}, {a1 b1 c1 d1}, ...
void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
    const Float4 ab_low = __builtin_shuffle(a, b, Int4{0, 4, 1, 5});
    const Float4 ab_high = __builtin_shuffle(a, b, Int4{2, 6, 3, 7});
    const Float4 cd_low = __builtin_shuffle(c, d, Int4{0, 4, 1, 5});
    const Float4 cd_high = __builtin_shuffle(c, d, Int4{2, 6, 3, 7});
    a = __builtin_shuffle(ab_low, cd_low, Int4{0, 1, 4, 5});
    b = __builtin_shuffle(ab_low, cd_low, Int4{2, 3, 6, 7});
    c = __builtin_shuffle(ab_high, cd_high, Int4{0, 1, 4, 5});
    d = __builtin_shuffle(ab_high, cd_high, Int4{2, 3, 6, 7});
}

// Four interior outputs of one channel: lane j is the sum over k = 0..15, in
// that order, of weight[phase_j][k] * channel[first_j + k].
Float4 interior_sums(const float* channel, const WeightTable& weights,
                     const TapPosition (&at)[kLanes]) {
    Float4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
    // Unrolled, so that the products stay in registers.
#pragma GCC unroll 4
    for (int block = 0; block < kBlocks; ++block) {
        Float4 products[kLanes];
#pragma GCC unroll 4
        for (int j = 0; j < kLanes; ++j) {
            const int offset = block * kLanes;
            products[j] = load4(weights[at[j].phase].data() + offset) *
                          load4(channel + at[j].first + offset);
        }
        transpose4(products[0], products[1], products[2], products[3]);
#pragma GCC unroll 4
        for (int k = 0; k < kLanes; ++k) {
            sum += products[k];
        }
    }
    return sum;
}

// safe_sample lane by lane: non-finite becomes 0, the rest is clamped to [-1, 1].
void store_safe(const Float4& sums, float* out) {
    const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Float4 largest = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    const Float4 magnitude = sums < zero ? -sums : sums;
    const Float4 clamped = sums < -one ? -one : (sums > one ? one : sums);
    const Float4 safe = magnitude <= largest ? clamped : zero;  // false for NaN
    std::memcpy(out, &safe, sizeof safe);
}

// One output near either end: only taps inside the source count, and the sum
// is divided by their total weight.
void edge_output(const std::vector<float>& left, const std::vector<float>& right,
                 const std::array<float, kTaps>& w, std::int64_t first, std::int64_t last,
                 float& out_left, float& out_right) {
    float sum_left = 0.0f;
    float sum_right = 0.0f;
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
    if (std::fabs(weight_sum) > 1e-6f) {
        const float scale = 1.0f / weight_sum;
        sum_left *= scale;
        sum_right *= scale;
    }
    out_left = safe_sample(sum_left);
    out_right = safe_sample(sum_right);
}

}  // namespace

std::pair<std::vector<float>, std::vector<float>> resample_polyphase_sinc(
    const std::vector<float>& left, const std::vector<float>& right, std::uint32_t from_rate,
    std::uint32_t to_rate) {
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    const std::size_t n = left.size();
    const std::size_t m = output_length(n, ratio);
    const double cutoff = ratio < 1.0 ? ratio : 1.0;
    const WeightTable weights = build_weights(cutoff);
    const double step = 1.0 / ratio;
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;
    const auto is_interior = [&](const TapPosition& at) {
        return at.first >= 0 && at.first + kTaps - 1 <= last;
    };

    std::vector<float> out_left(m);
    std::vector<float> out_right(m);
    std::size_t i = 0;
    while (i < m) {
        if (i + kLanes <= m) {
            TapPosition at[kLanes];
            bool interior = true;
            for (int j = 0; j < kLanes; ++j) {
                at[j] = tap_position(i + j, step);
                interior = interior && is_interior(at[j]);
            }
            if (interior) {
                store_safe(interior_sums(left.data(), weights, at), out_left.data() + i);
                store_safe(interior_sums(right.data(), weights, at), out_right.data() + i);
                i += kLanes;
                continue;
            }
        }
        const TapPosition at = tap_position(i, step);
        const std::array<float, kTaps>& w = weights[at.phase];
        if (is_interior(at)) {
            float sum_left = 0.0f;
            float sum_right = 0.0f;
            for (int k = 0; k < kTaps; ++k) {
                sum_left += w[k] * left[at.first + k];
                sum_right += w[k] * right[at.first + k];
            }
            out_left[i] = safe_sample(sum_left);
            out_right[i] = safe_sample(sum_right);
        } else {
            edge_output(left, right, w, at.first, last, out_left[i], out_right[i]);
        }
        ++i;
    }
    return {std::move(out_left), std::move(out_right)};
}

}  // namespace ovrin
