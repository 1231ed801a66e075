/*
 * Orders track loads by a generation counter in the shared application state: starting a load
 * raises the counter, and a finished load may replace the current track only while its own number
 * still equals it. Installation puts the stems into the live engine first and swaps the snapshot
 * pointer second, with the engine write lock held across both steps. load_stems_for_generation
 * chains the whole path: check, build a snapshot, install it, build the answer, which
 * serialize_loaded_track_info turns into JSON text.
 */
#include "tracks/track_loading.h"

#include <memory>
#include <utility>

#include "bridge/core_bridge.h"
#include "text/json_text.h"

namespace ovrin {

std::uint64_t begin_load(AppAudioState& state) {
    // fetch_add returns the value before the increment, so the + 1 yields the number this call
    // stored: with the counter at 4, the caller gets 5. Two simultaneous callers get different
    // numbers, and the higher one is current.
    return state.load_generation.fetch_add(1) + 1;
}

bool is_current_load(const AppAudioState& state, std::uint64_t generation) {
    return state.load_generation.load() == generation;
}

// A track stops being current as soon as begin_load runs, even if that newer load later fails and
// the track stays installed.
bool is_current_track(const AppAudioState& state, const TrackSnapshot& track) {
    return is_current_load(state, track.generation);
}

std::shared_ptr<const TrackSnapshot> track_with_stems(const TrackSnapshot& track,
                                                      std::vector<StereoStem> stems) {
    auto replacement = std::make_shared<TrackSnapshot>();
    // Read before the stems are moved away on the next line; afterwards stem 0 would no longer be
    // there to measure.
    replacement->total_frames = stems.empty() ? 0 : stems[0].left.size();
    replacement->stems = std::move(stems);
    replacement->title = track.title;
    replacement->local_stereo = track.local_stereo;
    replacement->sample_rate = track.sample_rate;
    // Keeping the generation means a load started while the new stems were being computed makes
    // the replacement stale as well.
    replacement->generation = track.generation;
    return replacement;
}

std::expected<void, std::string> install_track_for_generation(
    AppAudioState& state, std::uint64_t generation, std::shared_ptr<const TrackSnapshot> track,
    const char* superseded_text, bool stop_playback) {
    // Outlives both guards, so the previous track is freed after the locks
    // are released.
    std::shared_ptr<const TrackSnapshot> previous;
    auto live = state.engine->write();
    if (live.poisoned()) {
        return std::unexpected(std::string(kEngineLockPoisoned));
    }
    // Tested under the lock because a newer load may have started while this one waited for it.
    // The counter is not guarded by the lock, so one may also start right after the test; its own
    // installation then waits here and replaces this track.
    if (!is_current_load(state, generation)) {
        return std::unexpected(std::string(superseded_text));
    }
    // Comes after the generation test, so a superseded load does not interrupt what is playing.
    if (stop_playback) {
        ovrin_engine_set_playing(live->engine, 0);
    }
    if (auto loaded = engine_load_stems(live->engine, track->stems); !loaded) {
        // Stems refused before the copy leave the engine with the previous
        // track; a copy that failed part way leaves it empty, and then the
        // snapshot must not claim the previous track either.
        if (engine_get_telemetry(live->engine).totalFrames == 0) {
            auto current = state.snapshot.write();
            previous = std::exchange(*current, nullptr);
        }
        return std::unexpected(std::move(loaded.error()));
    }
    auto current = state.snapshot.write();
    if (current.poisoned()) {
        return std::unexpected(std::string(kSnapshotLockPoisoned));
    }
    previous = std::exchange(*current, std::move(track));
    return {};
}

// The length is taken from the caller as given, unlike track_with_stems, which measures stem 0.
std::shared_ptr<TrackSnapshot> make_track_snapshot(const AppAudioState& state,
                                                   std::uint64_t generation,
                                                   std::vector<StereoStem> stems,
                                                   std::optional<StereoStem> local_stereo,
                                                   std::uint64_t total_frames, std::string title) {
    auto snapshot = std::make_shared<TrackSnapshot>();
    snapshot->stems = std::move(stems);
    snapshot->title = std::move(title);
    snapshot->local_stereo = std::move(local_stereo);
    snapshot->total_frames = total_frames;
    snapshot->sample_rate = state.sample_rate;
    snapshot->generation = generation;
    return snapshot;
}

std::expected<void, std::string> install_track_snapshot(
    AppAudioState& state, std::uint64_t generation,
    std::shared_ptr<const TrackSnapshot> snapshot) {
    return install_track_for_generation(state, generation, std::move(snapshot), kLoadSuperseded,
                                        true);
}

LoadedTrackInfo loaded_track_info(const AppAudioState& state, std::uint64_t total_frames,
                                  std::string title, bool is_local_file,
                                  std::optional<AudioAnalysisDto> analysis) {
    LoadedTrackInfo info;
    info.total_frames = total_frames;
    info.sample_rate = state.sample_rate;
    // Both operands become doubles before the division, so fractions survive: 66150 frames at
    // 44100 Hz give 1.5 seconds.
    info.duration_sec = static_cast<double>(total_frames) / static_cast<double>(state.sample_rate);
    info.title = std::move(title);
    info.is_local_file = is_local_file;
    info.analysis = std::move(analysis);
    return info;
}

std::expected<LoadedTrackInfo, std::string> load_stems_for_generation(
    AppAudioState& state, std::uint64_t generation, std::vector<StereoStem> stems,
    std::optional<StereoStem> local_stereo, std::uint64_t total_frames, std::string title,
    bool is_local_file, std::optional<AudioAnalysisDto> analysis) {
    // An early way out that spares a superseded load the wait for the engine lock; the deciding
    // test is the one made under that lock.
    if (!is_current_load(state, generation)) {
        return std::unexpected(std::string(kLoadSuperseded));
    }
    // The title is copied into the snapshot, not moved, because the answer below still needs it.
    auto installed = install_track_snapshot(
        state, generation,
        make_track_snapshot(state, generation, std::move(stems), std::move(local_stereo), total_frames,
                            title));
    if (!installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return loaded_track_info(state, total_frames, std::move(title), is_local_file,
                             std::move(analysis));
}

std::string serialize_loaded_track_info(const LoadedTrackInfo& info) {
    std::string out = "{\"totalFrames\":";
    out += std::to_string(info.total_frames);
    out += ",\"sampleRate\":";
    out += std::to_string(info.sample_rate);
    out += ",\"durationSec\":";
    append_json_double(out, info.duration_sec);
    out += ",\"title\":";
    append_json_string(out, info.title);
    out += ",\"isLocalFile\":";
    out += info.is_local_file ? "true" : "false";
    // Only the comma is written here; serialize_analysis_field adds the key together with its
    // value.
    out += ',';
    serialize_analysis_field(out, info.analysis);
    out += '}';
    return out;
}

}  // namespace ovrin
