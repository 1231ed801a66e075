/*
 * Tests the batch function resample_polyphase_sinc and the piecewise StreamResampler. Noise goes
 * through the batch function and through a slow reference written out here, and the results must
 * be equal; the stream is held against the batch result, and for short inputs against the
 * reference as well. Sine tones, constants and square waves check the output as audio: frequency,
 * level, noise, filtering and edges. The exact comparisons hold only while the reference does its
 * arithmetic in the same order and precision as the code under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/resample.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::sine;

// Frequency from the rising zero crossings between the first and the last
// one, each placed by linear interpolation.
double measured_frequency(const std::vector<float>& x, double rate) {
    // Negative means that no crossing has been found yet; real positions start at 0 or above.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // From -0.25 to 0.75 the line meets zero a quarter of the way, so the position is i -
            // 1 + 0.25. The divisor cannot be zero, as the earlier sample is strictly negative.
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = at; else ++crossings;
            last = at;
        }
    }
    // The first crossing is not counted, so crossings is the number of whole periods: three
    // crossings span two. The signal needs at least two rising crossings, otherwise this is 0 / 0
    // and gives NaN.
    return crossings * rate / (last - first);
}

// Largest magnitude over [from, to); to must not exceed the size of x.
double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
    return p;
}

// The resampler written out one output at a time, straight from its
// definition: weights and positions in double precision, sums in single
// precision, taps accumulated in order.
std::pair<std::vector<float>, std::vector<float>> reference_resample(const std::vector<float>& left,
                                                                     const std::vector<float>& right,
                                                                     std::uint32_t from,
                                                                     std::uint32_t to) {
    const double pi = 3.14159265358979323846;
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    const std::size_t n = left.size();
    const double rounded = std::round(static_cast<double>(n) * ratio);
    const std::size_t m = rounded < 1.0 ? 1 : static_cast<std::size_t>(rounded);
    // When the rate goes down the filter narrows with it: 48000 to 22050 gives 0.459375 of the
    // source's band. When it goes up the full band stays.
    const double cutoff = std::min(ratio, 1.0);
    std::vector<std::vector<float>> weights(256, std::vector<float>(16));
    for (int p = 0; p < 256; ++p) {
        const double f = p / 256.0;
        double w[16];
        double sum = 0.0;
        for (int k = 0; k < 16; ++k) {
            // Tap 7 sits on the source sample at or just before the output position, so the 16
            // taps reach from 7 samples before it to 8 after. With f = 0.5, x runs from 7.5 down
            // to -7.5.
            const double x = f - (k - 7);
            // The limit at x = 0 is 1; computing it would divide zero by zero.
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(cutoff * pi * x) / (cutoff * pi * x);
            const double window = (1.0 + std::cos(pi * x / 8.0)) / 2.0;
            w[k] = cutoff * sinc * window;
            sum += w[k];
        }
        for (int k = 0; k < 16; ++k) {
            // Scales each phase so that its taps sum to 1 and a constant signal keeps its level.
            // Multiplying by the reciprocal can round differently from dividing by the sum, so the
            // form matters for equality to the bit.
            weights[p][k] = static_cast<float>(std::fabs(sum) > 1e-9 ? w[k] * (1.0 / sum) : w[k]);
        }
    }
    // Non-finite values are dealt with first, since clamp would let a NaN through.
    const auto safe = [](float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; };
    std::vector<float> out_left(m), out_right(m);
    const double step = 1.0 / ratio;
    const auto last = static_cast<std::int64_t>(n) - 1;
    for (std::size_t i = 0; i < m; ++i) {
        // Computed from the index rather than by adding step each time, so rounding errors do not
        // pile up over a long output.
        const double t = static_cast<double>(i) * step;
        const auto b = static_cast<std::int64_t>(std::floor(t));
        // The fraction is cut down to one of 256 phases, not rounded. For 44100 to 48000, step is
        // 0.91875; output 3 lies at 2.75625, so b is 2 and the phase is 193, from 193.6.
        const int phase = std::min(255, static_cast<int>((t - static_cast<double>(b)) * 256.0));
        const std::vector<float>& w = weights[phase];
        float sum_left = 0.0f, sum_right = 0.0f, weight_sum = 0.0f;
        // All 16 taps lie inside the source, so the weights need no further scaling. With 17
        // samples this holds only for b = 7 and b = 8.
        if (b - 7 >= 0 && b + 8 <= last) {
            for (int k = 0; k < 16; ++k) {
                sum_left += w[k] * left[b - 7 + k];
                sum_right += w[k] * right[b - 7 + k];
            }
        } else {
            for (int k = 0; k < 16; ++k) {
                const std::int64_t at = b - 7 + k;
                if (at < 0 || at > last) continue;
                sum_left += w[k] * left[at];
                sum_right += w[k] * right[at];
                weight_sum += w[k];
            }
            // Near an edge some taps are missing, and dividing by the weight that was used
            // restores the level. With an empty source no tap is used, the weight stays 0 and the
            // output is 0.
            if (std::fabs(static_cast<double>(weight_sum)) > 1e-6) {
                sum_left *= 1.0f / weight_sum;
                sum_right *= 1.0f / weight_sum;
            }
        }
        out_left[i] = safe(sum_left);
        out_right[i] = safe(sum_right);
    }
    return {std::move(out_left), std::move(out_right)};
}

TEST(ResamplePolyphaseSinc, MatchesTheDefinitionToTheBit) {
    struct Case {
        std::size_t n;
        std::uint32_t from, to;
    };
    // Fifteen samples or fewer never fill the 16 taps, so those cases run wholly through the edge
    // branch. The pair 7 and 5 shows that only the ratio of the rates counts.
    const Case cases[] = {
        {3000, 44100, 48000}, {3001, 48000, 44100}, {2000, 22050, 192000}, {5000, 96000, 22050},
        {257, 32000, 44100},  {17, 44100, 48000},   {15, 8000, 11025},     {1, 8000, 48000},
        {0, 44100, 48000},    {1000, 44100, 44101}, {999, 7, 5},
    };
    for (const Case& c : cases) {
        // Loud noise, so that clamping and cancellation both show up.
        std::vector<float> left(c.n), right(c.n);
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly and give values from -1 up to just below 1.
            // The right channel below can reach about 1.2, beyond the clamp.
            left[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            right[i] = 0.9f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * left[i];
        }
        const auto [l, r] = resample_polyphase_sinc(left, right, c.from, c.to);
        const auto [el, er] = reference_resample(left, right, c.from, c.to);
        ASSERT_EQ(l.size(), el.size()) << c.n << " " << c.from << "->" << c.to;
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(l[i], el[i]) << c.from << "->" << c.to << " left " << i;
            ASSERT_EQ(r[i], er[i]) << c.from << "->" << c.to << " right " << i;
        }
    }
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
    // Summed in double. An error with a thousandth of the tone's amplitude gives 60 dB; the
    // reference must not be silent over the range.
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
    // A 1 kHz tone has 48 samples a period at this rate, and 97 is two periods plus one, so each
    // check lands one sample further on in the period and all 48 places are covered.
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
        // Leaves out the outputs at both ends, where the filter lacks some of its taps.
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
    // At equal rates each position falls on a source sample, and the other taps sit at zeros of
    // the sinc. Those zeros are only approximate in floating point, hence a tolerance instead of
    // equality.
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
    // The new Nyquist limit is 11,025 Hz. Without the filter the 18 kHz tone would fold back to
    // 4,050 Hz at full level.
    EXPECT_LT(peak(r, 500, 21500), 0.05);
}

TEST(ResamplePolyphaseSinc, EdgesAreNormalisedAndOutputIsSafe) {
    // A constant signal stays constant up to the very edges.
    const std::vector<float> constant(64, 0.5f);
    // For the first outputs the taps before sample 0 are missing; without rescaling by the
    // remaining weights the level would sag there.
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
    // Ten left samples at twice the rate give 20 outputs; going by the right channel's own length
    // would give 40.
    const auto [a, b] = resample_polyphase_sinc(shorter, longer, 1000, 2000);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(b.size(), 20u);
}

// Loud noise on the left and a tone with some of it on the right, so that
// clamping and cancellation both show up.
std::pair<std::vector<float>, std::vector<float>> noisy_pair(std::size_t n) {
    std::vector<float> left(n), right(n);
    std::uint32_t seed = 777u + static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        left[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        right[i] = 0.9f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * left[i];
    }
    return {std::move(left), std::move(right)};
}

// Stricter than ==, which treats 0.0 and -0.0 as equal. The empty case is settled before memcmp,
// because data() of an empty vector may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(StreamResampler, PiecesGiveTheWholeSourceResultToTheBit) {
    struct Case {
        std::size_t n;
        std::uint32_t from, to;
        std::size_t piece;  // 0: pieces of varying length
    };
    // The cases include one sample per push, the whole source in one push, and an empty source for
    // which push is not called at all before finish().
    const Case cases[] = {
        {300000, 44100, 48000, 1152}, {300000, 44100, 48000, 0},  {250000, 48000, 44100, 4096},
        {400000, 384000, 8000, 0},    {200000, 8000, 192000, 777}, {20000, 44100, 44101, 1},
        {40, 100, 48000, 3},          {17, 44100, 48000, 5},       {15, 8000, 11025, 0},
        {1, 8000, 48000, 1},          {0, 44100, 48000, 0},        {999, 7, 5, 100},
        {70000, 22050, 48000, 70000},
    };
    for (const Case& c : cases) {
        const auto [left, right] = noisy_pair(c.n);
        StreamResampler stream(c.from, c.to);
        std::size_t at = 0;
        std::uint32_t seed = 99;
        while (at < c.n) {
            seed = seed * 1664525u + 1013904223u;
            // Varying pieces are 1 to 5000 frames long, the same in each run because the seed is
            // fixed. The last piece is cut to what remains.
            const std::size_t piece = c.piece != 0 ? c.piece : 1 + (seed >> 16) % 5000;
            const std::size_t count = std::min(piece, c.n - at);
            stream.push(left.data() + at, right.data() + at, count);
            at += count;
            // Outputs come as the source arrives, and the source is let go.
            if (c.n >= 200000 && at >= 200000) {
                ASSERT_GT(stream.ready_outputs(), 0u);
                ASSERT_LT(stream.held_source_frames(), 80000u) << c.n << " " << c.from << "->" << c.to;
            }
        }
        // Counts all frames pushed, including those already let go, and has to be read before
        // finish(), which sets it back to 0.
        EXPECT_EQ(stream.source_frames(), c.n);
        const auto [l, r] = stream.finish();
        const auto [whole_l, whole_r] = resample_polyphase_sinc(left, right, c.from, c.to);
        EXPECT_TRUE(same_bits(l, whole_l)) << c.n << " " << c.from << "->" << c.to;
        EXPECT_TRUE(same_bits(r, whole_r)) << c.n << " " << c.from << "->" << c.to;
        // Longer cases are tied to the reference only through the batch result.
        if (c.n <= 1000) {
            const auto [el, er] = reference_resample(left, right, c.from, c.to);
            EXPECT_TRUE(same_bits(l, el)) << c.n << " " << c.from << "->" << c.to;
            EXPECT_TRUE(same_bits(r, er)) << c.n << " " << c.from << "->" << c.to;
        }
    }
}

TEST(StreamResampler, ReservedRoomChangesNothingAndFinishEmptiesIt) {
    const auto [left, right] = noisy_pair(50000);
    StreamResampler stream(44100, 48000);
    stream.reserve(10);  // less than the output: it grows
    stream.push(left.data(), right.data(), left.size());
    const auto [l, r] = stream.finish();
    EXPECT_TRUE(same_bits(l, resample_polyphase_sinc(left, right, 44100, 48000).first));
    EXPECT_EQ(stream.source_frames(), 0u);
    // Used again, it starts over.
    stream.push(left.data(), right.data(), 100);
    EXPECT_EQ(stream.finish().first.size(),
              resample_polyphase_sinc(std::vector<float>(left.begin(), left.begin() + 100),
                                      std::vector<float>(right.begin(), right.begin() + 100),
                                      44100, 48000)
                  .first.size());
}

}  // namespace
}  // namespace ovrin
