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

// One output near either end: only taps inside the source (0..last) count,
// and the sum is divided by their total weight. `left` and `right` hold the
// source from index `base` on.
void edge_output(const float* left, const float* right, std::int64_t base,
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
        const auto at = static_cast<std::size_t>(index - base);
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

// One interior output of both channels, one tap after the other.
void interior_output(const float* left, const float* right, const std::array<float, kTaps>& w,
                     std::int64_t first, float& out_left, float& out_right) {
    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int k = 0; k < kTaps; ++k) {
        sum_left += w[k] * left[first + k];
        sum_right += w[k] * right[first + k];
    }
    out_left = safe_sample(sum_left);
    out_right = safe_sample(sum_right);
}

// Outputs from..m-1 of a source of n = last + 1 frames, of which `left` and
// `right` hold those from index `base` on.
void resample_to_end(const float* left, const float* right, std::int64_t base,
                     std::int64_t last, const WeightTable& weights, double step, std::size_t from,
                     std::size_t m, float* out_left, float* out_right) {
    const auto is_interior = [&](const TapPosition& at) {
        return at.first >= 0 && at.first + kTaps - 1 <= last;
    };
    std::size_t i = from;
    while (i < m) {
        if (i + kLanes <= m) {
            TapPosition at[kLanes];
            bool interior = true;
            for (int j = 0; j < kLanes; ++j) {
                at[j] = tap_position(i + j, step);
                interior = interior && is_interior(at[j]);
            }
            if (interior) {
                for (TapPosition& position : at) {
                    position.first -= base;
                }
                store_safe(interior_sums(left, weights, at), out_left + i);
                store_safe(interior_sums(right, weights, at), out_right + i);
                i += kLanes;
                continue;
            }
        }
        const TapPosition at = tap_position(i, step);
        const std::array<float, kTaps>& w = weights[at.phase];
        if (is_interior(at)) {
            interior_output(left, right, w, at.first - base, out_left[i], out_right[i]);
        } else {
            edge_output(left, right, base, w, at.first, last, out_left[i], out_right[i]);
        }
        ++i;
    }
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
    std::vector<float> out_left(m);
    std::vector<float> out_right(m);
    resample_to_end(left.data(), right.data(), 0, static_cast<std::int64_t>(n) - 1, weights,
                    1.0 / ratio, 0, m, out_left.data(), out_right.data());
    return {std::move(out_left), std::move(out_right)};
}

struct StreamResampler::Weights {
    WeightTable table;
};

namespace {
// Consumed source frames are dropped in runs at least this long.
constexpr std::int64_t kDropRun = 1 << 16;
}  // namespace

StreamResampler::StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate)
    : ratio_(static_cast<double>(to_rate) / static_cast<double>(from_rate)),
      step_(1.0 / ratio_),
      weights_(std::make_unique<Weights>(Weights{build_weights(ratio_ < 1.0 ? ratio_ : 1.0)})) {}

StreamResampler::~StreamResampler() = default;

void StreamResampler::reserve(std::size_t outputs) {
    out_left_.reserve(outputs);
    out_right_.reserve(outputs);
}

void StreamResampler::push(const float* left, const float* right, std::size_t frames) {
    source_left_.insert(source_left_.end(), left, left + frames);
    source_right_.insert(source_right_.end(), right, right + frames);
    total_ += frames;
    run_ready();
    drop_consumed();
}

// Outputs whose every tap has arrived, while the final length is still
// unknown. Four at a time only where the whole-source loop takes four too: the
// four are interior there exactly when their first tap is (the last one has
// arrived, so it is within the source), and i + 4 <= m holds because
// i + 5 <= arrived * ratio <= n * ratio.
void StreamResampler::run_ready() {
    const WeightTable& weights = weights_->table;
    const auto arrived = static_cast<std::int64_t>(total_);
    const double bound = std::floor(static_cast<double>(total_) * ratio_);
    if (!(bound >= static_cast<double>(next_) + 5.0)) {
        return;
    }
    // A run of four from i is taken while i + 5 <= bound, so every output below this is in range.
    const auto limit = static_cast<std::size_t>(bound) - 1;
    out_left_.resize(limit);
    out_right_.resize(limit);
    const float* left = source_left_.data();
    const float* right = source_right_.data();
    std::size_t i = next_;
    while (i + kLanes <= limit) {
        TapPosition at[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            at[j] = tap_position(i + j, step_);
        }
        if (at[kLanes - 1].first + kTaps - 1 > arrived - 1) {
            break;
        }
        bool interior = true;
        for (int j = 0; j < kLanes; ++j) {
            interior = interior && at[j].first >= 0;
        }
        if (interior) {
            TapPosition local[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                local[j] = {at[j].first - base_, at[j].phase};
            }
            store_safe(interior_sums(left, weights, local), out_left_.data() + i);
            store_safe(interior_sums(right, weights, local), out_right_.data() + i);
            i += kLanes;
            continue;
        }
        const std::array<float, kTaps>& w = weights[at[0].phase];
        if (at[0].first >= 0) {
            interior_output(left, right, w, at[0].first - base_, out_left_[i], out_right_[i]);
        } else {
            edge_output(left, right, base_, w, at[0].first, arrived - 1, out_left_[i],
                        out_right_[i]);
        }
        ++i;
    }
    next_ = i;
    out_left_.resize(next_);
    out_right_.resize(next_);
}

void StreamResampler::drop_consumed() {
    const std::int64_t needed = tap_position(next_, step_).first;
    if (needed - base_ < kDropRun) {
        return;
    }
    const auto count = static_cast<std::ptrdiff_t>(needed - base_);
    source_left_.erase(source_left_.begin(), source_left_.begin() + count);
    source_right_.erase(source_right_.begin(), source_right_.begin() + count);
    base_ = needed;
}

std::pair<std::vector<float>, std::vector<float>> StreamResampler::finish() {
    const std::size_t m = output_length(static_cast<std::size_t>(total_), ratio_);
    out_left_.resize(m);
    out_right_.resize(m);
    resample_to_end(source_left_.data(), source_right_.data(), base_,
                    static_cast<std::int64_t>(total_) - 1, weights_->table, step_, next_, m,
                    out_left_.data(), out_right_.data());
    source_left_ = {};
    source_right_ = {};
    base_ = 0;
    total_ = 0;
    next_ = 0;
    return {std::move(out_left_), std::move(out_right_)};
}

}  // namespace ovrin
