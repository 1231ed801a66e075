// The analysis transform: a 4096-point complex FFT in single precision.
#pragma once

#include <cstdint>
#include <vector>

namespace ovrin::analysis {

constexpr int kFftSize = 4096;

// Forward transform in place (exponent sign negative, no scaling) of
// kFftSize points: bit-reversal reordering, then radix-2 butterflies whose
// twiddles advance by repeated multiplication in single precision.
void fft_radix2(float* re, float* im);

// The same transform with its reordering and twiddles worked out once, for
// callers that run many frames. Every butterfly takes the same operands and
// twiddle as in fft_radix2, so every output bit is the same; only the order in
// which independent butterflies run differs.
class FftPlan {
public:
    FftPlan();

    // The whole transform, like fft_radix2.
    void transform(float* re, float* im) const;

    // The transform of real samples: `re` holds the input and the imaginary
    // parts are taken as +0 whatever `im` holds. Only bins 0..kFftSize/2 are
    // written; the rest of both arrays is left as scratch.
    void transform_real_lower_half(float* re, float* im) const;

private:
    void run(float* re, float* im, bool imaginary_zero, bool upper_half) const;

    std::vector<uint16_t> bit_reversed_;  // index with its 12 bits reversed
    std::vector<uint16_t> swaps_;         // bit-reversal pairs (i, j) with i < j
    // Twiddles of every stage, the stage of block size s at offset s/2 - 1, in
    // the order the repeated multiplication produces them.
    std::vector<float> twiddle_re_;
    std::vector<float> twiddle_im_;
};

}  // namespace ovrin::analysis
