#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// One stem as two planar channels of equal length.
struct StereoStem {
    std::vector<float> left;
    std::vector<float> right;
};

// The track currently loaded. Immutable once published; shared by reference
// counting, so a reader keeps its copy alive after a newer load replaced it.
struct TrackSnapshot {
    // 1 to 4 stems in engine order: 0 vocals, 1 other, 2 bass, 3 drums.
    std::vector<StereoStem> stems;
    std::string title;
    // The unseparated stereo mix at the engine rate; only for a local file.
    std::optional<StereoStem> local_stereo;
    std::uint64_t total_frames = 0;
    std::uint32_t sample_rate = 0;  // Hz
    // The load generation this track was installed under. Work that starts
    // from this track carries it, and may only land while it is still the
    // current load generation.
    std::uint64_t generation = 0;
};

}  // namespace ovrin
