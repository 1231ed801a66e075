// The mixing rule (up to four stereo stems with gain, mute, solo and pan) and the
// loop rule on top of it (wrap from B to A with raised-cosine fades at the seam).
#pragma once

#include <cstdint>

#include "engine/stem_engine.h"

namespace ovrin {

// One mixed frame at `frame`; with slew on, the smoothed gains and pans move one
// step of at most `step` toward their targets first.
void mix_stem_frame(StemEngine& engine, std::int64_t frame, float* left, float* right, bool slew,
                    float step);

// `count` frames from mixer_pos, slewed, wrapping the loop; leaves mixer_pos after
// the last frame.
void mix_block_with_loop(StemEngine& engine, float* left, float* right, std::int32_t count);

// One frame at `frame` with the loop rule; mixer_pos is left alone.
void mix_preroll_frame(StemEngine& engine, std::int64_t frame, float* left, float* right, bool slew,
                       float step);

}  // namespace ovrin
