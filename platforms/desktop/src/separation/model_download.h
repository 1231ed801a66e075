#pragma once

// Makes sure one model file is present and intact: a model on disk is
// re-hashed against its recorded digest and reused; otherwise the file the
// catalogue names is downloaded into the part file while it is hashed,
// checked against the catalogue's digest, moved into place and recorded.

#include <expected>
#include <filesystem>
#include <string>

#include "separation/cancel_token.h"
#include "state/app_audio_state.h"
#include "state/emitter.h"

namespace ovrin {

struct AiSessionCache;

inline constexpr std::size_t kModelBlockBytes = 262'144;
// How far a body may run past the catalogue's size before the download stops.
inline constexpr std::uint64_t kModelOversizeMargin = 1'048'576;

// `cancel` carries the epoch the caller captured and, for the separation job,
// the load generation it watches. Blocks: worker threads only.
std::expected<std::filesystem::path, std::string> ensure_model_file(Emitter* emitter, AiSessionCache& session_cache,
                                                                    const std::string& id, bool force_update,
                                                                    const CancelToken& cancel);

// The pre-download: "AI_CANCELLED" when already cancelled, else ensure_model_file
// without a generation.
std::expected<void, std::string> predownload_model_task(Emitter* emitter, AppAudioState& state,
                                                        const std::string& id, bool force_update,
                                                        const CancelToken& cancel);

}  // namespace ovrin
