// The synthetic practice track that the analysis benchmarks analyse: one chord
// per bar at 124 BPM, a kick on the beat, a hat off the beat and a little
// noise, slightly different in the two channels.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace analysis_bench {

struct StereoTrack {
    std::vector<float> left;
    std::vector<float> right;
};

inline StereoTrack practice_track(double seconds, double rate) {
    constexpr double kPi = 3.14159265358979323846;
    const size_t frames = static_cast<size_t>(seconds * rate);
    StereoTrack t{std::vector<float>(frames), std::vector<float>(frames)};
    const int chords[4][4] = {{48, 60, 64, 67}, {43, 59, 62, 67}, {45, 60, 64, 69}, {41, 60, 65, 69}};
    double chord_hz[4][4];
    for (int c = 0; c < 4; ++c) {
        for (int n = 0; n < 4; ++n) chord_hz[c][n] = 440.0 * std::pow(2.0, (chords[c][n] - 69) / 12.0);
    }
    const double beat = 60.0 / 124.0;
    uint32_t noise = 1u;
    for (size_t i = 0; i < frames; ++i) {
        const double time = static_cast<double>(i) / rate;
        const int bar = static_cast<int>(time / (4.0 * beat));
        double harmony = 0.0;
        for (double hz : chord_hz[bar % 4]) harmony += std::sin(2.0 * kPi * hz * time);
        const double in_beat = std::fmod(time, beat);
        const double kick = std::sin(2.0 * kPi * 55.0 * in_beat) * std::exp(-in_beat * 30.0);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double in_half = std::fmod(time + beat / 2.0, beat);
        const double hat = white * std::exp(-in_half * 200.0);
        t.left[i] = static_cast<float>(0.08 * harmony + 0.4 * kick + 0.1 * hat + 0.005 * white);
        t.right[i] = static_cast<float>(0.07 * harmony + 0.4 * kick + 0.12 * hat - 0.005 * white);
    }
    return t;
}

}  // namespace analysis_bench
