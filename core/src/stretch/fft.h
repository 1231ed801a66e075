// Real FFT of power-of-two sizes for the time-stretcher (separate from the analysis FFT).
//
// resize() allocates the tables; forward() and inverse() never allocate.
#pragma once

#include <complex>
#include <vector>

namespace ovrin {

class RealFft {
public:
    // size must be a power of two, at least 4. Returns false otherwise.
    bool resize(int size);
    int size() const { return size_; }
    int bins() const { return size_ / 2 + 1; }

    // Unscaled forward transform: size real samples -> size / 2 + 1 bins (exponent sign negative).
    void forward(const float* time, std::complex<float>* spectrum);
    // Inverse of forward() scaled by 1 / size: size / 2 + 1 bins -> size real samples. The imaginary
    // parts of the first and last bins are ignored.
    void inverse(const std::complex<float>* spectrum, float* time);

private:
    // Forward transform of half_ points in work_real_ / work_imag_ (in place, unscaled).
    void complex_fft();

    int size_ = 0;
    int half_ = 0;
    std::vector<int> bit_reverse_;  // half-size permutation
    // Twiddles of every radix-2 stage, one run per stage: exp(-2 pi i k / length), k < length / 2.
    std::vector<float> stage_real_;
    std::vector<float> stage_imag_;
    std::vector<std::complex<float>> real_twiddles_;  // exp(-2 pi i k / size), k <= half / 2
    std::vector<float> work_real_;
    std::vector<float> work_imag_;
};

}  // namespace ovrin
