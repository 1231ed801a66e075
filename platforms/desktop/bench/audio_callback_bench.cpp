// The device callback's cost: one minute of playback of four stems at 0.7x
// speed and +2 semitones (time-stretch, then resampling), asked for in
// 512-frame stereo float buffers as the sound server would, each buffer timed
// on its own. The figures are the render time per buffer as a share of the
// buffer's real-time period (512 frames at the engine rate): the callback has
// the whole period at most, and much less in practice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/audio_output.h"
#include "bridge/core_bridge.h"

namespace {

constexpr double kRateHz = 48000.0;
constexpr std::size_t kBufferFrames = 512;
constexpr double kPlaybackSeconds = 60.0;
constexpr double kSpeed = 0.7;
constexpr double kSemitones = 2.0;
// A minute at 0.7x reads 42 s of the track; a little more keeps the end away.
constexpr double kTrackSeconds = 45.0;

// Four stems that keep the stretcher busy: a sung line with vibrato, chords,
// a bass line and noise bursts on the beat.
std::vector<ovrin::StereoStem> make_stems() {
    const auto frames = static_cast<std::size_t>(kTrackSeconds * kRateHz);
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<ovrin::StereoStem> stems(4);
    for (auto& stem : stems) {
        stem.left.resize(frames);
        stem.right.resize(frames);
    }
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRateHz;
        const double vibrato = 1.0 + 0.01 * std::sin(kTwoPi * 5.5 * t);
        const float vocals = static_cast<float>(0.25 * std::sin(kTwoPi * 440.0 * vibrato * t));
        const float other = static_cast<float>(
            0.1 * (std::sin(kTwoPi * 261.63 * t) + std::sin(kTwoPi * 329.63 * t) +
                   std::sin(kTwoPi * 392.0 * t)));
        const float bass = static_cast<float>(0.3 * std::sin(kTwoPi * 55.0 * t));
        noise = noise * 1664525u + 1013904223u;
        const double beat = std::fmod(t, 0.5);
        const float drums = static_cast<float>(
            0.4 * std::exp(-beat * 30.0) * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0));
        const float values[4] = {vocals, other, bass, drums};
        for (std::size_t s = 0; s < 4; ++s) {
            stems[s].left[i] = values[s];
            stems[s].right[i] = 0.9f * values[s];
        }
    }
    return stems;
}

void BM_CallbackRenderShare(benchmark::State& state) {
    auto created = ovrin::engine_create(kRateHz, ovrin::kLiveEngineMaxBlock);
    if (!created) {
        state.SkipWithError(created.error().c_str());
        return;
    }
    const ovrin::EngineHandle engine =
        ovrin::make_engine_handle(created->engine, created->sample_rate);
    {
        auto live = engine->write();
        const auto loaded = ovrin::engine_load_stems(live->engine, make_stems());
        const auto speed = ovrin::engine_set_speed(live->engine, kSpeed);
        const auto pitch = ovrin::engine_set_pitch(live->engine, kSemitones, 0.0);
        const auto playing = ovrin::engine_set_playing(live->engine, true);
        if (!loaded || !speed || !pitch || !playing) {
            state.SkipWithError("the engine refused the track or its settings");
            return;
        }
    }

    ovrin::OutputCallbackState callback(engine, 2, ovrin::kInitialScratchFrames);
    std::vector<float> buffer(kBufferFrames * 2);
    const auto buffers = static_cast<std::size_t>(kPlaybackSeconds * kRateHz / kBufferFrames);
    std::vector<double> seconds(buffers);
    for (auto _ : state) {
        for (std::size_t b = 0; b < buffers; ++b) {
            const auto start = std::chrono::steady_clock::now();
            ovrin::write_output_f32(callback, buffer);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(buffer.data());
            seconds[b] = std::chrono::duration<double>(end - start).count();
        }
    }
    if (callback.silent_buffers != 0) {
        state.SkipWithError("the callback wrote silence instead of rendering");
        return;
    }

    const double period = static_cast<double>(kBufferFrames) / kRateHz;
    const auto share = [&](double t) { return 100.0 * t / period; };
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double p99 = sorted[sorted.size() * 99 / 100];
    const auto worst_at = static_cast<std::size_t>(
        std::max_element(seconds.begin(), seconds.end()) - seconds.begin());
    const double worst = seconds[worst_at];
    // The first buffer after play starts primes the stretcher; the rest is the steady state.
    const double worst_steady = *std::max_element(seconds.begin() + 1, seconds.end());
    std::printf(
        "callback render per %zu-frame buffer at %.0f Hz, speed %.1f, %+.0f semitones, 4 stems, "
        "%zu buffers (%.0f s of playback), period %.3f ms:\n"
        "  median %7.3f ms = %6.2f %% of the period\n"
        "  p99    %7.3f ms = %6.2f %% of the period\n"
        "  worst  %7.3f ms = %6.2f %% of the period (buffer %zu)\n"
        "  worst after the first buffer %7.3f ms = %6.2f %% of the period\n",
        kBufferFrames, kRateHz, kSpeed, kSemitones, buffers, kPlaybackSeconds, period * 1e3,
        median * 1e3, share(median), p99 * 1e3, share(p99), worst * 1e3, share(worst), worst_at,
        worst_steady * 1e3, share(worst_steady));
    std::fflush(stdout);
    state.counters["median_pct_of_period"] = share(median);
    state.counters["p99_pct_of_period"] = share(p99);
    state.counters["worst_pct_of_period"] = share(worst);
    state.counters["worst_after_first_pct"] = share(worst_steady);
}
BENCHMARK(BM_CallbackRenderShare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
