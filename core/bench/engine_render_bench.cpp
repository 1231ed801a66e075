// Real-time rendering of four stems at 44.1 kHz in 512-frame calls, in each rendering
// path. "realtime_factor" is seconds of audio rendered per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ovrin_core.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kCallFrames = 512;
constexpr std::int64_t kStemFrames = 44100 * 20;

struct Setting {
    const char* label;
    double speed;
    double semitones;
    int formant;
};

const Setting kSettings[] = {
    {"direct", 1.0, 0.0, 0},
    {"stretch x0.8", 0.8, 0.0, 0},
    {"stretch+resample +3 st", 1.0, 3.0, 0},
    {"stretch+resample +3 st formant", 1.0, 3.0, 1},
};

std::vector<std::vector<float>> make_channels() {
    std::vector<std::vector<float>> channels(8, std::vector<float>(kStemFrames));
    for (int c = 0; c < 8; ++c) {
        double phase = 0.0;
        for (std::int64_t i = 0; i < kStemFrames; ++i) {
            phase += 2.0 * 3.14159265358979323846 * (110.0 * (c / 2 + 1)) / kRate;
            channels[c][i] =
                static_cast<float>(0.2 * std::sin(phase) + 0.01 * std::sin(phase * 7.3));
        }
    }
    return channels;
}

void render_four_stems(benchmark::State& state) {
    const Setting& setting = kSettings[state.range(0)];
    state.SetLabel(setting.label);
    static const auto channels = make_channels();
    const float* left[4] = {channels[0].data(), channels[2].data(), channels[4].data(),
                            channels[6].data()};
    const float* right[4] = {channels[1].data(), channels[3].data(), channels[5].data(),
                             channels[7].data()};

    StemEngine* engine = ovrin_engine_create(kRate, kCallFrames);
    ovrin_engine_load_stems(engine, 4, kStemFrames, left, right);
    ovrin_engine_set_speed(engine, setting.speed);
    ovrin_engine_set_pitch(engine, setting.semitones, 0.0);
    ovrin_engine_set_formant_preserve(engine, setting.formant);
    ovrin_engine_set_ab_loop(engine, 1, 0, kStemFrames, 0, 10.0f);  // keep playing
    ovrin_engine_set_stem_pan(engine, 1, -0.4f);
    ovrin_engine_set_playing(engine, 1);

    std::vector<float> out_left(kCallFrames);
    std::vector<float> out_right(kCallFrames);
    ovrin_engine_process(engine, out_left.data(), out_right.data(), kCallFrames);  // priming
    std::int64_t frames = 0;
    for (auto _ : state) {
        ovrin_engine_process(engine, out_left.data(), out_right.data(), kCallFrames);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
        frames += kCallFrames;
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    ovrin_engine_destroy(engine);
}

BENCHMARK(render_four_stems)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
