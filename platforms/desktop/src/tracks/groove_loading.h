#pragma once

// Loading one of the synthesised practice grooves as the current track.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/app_audio_state.h"
#include "tracks/track_loading.h"

namespace ovrin {

// Renders the groove at the state's rate and installs it, unless a newer load
// has started. Blocks: run on a blocking worker.
std::expected<LoadedTrackInfo, std::string> load_builtin_groove_task(AppAudioState& state,
                                                                     std::string_view track_id,
                                                                     std::uint64_t generation);

// Body of cmd_load_builtin_groove: starts a new load and runs the task. An
// unknown id gives the fallback groove, so there is no id error. Blocks.
std::expected<LoadedTrackInfo, std::string> load_builtin_groove_command(AppAudioState& state,
                                                                        std::string_view track_id);

}  // namespace ovrin
