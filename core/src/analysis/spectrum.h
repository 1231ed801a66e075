// Windowed magnitude spectra of a mono mix, one 4096-sample frame at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/fft.h"

namespace ovrin::analysis {

constexpr int kBinCount = kFftSize / 2 + 1;  // bins 0..2048, width sample_rate / 4096 Hz

// Symmetric Hann window of kFftSize points: 0.5 * (1 - cos(2 pi j / 4095)).
std::vector<float> make_hann_window();

// The transform buffers and plan of one caller, so that a frame allocates nothing.
struct FftScratch {
    std::vector<float> re = std::vector<float>(kFftSize);
    std::vector<float> im = std::vector<float>(kFftSize);
    FftPlan plan;
};

// Single-precision magnitudes (kBinCount values) of the kFftSize samples
// that start at first_sample, each multiplied by the window; samples outside
// 0..length-1 read as 0.
void windowed_magnitudes(const float* mix, int64_t length, int64_t first_sample,
                         const float* window, FftScratch& scratch, float* magnitudes);

// The same for the frame centred on `centre` (centre - 2048 .. centre + 2047).
void frame_magnitude_spectrum(const float* mix, int64_t length, int64_t centre,
                              const float* window, FftScratch& scratch, float* magnitudes);

}  // namespace ovrin::analysis
