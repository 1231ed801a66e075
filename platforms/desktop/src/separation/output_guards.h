#pragma once

// The last checks on separated stems (engine order, track rate): the count,
// finite samples and energy coverage; then the soft gate and the sharing of
// three quarters of the residual (mix minus stems) by block energy.

#include <expected>
#include <span>
#include <string>

#include "state/track_snapshot.h"

namespace ovrin {

std::expected<void, std::string> check_stem_outputs(std::span<const float> mix_left,
                                                    std::span<const StereoStem> stems);

void redistribute_stem_residual(std::span<const float> mix_left, std::span<const float> mix_right,
                                std::span<StereoStem> stems);

}  // namespace ovrin
