#pragma once

// The synchronous commands that drive the live engine and read its state:
// twelve setters, the telemetry and runtime queries and the AI cancel request.

#include <cstdint>
#include <string>

#include "shell/dispatcher.h"
#include "state/app_audio_state.h"

namespace ovrin {

inline constexpr const char* kProgramVersion = "1.0.4";
inline constexpr const char* kRuntimeOs = "linux";
inline constexpr const char* kRuntimeArch = "x86_64";

// DesktopRuntimeInfo as compact JSON: version, os, arch, sampleRate,
// audioDevice, audioActive.
std::string runtime_info_json(AppAudioState& state);

// Registers the fifteen engine and transport commands.
void add_engine_commands(Dispatcher& dispatcher);

}  // namespace ovrin
