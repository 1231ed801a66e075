#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ovrin {

// Windowed-sinc resampling with a table of 256 phases x 16 taps (source
// offsets -7..+8), low-pass at the lower of the two Nyquist limits. The output
// holds round(n * to_rate / from_rate) frames, at least 1. `right` must hold at
// least as many samples as `left`; both rates must be positive.
std::pair<std::vector<float>, std::vector<float>> resample_polyphase_sinc(
    const std::vector<float>& left, const std::vector<float>& right, std::uint32_t from_rate,
    std::uint32_t to_rate);

}  // namespace ovrin
