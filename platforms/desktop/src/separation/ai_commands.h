#pragma once

// The bodies of the model and separation commands, for the shell's
// dispatcher: each takes its argument record and answers JSON text or one
// error text. List, pre-download and separation block and belong on the
// blocking pool; status, clear and cancel are quick.

#include <expected>
#include <optional>
#include <string>

#include "state/app_audio_state.h"
#include "state/emitter.h"

namespace ovrin {

using CommandResult = std::expected<std::string, std::string>;

// `modelId` when given, else `tier`.
struct AiModelSelection {
    std::optional<std::string> tier;
    std::optional<std::string> model_id;
};

struct ListAiModelsArgs {
    std::optional<bool> force_refresh;
};

struct PredownloadAiModelArgs {
    std::optional<std::string> tier;
    std::optional<std::string> model_id;
    std::optional<bool> force_update;
};

CommandResult cmd_list_ai_models(const ListAiModelsArgs& args);
CommandResult cmd_ai_model_status(const AiModelSelection& args);
CommandResult cmd_predownload_ai_model(AppAudioState& state, Emitter* emitter, const PredownloadAiModelArgs& args);
CommandResult cmd_clear_ai_model(AppAudioState& state, const AiModelSelection& args);
CommandResult cmd_separate_active_track_ai(AppAudioState& state, Emitter* emitter, const AiModelSelection& args);
CommandResult cmd_cancel_ai_separation(AppAudioState& state);

}  // namespace ovrin
