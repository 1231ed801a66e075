// Signals and measurements shared by the time-stretcher tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "stretch/time_stretcher.h"

namespace ovrin::stretch_test {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;
constexpr int kBlock = 5292;     // 0.12 s at 44.1 kHz
constexpr int kInterval = 1323;  // 0.03 s
constexpr std::uint32_t kSeed = 0x4F565249u;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    std::int64_t frames() const { return static_cast<std::int64_t>(left.size()); }
};

inline Stereo mono_to_stereo(const std::vector<float>& x) { return {x, x}; }

inline std::vector<float> sine(int frames, double hz, double amplitude, double phase = 0.0) {
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / kRate + phase));
    return x;
}

// Streams `input` through a configured stretcher: an output seek at the rate, then calls of
// `call_frames` output frames each with the matching input (fractional frames carried over).
// Output frame j then corresponds to input frame j x rate.
inline Stereo stream(TimeStretcher& stretcher, const Stereo& input, double rate, int call_frames) {
    const std::int64_t seek = static_cast<std::int64_t>(stretcher.input_latency() + rate * stretcher.output_latency());
    const float* seek_in[2] = {input.left.data(), input.right.data()};
    stretcher.output_seek(seek_in, static_cast<int>(seek));
    Stereo out;
    std::vector<float> left(static_cast<std::size_t>(call_frames)), right(static_cast<std::size_t>(call_frames));
    std::int64_t position = seek;
    double carry = 0.0;
    for (;;) {
        const double wanted = rate * call_frames + carry;
        const std::int64_t m = static_cast<std::int64_t>(wanted);
        carry = wanted - static_cast<double>(m);
        if (position + m > input.frames()) break;
        const float* in[2] = {input.left.data() + position, input.right.data() + position};
        float* to[2] = {left.data(), right.data()};
        stretcher.process(in, static_cast<int>(m), to, call_frames);
        position += m;
        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());
    }
    return out;
}

inline double rms(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    double energy = 0.0;
    for (std::int64_t i = begin; i < end; ++i) energy += double(x[i]) * x[i];
    return std::sqrt(energy / static_cast<double>(end - begin));
}

// Amplitude of the component at `hz` over x[begin, begin + frames), Hann-windowed.
inline double tone_amplitude(const std::vector<float>& x, std::int64_t begin, std::int64_t frames, double hz) {
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / frames);
        sum += w * x[begin + i] * std::polar(1.0, -2.0 * kPi * hz * i / kRate);
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

// Frequency from rising zero crossings (interpolated) over x[begin, end).
inline double zero_crossing_hz(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::int64_t i = begin + 1; i < end; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * kRate / (last - first);
}

inline std::int64_t peak_index(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    std::int64_t best = begin;
    for (std::int64_t i = begin; i < end; ++i) {
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    }
    return best;
}

}  // namespace ovrin::stretch_test
