// The spectral transforms and the resampler around the separation model.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "separation/spectral_transforms.h"

namespace ovrin {
namespace {

// The resampler exactly as defined, one output at a time: the reference the
// tabulated form must match.
std::vector<float> literal_resample(const std::vector<float>& in, std::uint32_t from, std::uint32_t to) {
    if (in.empty()) return {};
    if (from == to) return in;
    // This is the distance in input samples between two outputs: 48000 to 44100 gives about 1.088,
    // and 22050 to 44100 gives 0.5.
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    double rounded = std::round(static_cast<double>(in.size()) / ratio);
    std::uint64_t n_out = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
    // A non-empty input yields at least one output. One sample taken from 44100 to 8000 rounds
    // 0.18 down to 0, which is raised to 1 here.
    n_out = std::max<std::uint64_t>(n_out, 1);
    std::vector<float> out(n_out, 0.0f);
    const double step = ratio;
    // The cutoff is a fraction of the input's Nyquist frequency. Going down, it shrinks with the
    // rate to limit aliasing: 48000 to 44100 gives 0.94 * 0.91875, about 0.864. Going up, it stays
    // at 0.98.
    const double h = to < from ? 0.94 * to / from : 0.98;
    const double pi = 3.14159265358979323846;
    const std::int64_t n = static_cast<std::int64_t>(in.size());
    for (std::uint64_t i = 0; i < n_out; ++i) {
        const double pos = static_cast<double>(i) * step;
        const double k = std::floor(pos);
        const double frac = pos - k;
        double acc = 0.0, total = 0.0;
        for (int j = -7; j <= 8; ++j) {
            const double x = j - frac;
            // The window ends at distance 8. When frac is 0, tap j = 8 lies exactly there and is
            // skipped, leaving fifteen taps; any other frac keeps sixteen.
            if (std::abs(x / 8.0) >= 1.0) continue;
            const double window = 0.42 + 0.5 * std::cos(pi * x / 8.0) + 0.08 * std::cos(2.0 * pi * x / 8.0);
            // At x = 0 the sinc would be 0/0, so its limit h is used instead.
            const double kernel = std::abs(pi * h * x) < 1e-9 ? h : h * std::sin(pi * h * x) / (pi * h * x);
            const double weight = window * kernel;
            // The weight counts even when its tap falls outside the input. Missing samples
            // therefore act as zeros and pull the edges down; moving this below the range check
            // would renormalise the edges and change the reference.
            total += weight;
            const std::int64_t idx = static_cast<std::int64_t>(k) + j;
            if (idx >= 0 && idx < n) acc += in[idx] * weight;
        }
        if (total > 1e-12) out[i] = static_cast<float>(acc / total);
    }
    return out;
}

// A fixed seed repeats the same samples from run to run, so a failing tolerance can be reproduced.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (auto& v : out) v = dist(rng);
    return out;
}

// An impulse at index 0 meets a twiddle factor of one in each bin, so the results can be compared
// exactly rather than within a tolerance.
TEST(SeparationFft, ImpulseGivesOneInEveryBin) {
    std::array<float, kFftSize> re{}, im{};
    re[0] = 1.0f;
    fft_2048(re, im, false);
    for (std::size_t k = 0; k < kFftSize; ++k) {
        EXPECT_EQ(re[k], 1.0f) << k;
        EXPECT_EQ(im[k], 0.0f) << k;
    }
}

// Real and imaginary parts carry different noise, so mixing them up would show. No rescaling
// happens here, so the inverse itself must divide by the transform length.
TEST(SeparationFft, ForwardThenInverseRestoresTheInput) {
    const auto a = noise(kFftSize, 1);
    const auto b = noise(kFftSize, 2);
    std::array<float, kFftSize> re, im;
    std::copy(a.begin(), a.end(), re.begin());
    std::copy(b.begin(), b.end(), im.begin());
    fft_2048(re, im, false);
    fft_2048(re, im, true);
    for (std::size_t k = 0; k < kFftSize; ++k) {
        EXPECT_NEAR(re[k], a[k], 5e-6f * 8);
        EXPECT_NEAR(im[k], b[k], 5e-6f * 8);
    }
}

// A real cosine of amplitude 1 splits between bin 37 and its mirror 2011, each receiving 2048 / 2
// = 1024. This fixes the forward transform as unscaled.
TEST(SeparationFft, ToneLandsInItsBin) {
    std::array<float, kFftSize> re{}, im{};
    for (std::size_t i = 0; i < kFftSize; ++i) re[i] = std::cos(2.0 * 3.14159265358979 * 37.0 * i / 2048.0);
    fft_2048(re, im, false);
    EXPECT_NEAR(re[37], 1024.0f, 1e-2f);
    EXPECT_NEAR(re[2048 - 37], 1024.0f, 1e-2f);
    EXPECT_NEAR(std::abs(re[36]) + std::abs(im[36]), 0.0f, 1e-2f);
}

// Periodic means the peak sits exactly at 1024 and w[1] pairs with w[2047]. A symmetric window of
// the same length would peak between two samples.
TEST(SeparationStft, WindowIsPeriodicHann) {
    const auto& w = stft_window();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[1024], 1.0f, 1e-7f);
    EXPECT_NEAR(w[512], 0.5f, 1e-6f);
    EXPECT_NEAR(w[1], w[2047], 1e-7f);
}

