// The checks on separated stems and the sharing of the residual.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "separation/output_guards.h"

namespace ovrin {
namespace {

StereoStem constant_stem(std::size_t n, float l, float r) {
    return StereoStem{std::vector<float>(n, l), std::vector<float>(n, r)};
}

// The frequency is in cycles per sample: 0.01 gives a period of 100 samples.
std::vector<float> sine(std::size_t n, double cycles_per_sample, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(6.283185307 * cycles_per_sample * i));
    return out;
}

// Runs check_stem_outputs over mixes and stems in one table. An empty error text means the stems
// must pass; otherwise the text must match exactly.
TEST(SeparationGuards, Table) {
    const std::size_t n = 1000;
    const std::vector<float> loud(n, 0.5f);     // energy 250
    const std::vector<float> silent(n, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> mix;
        std::vector<StereoStem> stems;
        std::string error;  // empty: passes
    };
    std::vector<StereoStem> three(3, constant_stem(n, 0.1f, 0.1f));
    // Only the last sample of the last right channel is NaN, so a scan that skips the right
    // channels or stops early would miss it.
    std::vector<StereoStem> right_nan(4, constant_stem(n, 0.2f, 0.2f));
    right_nan[3].right[n - 1] = nan;
    std::vector<StereoStem> quiet(4, constant_stem(n, 0.0f, 0.0f));
    // Left energies summing to exactly 1 % of the mix's: 4 x n x a^2 = 0.01 x 250.
    const float one_percent = std::sqrt(0.01f * 250.0f / (4.0f * n));
    // The square root comes to 0.025. The factor 1.0001 keeps this case just above the limit in
    // spite of rounding, while 0.99 below gives 0.99 x 0.99, about 98 % of the energy needed.
    std::vector<StereoStem> at_one_percent(4, constant_stem(n, one_percent * 1.0001f, 0.0f));
    // The right channels are as loud as the mix, so this case would pass if their energy were
    // counted.
    std::vector<StereoStem> below(4, constant_stem(n, one_percent * 0.99f, 0.5f));
    const Case cases[] = {
        {"three stems", loud, three, "Expected 4 stems, got 3"},
        {"NaN in last right", loud, right_nan, "Neural stem output contained non-finite (NaN/Inf) samples"},
        {"silent stems, loud mix", loud, quiet, "Neural stem output failed non-trivial energy coverage guard"},
        {"silent stems, silent mix", silent, quiet, ""},
        {"one percent", loud, at_one_percent, ""},
        {"below one percent; right channels do not count", loud, below,
         "Neural stem output failed non-trivial energy coverage guard"},
    };
    for (const Case& c : cases) {
        const auto result = check_stem_outputs(c.mix, c.stems);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() isn't
            // called on a result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

// The stems are far from adding up to the mix, 3.6 against 0.00005 on the left, so a residual
// shared out here would show at once.
TEST(SeparationResidual, QuietMixLeavesStemsAlone) {
    const std::size_t n = 512;
    const std::vector<float> mix(n, 5e-5f);
    std::vector<StereoStem> stems(4, constant_stem(n, 0.9f, -0.9f));
    // The call below changes the stems in place, so the comparison needs a copy made beforehand.
    const auto before = stems;
    redistribute_stem_residual(mix, mix, stems);
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(stems[j].left, before[j].left);
        EXPECT_EQ(stems[j].right, before[j].right);
    }
}

TEST(SeparationResidual, StemsThatAddUpAreUnchanged) {
    const std::size_t n = 1000;
    const auto a = sine(n, 0.01, 0.25f);
    std::vector<StereoStem> stems(4, StereoStem{a, a});
    std::vector<float> mix(n);
    // The float sum runs from left to right as a loop over the stems would, so both round alike
    // and the residual is exactly zero. Another grouping could differ in the last bit and break
    // the exact comparison below.
    for (std::size_t i = 0; i < n; ++i) mix[i] = ((a[i] + a[i]) + a[i]) + a[i];
    const auto before = stems;
    redistribute_stem_residual(mix, mix, stems);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(stems[j].left, before[j].left);
}

// Stem 1 goes in at 0.007 and comes out at 0.00175. The residual is taken after that cut: 0.4 -
// 0.20175 = 0.19825, of which 75 % brings stem 0 to about 0.3487. The other quarter of the
// residual stays out of the stems.
TEST(SeparationResidual, GatedStemGetsQuarterGainAndNoShare) {
    const std::size_t n = 1024;
    const std::vector<float> mix(n, 0.4f);
    // Stem 0 carries the mix level; stem 1 sits at half the gate ratio.
    std::vector<StereoStem> stems = {constant_stem(n, 0.2f, 0.2f), constant_stem(n, 0.4f * 0.0175f, 0.4f * 0.0175f),
                                     constant_stem(n, 0.0f, 0.0f), constant_stem(n, 0.0f, 0.0f)};
    redistribute_stem_residual(mix, mix, stems);
    const float gated = 0.4f * 0.0175f * 0.25f;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(stems[1].left[i], gated, 1e-7f) << i;
        // Stem 0 alone participates and takes 75 % of the residual.
        const float residual = 0.4f - (0.2f + gated);
        ASSERT_NEAR(stems[0].left[i], 0.2f + 0.75f * residual, 1e-6f) << i;
        ASSERT_EQ(stems[2].left[i], 0.0f);
    }
}

// The shares are worked out per block. Stem 2 equals the mix in the first block, where no residual
// is left, and is silent afterwards. Shares taken from whole-track energies would give it part of
// the later blocks, and stem 3 would miss the 0.25 expected at the end.
TEST(SeparationResidual, SilentBlockKeepsItsResidual) {
    const std::size_t n = 600;  // blocks of 256, 256 and 88
    const std::vector<float> mix(n, 0.3f);
    std::vector<StereoStem> stems(4, constant_stem(n, 0.0f, 0.0f));
    for (std::size_t i = 0; i < 256; ++i) stems[2].left[i] = stems[2].right[i] = 0.3f;
    for (std::size_t i = 512; i < n; ++i) stems[3].left[i] = stems[3].right[i] = 0.1f;
    redistribute_stem_residual(mix, mix, stems);
    // Second block: no stem carries energy there, so nothing changes.
    for (std::size_t i = 256; i < 512; ++i) {
        for (std::size_t j = 0; j < 4; ++j) ASSERT_EQ(stems[j].left[i], 0.0f);
    }
    // The short last block is shared by its own energies: stem 3 alone.
    for (std::size_t i = 512; i < n; ++i) ASSERT_NEAR(stems[3].left[i], 0.1f + 0.75f * 0.2f, 1e-6f);
}

}  // namespace
}  // namespace ovrin
