/*
 * Checks that a stereo mix is split into four stems: the side signal in slot 1 and mono centre
 * bands in slots 0 (middle), 2 (low) and 3 (high). The first tests look at properties of the
 * result, such as the sum, band placement and lengths. The later ones compare the whole-buffer
 * split and the streaming split, bit for bit, with a reference that works one frame at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tracks/band_split.h"
#include "band_split_reference.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::sine;

// Sums the squares of both channels in double, starting at a given frame so that callers can leave
// out the filters' settling time. The right channel must be at least as long as the left, whose
// size bounds the loop.
double energy(const StereoStem& stem, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < stem.left.size(); ++i) {
        sum += static_cast<double>(stem.left[i]) * stem.left[i] +
               static_cast<double>(stem.right[i]) * stem.right[i];
    }
    return sum;
}

// Returns the largest absolute difference, over both channels, between the mix and the sum of its
// four stems. Every stem must cover the length of left, because nothing is bounds-checked here.
float max_sum_error(const std::vector<StereoStem>& stems, const std::vector<float>& left,
                    const std::vector<float>& right) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float l = stems[0].left[i] + stems[1].left[i] + stems[2].left[i] + stems[3].left[i];
        const float r = stems[0].right[i] + stems[1].right[i] + stems[2].right[i] + stems[3].right[i];
        worst = std::max({worst, std::fabs(l - left[i]), std::fabs(r - right[i])});
    }
    return worst;
}

TEST(BandSplitStems, StemsSumBackToTheMix) {
    const auto tone = sine(132300, 44100, 440.0, 0.45);
    const auto stems = band_split_stems(tone, tone, 44100);
    ASSERT_EQ(stems.size(), 4u);
    // The stems are rounded floats, so their sum is held to a small tolerance and not to equality.
    EXPECT_LT(max_sum_error(stems, tone, tone), 1e-5f);

    // Wide stereo noise at full scale, at two rates.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> left(48000), right(48000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = sample(random);
        right[i] = sample(random);
    }
    for (std::uint32_t rate : {22050u, 48000u, 96000u}) {
        EXPECT_LT(max_sum_error(band_split_stems(left, right, rate), left, right), 1e-5f) << rate;
    }
}

TEST(BandSplitStems, SlotsHoldCentreBandsAndTheSide) {
    // Left 1, right 0: the side is 0.5, left and right in opposite polarity.
    const auto stems = band_split_stems(std::vector<float>{1.0f}, std::vector<float>{0.0f}, 44100);
    // The first output of a one-pole low-pass that starts from zero is its coefficient times the
    // input. For 180 Hz at 44100 that is about 0.0253, so a centre of 0.5 gives about 0.0127 in
    // stem 2.
    const float a_low = static_cast<float>(1.0 - std::exp(-2 * test::kPi * 180.0 / 44100.0));
    EXPECT_FLOAT_EQ(stems[1].left[0], 0.5f);
    EXPECT_FLOAT_EQ(stems[1].right[0], -0.5f);
    EXPECT_FLOAT_EQ(stems[2].left[0], 0.5f * a_low);
    for (int s : {0, 2, 3}) {
        EXPECT_EQ(stems[s].left[0], stems[s].right[0]) << "stem " << s << " is mono";
    }

    // A mono mix leaves stem 1 silent.
    const auto tone = sine(4410, 44100, 500.0, 0.7);
    const auto mono = band_split_stems(tone, tone, 44100);
    // Exact zero is a fair demand: with identical channels the difference is zero before any
    // filtering.
    EXPECT_EQ(energy(mono[1], 0), 0.0);
    EXPECT_GT(energy(mono[0], 0), 0.0);
}

TEST(BandSplitStems, TonesLandInTheirBands) {
    struct Case {
        double hz;
        int loudest;
    };
    const Case cases[] = {{100.0, 2}, {1000.0, 0}, {10000.0, 3}};
    for (const Case& c : cases) {
        const auto tone = sine(44100, 44100, c.hz, 0.5);
        const auto stems = band_split_stems(tone, tone, 44100);
        // Stem 1 is left out because a mono tone has no side. Counting starts at frame 4410, a
        // tenth of a second in, so that the filters' start-up does not blur the shares.
        const double total = energy(stems[0], 4410) + energy(stems[2], 4410) + energy(stems[3], 4410);
        EXPECT_GT(energy(stems[c.loudest], 4410) / total, 0.5) << c.hz << " Hz";
    }
}

// Rates below 8000, zero included, must behave like 8000, which keeps the filter coefficients
// usable.
TEST(BandSplitStems, RatesAndLengths) {
    const auto tone = sine(2000, 8000, 300.0, 0.5);
    const auto at_8000 = band_split_stems(tone, tone, 8000);
    const auto at_4000 = band_split_stems(tone, tone, 4000);
    const auto at_0 = band_split_stems(tone, tone, 0);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(at_8000[s].left, at_4000[s].left);
        EXPECT_EQ(at_8000[s].left, at_0[s].left);
    }
    const auto at_44100 = band_split_stems(tone, tone, 44100);
    const auto at_48000 = band_split_stems(tone, tone, 48000);
    // Guards the equalities above: they would also hold if the rate were ignored altogether.
    EXPECT_NE(at_44100[0].left, at_48000[0].left);

    // Channels of different lengths: as long as the shorter one.
    const auto uneven = band_split_stems(std::vector<float>(10, 0.1f), std::vector<float>(7, 0.1f), 44100);
    for (const StereoStem& stem : uneven) {
        EXPECT_EQ(stem.left.size(), 7u);
        EXPECT_EQ(stem.right.size(), 7u);
    }
    // One empty channel means no frames at all, yet the four slots must still exist for callers
    // that index them.
    const auto empty = band_split_stems(std::vector<float>{}, std::vector<float>(5, 0.1f), 44100);
    ASSERT_EQ(empty.size(), 4u);
    for (const StereoStem& stem : empty) {
        EXPECT_TRUE(stem.left.empty());
        EXPECT_TRUE(stem.right.empty());
    }
}

// Compares the bytes, so 0.0 and -0.0 count as different, unlike with ==. The empty check comes
// first because data() of an empty vector may be null, which memcmp must not be given.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(BandSplitStems, WorkSharedOverThreadsGivesTheSequentialResultToTheBit) {
    constexpr std::size_t kRun = 1 << 18;  // the split's run length
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    struct Case {
        std::size_t left, right;
        std::uint32_t rate;
    };
    // Lengths sit just below, at and just above one run of 262144 frames, where a filter state
    // handed over wrongly would show. Others span several runs, and 4000 exercises the low-rate
    // rule. With unequal channels, such as 2 * kRun + 3 against kRun, the result has the shorter
    // length.
    const Case cases[] = {
        {0, 0, 48000},           {1, 1, 48000},           {kRun - 1, kRun - 1, 44100},
        {kRun, kRun, 48000},     {kRun + 1, kRun + 5, 48000}, {3 * kRun + 17, 3 * kRun + 17, 4000},
        {2 * kRun + 3, kRun, 96000},
    };
    for (const Case& c : cases) {
        std::vector<float> left(c.left), right(c.right);
        for (float& s : left) s = sample(random);
        for (float& s : right) s = 0.5f * sample(random);
        const auto stems = band_split_stems(left, right, c.rate);
        const auto expected = test::band_split_one_frame_at_a_time(left, right, c.rate);
        ASSERT_EQ(stems.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(same_bits(stems[k].left, expected[k].left)) << c.left << " stem " << k;
            EXPECT_TRUE(same_bits(stems[k].right, expected[k].right)) << c.left << " stem " << k;
        }
    }
}

TEST(BandSplitStream, RunsOfTheMixGiveTheWholeSplitToTheBit) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // Crosses two run boundaries, at 262144 and 524288, and ends inside a third run.
    const std::size_t n = 700001;
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = sample(random);
        // Mixing in part of the left channel makes the two related but unequal, so both the centre
        // and the side carry signal.
        right[i] = 0.3f * sample(random) + 0.5f * left[i];
    }
    const auto expected = test::band_split_one_frame_at_a_time(left, right, 48000);
    // Expected lengths: none, exact, too short (grown part way), too long (trimmed).
    for (const std::size_t expect : {std::size_t{0}, n, n / 3, 2 * n}) {
        BandSplitStream split(48000);
        split.expect(expect);
        std::size_t at = 0;
        // Reset for each expected length, so all four passes push the same pieces and differ only
        // in the expectation.
        std::uint32_t seed = 3;
        while (at < n) {
            seed = seed * 1664525u + 1013904223u;
            // Unsigned wrap-around keeps the generator defined, and the shift drops its weakest
            // low bits. Pieces are 1 to 70000 frames, the first being 1 + 248754 % 70000 = 38755.
            // The minimum cuts the last piece to what remains, so the loop ends exactly at n.
            const std::size_t count = std::min<std::size_t>(1 + (seed >> 12) % 70000, n - at);
            split.push(std::span<const float>(left).subspan(at, count),
                       std::span<const float>(right).subspan(at, count));
            at += count;
        }
        EXPECT_EQ(split.frames(), n);
        const auto stems = split.finish();
        ASSERT_EQ(stems.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(same_bits(stems[k].left, expected[k].left)) << expect << " stem " << k;
            EXPECT_TRUE(same_bits(stems[k].right, expected[k].right)) << expect << " stem " << k;
        }
        // Finished, it starts again from nothing.
        EXPECT_EQ(split.frames(), 0u);
        const float one = 1.0f, zero = 0.0f;
        split.push(std::span<const float>(&one, 1), std::span<const float>(&zero, 1));
        const auto again = split.finish();
        // Comparing whole vectors also proves the length: one frame, with nothing left over from
        // the previous mix.
        EXPECT_EQ(again[1].left, std::vector<float>{0.5f});
        EXPECT_EQ(again[1].right, std::vector<float>{-0.5f});
    }
}

}  // namespace
}  // namespace ovrin
