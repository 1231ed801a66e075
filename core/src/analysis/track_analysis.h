// Whole-track analysis: tempo, beat confidence, meter, downbeat, tuning,
// key and one chord per bar, written as AudioAnalysisDto JSON text.
#pragma once

#include <cstdint>

namespace ovrin::analysis {

// The onset pair drives onset strength, tempo, beat phase and meter; the
// harmonic pair drives tuning, chroma, key and chords. A right pointer may be
// null (the left channel is used alone); a pair whose left pointer is null is
// replaced by the other pair. With `stems` set and two distinct pairs each
// pair plays its own role; otherwise one mono mix serves both.
// Returns 0 with the NUL-terminated text in `out`; -1 for a bad argument
// (no left pointer at all, frames <= 0, a sample rate outside 8000..384000
// or not finite, a null `out`, a capacity below 32) or when the working
// memory cannot be had; -3 when the text and its NUL do not fit. On -1 and
// -3 `out` is left untouched.
int32_t analyze_track_json(const float* onset_left, const float* onset_right,
                           const float* harmonic_left, const float* harmonic_right,
                           int64_t frames, double sample_rate, bool stems, char* out,
                           int32_t capacity);

}  // namespace ovrin::analysis
