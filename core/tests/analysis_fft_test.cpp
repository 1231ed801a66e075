// The analysis FFT, window and frame spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/fft.h"
#include "analysis/spectrum.h"

namespace {

using ovrin::analysis::kBinCount;
using ovrin::analysis::kFftSize;

constexpr double kPi = 3.14159265358979323846;

// Reference transform in double precision, exponent sign negative.
void naive_dft(const std::vector<float>& re, const std::vector<float>& im, std::vector<double>& out_re,
               std::vector<double>& out_im) {
    // The sine and cosine repeat every kFftSize steps, so one period in a table serves every
    // product k * n once it is reduced modulo kFftSize.
    std::vector<double> cos_table(kFftSize), sin_table(kFftSize);
    for (int i = 0; i < kFftSize; ++i) {
        cos_table[i] = std::cos(2.0 * kPi * i / kFftSize);
        sin_table[i] = std::sin(2.0 * kPi * i / kFftSize);
    }
    out_re.assign(kFftSize, 0.0);
    out_im.assign(kFftSize, 0.0);
    for (int k = 0; k < kFftSize; ++k) {
        double sr = 0.0, si = 0.0;
        for (int n = 0; n < kFftSize; ++n) {
            const int idx = static_cast<int>((static_cast<int64_t>(k) * n) % kFftSize);
            // (re + i im) * (cos - i sin)
            sr += re[n] * cos_table[idx] + im[n] * sin_table[idx];
            si += im[n] * cos_table[idx] - re[n] * sin_table[idx];
        }
        out_re[k] = sr;
        out_im[k] = si;
    }
}

TEST(AnalysisFft, MatchesADirectTransformOfNoise) {
    std::vector<float> re(kFftSize), im(kFftSize);
    // The unsigned state wraps modulo 2^32, so the fixed seed gives the same noise on every run.
    uint32_t state = 12345u;
    for (int i = 0; i < kFftSize; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^23 gives 0 up to just below 2, so
        // samples lie in [-1, 1).
        re[i] = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        state = state * 1664525u + 1013904223u;
        im[i] = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<double> want_re, want_im;
    // The reference must be taken first, because fft_radix2 overwrites its input arrays with the
    // result.
    naive_dft(re, im, want_re, want_im);
    ovrin::analysis::fft_radix2(re.data(), im.data());

    // Unscaled: the bins of unit-variance noise have a magnitude around sqrt(N) ~ 52.
    double worst = 0.0;
    for (int k = 0; k < kFftSize; ++k) {
        // The error is the length of the complex difference, so a wrong real or imaginary part
        // counts alike.
        worst = std::max(worst, std::hypot(re[k] - want_re[k], im[k] - want_im[k]));
    }
    // Against typical bins of about 52 this allows an error of roughly one part in a thousand.
    EXPECT_LT(worst, 0.05);
}

TEST(AnalysisFft, PositiveFrequencyLandsInItsOwnBin) {
    // e^{+i 2 pi 100 n / N} transforms to N at bin 100 with a negative exponent.
    std::vector<float> re(kFftSize), im(kFftSize);
    for (int n = 0; n < kFftSize; ++n) {
        re[n] = static_cast<float>(std::cos(2.0 * kPi * 100 * n / kFftSize));
        im[n] = static_cast<float>(std::sin(2.0 * kPi * 100 * n / kFftSize));
    }
    ovrin::analysis::fft_radix2(re.data(), im.data());
    EXPECT_NEAR(re[100], kFftSize, 0.5);
    EXPECT_NEAR(im[100], 0.0, 0.5);
    // With the opposite exponent sign the energy would land in this mirrored bin instead of bin
    // 100.
    EXPECT_NEAR(std::hypot(re[kFftSize - 100], im[kFftSize - 100]), 0.0, 0.5);
}

// A single 1 at sample 0 meets a twiddle factor of 1 in every bin, so each bin is exactly 1 + 0i.
// A transform that scaled its output, for example by 1 / N, would fail here.
TEST(AnalysisFft, ImpulseGivesAFlatSpectrum) {
    std::vector<float> re(kFftSize, 0.0f), im(kFftSize, 0.0f);
    re[0] = 1.0f;
    ovrin::analysis::fft_radix2(re.data(), im.data());
    for (int k = 0; k < kFftSize; ++k) {
        ASSERT_FLOAT_EQ(re[k], 1.0f) << k;
        ASSERT_FLOAT_EQ(im[k], 0.0f) << k;
    }
}

// Same bits, or NaN on both sides (which NaN an operation passes on is the
// compiler's choice and means nothing).
bool same_value(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    uint32_t x;
    uint32_t y;
    // Comparing the bits tells -0.0 from +0.0, which == on floats would treat as equal.
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Inputs for the plan: noise, loud noise that overflows inside the transform,
// signed zeros and subnormals, and non-finite samples.
std::vector<std::vector<float>> plan_inputs() {
    std::vector<std::vector<float>> inputs;
    uint32_t state = 777u;
    // The state is captured by reference, so the inputs continue one random sequence instead of
    // repeating the same samples.
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    std::vector<float> noise(kFftSize);
    for (float& v : noise) v = next();
    inputs.push_back(noise);
    std::vector<float> loud(kFftSize);
    // Each sample stays finite, up to 3e37 against a float limit of about 3.4e38, but a sum of a
    // dozen large ones no longer fits.
    for (float& v : loud) v = next() * 3e37f;
    inputs.push_back(loud);
    std::vector<float> tiny(kFftSize);
    // The smallest normal float is about 1.2e-38, so these products are subnormal, and every third
    // sample is a negative zero.
    for (int i = 0; i < kFftSize; ++i) tiny[i] = i % 3 == 0 ? -0.0f : next() * 1e-40f;
    inputs.push_back(tiny);
    std::vector<float> odd = noise;
    // Infinities of both signs can meet in a butterfly, where their sum or difference gives NaN,
    // besides the NaN put in directly.
    odd[5] = INFINITY;
    odd[700] = -INFINITY;
    odd[3001] = NAN;
    inputs.push_back(odd);
    return inputs;
}

TEST(AnalysisFftPlan, GivesTheBitsOfTheDirectForm) {
    // One plan serves all the inputs in turn, so a transform must not depend on which one ran
    // before it.
    const ovrin::analysis::FftPlan plan;
    const std::vector<std::vector<float>> inputs = plan_inputs();
    for (size_t n = 0; n < inputs.size(); ++n) {
        // Complex input: real parts from one input, imaginary parts from the next.
        std::vector<float> want_re = inputs[n];
        // The modulo wraps the last input round to the first, so the four inputs give the pairs
        // 0-1, 1-2, 2-3 and 3-0.
        std::vector<float> want_im = inputs[(n + 1) % inputs.size()];
        // Both forms work in place, so each needs its own copy of the same input.
        std::vector<float> got_re = want_re;
        std::vector<float> got_im = want_im;
        ovrin::analysis::fft_radix2(want_re.data(), want_im.data());
        plan.transform(got_re.data(), got_im.data());
        for (int k = 0; k < kFftSize; ++k) {
            ASSERT_TRUE(same_value(got_re[k], want_re[k])) << "input " << n << " bin " << k;
            ASSERT_TRUE(same_value(got_im[k], want_im[k])) << "input " << n << " bin " << k;
        }
    }
}

TEST(AnalysisFftPlan, RealTransformGivesTheLowerBinsOfTheDirectForm) {
    const ovrin::analysis::FftPlan plan;
    for (const std::vector<float>& input : plan_inputs()) {
        std::vector<float> want_re = input;
        std::vector<float> want_im(kFftSize, 0.0f);
        std::vector<float> got_re = input;
        std::vector<float> got_im(kFftSize, 12345.0f);  // ignored: taken as +0
        ovrin::analysis::fft_radix2(want_re.data(), want_im.data());
        plan.transform_real_lower_half(got_re.data(), got_im.data());
        // Only the lower bins are compared. For real input the upper ones mirror them as complex
        // conjugates and carry nothing new.
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_TRUE(same_value(got_re[k], want_re[k])) << "bin " << k;
            ASSERT_TRUE(same_value(got_im[k], want_im[k])) << "bin " << k;
        }
    }
}

TEST(AnalysisWindow, IsSymmetricWithZeroEnds) {
    const std::vector<float> w = ovrin::analysis::make_hann_window();
    ASSERT_EQ(w.size(), static_cast<size_t>(kFftSize));
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[kFftSize - 1], 0.0f, 1e-6);
    // With an even number of points the centre falls between samples 2047 and 2048, so neither
    // reaches exactly 1; the shortfall is about 1.5e-7.
    EXPECT_NEAR(w[2047], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(w[1000], w[kFftSize - 1 - 1000]);
}

TEST(AnalysisFrameSpectrum, SineOfBinFrequencyPeaksThereWithHalfTheWindowSum) {
    const double rate = 44100.0;
    const double hz = 200 * rate / kFftSize;  // exactly bin 200
    std::vector<float> mix(20000);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(std::sin(2.0 * kPi * hz * i / rate));
    const std::vector<float> window = ovrin::analysis::make_hann_window();
    ovrin::analysis::FftScratch scratch;
    std::vector<float> mag(kBinCount);
    // A frame centred on 10000 covers samples 7952 to 12047, well inside the mix, so no zero
    // padding lowers the peak.
    ovrin::analysis::frame_magnitude_spectrum(mix.data(), static_cast<int64_t>(mix.size()), 10000,
                                              window.data(), scratch, mag.data());
    int peak = 0;
    for (int k = 1; k < kBinCount; ++k) {
        if (mag[k] > mag[peak]) peak = k;
    }
    EXPECT_EQ(peak, 200);
    // Sum of the Hann window is 4095 / 2; a unit sine puts half of it in its bin.
    EXPECT_NEAR(mag[200], 4095.0 / 4.0, 2.0);
}

TEST(AnalysisFrameSpectrum, SamplesOutsideTheMixReadAsZero) {
    const std::vector<float> window = ovrin::analysis::make_hann_window();
    ovrin::analysis::FftScratch scratch;
    // Centre 0 puts samples -2048 to 2047 in the frame. The first half falls before the mix and
    // reads as zero; the second half is all ones, since 3000 samples reach past 2047.
    std::vector<float> ones(3000, 1.0f);
    std::vector<float> padded(kFftSize, 0.0f);
    for (int i = 0; i < 2048; ++i) padded[2048 + i] = 1.0f;  // what centre 0 sees
    // Garbage on both sides of the 3000 samples must never be read.
    std::vector<float> guarded(3000 + 2 * kFftSize, 1000.0f);
    for (int i = 0; i < 3000; ++i) guarded[kFftSize + i] = 1.0f;

    std::vector<float> a(kBinCount), b(kBinCount), c(kBinCount);
    ovrin::analysis::frame_magnitude_spectrum(ones.data(), 3000, 0, window.data(), scratch, a.data());
    ovrin::analysis::windowed_magnitudes(padded.data(), kFftSize, 0, window.data(), scratch, b.data());
    // The pointer starts after kFftSize guard values, so a read at a negative index would pick up
    // 1000 instead of zero and c would differ from a.
    ovrin::analysis::frame_magnitude_spectrum(guarded.data() + kFftSize, 3000, 0, window.data(), scratch,
                                              c.data());
    for (int k = 0; k < kBinCount; ++k) {
        ASSERT_FLOAT_EQ(a[k], b[k]) << k;
        ASSERT_FLOAT_EQ(a[k], c[k]) << k;
    }
}

}  // namespace
