// The measurements behind the stretcher comparison: each one on signals whose answer is
// known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../bench/stretch_compare_measure.h"

using namespace stretch_compare;

namespace {

constexpr double kRate = 48000.0;

std::vector<float> sine(double hz, double seconds, double amplitude = 0.5, double phase = 0.3) {
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate + phase));
    }
    return x;
}

std::vector<float> white_noise(std::size_t frames, double amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<float> x(frames);
    for (float& sample : x) sample = static_cast<float>(uniform(generator));
    return x;
}

// A harmonic series on f0 whose partial amplitudes follow a cascade of four formant
// resonances, the envelope read at frequency / envelope_shift.
std::vector<float> vowel(double f0, double seconds, double envelope_shift = 1.0) {
    const double formants[4][2] = {{700, 250}, {1200, 300}, {2600, 350}, {3500, 400}};
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate), 0.0f);
    for (int k = 1; k * f0 < 8000.0; ++k) {
        const double f = k * f0 / envelope_shift;
        double db = 0.0;
        for (const auto& formant : formants) {
            const double f2 = formant[0] * formant[0];
            db += 20.0 * std::log10(f2 / std::hypot(f2 - f * f, f * formant[1]));
        }
        const double amplitude = 0.02 * std::pow(10.0, db / 20.0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += static_cast<float>(
                amplitude * std::sin(2.0 * kPi * k * f0 * static_cast<double>(i) / kRate + 0.7 * k * k));
        }
    }
    return x;
}

struct ToneCase {
    double hz;
    double phase;
};

class ToneFrequency : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneFrequency, IsFoundWithinAHundredthOfACent) {
    const auto x = sine(GetParam().hz, 1.5, 0.5, GetParam().phase);
    EXPECT_NEAR(cents_between(estimate_tone_hz(x, kRate), GetParam().hz), 0.0, 0.01);
}

// Off-bin frequencies, a tone half a cent from a round value, and low and high tones.
INSTANTIATE_TEST_SUITE_P(Tones, ToneFrequency,
                         ::testing::Values(ToneCase{110.0, 0.0}, ToneCase{440.0 * 1.000288811, 1.0},
                                           ToneCase{1000.37, 2.0}, ToneCase{2999.9, 3.0},
                                           ToneCase{82.41, 4.0}, ToneCase{6000.0, 5.0}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) {
                             return "Hz" + std::to_string(static_cast<int>(info.param.hz));
                         });

TEST(ToneFrequencyInNoise, StaysWithinATwentiethOfACent) {
    auto x = sine(440.0, 1.5);
    const auto noise = white_noise(x.size(), 0.01, 7);  // about -40 dB
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    EXPECT_NEAR(cents_between(estimate_tone_hz(x, kRate), 440.0), 0.0, 0.05);
}

TEST(Spurious, PureToneHasNone) {
    for (double hz : {110.0, 1000.37, 3000.0}) {
        const auto x = sine(hz, 1.5);
        EXPECT_LT(spurious_db(x, kRate, hz), -80.0) << hz;  // the window's own floor
    }
}

TEST(Spurious, SecondToneIsMeasuredAtItsLevel) {
    // A partial 40 dB below the tone, at a distance that is not a harmonic.
    auto x = sine(1000.0, 1.5, 0.5);
    const auto other = sine(1370.0, 1.5, 0.005, 1.1);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += other[i];
    EXPECT_NEAR(spurious_db(x, kRate, 1000.0), -40.0, 0.3);
    const SpectralLine line = strongest_spurious_line(x, kRate, 1000.0);
    EXPECT_NEAR(line.offset_hz, 370.0, 3.0);
    EXPECT_LT(line.level_db, -40.0);  // the peak bin holds only part of the line's energy
    EXPECT_GT(line.level_db, -50.0);
}

TEST(Spurious, AmplitudeModulationSidebandsCount) {
    // 2 % modulation at 33 Hz: two sidebands of (0.01)^2 each, -37 dB together.
    auto x = sine(440.0, 1.5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] *= static_cast<float>(1.0 + 0.02 * std::cos(2.0 * kPi * 33.0 * static_cast<double>(i) / kRate));
    }
    EXPECT_NEAR(spurious_db(x, kRate, 440.0), 10.0 * std::log10(2.0 * 0.01 * 0.01), 0.3);
}

TEST(Ripple, PureToneIsFlat) {
    for (double hz : {110.0, 3000.0}) {
        const auto x = sine(hz, 1.5);
        EXPECT_LT(ripple_db(x, 12000, x.size() - 12000), 0.01) << hz;
    }
}

