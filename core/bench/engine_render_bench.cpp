// Real-time rendering of four stereo stems in 512-frame calls with an A-B loop active,
// in each rendering path. The first case is the direct path's yardstick: 48 kHz, with a
// gain and a pan slewing in every call. Counters: "ns_per_frame" is wall time per output
// frame, "realtime_factor" is seconds of audio rendered per second of wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine_bench_stems.h"
#include "ovrin_core.h"

namespace {

using engine_bench::Stems;

// Plays looped stems through the engine in fixed-size calls and reports the time per call and two
// derived counters. Each table entry becomes one benchmark argument, which selects the settings
// and the stems for its rate. Engine set-up and one priming call come before the timed loop, which
// then alternates the fader targets if the entry asks for it and renders.
constexpr int kCallFrames = 512;
constexpr double kStemSeconds = 20.0;
constexpr double kLoopStartSeconds = 2.0;
constexpr double kLoopSeconds = 4.0;

struct Setting {
    const char* label;
    double rate;
    double speed;
    double semitones;
    int formant;
    bool faders_moving;  // a gain and a pan change every call, so the slew runs in every call
    bool click;
};

// The position in this table is the benchmark argument. The range registered at the end follows
// the table's size, but a new sample rate also needs stems in stems_at.
const Setting kSettings[] = {
    {"direct 48k, faders slewing", 48000.0, 1.0, 0.0, 0, true, false},
    {"direct 48k, faders settled", 48000.0, 1.0, 0.0, 0, false, false},
    {"direct 48k, faders slewing, click", 48000.0, 1.0, 0.0, 0, true, true},
    {"direct 44.1k, faders settled", 44100.0, 1.0, 0.0, 0, false, false},
    {"stretch x0.8 48k, faders slewing", 48000.0, 0.8, 0.0, 0, true, false},
    {"stretch+resample +3 st 48k, faders slewing", 48000.0, 1.0, 3.0, 0, true, false},
    {"stretch+resample +3 st formant 48k, faders slewing", 48000.0, 1.0, 3.0, 1, true, false},
    {"stretch+resample +12 st 48k, faders slewing", 48000.0, 1.0, 12.0, 0, true, false},
};

Stems make_stems(double rate) {
    Stems stems = engine_bench::allocate_stems(rate, kStemSeconds);
    for (int c = 0; c < 8; ++c) {
        // Channels 2s and 2s + 1 share a frequency: c = 4 and c = 5 both give 330 Hz. The offset
        // `c` in the phase sets them one radian apart, so left and right differ.
        const double step = 2.0 * 3.14159265358979323846 * (110.0 * (c / 2 + 1)) / rate;
        for (std::int64_t i = 0; i < stems.frames; ++i) {
            const double phase = step * static_cast<double>(i) + c;
            stems.channels[c][static_cast<std::size_t>(i)] =
                static_cast<float>(0.2 * std::sin(phase) + 0.01 * std::sin(phase * 7.3));
        }
    }
    return stems;
}

const Stems& stems_at(double rate) {
    static const Stems at_48k = make_stems(48000.0);
    static const Stems at_44k = make_stems(44100.0);
    return rate == 48000.0 ? at_48k : at_44k;
}

void render_four_stems(benchmark::State& state) {
    const Setting& setting = kSettings[state.range(0)];
    state.SetLabel(setting.label);
    const Stems& stems = stems_at(setting.rate);

    StemEngine* engine = ovrin_engine_create(setting.rate, kCallFrames);
    engine_bench::load_stems(engine, stems);
    ovrin_engine_set_speed(engine, setting.speed);
    ovrin_engine_set_pitch(engine, setting.semitones, 0.0);
    ovrin_engine_set_formant_preserve(engine, setting.formant);
    const auto loop_start = static_cast<std::int64_t>(setting.rate * kLoopStartSeconds);
    // At 48 kHz the loop covers frames 96000 to 288000. At normal speed that is 375 calls a pass,
    // so longer runs also include the jump back.
    const auto loop_end = loop_start + static_cast<std::int64_t>(setting.rate * kLoopSeconds);
    ovrin_engine_set_ab_loop(engine, 1, loop_start, loop_end, 0, 10.0f);
    ovrin_engine_seek(engine, loop_start);
    ovrin_engine_set_stem_pan(engine, 1, -0.4f);
    ovrin_engine_set_stem_pan(engine, 3, 0.25f);
    ovrin_engine_set_click_track(engine, setting.click ? 1 : 0, 0.7f, 120.0, 4, 0);
    ovrin_engine_set_playing(engine, 1);

    std::vector<float> out_left(kCallFrames);
    std::vector<float> out_right(kCallFrames);
    // One untimed call keeps the cost of the first render out of the figures.
    ovrin_engine_process(engine, out_left.data(), out_right.data(), kCallFrames);  // priming
    std::int64_t frames = 0;
    std::int64_t call = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (setting.faders_moving) {
            // The targets flip between two values on alternate calls, so the engine gets a new
            // target each time and the faders do not settle.
            const bool odd = (call & 1) != 0;
            ovrin_engine_set_stem_gain(engine, 0, odd ? 0.6f : 1.0f);
            ovrin_engine_set_stem_pan(engine, 2, odd ? 0.3f : -0.3f);
        }
        ovrin_engine_process(engine, out_left.data(), out_right.data(), kCallFrames);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
        frames += kCallFrames;
        ++call;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (frames > 0 && seconds > 0.0) {
        // 1000 calls give 512,000 frames; in 0.512 s that is 1000 ns per frame and, at 48 kHz, a
        // realtime factor of about 20.8.
        state.counters["ns_per_frame"] = seconds * 1e9 / static_cast<double>(frames);
        state.counters["realtime_factor"] = static_cast<double>(frames) / setting.rate / seconds;
    }
    ovrin_engine_destroy(engine);
}

BENCHMARK(render_four_stems)
    ->DenseRange(0, static_cast<int>(sizeof kSettings / sizeof kSettings[0]) - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
