/*
 * Checks which sizes the real-input FFT accepts, then compares its forward transform with a
 * directly summed DFT and its inverse with the starting samples. Each transform follows a
 * successful resize, which also determines how many bins the spectrum buffer needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "stretch/fft.h"

namespace ovrin {
namespace {

TEST(RealFft, RejectsSizesThatAreNotPowersOfTwo) {
    RealFft fft;
    // Size 2 is refused although it is a power of two; 4 is the smallest size accepted here.
    for (int size : {0, 1, 2, 3, 6, 100, 5292, -8}) EXPECT_FALSE(fft.resize(size)) << size;
    EXPECT_TRUE(fft.resize(4));
    EXPECT_TRUE(fft.resize(8192));
    // Real input needs only size / 2 + 1 bins: 8192 / 2 + 1 = 4097.
    EXPECT_EQ(fft.bins(), 4097);
}

// Against a direct DFT, and back again.
TEST(RealFft, MatchesDirectTransformAndInverts) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int size : {4, 8, 16, 64, 256, 1024}) {
        RealFft fft;
        ASSERT_TRUE(fft.resize(size));
        std::vector<float> x(static_cast<std::size_t>(size));
        for (float& v : x) v = value(random);
        std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
        fft.forward(x.data(), spectrum.data());
        for (int k = 0; k < fft.bins(); ++k) {
            std::complex<double> direct = 0.0;
            for (int n = 0; n < size; ++n) direct += double(x[n]) * std::polar(1.0, -2.0 * 3.14159265358979323846 * k * n / size);
            // The tolerance grows with the size, from 0.0004 at 4 to about 0.1 at 1024.
            EXPECT_NEAR(spectrum[k].real(), direct.real(), 1e-4 * size) << size << " bin " << k;
            EXPECT_NEAR(spectrum[k].imag(), direct.imag(), 1e-4 * size) << size << " bin " << k;
        }
        std::vector<float> back(static_cast<std::size_t>(size));
        fft.inverse(spectrum.data(), back.data());
        for (int n = 0; n < size; ++n) EXPECT_NEAR(back[n], x[n], 1e-5) << size << " sample " << n;
    }
}

}  // namespace
}  // namespace ovrin
