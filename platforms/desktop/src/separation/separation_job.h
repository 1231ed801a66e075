#pragma once

// The job that separates the current local track and puts its four stems in
// place of the band-split pseudo-stems, if no other track was loaded meanwhile.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/analysis_bridge.h"
#include "separation/cancel_token.h"
#include "state/app_audio_state.h"
#include "state/emitter.h"
#include "state/track_snapshot.h"

namespace ovrin {

inline constexpr const char* kTrackChangedDuringSeparation = "Track changed during AI 4-stem separation";

struct AiSeparationResult {
    double elapsed_sec = 0.0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;  // Hz
    std::optional<AudioAnalysisDto> analysis;
};

// {"elapsedSec":…,"backend":"native-onnx","frames":…,"sampleRate":…,"analysis":…}
std::string serialize_ai_separation_result(const AiSeparationResult& result);

// Model, inference, analysis, then the engine and the snapshot under their
// write locks. `left` and `right` are copies of the snapshot's unseparated
// mix; the new snapshot keeps them. Blocks: a worker thread only.
std::expected<AiSeparationResult, std::string> run_ai_separation_job(
    AppAudioState& state, Emitter* emitter, const std::string& id, std::vector<float> left,
    std::vector<float> right, std::shared_ptr<const TrackSnapshot> snapshot, const CancelToken& cancel);

}  // namespace ovrin
