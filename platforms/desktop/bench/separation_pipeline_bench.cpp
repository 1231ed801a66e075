// One minute of 44.1 kHz stereo through the separation: the pipeline around
// the model (resampling, transforms, blending, guards, residual sharing)
// timed apart from the model's own runs on the band-mask model.
//
// Counters: pipeline_s_per_min and model_s_per_min (seconds per minute of
// audio), pipeline_real_time (pipeline seconds per second of audio; target at
// most 0.05 with 6 threads).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include "separation/ort_runtime.h"
#include "separation/output_guards.h"
#include "separation/spectral_transforms.h"
#include "separation/stem_separation.h"

namespace ovrin {
namespace {

// The generated models, in a folder removed when the program ends.
struct BenchModels {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovrin-bench-models-" + std::to_string(::getpid()));
    BenchModels() {
        const std::string command =
            std::string("/usr/bin/python3 '") + OVRIN_TEST_MODEL_SCRIPT + "' '" + dir.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    ~BenchModels() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::filesystem::path bench_models() {
    static const BenchModels models;
    return models.dir;
}

void BM_SeparationPipelineOneMinute(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::uint32_t rate = static_cast<std::uint32_t>(state.range(1));
    auto session = create_ort_session(bench_models() / "band_mask.onnx", threads);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    const std::size_t n = 60 * static_cast<std::size_t>(rate);
    std::vector<float> left(n), right(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = dist(rng);
        right[i] = dist(rng);
    }
    static constexpr std::int64_t kShape[] = {1, 4, 1025, 256};
    double model_seconds = 0.0;
    double total_seconds = 0.0;
    OrtModelSession& model_session = **session;
    const ChunkModel model = [&](std::span<float> input, std::size_t chunk) {
        const auto start = std::chrono::steady_clock::now();
        auto out = model_session.run(kModelInputName, input, kShape, chunk);
        model_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return out;
    };
    SpectralStreamHooks hooks;
    hooks.threads = threads;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto stems = separate_spectral_stream(left, right, rate, model, hooks);
        if (!stems) {
            state.SkipWithError(stems.error().c_str());
            return;
        }
        auto engine = reorder_model_stems(std::move(*stems));
        benchmark::DoNotOptimize(check_stem_outputs(left, *engine));
        redistribute_stem_residual(left, right, *engine);
        total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["pipeline_s_per_min"] = (total_seconds - model_seconds) / runs;
    state.counters["model_s_per_min"] = model_seconds / runs;
    state.counters["pipeline_real_time"] = (total_seconds - model_seconds) / runs / 60.0;
}
BENCHMARK(BM_SeparationPipelineOneMinute)
    ->ArgsProduct({{1, 6}, {44100, 48000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

// One mono minute at 48 kHz to the model rate (the per-sample definition
// costs about 2 s for this).
void BM_ResampleOneMonoMinute(benchmark::State& state) {
    std::vector<float> x(60 * 48000);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (auto& v : x) v = dist(rng);
    for (auto _ : state) {
        benchmark::DoNotOptimize(resample_windowed_sinc(x, 48000, 44100));
    }
}
BENCHMARK(BM_ResampleOneMonoMinute)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovrin
