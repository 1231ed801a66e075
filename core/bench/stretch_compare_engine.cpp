/*
 * Renders an input through the engine in two ways, and gives back planar stereo at the input's
 * rate. Both paths build a fresh engine that holds the input as its single stem, so no engine
 * state carries over between renders. The offline path gets the whole result from one call, while
 * the realtime path starts playback and pulls blocks in a loop, timing each pull. A failed engine
 * call that is checked ends the render with an empty optional.
 */
#include "stretch_compare_engine.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "ovrin_core.h"

namespace stretch_compare {
namespace {

constexpr std::int32_t kMaxBlock = 4096;

struct EngineDeleter {
    void operator()(StemEngine* engine) const { ovrin_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<StemEngine, EngineDeleter>;

// An engine holding the input as its one stem, set to `setting`.
EnginePtr make_engine(const Audio& input, const EngineSetting& setting) {
    if (input.channels.empty() || input.frames() < 1) return nullptr;
    EnginePtr engine(ovrin_engine_create(input.rate, kMaxBlock));
    if (!engine) return nullptr;
    // Mono input works too: front and back are then the same channel, so both sides read the same
    // samples. The frame count comes from the first channel, so the last must be at least as long.
    const float* left = input.channels.front().data();
    const float* right = input.channels.back().data();
    if (ovrin_engine_load_stems(engine.get(), 1, input.frames(), &left, &right) != 0 ||
        ovrin_engine_set_speed(engine.get(), setting.speed) != 0 ||
        ovrin_engine_set_pitch(engine.get(), setting.semitones, 0.0) != 0 ||
        ovrin_engine_set_formant_preserve(engine.get(), setting.formant ? 1 : 0) != 0) {
        return nullptr;
    }
    return engine;
}

double seconds_of(clockid_t clock) {
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Audio empty_stereo(double rate, std::int64_t frames) {
    Audio out;
    out.rate = rate;
    out.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    return out;
}

}  // namespace

std::optional<Audio> render_offline(const Audio& input, const EngineSetting& setting) {
    EnginePtr engine = make_engine(input, setting);
    if (!engine) return std::nullopt;
    // The length is estimated from the speed, with 16 spare frames for rounding: 48000 frames at
    // speed 1.5 give 32000 + 16 = 32016.
    const std::int64_t capacity =
        static_cast<std::int64_t>(static_cast<double>(input.frames()) / setting.speed) + 16;
    Audio out = empty_stereo(input.rate, capacity);
    std::int64_t written = 0;
    if (ovrin_engine_render_offline(engine.get(), 0, input.frames(), out.channels[0].data(),
                                    out.channels[1].data(), capacity, &written) != 0) {
        return std::nullopt;
    }
    // Drops the unused tail, so the length is what the engine reported and not the estimate.
    for (auto& channel : out.channels) channel.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Audio> render_realtime(const Audio& input, const EngineSetting& setting,
                                     std::int64_t output_frames, int call_frames,
                                     RealtimeCost* cost) {
    EnginePtr engine = make_engine(input, setting);
    if (!engine || output_frames < 1 || call_frames < 1) return std::nullopt;
    if (ovrin_engine_set_playing(engine.get(), 1) != 0) return std::nullopt;
    Audio out = empty_stereo(input.rate, output_frames);
    RealtimeCost measured;
    // Rounds up for a short last block: 1000 frames in calls of 256 need 4, the last of 232.
    // Silent calls at the start come on top of this.
    const auto calls = static_cast<std::size_t>((output_frames + call_frames - 1) / call_frames);
    measured.call_cpu_seconds.reserve(calls);
    measured.call_wall_seconds.reserve(calls);
    // Calls that hold silence while the stretcher restarts at play are the device starting
    // later, not part of the render: their output is written over.
    bool started = false;
    for (std::int64_t done = 0; done < output_frames;) {
        const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(call_frames, output_frames - done));
        // The CPU readings enclose the wall readings, so the CPU figure also includes the cost of
        // reading the wall clock.
        const double cpu_before = seconds_of(CLOCK_THREAD_CPUTIME_ID);
        const double wall_before = seconds_of(CLOCK_MONOTONIC);
        const std::int32_t code = ovrin_engine_process(engine.get(), out.channels[0].data() + done,
                                                       out.channels[1].data() + done, frames);
        const double wall = seconds_of(CLOCK_MONOTONIC) - wall_before;
        const double cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
        if (code != 0) return std::nullopt;
        measured.call_cpu_seconds.push_back(cpu);
        measured.call_wall_seconds.push_back(wall);
        if (!started) {
            EngineTelemetry telemetry{};
            ovrin_engine_get_telemetry(engine.get(), &telemetry);
            // Leaving the playing phase also counts as started, so the loop moves on even if the
            // playhead still reads 0.
            started = telemetry.playheadFrame > 0 || telemetry.phase != OVRIN_PHASE_PLAYING;
            // Without this limit an engine that never starts would loop forever, since done stays
            // at 0.
            if (!started && measured.call_cpu_seconds.size() > 1000) return std::nullopt;
        }
        if (started) done += frames;
    }
    // Filled only on success; the timings include the silent calls, so there can be more entries
    // than blocks in the output.
    if (cost != nullptr) *cost = std::move(measured);
    return out;
}

}  // namespace stretch_compare
