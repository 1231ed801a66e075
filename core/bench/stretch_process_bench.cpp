// Real-time cost of the live stretcher: stereo at 44.1 kHz, block 0.12 s, interval 0.03 s,
// 512-frame calls. Reports the real-time factor (audio time / processing time) and the
// worst single call, which split computation keeps well below one frame's whole work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stretch/time_stretcher.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 5292;
constexpr int kInterval = 1323;
constexpr int kCallFrames = 512;
constexpr int kCalls = 3000;  // about 35 s of output

// A music-like test signal: a chord with harmonics, noise and a drum-like click every beat.
std::vector<float> music(int frames, int channel) {
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    std::mt19937 random(static_cast<unsigned>(17 + channel));
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const double notes[] = {130.81, 164.81, 196.0, 261.63};
    for (int i = 0; i < frames; ++i) {
        double v = 0.0;
        for (double hz : notes) {
            for (int h = 1; h <= 6; ++h) v += 0.04 / h * std::sin(2.0 * 3.14159265358979 * hz * h * i / kRate);
        }
        const int beat = i % 22050;
        if (beat < 400) v += 0.5 * std::exp(-beat / 60.0) * noise(random) * 20.0;
        x[static_cast<std::size_t>(i)] = static_cast<float>(v + noise(random));
    }
    return x;
}

void stretch_process(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) / 100.0;
    const bool formant = state.range(1) != 0;
    const bool split = state.range(2) != 0;
    const int input_frames = static_cast<int>(kCalls * kCallFrames * rate) + 20000;
    const std::vector<float> left = music(input_frames, 0);
    const std::vector<float> right = music(input_frames, 1);
    std::vector<float> out_left(kCallFrames), out_right(kCallFrames);

    double worst_seconds = 0.0;
    double total_seconds = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        ovrin::TimeStretcher stretcher(0x4F565249u);
        stretcher.configure(2, kBlock, kInterval, split);
        stretcher.set_formant_base(200.0f / kRate);
        stretcher.set_formant_factor(formant ? 0.8409f : 1.0f);
        const int seek = static_cast<int>(stretcher.input_latency() + rate * stretcher.output_latency());
        const float* seek_in[2] = {left.data(), right.data()};
        stretcher.output_seek(seek_in, seek);
        std::int64_t position = seek;
        double carry = 0.0;
        for (int call = 0; call < kCalls; ++call) {
            const double wanted = rate * kCallFrames + carry;
            const int m = static_cast<int>(wanted);
            carry = wanted - m;
            const float* in[2] = {left.data() + position, right.data() + position};
            float* out[2] = {out_left.data(), out_right.data()};
            const auto start = std::chrono::steady_clock::now();
            stretcher.process(in, m, out, kCallFrames);
            const auto end = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(end - start).count();
            total_seconds += seconds;
            worst_seconds = std::max(worst_seconds, seconds);
            position += m;
            ++calls;
        }
        benchmark::DoNotOptimize(out_left.data());
    }
    const double audio_seconds = static_cast<double>(calls) * kCallFrames / kRate;
    state.counters["rt_factor"] = audio_seconds / total_seconds;
    state.counters["mean_call_us"] = total_seconds / static_cast<double>(calls) * 1e6;
    state.counters["worst_call_us"] = worst_seconds * 1e6;
    state.counters["call_budget_us"] = 1e6 * kCallFrames / kRate;
}

// rate x 100, formant shift on, split computation on.
BENCHMARK(stretch_process)
    ->ArgNames({"rate_pct", "formant", "split"})
    ->Args({50, 0, 1})
    ->Args({50, 1, 1})
    ->Args({100, 0, 1})
    ->Args({100, 1, 1})
    ->Args({150, 0, 1})
    ->Args({150, 1, 1})
    ->Args({50, 0, 0})
    ->Args({100, 1, 0})
    ->Args({150, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The one costly call at a jump of the playhead: the output seek that primes the live stretcher
// (time ratio x 100; the engine's largest is about 412).
void stretch_output_seek(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) / 100.0;
    ovrin::TimeStretcher stretcher(0x4F565249u);
    stretcher.configure(2, kBlock, kInterval, true);
    const int seek = static_cast<int>(stretcher.input_latency() + rate * stretcher.output_latency());
    const std::vector<float> left = music(seek, 0);
    const std::vector<float> right = music(seek, 1);
    const float* in[2] = {left.data(), right.data()};
    for (auto _ : state) {
        stretcher.reset();
        stretcher.output_seek(in, seek);
        benchmark::ClobberMemory();
    }
    state.counters["seek_frames"] = seek;
}

BENCHMARK(stretch_output_seek)->ArgName("rate_pct")->Arg(50)->Arg(100)->Arg(412)->Unit(benchmark::kMicrosecond);

}  // namespace
