#include "app/audio_startup.h"

#include <cstdio>
#include <cstdlib>

namespace ovrin {

std::expected<AudioStartup, std::string> start_audio(const AudioStartupDeps& deps) {
    std::uint32_t rate = kFallbackOutputRateHz;
    if (const auto device = deps.probe_output_device()) {
        if (const auto config = select_output_config(*device)) {
            rate = clamp_output_rate(config->sample_rate);
        }
    }

    auto first = deps.create_engine(static_cast<double>(rate), kLiveEngineMaxBlock);
    if (!first) {
        return std::unexpected("the native engine could not be created: " + first.error());
    }
    EngineHandle engine = make_engine_handle(first->engine, first->sample_rate);

    // From here on the device thread may be rendering through the handle.
    AudioOutputStatus status = deps.start_output(engine);
    const std::uint32_t device_rate = clamp_output_rate(status.device_sample_rate);

    if (device_rate != rate) {
        // Tracks are decoded at the device rate, so the engine must run at it:
        // keeping the first engine would play every track at the wrong speed.
        auto second = deps.create_engine(static_cast<double>(device_rate), kLiveEngineMaxBlock);
        if (!second) {
            return std::unexpected(
                "the native engine for the device rate could not be created: " + second.error());
        }
        auto live = engine->write();
        ovrin_engine_destroy(live->engine);
        live->engine = second->engine;
        live->sample_rate = second->sample_rate;
    }

    return AudioStartup{std::move(engine), std::move(status), device_rate};
}

AudioStartup start_audio_or_die(const AudioStartupDeps& deps) {
    auto started = start_audio(deps);
    if (!started) {
        std::fprintf(stderr, "ovrin: fatal start-up error: %s\n", started.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*started);
}

}  // namespace ovrin
