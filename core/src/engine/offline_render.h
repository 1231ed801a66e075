// Offline rendering of a source range in one call (no transport, loop or click).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/stem_engine.h"

namespace ovrin {

// Largest source range, output or intermediate length of an offline render.
constexpr std::int64_t kMaxOfflineFrames = 200'000'000;

// Stretches n input frames to exactly `output_frames` frames with a fresh stretcher,
// aligned with the input; false when the length is out of range or the stretch fails.
bool stretch_range_offline(const StemEngine& engine, const float* in_left, const float* in_right,
                           std::int64_t input_frames, std::int64_t output_frames,
                           std::vector<float>& out_left, std::vector<float>& out_right);

}  // namespace ovrin