TEST(Ripple, ModulationDepthIsReadAsPeakToPeak) {
    auto x = sine(440.0, 1.5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] *= static_cast<float>(1.0 + 0.05 * std::cos(2.0 * kPi * 33.0 * static_cast<double>(i) / kRate));
    }
    EXPECT_NEAR(ripple_db(x, 12000, x.size() - 12000), 20.0 * std::log10(1.05 / 0.95), 0.02);
}

TEST(LogSpectralDistance, IsZeroForEqualSignalsAndTheGainForScaledOnes) {
    const auto x = white_noise(48000, 0.3, 3);
    EXPECT_NEAR(log_spectral_distance_db(x, x, kRate, 0), 0.0, 1e-9);
    auto louder = x;
    for (float& sample : louder) sample *= 2.0f;
    EXPECT_NEAR(log_spectral_distance_db(louder, x, kRate, 0), 20.0 * std::log10(2.0), 0.01);
}

TEST(LogSpectralDistance, LagLinesUpADelayedCopy) {
    const auto x = white_noise(48000, 0.3, 5);
    std::vector<float> delayed(x.size() + 300, 0.0f);
    std::copy(x.begin(), x.end(), delayed.begin() + 300);
    const std::int64_t lag = best_lag(delayed, x, 1000);
    EXPECT_EQ(lag, 300);
    EXPECT_NEAR(log_spectral_distance_db(delayed, x, kRate, lag), 0.0, 1e-9);
    EXPECT_GT(log_spectral_distance_db(delayed, x, kRate, 0), 3.0);
}

TEST(EnvelopeDistance, SameEnvelopeAtAnotherPitchIsClose) {
    const double f0 = 120.0;
    const double shifted_f0 = f0 * std::pow(2.0, 4.0 / 12.0);
    const auto original = vowel(f0, 1.0);
    const auto same_envelope = vowel(shifted_f0, 1.0);
    const auto moved_envelope = vowel(shifted_f0, 1.0, std::pow(2.0, 4.0 / 12.0));
    EXPECT_LT(envelope_distance_db(same_envelope, shifted_f0, original, f0, kRate).rms_db, 1.0);
    EXPECT_GT(envelope_distance_db(moved_envelope, shifted_f0, original, f0, kRate).rms_db, 4.0);
}

TEST(EnvelopeDistance, LevelChangeIsAnOffsetNotAShapeError) {
    const auto original = vowel(120.0, 1.0);
    auto quieter = original;
    for (float& sample : quieter) sample *= 0.5f;
    const auto distance = envelope_distance_db(quieter, 120.0, original, 120.0, kRate);
    EXPECT_NEAR(distance.rms_db, 0.0, 1e-6);
    EXPECT_NEAR(distance.offset_db, -6.02, 0.01);
}

// Noise bursts at `onsets` (seconds), each preceded by `ahead` of its level over the 20 ms before
// it (0: none), the first, third, ... moved by `drift` samples.
std::vector<float> bursts(const std::vector<double>& onsets, double ahead, int drift) {
    std::vector<float> x(static_cast<std::size_t>(2.0 * kRate), 0.0f);
    const auto noise = white_noise(x.size(), 0.3, 9);
    for (std::size_t h = 0; h < onsets.size(); ++h) {
        const auto at = static_cast<std::size_t>(std::llround(onsets[h] * kRate) + (h % 2 ? 0 : drift));
        const std::size_t own = 4000 * h + 1000;  // each burst's own noise, wherever it lies
        for (std::size_t i = 0; i < 960; ++i) x[at - 960 + i] = static_cast<float>(ahead * noise[own - 960 + i]);
        for (std::size_t i = 0; i < 2400; ++i) x[at + i] = noise[own + i];
    }
    return x;
}

TEST(PreEcho, ReadsTheLevelAheadOfEachHit) {
    const std::vector<double> onsets = {0.25, 0.5, 0.75, 1.0, 1.25};
    const auto clean = bursts(onsets, 0.0, 0);
    EXPECT_LT(onset_pre_echo_db(clean, clean, kRate, onsets, 0), -200.0);
    // Pre-echoes 30 and 50 dB down, on hits that lag by 100 samples and most of which a tool moved
    // 5 ms early: each hit is lined up before its pre-echo is read, not read inside its attack.
    for (const double db : {-30.0, -50.0}) {
        const auto echoed = bursts(onsets, std::pow(10.0, db / 20.0), -240);
        std::vector<float> late(echoed.size() + 100, 0.0f);
        std::copy(echoed.begin(), echoed.end(), late.begin() + 100);
        EXPECT_NEAR(onset_pre_echo_db(late, clean, kRate, onsets, 100), db, 1.0) << db;
    }
}

}  // namespace
