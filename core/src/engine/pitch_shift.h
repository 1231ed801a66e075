// The engine's side of time-stretch and pitch shift: formant set-up of a stretcher,
// priming the live stretcher at the playhead, and the 16-tap windowed-sinc reader.
#pragma once

#include <cstdint>

#include "engine/stem_engine.h"

namespace ovrin {

// The formant settings for a pitch shift: with preservation on and a pitch away from
// 0, the envelope moves by 2^(-pitch / 12), undoing the resampler's ratio, around a
// 200 Hz fundamental; otherwise the factor is 1 and the base stays as it was.
struct FormantShift {
    float factor = 1.0f;
    bool sets_base = false;
    float base = 0.0f;  // fundamental as a fraction of the sample rate
};
FormantShift formant_shift(double pitch_semitones, bool preserve, double sample_rate);

// Transposition 1 and the formant shift of formant_shift for the playback-side
// pitch and flag.
void configure_formant(const StemEngine& engine, TimeStretcher& stretcher);

// Restarts the live stretcher so that its next output frame is the playhead.
void reprime_stretcher(StemEngine& engine);

// One stereo sample at a fractional position of two arrays of `count` samples,
// low-passed at `cutoff` (fraction of Nyquist); taps outside the arrays count as silence.
void sinc_interpolate(const float* left, const float* right, std::int64_t count, double position,
                      double cutoff, float* out_left, float* out_right);

// Cutoff of the resampler reading `ratio` source samples per output sample.
double resample_cutoff(double ratio);

}  // namespace ovrin
