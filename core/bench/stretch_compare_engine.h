// Our engine as a contender: offline renders (ovrin_engine_render_offline) and real-time
// renders through ovrin_engine_process in fixed-size calls, timed call by call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stretch_compare_audio.h"

namespace stretch_compare {

struct EngineSetting {
    double speed = 1.0;
    double semitones = 0.0;
    bool formant = false;
};

// The whole input rendered offline at the setting: llround(frames / speed) frames.
std::optional<Audio> render_offline(const Audio& input, const EngineSetting& setting);

// Processor (thread) and wall time of every render call, in seconds.
struct RealtimeCost {
    std::vector<double> call_cpu_seconds;
    std::vector<double> call_wall_seconds;
};

// Plays the input from frame 0 at the setting and renders `output_frames` frames in calls of
// `call_frames`, on an engine with the desktop program's 4,096-frame maximum block.
std::optional<Audio> render_realtime(const Audio& input, const EngineSetting& setting,
                                     std::int64_t output_frames, int call_frames = 512,
                                     RealtimeCost* cost = nullptr);

}  // namespace stretch_compare
