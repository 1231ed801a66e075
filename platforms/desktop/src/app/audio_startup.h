#pragma once

// The audio side of start-up: the live engine and the output stream, both up
// before any window exists.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "audio/audio_output.h"
#include "bridge/core_bridge.h"
#include "state/app_audio_state.h"

namespace ovrin {

struct AudioStartup {
    EngineHandle engine;
    AudioOutputStatus audio_output;
    // The rate every track is decoded at; the live engine runs at it.
    std::uint32_t sample_rate = kFallbackOutputRateHz;
};

// The outside world of the audio start-up, replaceable in tests.
struct AudioStartupDeps {
    std::function<std::optional<OutputDeviceInfo>()> probe_output_device =
        probe_default_output_device;
    std::function<std::expected<OwnedEngine, std::string>(double, std::int32_t)> create_engine =
        engine_create;
    std::function<AudioOutputStatus(const EngineHandle&)> start_output = start_audio_output;
};

// Chooses the output configuration, creates the live engine (4096-frame
// block), starts the output and, when the output runs at another rate, swaps
// in an engine made for that rate under the engine write lock. An engine that
// cannot be created is an error the caller must treat as fatal.
std::expected<AudioStartup, std::string> start_audio(const AudioStartupDeps& deps = {});

// start_audio, ending the process with a fatal start-up error on failure.
AudioStartup start_audio_or_die(const AudioStartupDeps& deps = {});

}  // namespace ovrin
