// Whole-track analysis of a 4-minute stereo track at 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ovrin_core.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 240.0;
constexpr double kPi = 3.14159265358979323846;

struct StereoTrack {
    std::vector<float> left;
    std::vector<float> right;
};

// Chords changing every bar at 124 BPM, a kick and a hat, a little noise,
// slightly different in the two channels.
const StereoTrack& four_minute_track() {
    static const StereoTrack track = [] {
        const size_t frames = static_cast<size_t>(kSeconds * kRate);
        StereoTrack t{std::vector<float>(frames), std::vector<float>(frames)};
        const int chords[4][4] = {{48, 60, 64, 67}, {43, 59, 62, 67}, {45, 60, 64, 69}, {41, 60, 65, 69}};
        const double beat = 60.0 / 124.0;
        uint32_t noise = 1u;
        for (size_t i = 0; i < frames; ++i) {
            const double time = static_cast<double>(i) / kRate;
            const int bar = static_cast<int>(time / (4.0 * beat));
            double harmony = 0.0;
            for (int note : chords[bar % 4]) {
                harmony += std::sin(2.0 * kPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) * time);
            }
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
    }();
    return track;
}

void BM_AnalyzeMix4MinStereo(benchmark::State& state) {
    const StereoTrack& track = four_minute_track();
    std::vector<char> out(65536);
    for (auto _ : state) {
        const int rc = ovrin_analyze_audio(track.left.data(), track.right.data(),
                                           static_cast<int64_t>(track.left.size()), kRate, out.data(),
                                           static_cast<int32_t>(out.size()));
        if (rc != 0) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["track_seconds"] = kSeconds;
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeMix4MinStereo)->Unit(benchmark::kMillisecond)->Iterations(5);

// Stems: onset and harmonic pairs analysed separately (two transforms a frame).
void BM_AnalyzeStems4MinStereo(benchmark::State& state) {
    const StereoTrack& track = four_minute_track();
    std::vector<char> out(65536);
    for (auto _ : state) {
        const int rc = ovrin_analyze_stems(track.left.data(), track.right.data(), track.right.data(),
                                           track.left.data(), static_cast<int64_t>(track.left.size()),
                                           kRate, out.data(), static_cast<int32_t>(out.size()));
        if (rc != 0) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeStems4MinStereo)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
