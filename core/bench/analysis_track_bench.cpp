// Whole-track analysis of a 4-minute stereo track at 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis_bench_track.h"
#include "ovrin_core.h"

namespace {

// Times two analysis calls, one on a stereo mix and one on two stereo pairs, over a synthetic
// track that both benchmarks share. The track is built on first use, before the timed loop, and is
// read-only after that. Each benchmark reuses one output buffer for its five iterations.
constexpr double kRate = 44100.0;
constexpr double kSeconds = 240.0;

using analysis_bench::StereoTrack;

const StereoTrack& four_minute_track() {
    // A function static is built once, so the synthesis cost is paid by the first caller alone.
    static const StereoTrack track = analysis_bench::practice_track(kSeconds, kRate);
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
    // kIsRate divides by the measured time: 5 iterations of 240 s make 1200 s, and 4 s of
    // measuring gives 300.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeMix4MinStereo)->Unit(benchmark::kMillisecond)->Iterations(5);

// Stems: onset and harmonic pairs analysed separately (two transforms a frame).
void BM_AnalyzeStems4MinStereo(benchmark::State& state) {
    const StereoTrack& track = four_minute_track();
    std::vector<char> out(65536);
    for (auto _ : state) {
        // The second pair is the first with its channels swapped, so no second track has to be
        // held.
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
