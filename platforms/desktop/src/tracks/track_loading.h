#pragma once

// The one way a track becomes current: its stems go into the live engine and
// the snapshot is replaced, but only while the load is still the newest.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/analysis_bridge.h"
#include "state/app_audio_state.h"
#include "state/track_snapshot.h"

namespace ovrin {

inline constexpr const char* kLoadSuperseded = "Load superseded by a newer selection";

// What every load command answers and `ovrin://file-opened` carries.
struct LoadedTrackInfo {
    std::uint64_t total_frames = 0;
    std::uint32_t sample_rate = 0;  // Hz, the application state's rate
    double duration_sec = 0.0;      // non-finite (a rate of 0) is written as null
    std::string title;
    bool is_local_file = false;
    std::optional<AudioAnalysisDto> analysis;
};

// Starts a load: the generation after one atomic increment. Supersedes every
// load started before.
std::uint64_t begin_load(AppAudioState& state);

// True while no newer load has started since `generation`.
bool is_current_load(const AppAudioState& state, std::uint64_t generation);

// True while `track` belongs to the newest load: no load has started since it
// was installed. Work that starts from a track (a separation, the hand-over to
// the page) refuses a track for which this is false, since a newer load may
// be about to replace it.
bool is_current_track(const AppAudioState& state, const TrackSnapshot& track);

// The same track with new stems (a separation's): its title, mix, rate and
// generation kept, its length that of stem 0.
std::shared_ptr<const TrackSnapshot> track_with_stems(const TrackSnapshot& track,
                                                      std::vector<StereoStem> stems);

// Makes `track` current under the engine write lock, unless `generation` is
// no longer the current load: then `superseded_text`, with the engine and the
// snapshot untouched. Playback is stopped first when asked; the engine's own
// load resets its transport either way. Takes the engine write lock, then the
// snapshot write lock; the replaced track is freed after both are released.
std::expected<void, std::string> install_track_for_generation(
    AppAudioState& state, std::uint64_t generation, std::shared_ptr<const TrackSnapshot> track,
    const char* superseded_text, bool stop_playback);

// Installs the stems in the live engine (playback stopped first) and publishes
// them as the current TrackSnapshot, at the state's sample rate. Gives up with
// kLoadSuperseded, before the engine lock or under it, when a newer load has
// started. Takes the engine write lock, then the snapshot write lock. When the
// engine fails part way through the copy it is left empty, and so is the
// snapshot. Blocks: run on a blocking worker.
std::expected<LoadedTrackInfo, std::string> load_stems_for_generation(
    AppAudioState& state, std::uint64_t generation, std::vector<StereoStem> stems,
    std::optional<StereoStem> local_stereo, std::uint64_t total_frames, std::string title,
    bool is_local_file, std::optional<AudioAnalysisDto> analysis);

// The parts of load_stems_for_generation, for a load that keeps the snapshot
// it publishes: a snapshot at the state's rate; its installation, with the
// same checks and locks; the answer.
std::shared_ptr<TrackSnapshot> make_track_snapshot(const AppAudioState& state,
                                                   std::uint64_t generation,
                                                   std::vector<StereoStem> stems,
                                                   std::optional<StereoStem> local_stereo,
                                                   std::uint64_t total_frames, std::string title);
std::expected<void, std::string> install_track_snapshot(
    AppAudioState& state, std::uint64_t generation, std::shared_ptr<const TrackSnapshot> snapshot);
LoadedTrackInfo loaded_track_info(const AppAudioState& state, std::uint64_t total_frames,
                                  std::string title, bool is_local_file,
                                  std::optional<AudioAnalysisDto> analysis);

// {"totalFrames":…,"sampleRate":…,"durationSec":…,"title":…,"isLocalFile":…,"analysis":…}
std::string serialize_loaded_track_info(const LoadedTrackInfo& info);

}  // namespace ovrin
