/*
 * Runs the model and separation commands: each resolves the requested model id where it needs one,
 * calls the worker code and turns the outcome into JSON text or an error text. Downloads and
 * separations capture a cancel token before their work starts, and the cancel command advances the
 * epoch those tokens compare against. Separation also takes a snapshot of the active track and
 * ties its token to that track's load generation.
 */
#include "separation/ai_commands.h"

#include "tracks/track_loading.h"

#include <exception>

#include "separation/cancel_token.h"
#include "separation/model_download.h"
#include "separation/model_files.h"
#include "separation/model_list.h"
#include "separation/separation_job.h"
#include "text/failure_text.h"

namespace ovrin {
namespace {

// Presence decides, not content: a given model_id wins over tier, and with neither the choice is
// left to normalize_model_id. The reference avoids a copy, so the view stays valid for the call.
std::string selected_id(const std::optional<std::string>& model_id, const std::optional<std::string>& tier) {
    const std::optional<std::string>& given = model_id ? model_id : tier;
    return normalize_model_id(given ? std::optional<std::string_view>(*given) : std::nullopt);
}

// A body that throws ends as the worker's failure text, never as an exception.
template <typename Body>
CommandResult guarded(const char* worker, Body&& body) {
    try {
        return body();
    } catch (...) {
        return std::unexpected(std::string(worker) + " worker panicked: " + failure_text(std::current_exception()));
    }
}

}  // namespace

CommandResult cmd_list_ai_models(const ListAiModelsArgs& args) {
    return guarded("Model catalog", [&]() -> CommandResult {
        return serialize_model_list(list_model_status(args.force_refresh.value_or(false)));
    });
}

CommandResult cmd_ai_model_status(const AiModelSelection& args) {
    return is_model_cached(selected_id(args.model_id, args.tier)) ? "true" : "false";
}

CommandResult cmd_predownload_ai_model(AppAudioState& state, Emitter* emitter, const PredownloadAiModelArgs& args) {
    const std::string id = selected_id(args.model_id, args.tier);
    // A cancel issued before this point does not reach this download.
    const CancelToken cancel = CancelToken::start(state, std::nullopt);
    return guarded("Pre-download", [&]() -> CommandResult {
        // A returned error passes through as it is; only a thrown one gets the "Pre-download
        // worker panicked: " prefix.
        if (auto done = predownload_model_task(emitter, state, id, args.force_update.value_or(false), cancel); !done) {
            return std::unexpected(done.error());
        }
        return "null";
    });
}

CommandResult cmd_clear_ai_model(AppAudioState& state, const AiModelSelection& args) {
    const std::string id = selected_id(args.model_id, args.tier);
    if (!state.ai_session) return std::unexpected(std::string("AI session cache missing"));
    if (auto cleared = clear_model_files(*state.ai_session, id); !cleared) return std::unexpected(cleared.error());
    return "null";
}

CommandResult cmd_separate_active_track_ai(AppAudioState& state, Emitter* emitter, const AiModelSelection& args) {
    const std::string id = selected_id(args.model_id, args.tier);
    // A cancel from here on reaches this job; its generation is the track's own.
    CancelToken cancel = CancelToken::start(state, std::nullopt);
    std::shared_ptr<const TrackSnapshot> snapshot;
    {
        // The inner scope releases the read guard before the long job, while the shared_ptr keeps
        // the samples alive if another track replaces this one.
        auto current = state.snapshot.read();
        if (current.poisoned()) return std::unexpected(std::string(kSnapshotLockPoisoned));
        snapshot = *current;
    }
    if (!snapshot) return std::unexpected(std::string("No local audio file loaded"));
    if (!snapshot->local_stereo || snapshot->local_stereo->left.empty()) {
        return std::unexpected(std::string("Active track is already a studio 4-stem track"));
    }
    // A track on its way out (a newer load has begun) must not be separated:
    // its stems could land on the track that replaces it.
    if (!is_current_track(state, *snapshot)) {
        return std::unexpected(std::string(kTrackChangedDuringSeparation));
    }
    // Set only now because the generation comes from the snapshot. The epoch was captured on
    // entry, so a cancel during the checks above still counts, and from here a newer load stops
    // the job too.
    cancel.generation = snapshot->generation;
    return guarded("AI separation", [&]() -> CommandResult {
        auto result = run_ai_separation_job(state, emitter, id, snapshot->local_stereo->left,
                                            snapshot->local_stereo->right, snapshot, cancel);
        if (!result) return std::unexpected(result.error());
        return serialize_ai_separation_result(*result);
    });
}

CommandResult cmd_cancel_ai_separation(AppAudioState& state) {
    // Returns without waiting; running jobs stop when they next check their token.
    cancel_ai_work(state);
    return "null";
}

}  // namespace ovrin
