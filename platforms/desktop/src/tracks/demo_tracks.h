#pragma once

// Demo tracks: songs shipped with the program as four stem files in a folder
// of their own, bundled_tracks/<track id>/{vocals,other,bass,drums}.m4a.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoded_audio.h"
#include "state/app_audio_state.h"
#include "tracks/track_loading.h"
#include "state/track_snapshot.h"

namespace ovrin {

// The stem files of a track in engine order: 0 vocals, 1 other, 2 bass, 3 drums.
inline constexpr std::array<std::string_view, 4> kStemFileNames{"vocals.m4a", "other.m4a",
                                                                "bass.m4a", "drums.m4a"};

// 1 to 96 characters, each an ASCII letter, digit, '-' or '_'.
bool is_valid_track_id(std::string_view track_id);

// One of the four stem file names, compared case-sensitively.
bool is_stem_file_name(std::string_view file_name);

// True when the path's metadata, following links, names a regular file.
bool is_regular_file_at(const std::filesystem::path& path);

// The places the bundled_tracks folder is looked for.
struct DemoTrackRoots {
    std::optional<std::filesystem::path> resource_dir;    // the program's resource folder
    std::optional<std::filesystem::path> executable_path;  // the running program
    std::optional<std::filesystem::path> development_resources_dir;  // the source tree's
};

// The roots of this process: the given resource folder, the running
// executable and the source tree's resources folder this build came from.
DemoTrackRoots current_demo_track_roots(std::optional<std::filesystem::path> resource_dir);

// The candidate folders of a track, in search order; none for an invalid id.
std::vector<std::filesystem::path> demo_track_candidate_folders(const DemoTrackRoots& roots,
                                                                std::string_view track_id);

// The first candidate folder that holds all four stem files as regular files.
std::optional<std::filesystem::path> find_demo_track_folder(const DemoTrackRoots& roots,
                                                            std::string_view track_id);

// The four stem files of a demo-track folder, in engine order.
std::array<std::filesystem::path, 4> demo_track_stem_paths(const std::filesystem::path& folder);

struct DemoStems {
    std::vector<StereoStem> stems;  // four, engine order, all `frames` long
    std::uint64_t frames = 0;
};

// Decodes one stem at the target rate, or gives "Superseded" without opening
// the file when a newer load has started.
std::expected<DecodedAudio, std::string> load_local_stem(
    const std::filesystem::path& path, std::uint32_t target_rate,
    const std::atomic<std::uint64_t>& load_generation, std::uint64_t expected_generation);

// Decodes the four stems on four threads and cuts them to the shortest left
// channel. The first error in stem order wins. A thread that cannot be started
// throws std::system_error after the started ones have ended.
std::expected<DemoStems, std::string> decode_demo_stems_parallel(
    const std::array<std::filesystem::path, 4>& stem_paths, std::uint32_t target_rate,
    const std::atomic<std::uint64_t>& load_generation, std::uint64_t expected_generation);

// One demo-track load: the four stem files in engine order and its generation.
struct DemoTrackLoadJob {
    std::array<std::filesystem::path, 4> stem_paths;
    std::string track_id;
    std::optional<std::string> title;  // none: the track id
    std::uint64_t generation = 0;
};

// Decodes the four stems at the state's rate and installs them as the current
// track. Blocks: run on a blocking worker.
std::expected<LoadedTrackInfo, std::string> load_demo_track_task(AppAudioState& state,
                                                                 DemoTrackLoadJob job);

// Body of cmd_load_bundled_track. An unknown track leaves the load generation,
// and so any load in progress, alone. Blocks.
std::expected<LoadedTrackInfo, std::string> load_bundled_track_command(
    AppAudioState& state, const DemoTrackRoots& roots, std::string_view track_id,
    std::optional<std::string> title);

// Runs a demo-track load task, turning an escaping failure into
// "Bundled track loader panicked: " and its description.
std::expected<LoadedTrackInfo, std::string> run_demo_track_task_guarded(AppAudioState& state,
                                                                        DemoTrackLoadJob job);

}  // namespace ovrin
