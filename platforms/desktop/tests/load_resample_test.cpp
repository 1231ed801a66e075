#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_io/resample.h"
#include "load_test_support.h"

namespace ovrin {
namespace {

using test::sine;

// Frequency from the rising zero crossings between the first and the last
// one, each placed by linear interpolation.
double measured_frequency(const std::vector<float>& x, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = at; else ++crossings;
            last = at;
        }
    }
    return crossings * rate / (last - first);
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
    return p;
}

TEST(ResamplePolyphaseSinc, OutputLengthIsTheRoundedRatio) {
    struct Case {
        std::size_t n;
        std::uint32_t from, to;
        std::size_t expected;
    };
    const Case cases[] = {
        {44100, 44100, 48000, 48000},
        {1000, 44100, 48000, 1088},   // 1088.435
        {4801, 48000, 44100, 4411},   // 4410.91875
        {2, 48000, 36000, 2},         // 1.5 rounds away from zero
        {1, 44100, 48000, 1},
        {1, 8000, 48000, 6},          // a single sample gives round(ratio)
        {1, 48000, 8000, 1},          // at least one
        {0, 44100, 48000, 1},         // an empty input still gives one sample
        {10, 1000, 1000, 10},
    };
    for (const Case& c : cases) {
        const std::vector<float> left(c.n, 0.25f), right(c.n, -0.25f);
        const auto [l, r] = resample_polyphase_sinc(left, right, c.from, c.to);
        EXPECT_EQ(l.size(), c.expected) << c.n << " " << c.from << "->" << c.to;
        EXPECT_EQ(r.size(), c.expected);
    }
    const auto [l, r] = resample_polyphase_sinc({}, {}, 44100, 48000);
    EXPECT_EQ(l, std::vector<float>{0.0f});
    EXPECT_EQ(r, std::vector<float>{0.0f});
}

// Signal-to-noise ratio in dB of `x` against the ideal `reference` over
// [from, to): the reference's energy over that of the difference.
double snr_db(const std::vector<float>& x, const std::vector<float>& reference, std::size_t from,
              std::size_t to) {
    double signal = 0.0, noise = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double error = static_cast<double>(x[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += error * error;
    }
    return 10.0 * std::log10(signal / noise);
}

TEST(ResamplePolyphaseSinc, ToneKeepsItsFrequencyFrom44100To48000) {
    const auto left = sine(44100, 44100, 1000.0, 0.5);
    const auto right = sine(44100, 44100, 3000.0, 0.5);
    const auto [l, r] = resample_polyphase_sinc(left, right, 44100, 48000);
    ASSERT_EQ(l.size(), 48000u);
    EXPECT_NEAR(measured_frequency(l, 48000), 1000.0, 0.05);
    EXPECT_NEAR(measured_frequency(r, 48000), 3000.0, 0.05);
    // Amplitude kept away from the edges.
    EXPECT_NEAR(peak(l, 1000, 47000), 0.5, 0.005);
    EXPECT_NEAR(peak(r, 1000, 47000), 0.5, 0.005);
    // The output at 48 kHz matches the sine evaluated at its own times.
    const auto expected = sine(48000, 48000, 1000.0, 0.5);
    for (std::size_t i = 100; i < 47900; i += 97) {
        ASSERT_NEAR(l[i], expected[i], 0.005) << i;
    }
}

TEST(ResamplePolyphaseSinc, ToneSignalToNoiseBothWays) {
    struct Case {
        std::uint32_t from, to;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}}) {
        const auto tone = sine(c.from, c.from, 1000.0, 0.5);  // one second
        const auto [l, r] = resample_polyphase_sinc(tone, tone, c.from, c.to);
        ASSERT_EQ(l.size(), c.to);
        const auto ideal = sine(c.to, c.to, 1000.0, 0.5);
        const double snr = snr_db(l, ideal, 16, c.to - 16);
        EXPECT_GT(snr, 60.0) << c.from << " -> " << c.to;
        EXPECT_EQ(l, r);
        EXPECT_NEAR(measured_frequency(l, c.to), 1000.0, 0.05);
    }
}

TEST(ResamplePolyphaseSinc, EqualRatesReproduceTheInput) {
    const auto left = sine(500, 44100, 440.0, 0.8);
    const auto right = sine(500, 44100, 550.0, 0.3);
    const auto [l, r] = resample_polyphase_sinc(left, right, 44100, 44100);
    ASSERT_EQ(l.size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        ASSERT_NEAR(l[i], left[i], 1e-6) << i;
        ASSERT_NEAR(r[i], right[i], 1e-6) << i;
    }
}

TEST(ResamplePolyphaseSinc, DownsamplingFiltersAboveTheNewNyquist) {
    // 48 kHz to 22,050 Hz: a 1 kHz tone passes, an 18 kHz tone is removed.
    const auto low = sine(48000, 48000, 1000.0, 0.5);
    const auto high = sine(48000, 48000, 18000.0, 0.5);
    const auto [l, r] = resample_polyphase_sinc(low, high, 48000, 22050);
    EXPECT_NEAR(peak(l, 500, 21500), 0.5, 0.01);
    EXPECT_LT(peak(r, 500, 21500), 0.05);
}

TEST(ResamplePolyphaseSinc, EdgesAreNormalisedAndOutputIsSafe) {
    // A constant signal stays constant up to the very edges.
    const std::vector<float> constant(64, 0.5f);
    const auto [l, r] = resample_polyphase_sinc(constant, constant, 32000, 44100);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(l[i], 0.5f, 0.02f) << i;
    }
    // Full-scale square waves overshoot; the output stays within [-1, 1].
    std::vector<float> square(2000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
    const auto [sl, sr] = resample_polyphase_sinc(square, square, 44100, 96000);
    for (float v : sl) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0f);
    }
    // A right channel longer than the left is read only as far as the left.
    const std::vector<float> shorter(10, 0.1f), longer(20, 0.1f);
    const auto [a, b] = resample_polyphase_sinc(shorter, longer, 1000, 2000);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(b.size(), 20u);
}

}  // namespace
}  // namespace ovrin
