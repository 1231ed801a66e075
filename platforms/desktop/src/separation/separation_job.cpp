/*
 * Runs one separation from model file to installed track, and writes its result as JSON. The steps
 * are strictly ordered: fetch the model, infer, analyse, then install. Cancellation is tested
 * between the long steps, and an error from a step is passed on unchanged, leaving the track as it
 * was.
 */
#include "separation/separation_job.h"

#include "tracks/track_loading.h"

#include <utility>

#include "bridge/core_bridge.h"
#include "separation/ai_progress.h"
#include "separation/model_download.h"
#include "separation/stem_separation.h"
#include "text/json_text.h"

namespace ovrin {

std::string serialize_ai_separation_result(const AiSeparationResult& result) {
    std::string out = "{\"elapsedSec\":";
    append_json_double(out, result.elapsed_sec);
    out += ",\"backend\":\"";
    out += kNativeBackend;
    out += "\",\"frames\":" + std::to_string(result.frames);
    out += ",\"sampleRate\":" + std::to_string(result.sample_rate);
    // Only the comma is written here; the call after it supplies the whole analysis member, name
    // included.
    out += ',';
    serialize_analysis_field(out, result.analysis);
    out += '}';
    return out;
}

std::expected<AiSeparationResult, std::string> run_ai_separation_job(
    AppAudioState& state, Emitter* emitter, const std::string& id, std::vector<float> left,
    std::vector<float> right, std::shared_ptr<const TrackSnapshot> snapshot, const CancelToken& cancel) {
    const auto cancelled = [] { return std::unexpected(std::string(kAiCancelled)); };
    if (cancel.cancelled()) return cancelled();
    // The generation is dereferenced at installation, so its absence is refused before any long
    // work starts.
    if (!state.ai_session || !state.engine || !cancel.generation) {
        return std::unexpected(std::string("AI separation is not set up"));
    }
    const auto path = ensure_model_file(emitter, *state.ai_session, id, false, cancel);
    if (!path) return std::unexpected(path.error());
    if (cancel.cancelled()) return cancelled();

    auto output = run_stem_separation(*state.ai_session, *path, left, right, snapshot->sample_rate, emitter, cancel);
    if (!output) return std::unexpected(output.error());
    if (cancel.cancelled()) return cancelled();

    AiSeparationResult result;
    result.elapsed_sec = output->elapsed_sec;
    // Frames and rate come from the snapshot, not from the inference output.
    result.frames = snapshot->total_frames;
    result.sample_rate = snapshot->sample_rate;
    // Must come before track_with_stems, which is handed the stems by move.
    result.analysis = analyze_stem_mix(output->stems, static_cast<double>(snapshot->sample_rate));

    // The track's own title, mix, rate and generation; it lands only while
    // that generation is still the current load.
    auto next = track_with_stems(*snapshot, std::move(output->stems));
    if (auto installed = install_track_for_generation(state, *cancel.generation, std::move(next),
                                                      kTrackChangedDuringSeparation, false);
        !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return result;
}

}  // namespace ovrin
