#pragma once

// The sung line of a demo track: a vowel-like voice that phrases over the
// groove's chords in two-bar call-and-answer shapes, distinct from the groove's
// own lead melody. Deterministic: same preset and rate, same samples.

#include <cstdint>
#include <vector>

#include "tracks/grooves.h"

namespace ovrin::tools {

struct VocalNote {
    double start_beat = 0.0;   // from the start of the track
    double length_beats = 0.0;
    std::int32_t midi_note = 0;
};

// The notes of the line over the preset's bars, in time order.
std::vector<VocalNote> compose_vocal_line(const GroovePreset& preset);

// Renders the line as a stereo stem of `frames` samples per channel.
StereoStem render_vocal_line(const GroovePreset& preset, std::uint32_t sample_rate,
                             std::uint64_t frames);

}  // namespace ovrin::tools
