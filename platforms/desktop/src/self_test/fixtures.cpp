/*
 * Generates the three-second test signals in memory, with sine_fixture supplying the samples for
 * the sine stems.
 */
#include "self_test/fixtures.h"

#include <cmath>
#include <numbers>

namespace ovrin {

std::vector<float> sine_fixture(double frequency_hz, double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(kSelfTestFixtureFrames));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Both operands are converted before dividing; integer division would give 0 for the whole
        // first second. Computing the time from k also keeps rounding errors from adding up across
        // samples.
        const double seconds = static_cast<double>(k) / static_cast<double>(kSelfTestSampleRate);
        samples[k] =
            static_cast<float>(amplitude * std::sin(seconds * 2.0 * std::numbers::pi * frequency_hz));
    }
    return samples;
}

StereoStem sine_stem(double frequency_hz, double amplitude) {
    std::vector<float> channel = sine_fixture(frequency_hz, amplitude);
    return StereoStem{channel, channel};
}

StereoStem silent_stem() {
    std::vector<float> channel(static_cast<std::size_t>(kSelfTestFixtureFrames), 0.0f);
    return StereoStem{channel, channel};
}

}  // namespace ovrin
