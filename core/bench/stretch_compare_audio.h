// Planar audio at a sample rate: the unit the comparison passes between synthesis,
// our engine, the reference tools and the measurements.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace stretch_compare {

struct Audio {
    double rate = 48000.0;
    std::vector<std::vector<float>> channels;

    std::int64_t frames() const {
        return channels.empty() ? 0 : static_cast<std::int64_t>(channels.front().size());
    }
};

// Two equal channels of one signal.
inline Audio stereo_of(std::vector<float> mono, double rate) {
    Audio audio;
    audio.rate = rate;
    audio.channels.push_back(mono);
    audio.channels.push_back(std::move(mono));
    return audio;
}

}  // namespace stretch_compare
