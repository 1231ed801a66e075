/*
 * Cuts one frame out of a mono mix, windows it and returns the magnitudes of its lower half
 * spectrum. frame_magnitude_spectrum only shifts the centre to a start and calls
 * windowed_magnitudes. The scratch is overwritten by each call, so concurrent callers need one
 * each, while the window can be shared.
 */
#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>

#include "analysis/lanes.h"

namespace ovrin::analysis {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<float> make_hann_window() {
    std::vector<float> window(kFftSize);
    for (int j = 0; j < kFftSize; ++j) {
        window[j] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * j / (kFftSize - 1))));
    }
    return window;
}

void windowed_magnitudes(const float* mix, int64_t length, int64_t first_sample,
                         const float* window, FftScratch& scratch, float* magnitudes) {
    float* re = scratch.re.data();
    float* im = scratch.im.data();
    // Window positions [begin, end) fall inside the mix; the rest reads as 0.
    const int begin = static_cast<int>(std::clamp<int64_t>(-first_sample, 0, kFftSize));
    // The lower bound begin keeps the range empty, not reversed, when the frame lies past the end
    // of the mix. A frame starting at -2048 in a long mix gets begin 2048 and end 4096.
    const int end = static_cast<int>(std::clamp<int64_t>(length - first_sample, begin, kFftSize));
    std::fill(re, re + begin, 0.0f);
    int i = begin;
    for (; i + kLanes <= end; i += kLanes) {
        store_lanes(re + i, load_lanes(mix + (first_sample + i)) * load_lanes(window + i));
    }
    // Takes the last 0 to 3 samples that do not fill a vector.
    for (; i < end; ++i) re[i] = mix[first_sample + i] * window[i];
    std::fill(re + end, re + kFftSize, 0.0f);
    // im needs no clearing, because this transform takes the imaginary input as zero.
    scratch.plan.transform_real_lower_half(re, im);
    for (int k = 0; k < kBinCount; ++k) {
        magnitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    }
}

void frame_magnitude_spectrum(const float* mix, int64_t length, int64_t centre,
                              const float* window, FftScratch& scratch, float* magnitudes) {
    windowed_magnitudes(mix, length, centre - kFftSize / 2, window, scratch, magnitudes);
}

}  // namespace ovrin::analysis
