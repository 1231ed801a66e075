#include <benchmark/benchmark.h>

#include "tracks/grooves.h"

namespace {

// The self-test and the page's offline fallback expect the longest groove
// well under 3,000 ms.
void BM_SlowBluesGroove44100(benchmark::State& state) {
    for (auto _ : state) {
        auto groove = ovrin::synthesize_builtin_groove("slowblues-gm-68", 44100);
        benchmark::DoNotOptimize(groove.stems.data());
    }
}
BENCHMARK(BM_SlowBluesGroove44100)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FallbackGroove48000(benchmark::State& state) {
    for (auto _ : state) {
        auto groove = ovrin::synthesize_builtin_groove("neosoul-cm-88", 48000);
        benchmark::DoNotOptimize(groove.stems.data());
    }
}
BENCHMARK(BM_FallbackGroove48000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
