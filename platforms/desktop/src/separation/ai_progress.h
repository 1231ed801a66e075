#pragma once

// The payload of `ovrin://ai-progress`, sent while a model is checked,
// downloaded and verified and while a track is separated. Advisory: an event
// that cannot be delivered never stops the work.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "state/emitter.h"

namespace ovrin {

inline constexpr const char* kAiProgressEvent = "ovrin://ai-progress";
inline constexpr const char* kNativeBackend = "native-onnx";

struct AiProgressEvent {
    std::string stage;
    std::uint8_t percent = 0;
    std::optional<double> downloaded_mb;
    std::optional<double> total_mb;
    std::optional<std::uint64_t> chunk;
    std::optional<std::uint64_t> total_chunks;
};

inline AiProgressEvent ai_progress(std::string stage, std::uint8_t percent,
                                   std::optional<double> downloaded_mb = std::nullopt,
                                   std::optional<double> total_mb = std::nullopt,
                                   std::optional<std::uint64_t> chunk = std::nullopt,
                                   std::optional<std::uint64_t> total_chunks = std::nullopt) {
    return AiProgressEvent{std::move(stage), percent, downloaded_mb, total_mb, chunk, total_chunks};
}

// {"stage":…,"percent":…,"downloadedMb":…,"totalMb":…,"chunk":…,"totalChunks":…,"backend":"native-onnx"}
std::string serialize_ai_progress(const AiProgressEvent& event);

// Emits the event when there is an emitter; nothing the emitter does reaches the caller.
void report_ai_progress(Emitter* emitter, const AiProgressEvent& event);

}  // namespace ovrin
