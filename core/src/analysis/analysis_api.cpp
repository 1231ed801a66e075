// The flat entry points of the track analysis.
#include "analysis/track_analysis.h"
#include "ovrin_core.h"

// The same stereo pair is passed as both onset and harmonic input, so rhythm and harmony are
// judged from one mix, and the false argument marks that source.
extern "C" int32_t ovrin_analyze_audio(const float* left, const float* right, int64_t frames,
                                       double sample_rate, char* out, int32_t capacity) {
    return ovrin::analysis::analyze_track_json(left, right, left, right, frames, sample_rate, false,
                                               out, capacity);
}

// Here the two pairs stay separate and the flag is true; the result code of the shared analysis is
// handed back unchanged.
extern "C" int32_t ovrin_analyze_stems(const float* onset_left, const float* onset_right,
                                       const float* harmonic_left, const float* harmonic_right,
                                       int64_t frames, double sample_rate, char* out,
                                       int32_t capacity) {
    return ovrin::analysis::analyze_track_json(onset_left, onset_right, harmonic_left,
                                               harmonic_right, frames, sample_rate, true, out,
                                               capacity);
}
