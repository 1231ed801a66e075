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

// Amplitude of a sine at `hz` over x[begin, begin + frames), fitted by least squares, so that
// windows shorter than a period still give it.
inline double sine_level(const std::vector<float>& x, std::int64_t begin, std::int64_t frames, double hz) {
    double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * kPi * hz * static_cast<double>(begin + i) / kRate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[begin + i] * s;
        xc += x[begin + i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::sqrt(a * a + b * b);
}

inline double energy(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    double sum = 0.0;
    for (std::int64_t i = begin; i < end; ++i) sum += double(x[i]) * x[i];
    return sum;
}

// Drum-like hits starting at frame `at`, 1 ms attack: a snare (tone body and a noise rattle that
// rings for about 70 ms) and a kick (a pitch drop from 125 to 45 Hz over a 150 ms decay).
inline std::vector<float> snare_hit(int frames, int at) {
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    std::uint32_t state = 12345u;
    for (int i = at; i < frames && i < at + kRate * 2 / 5; ++i) {
        const double t = static_cast<double>(i - at) / kRate;
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double body = 0.5 * std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t / 0.05);
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(0.25 * std::min(t / 0.001, 1.0) * (body + noise * std::exp(-t / 0.07)));
    }
    return x;
}

inline std::vector<float> kick_hit(int frames, int at) {
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    double phase = 0.0;
    for (int i = at; i < frames && i < at + kRate * 3 / 5; ++i) {
        const double t = static_cast<double>(i - at) / kRate;
        phase += 2.0 * kPi * (45.0 + 80.0 * std::exp(-t / 0.025)) / kRate;
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * std::min(t / 0.001, 1.0) * std::exp(-t / 0.15) * std::sin(phase));
    }
    return x;
}

// Energy of a stretched hit over its first `ms` milliseconds of output (starting at output frame
// `out_at`) against the input's over the same stretch of sound (input frame `in_at` on), in dB:
// a stretch by 1 / rate keeps the level, so it lengthens the energy by as much.
inline double stretched_energy_db(const std::vector<float>& out, std::int64_t out_at, const std::vector<float>& in,
                                  std::int64_t in_at, double rate, double ms) {
    const auto frames = static_cast<std::int64_t>(ms * kRate / 1000.0);
    const double made = energy(out, out_at, out_at + frames);
    const double wanted = energy(in, in_at, in_at + static_cast<std::int64_t>(frames * rate)) / rate;
    return 10.0 * std::log10(made / wanted);
}

inline std::int64_t peak_index(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    std::int64_t best = begin;
    for (std::int64_t i = begin; i < end; ++i) {
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    }
    return best;
}

}  // namespace ovrin::stretch_test
