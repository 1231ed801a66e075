// The analysis transform: a 4096-point complex FFT in single precision.
#pragma once

namespace ovrin::analysis {

constexpr int kFftSize = 4096;

// Forward transform in place (exponent sign negative, no scaling) of
// kFftSize points: bit-reversal reordering, then radix-2 butterflies whose
// twiddles advance by repeated multiplication in single precision.
void fft_radix2(float* re, float* im);

}  // namespace ovrin::analysis
