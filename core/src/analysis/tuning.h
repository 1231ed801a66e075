// How far a track's pitches sit from equal temperament at A = 440 Hz.
#pragma once

#include <cstdint>

namespace ovrin::analysis {

// Offset in semitones: 0 when the evidence is thin (too little audio, fewer
// than 18 spectral peaks, scattered deviations) or the offset is under 4
// cents; otherwise in [-0.5, -0.04] or [0.04, 0.5]. Measured as the
// magnitude-weighted circular mean of the fractional semitone positions of
// the peaks between 110 and 1760 Hz in up to 160 frames spread over the mix.
// `window` is the 4096-point analysis window.
double estimate_tuning_offset(const float* mix, int64_t length, double sample_rate,
                              const float* window);

}  // namespace ovrin::analysis
