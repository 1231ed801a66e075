#pragma once

// The practice grooves the program synthesises itself: a fixed chord
// progression at a fixed tempo, rendered as four stems (0 lead melody, 1 chord
// pad, 2 bass, 3 drums). A render is deterministic: the same id at the same
// rate always gives bit-identical stems.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/track_snapshot.h"

namespace ovrin {

// One bar of a progression, as MIDI note numbers (60 is middle C).
struct GrooveChord {
    std::array<std::int32_t, 4> chord;   // pad voicing, lowest first
    std::int32_t bass;                   // root
    std::array<std::int32_t, 4> melody;  // played in order within the bar
};

struct GroovePreset {
    std::string_view id;
    std::string_view title;
    double tempo_bpm;
    std::uint32_t bars;  // of four beats each
    // Bar i plays entry i mod size.
    std::span<const GrooveChord> progression;
};

struct SynthesizedGroove {
    std::vector<StereoStem> stems;  // exactly four, engine order
    std::uint64_t frames = 0;       // length of every channel of every stem
    std::string title;
};

// Lengths and onsets of one render, in samples at its rate.
struct GrooveTimings {
    double samples_per_beat = 0.0;
    std::uint64_t frames = 0;  // bars x 4 beats
    std::uint64_t chord_length = 0;
    std::uint64_t bass_length = 0;
    std::uint64_t melody_length = 0;
    std::uint64_t hihat_length = 0;
    std::uint64_t kick_length = 0;
    std::uint64_t snare_length = 0;
    // Offsets from the start of a bar.
    std::array<std::uint64_t, 4> bass_onsets{};
    std::array<std::uint64_t, 4> melody_onsets{};
    std::array<std::uint64_t, 8> drum_onsets{};  // eighth-note slots
};

GrooveTimings groove_timings(const GroovePreset& preset, std::uint32_t sample_rate);

// The preset of `id`, compared byte for byte; any other id (the empty one
// included) selects the fallback groove "Midnight Neo-Soul Groove".
const GroovePreset& groove_preset(std::string_view id);

// The seven selectable presets, in table order.
std::span<const GroovePreset> selectable_groove_presets();

SynthesizedGroove synthesize_builtin_groove(std::string_view id, std::uint32_t sample_rate);

// Nearest integer, halves away from zero, as a sample count: negative and
// not-a-number values give 0, values past the range saturate.
std::uint64_t to_sample_count(double samples);

}  // namespace ovrin
