#pragma once

#include <cstdint>
#include <vector>

#include "state/track_snapshot.h"

namespace ovrin {

inline constexpr std::uint32_t kSelfTestSampleRate = 44100;
inline constexpr std::int64_t kSelfTestFixtureFrames = 132300;  // 3 s at 44,100 Hz

// kSelfTestFixtureFrames samples of amplitude × sin(2π f k / 44100),
// computed in double and stored as float.
std::vector<float> sine_fixture(double frequency_hz, double amplitude);

// A stem whose two channels both carry the same sine.
StereoStem sine_stem(double frequency_hz, double amplitude);

// A stem of kSelfTestFixtureFrames zero samples on both channels.
StereoStem silent_stem();

}  // namespace ovrin
