// Tuning offset against A = 440 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/spectrum.h"
#include "analysis/tuning.h"
#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

using analysis_test::sine;

class TuningOffset : public ::testing::Test {
protected:
    double offset(const std::vector<float>& mix, double rate) const {
        return ovrin::analysis::estimate_tuning_offset(mix.data(), static_cast<int64_t>(mix.size()),
                                                       rate, window_.data());
    }
    std::vector<float> window_ = ovrin::analysis::make_hann_window();
};

TEST_F(TuningOffset, ConcertPitchToneIsInTune) {
    EXPECT_EQ(offset(sine(440.0, 3.0, 44100.0, 0.5), 44100.0), 0.0);
}

TEST_F(TuningOffset, SharpSineReadsItsOffset) {
    // 446 Hz is 12 * log2(446 / 440) = 0.234 semitones sharp.
    const double sharp = offset(sine(446.0, 3.0, 44100.0, 0.5), 44100.0);
    EXPECT_NEAR(sharp, 0.2345, 0.01);
    const double flat = offset(sine(440.0 * std::pow(2.0, -0.3 / 12.0), 3.0, 48000.0, 0.5), 48000.0);
    EXPECT_NEAR(flat, -0.3, 0.01);
}

TEST_F(TuningOffset, SmallDeviationsCountAsInTune) {
    // 3 cents sharp is under the 4-cent threshold.
    EXPECT_EQ(offset(sine(440.0 * std::pow(2.0, 0.03 / 12.0), 3.0, 44100.0, 0.5), 44100.0), 0.0);
}

TEST_F(TuningOffset, PitchBetweenTwoSemitonesStaysNearHalf) {
    // Deviations of +-0.5 wrap on the circle and average to about +-0.5, not 0.
    const double between = offset(sine(440.0 * std::pow(2.0, 0.5 / 12.0), 3.0, 44100.0, 0.5), 44100.0);
    EXPECT_GT(std::fabs(between), 0.45);
    EXPECT_LE(std::fabs(between), 0.5);
}

TEST_F(TuningOffset, ThinEvidenceGivesZero) {
    // Fewer than 4096 samples.
    EXPECT_EQ(offset(sine(446.0, 0.09, 44100.0, 0.5), 44100.0), 0.0);
    // Exactly 4096 samples: 8 frames, so at most 8 peaks of the one tone (< 18).
    std::vector<float> short_tone = sine(446.0, 1.0, 44100.0, 0.5);
    short_tone.resize(4096);
    EXPECT_EQ(offset(short_tone, 44100.0), 0.0);
    // Silence has no peaks.
    EXPECT_EQ(offset(std::vector<float>(44100, 0.0f), 44100.0), 0.0);
    // Bins so wide that 110..1760 Hz holds no range.
    EXPECT_EQ(offset(sine(446.0, 3.0, 44100.0, 0.5), 4.0e6), 0.0);
}

TEST_F(TuningOffset, PeaksBelow100HzAreIgnored) {
    // At 151552 Hz bins are 37 Hz wide: a 97 Hz tone (18 cents flat of G2)
    // peaks in bin 3, the first bin searched, and refines to below 100 Hz, so
    // it is not counted; its octave above is.
    const double rate = 151552.0;
    EXPECT_EQ(offset(sine(97.0, 3.0, rate, 0.5), rate), 0.0);
    EXPECT_LT(offset(sine(194.0, 3.0, rate, 0.5), rate), -0.04);
}

TEST(TrackTuning, ReportsCentsInTheResult) {
    const double rate = 22050.0;
    for (const auto& [hz, cents] : {std::pair<double, double>{440.0, 0.0}, {446.0, 23.45}}) {
        const std::vector<float> tone = sine(hz, 4.0, rate, 0.5);
        std::vector<char> out(65536);
        ASSERT_EQ(ovrin_analyze_audio(tone.data(), tone.data(), static_cast<int64_t>(tone.size()),
                                      rate, out.data(), 65536),
                  0);
        const std::string text = out.data();
        EXPECT_NEAR(analysis_test::json_number(text, "tuning_offset_cents"), cents, 1.0) << text;
    }
}

}  // namespace
