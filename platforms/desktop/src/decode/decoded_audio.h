#pragma once

#include <cstdint>
#include <vector>

namespace ovrin {

// Two channels of equal length (at least one frame), every sample finite and
// within [-1, 1].
struct DecodedAudio {
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t sample_rate = 0;  // Hz
};

}  // namespace ovrin