TEST(SeparationStft, FrameCounts) {
    struct Case { std::size_t n; std::uint64_t frames; };
    // The count is 1 + n / 512 in whole numbers: 511 gives 1, 512 gives 2, and 44100 gives 86 + 1
    // = 87.
    for (const Case c : {Case{0, 1}, Case{511, 1}, Case{512, 2}, Case{1024, 3}, Case{44100, 87}}) {
        const auto spec = stft_forward(std::vector<float>(c.n, 0.25f));
        EXPECT_EQ(spec.frames, c.frames) << c.n;
        EXPECT_EQ(spec.re.size(), c.frames * kStftBins) << c.n;
        EXPECT_EQ(spec.im.size(), c.frames * kStftBins) << c.n;
    }
}

TEST(SeparationStft, EmptyInputIsOneFrameOfZeros) {
    const auto spec = stft_forward({});
    for (float v : spec.re) EXPECT_EQ(v, 0.0f);
    for (float v : spec.im) EXPECT_EQ(v, 0.0f);
}

TEST(SeparationStft, PaddingMirrorsWithoutRepeatingTheEdge) {
    const std::size_t n = 5000;
    // Position p in the padded signal stands for source sample p - 1024. Position 1023 is one step
    // left of the start and mirrors to sample 1, not 0.
    EXPECT_EQ(stft_padded_source_index(1023, n), 1u);
    EXPECT_EQ(stft_padded_source_index(0, n), 1024u);
    EXPECT_EQ(stft_padded_source_index(1024, n), 0u);
    EXPECT_EQ(stft_padded_source_index(1024 + n, n), n - 2);
    EXPECT_EQ(stft_padded_source_index(1024 + n + 1023, n), n - 1025);
    // Short signals clamp: the left side repeats the last sample, the right the first.
    EXPECT_EQ(stft_padded_source_index(0, 10), 9u);
    // Plain mirroring would give 10 - 2 - 50 = -42, which is clamped to 0.
    EXPECT_EQ(stft_padded_source_index(1024 + 10 + 50, 10), 0u);
    EXPECT_EQ(stft_padded_source_index(0, 1), 0u);
    EXPECT_EQ(stft_padded_source_index(2048, 1), 0u);
}

TEST(SeparationStft, RoundTripRestoresEverySampleIncludingTheEdges) {
    // The lengths lie around the 512 hop and the 2048 window, and go down to a single sample,
    // where the padding has to clamp.
    for (std::size_t n : {1u, 2u, 511u, 512u, 2047u, 2048u, 10000u, 44100u}) {
        const auto x = noise(n, static_cast<unsigned>(n));
        const auto spec = stft_forward(x);
        const auto y = stft_inverse(spec.re, spec.im, spec.frames, n);
        ASSERT_EQ(y.size(), n);
        float worst = 0.0f;
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
        EXPECT_LT(worst, 2e-5f) << n;
    }
}

// One NaN reaching the transform would spread through the bins of each frame containing it, so bad
// samples have to be replaced before that.
TEST(SeparationStft, NonFiniteSamplesBecomeZero) {
    auto x = noise(4096, 3);
    x[2000] = std::numeric_limits<float>::quiet_NaN();
    x[3000] = std::numeric_limits<float>::infinity();
    const auto spec = stft_forward(x);
    for (float v : spec.re) ASSERT_TRUE(std::isfinite(v));
    for (float v : spec.im) ASSERT_TRUE(std::isfinite(v));
}

