// Our engine as a contender: offline renders (ovrin_engine_render_offline) and real-time
// renders through ovrin_engine_process in fixed-size calls, timed call by call.
#pragma once

#include <cstdint>
#include <optional>

#include "stretch_compare_audio.h"

namespace stretch_compare {

struct EngineSetting {
    double speed = 1.0;
    double semitones = 0.0;
    bool formant = false;
};

// The whole input rendered offline at the setting: llround(frames / speed) frames.
std::optional<Audio> render_offline(const Audio& input, const EngineSetting& setting);

struct RealtimeCost {
    std::int64_t calls = 0;
    double cpu_seconds = 0.0;         // thread processor time of all calls
    double worst_call_cpu = 0.0;      // seconds, the costliest call
    double worst_call_wall = 0.0;     // seconds of wall time, the slowest call (includes preemption)
    std::int64_t worst_call_index = 0;
    double worst_later_call_cpu = 0.0;  // the costliest call after the first (priming) call
};

// Plays the input from frame 0 at the setting and renders `output_frames` frames in calls of
// `call_frames`, on an engine with the desktop program's 4,096-frame maximum block.
std::optional<Audio> render_realtime(const Audio& input, const EngineSetting& setting,
                                     std::int64_t output_frames, int call_frames = 512,
                                     RealtimeCost* cost = nullptr);

}  // namespace stretch_compare
