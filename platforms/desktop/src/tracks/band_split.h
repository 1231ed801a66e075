#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "state/track_snapshot.h"

namespace ovrin {

// Splits a stereo mix into four pseudo-stems in engine order that add up to
// the mix again: 0 the centre between 180 Hz and 3,800 Hz, 1 what differs
// between the channels (opposite polarity left and right), 2 the centre below
// 180 Hz, 3 the centre above 3,800 Hz. One-pole filters, so the bands overlap.
// Every stem is as long as the shorter input channel. Rates below 8,000 Hz
// filter as 8,000 Hz.
std::vector<StereoStem> band_split_stems(std::span<const float> left,
                                         std::span<const float> right,
                                         std::uint32_t sample_rate);

}  // namespace ovrin
