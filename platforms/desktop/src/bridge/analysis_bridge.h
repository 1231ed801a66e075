#pragma once

// Whole-track analysis on the application side: hands audio to the core,
// reads its result text into a record and writes the record into results.
// Best effort: every failure yields no analysis and nothing is logged.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/track_snapshot.h"

namespace ovrin {

struct AudioAnalysisDto {
    double bpm = 0.0;
    double confidence = 0.0;
    std::int32_t beats_per_bar = 0;
    double downbeat_sec = 0.0;
    double tuning_offset_cents = 0.0;
    double chord_confidence = 0.0;
    std::string analysis_source;  // "mix" or "stems"
    std::int32_t key_pc = 0;      // 0 = C
    std::int32_t is_minor = 0;    // 0 or 1
    std::string key_name;
    std::int32_t bars = 0;
    std::vector<std::string> chords;  // one per bar, "N.C." where none is named

    friend bool operator==(const AudioAnalysisDto&, const AudioAnalysisDto&) = default;
};

// Analyses the mix over the shorter of the two channels.
std::optional<AudioAnalysisDto> analyze_stereo_mix(std::span<const float> left,
                                                   std::span<const float> right,
                                                   double sample_rate);

// Analyses four stems in engine order: drums and bass drive tempo and meter,
// other and bass drive tuning, key and chords; vocals take no part.
std::optional<AudioAnalysisDto> analyze_stem_mix(std::span<const StereoStem> stems,
                                                 double sample_rate);

// Reads the core's analysis text: one JSON value, either an object with all
// twelve keys (each once) or an array of the twelve values in field order.
std::expected<AudioAnalysisDto, std::string> parse_audio_analysis(std::string_view text);

// Appends `"analysis":` and the record as a compact object, or null.
void serialize_analysis_field(std::string& out, const std::optional<AudioAnalysisDto>& analysis);
// Appends `"chords":` and the chords as an array of strings.
void serialize_chords_field(std::string& out, const std::vector<std::string>& chords);

}  // namespace ovrin