TEST(SeparationStft, LongerOutputEndsInZeros) {
    const auto x = noise(1000, 4);
    const auto spec = stft_forward(x);  // 2 frames
    // Two frames span 512 + 2048 = 2560 padded samples, and removing the leading 1024 leaves 1536,
    // which is 512 * 2 + 512. The last 100 requested samples have no frame behind them.
    const auto y = stft_inverse(spec.re, spec.im, spec.frames, 512 * 2 + 512 + 100);
    for (std::size_t i = 512 * 2 + 512; i < y.size(); ++i) EXPECT_EQ(y[i], 0.0f) << i;
}

TEST(SeparationResample, LengthsAndIdentities) {
    EXPECT_TRUE(resample_windowed_sinc({}, 48000, 44100).empty());
    EXPECT_EQ(resample_windowed_sinc(std::vector<float>{0.5f}, 48000, 44100).size(), 1u);
    EXPECT_EQ(resample_windowed_sinc(std::vector<float>{0.5f}, 8000, 96000).size(), 12u);
    for (std::size_t n : {100u, 44100u, 99999u}) {
        // The divisor 0.91875 is 44100 / 48000, so 100 input samples give 108.84, rounded to 109.
        const auto out = resample_windowed_sinc(std::vector<float>(n, 0.1f), 44100, 48000);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::llround(n / 0.91875))) << n;
    }
    const auto x = noise(1000, 5);
    EXPECT_EQ(resample_windowed_sinc(x, 22050, 22050), x);
}

// Near either end, part of the kernel hangs over the edge while its weights still count in the
// total. A constant input thus keeps its level in the middle but drops at the first and last
// output.
TEST(SeparationResample, EdgesAreAttenuatedAsIfZeroPadded) {
    const std::vector<float> ones(4000, 1.0f);
    for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}}) {
        const auto out = resample_windowed_sinc(ones, from, to);
        EXPECT_NEAR(out[out.size() / 2], 1.0f, 1e-4f);
        EXPECT_LT(out.front(), out[out.size() / 2] - 0.005f);
        EXPECT_LT(out.back(), out[out.size() / 2] - 0.005f);
    }
}

TEST(SeparationResample, TabulatedFormEqualsTheDefinition) {
    struct Case { std::uint32_t from, to; std::size_t n; };
    // The pairs vary how often fractional positions repeat. 44100 to 48000 reduces to 147/160 and
    // has 160 of them, while 44101 to 44100 does not reduce and has 44100, more than its 3000
    // samples can visit.
    const Case cases[] = {{44100, 48000, 30000}, {48000, 44100, 30000}, {22050, 44100, 5000},
                          {96000, 44100, 20000}, {44100, 32000, 9000},  {44101, 44100, 3000},
                          {192000, 44100, 8000}, {44100, 44100, 100},  {8000, 44100, 700}};
    for (const Case& c : cases) {
        const auto x = noise(c.n, c.from + c.to);
        const auto expected = literal_resample(x, c.from, c.to);
        const auto got = resample_windowed_sinc(x, c.from, c.to);
        ASSERT_EQ(got.size(), expected.size()) << c.from << "->" << c.to;
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::abs(got[i] - expected[i])));
        }
        EXPECT_LE(worst, 1e-6) << c.from << "->" << c.to;
    }
}

TEST(SeparationResample, ExactPositionsUseFifteenTaps) {
    // Output 0 falls on input 0: taps -7..7 take part, so a lone impulse is
    // not passed through unchanged but normalised by the fifteen weights.
    std::vector<float> x(64, 0.0f);
    x[20] = 1.0f;
    // Doubling the rate puts output 40 exactly on input 20, where the impulse is. The centre
    // weight there is 0.98 before normalisation.
    const auto out = resample_windowed_sinc(x, 44100, 88200);
    EXPECT_GT(out[40], 0.9f);
    EXPECT_LT(out[40], 1.0f);
}

TEST(SeparationResample, ChannelsInParallelMatchOneByOne) {
    const auto a = noise(20000, 6);
    const auto b = noise(20000, 7);
    // The spans only view a and b, so both vectors must outlive the call.
    const std::span<const float> channels[] = {a, b};
    const auto both = resample_channels(channels, 48000, 44100);
    ASSERT_EQ(both.size(), 2u);
    // Equality is exact, so working in parallel must not change the arithmetic or the channel
    // order.
    EXPECT_EQ(both[0], resample_windowed_sinc(a, 48000, 44100));
    EXPECT_EQ(both[1], resample_windowed_sinc(b, 48000, 44100));
}

}  // namespace
}  // namespace ovrin
