// Small helpers shared by the engine tests: an owning handle, stem fixtures and
// block-by-block rendering.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/stem_engine.h"
#include "ovrin_core.h"

namespace engine_test {

struct EngineDeleter {
    void operator()(StemEngine* engine) const { ovrin_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<StemEngine, EngineDeleter>;

inline EnginePtr make_engine(double sample_rate = 44100.0, std::int32_t max_block = 512) {
    return EnginePtr(ovrin_engine_create(sample_rate, max_block));
}

struct Stem {
    std::vector<float> left;
    std::vector<float> right;
};

// A stem whose samples are given by fn(channel, frame).
template <typename Fn>
Stem make_stem(std::int64_t frames, Fn fn) {
    Stem stem;
    stem.left.resize(static_cast<std::size_t>(frames));
    stem.right.resize(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        stem.left[static_cast<std::size_t>(i)] = fn(0, i);
        stem.right[static_cast<std::size_t>(i)] = fn(1, i);
    }
    return stem;
}

inline Stem constant_stem(std::int64_t frames, float left, float right) {
    return make_stem(frames,
                     [&](int channel, std::int64_t) { return channel == 0 ? left : right; });
}

inline Stem silent_stem(std::int64_t frames) { return constant_stem(frames, 0.0f, 0.0f); }

// A sine of `hz` at `rate`, distinct per stem through `phase`.
inline Stem sine_stem(std::int64_t frames, double hz, double rate, double amplitude = 0.25,
                      double phase = 0.0) {
    return make_stem(frames, [&](int channel, std::int64_t i) {
        const double p = 2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / rate + phase;
        return static_cast<float>(amplitude * (channel == 0 ? std::sin(p) : std::cos(p)));
    });
}

inline std::int32_t load(StemEngine* engine, const std::vector<Stem>& stems) {
    std::vector<const float*> left;
    std::vector<const float*> right;
    for (const auto& stem : stems) {
        left.push_back(stem.left.data());
        right.push_back(stem.right.data());
    }
    return ovrin_engine_load_stems(engine, static_cast<std::int32_t>(stems.size()),
                                   static_cast<std::int64_t>(stems.front().left.size()),
                                   left.data(), right.data());
}

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
};

// Renders `frames` frames in calls of at most `call_frames`.
inline Rendered render(StemEngine* engine, std::int64_t frames, std::int32_t call_frames = 512) {
    Rendered out;
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));
    std::int64_t done = 0;
    while (done < frames) {
        const auto n =
            static_cast<std::int32_t>(std::min<std::int64_t>(call_frames, frames - done));
        ovrin_engine_process(engine, out.left.data() + done, out.right.data() + done, n);
        done += n;
    }
    return out;
}

// Renders calls of `call_frames` frames, as a device would, until the stretcher's restart is
// over: `held` frames of calls that played silence while it was under way, then `last`, the
// call that finished it and played.
struct Restart {
    std::int64_t held = 0;
    Rendered last;
};
inline Restart render_through_restart(StemEngine* engine, std::int32_t call_frames = 512) {
    Restart restart;
    for (int call = 0; call < 1000; ++call) {
        restart.last = render(engine, call_frames, call_frames);
        if (engine->primed == ovrin::kPrimed || engine->state != ovrin::kPlaying) break;
        restart.held += call_frames;
    }
    return restart;
}

inline EngineTelemetry telemetry(StemEngine* engine) {
    EngineTelemetry record{};
    ovrin_engine_get_telemetry(engine, &record);
    return record;
}

inline double energy(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end && i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return sum;
}

// Zero crossings per second of a signal, a plain pitch estimate for pure tones.
inline double crossing_rate(const std::vector<float>& samples, std::size_t begin, std::size_t end,
                            double rate) {
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++crossings;
    }
    return crossings / 2.0 / (static_cast<double>(end - begin) / rate);
}

}  // namespace engine_test
