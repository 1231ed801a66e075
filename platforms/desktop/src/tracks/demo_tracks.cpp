/*
 * Finds a bundled song on disk and loads it as the current track. The command resolves the id to a
 * folder, takes a new load generation, decodes the stems in parallel, trims them to a common
 * length and passes them on under that generation. Each worker compares its generation with the
 * shared counter before decoding, so a load that has been overtaken ends with an error. Failures
 * travel as strings in std::expected, and exceptions become such strings both inside each worker
 * and around the whole task.
 */
#include "tracks/demo_tracks.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "decode/decode.h"

#ifndef OVRIN_DEV_RESOURCES_DIR
#define OVRIN_DEV_RESOURCES_DIR ""
#endif

namespace ovrin {
namespace {

constexpr std::size_t kMaxTrackIdLength = 96;

// Leaves out '.', '/' and '\', so an id that passes stays a single folder name when it is joined
// to a path. The explicit ranges do not depend on the locale, as std::isalnum would.
bool is_track_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// Follows Linux's /proc link to the running binary. Where it cannot be read the result is empty,
// and the search goes on without the executable's folders.
std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

bool is_valid_track_id(std::string_view track_id) {
    return !track_id.empty() && track_id.size() <= kMaxTrackIdLength &&
           std::all_of(track_id.begin(), track_id.end(), is_track_id_char);
}

bool is_stem_file_name(std::string_view file_name) {
    return std::find(kStemFileNames.begin(), kStemFileNames.end(), file_name) !=
           kStemFileNames.end();
}

bool is_regular_file_at(const std::filesystem::path& path) {
    // With an error code, a missing file or a folder that may not be read gives false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

DemoTrackRoots current_demo_track_roots(std::optional<std::filesystem::path> resource_dir) {
    DemoTrackRoots roots;
    roots.resource_dir = std::move(resource_dir);
    roots.executable_path = running_executable();
    if (const std::string_view dev = OVRIN_DEV_RESOURCES_DIR; !dev.empty()) {
        roots.development_resources_dir = std::filesystem::path(dev);
    }
    return roots;
}

std::vector<std::filesystem::path> demo_track_candidate_folders(const DemoTrackRoots& roots,
                                                                std::string_view track_id) {
    std::vector<std::filesystem::path> candidates;
    if (!is_valid_track_id(track_id)) {
        return candidates;
    }
    const std::string id(track_id);
    // Tries two layouts under a base. For a program at /opt/app/bin/prog the executable adds
    // /opt/app/bin/resources/bundled_tracks/<id> and /opt/app/bin/bundled_tracks/<id>, then the
    // same two below /opt/app/Resources.
    auto add_pair = [&](const std::filesystem::path& base) {
        candidates.push_back(base / "resources" / "bundled_tracks" / id);
        candidates.push_back(base / "bundled_tracks" / id);
    };
    if (roots.resource_dir && !roots.resource_dir->empty()) {
        add_pair(*roots.resource_dir);
    }
    if (roots.executable_path && roots.executable_path->has_parent_path()) {
        const std::filesystem::path exe_dir = roots.executable_path->parent_path();
        add_pair(exe_dir);
        const std::filesystem::path parent = exe_dir.parent_path();
        // The parent of the root folder is the root itself, so the comparison keeps a program at
        // the top of the file system from adding a second pair.
        if (!parent.empty() && parent != exe_dir) {
            add_pair(parent / "Resources");
        }
    }
    // Tried last, so a copy beside the program or in its resource folder wins over the source
    // tree's.
    if (roots.development_resources_dir && !roots.development_resources_dir->empty()) {
        candidates.push_back(*roots.development_resources_dir / "bundled_tracks" / id);
    }
    return candidates;
}

std::optional<std::filesystem::path> find_demo_track_folder(const DemoTrackRoots& roots,
                                                            std::string_view track_id) {
    for (const auto& folder : demo_track_candidate_folders(roots, track_id)) {
        // A folder that lacks even one stem is passed over, so a partial copy early in the list
        // does not hide a full one further down.
        const bool complete =
            std::all_of(kStemFileNames.begin(), kStemFileNames.end(), [&](std::string_view name) {
                return is_regular_file_at(folder / name);
            });
        if (complete) {
            return folder;
        }
    }
    return std::nullopt;
}

std::array<std::filesystem::path, 4> demo_track_stem_paths(const std::filesystem::path& folder) {
    return {folder / kStemFileNames[0], folder / kStemFileNames[1], folder / kStemFileNames[2],
            folder / kStemFileNames[3]};
}

std::expected<DecodedAudio, std::string> load_local_stem(
    const std::filesystem::path& path, std::uint32_t target_rate,
    const std::atomic<std::uint64_t>& load_generation, std::uint64_t expected_generation) {
    // Checked once, before decoding: a decode that has begun runs to its end even if a newer load
    // starts meanwhile.
    if (load_generation.load() != expected_generation) {
        return std::unexpected(std::string("Superseded"));
    }
    return decode_audio_file(path, target_rate);
}

std::expected<DemoStems, std::string> decode_demo_stems_parallel(
    const std::array<std::filesystem::path, 4>& stem_paths, std::uint32_t target_rate,
    const std::atomic<std::uint64_t>& load_generation, std::uint64_t expected_generation) {
    // Each slot starts as an error, so one that no worker filled could not pass for decoded audio.
    std::array<std::expected<DecodedAudio, std::string>, 4> outcomes{
        std::unexpected(std::string()), std::unexpected(std::string()),
        std::unexpected(std::string()), std::unexpected(std::string())};
    {
        // The end of this block joins every worker, and each writes only its own slot, so the
        // outcomes can be read below without a lock.
        std::vector<std::jthread> workers;
        workers.reserve(stem_paths.size());
        // A failed start unwinds through `workers`, which joins the started threads.
        for (std::size_t i = 0; i < stem_paths.size(); ++i) {
            // The index is copied because the loop changes it while the thread runs; everything
            // else captured outlives the join.
            workers.emplace_back([&, i] {
                // An exception that left the thread's function would end the whole program through
                // std::terminate.
                try {
                    outcomes[i] = load_local_stem(stem_paths[i], target_rate, load_generation,
                                                  expected_generation);
                } catch (...) {
                    outcomes[i] = std::unexpected(std::string("Bundled stem decode panicked"));
                }
            });
        }
    }

    DemoStems result;
    for (auto& outcome : outcomes) {
        if (!outcome) {
            return std::unexpected(std::move(outcome.error()));
        }
    }
    // The shortest left channel sets the length: 1000, 1000, 990 and 1000 frames give 990, and the
    // longer stems lose their tails.
    std::uint64_t frames = outcomes[0]->left.size();
    for (const auto& outcome : outcomes) {
        frames = std::min<std::uint64_t>(frames, outcome->left.size());
    }
    if (frames == 0) {
        return std::unexpected(std::string("Decoded bundled stems contained 0 frames"));
    }
    for (auto& outcome : outcomes) {
        StereoStem stem{std::move(outcome->left), std::move(outcome->right)};
        stem.left.resize(std::min<std::size_t>(stem.left.size(), frames));
        stem.right.resize(std::min<std::size_t>(stem.right.size(), frames));
        result.stems.push_back(std::move(stem));
    }
    result.frames = frames;
    return result;
}

std::expected<LoadedTrackInfo, std::string> load_demo_track_task(AppAudioState& state,
                                                                 DemoTrackLoadJob job) {
    auto decoded = decode_demo_stems_parallel(job.stem_paths, state.sample_rate,
                                              state.load_generation, job.generation);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    std::string title = job.title ? std::move(*job.title) : std::move(job.track_id);
    // The generation goes along once more because a newer load may have started while the stems
    // were being decoded.
    return load_stems_for_generation(state, job.generation, std::move(decoded->stems),
                                     std::nullopt, decoded->frames, std::move(title), false,
                                     std::nullopt);
}

std::expected<LoadedTrackInfo, std::string> run_demo_track_task_guarded(AppAudioState& state,
                                                                        DemoTrackLoadJob job) {
    // Catches what the workers cannot: a thread that fails to start, or memory running out while
    // the results are gathered.
    try {
        return load_demo_track_task(state, std::move(job));
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("Bundled track loader panicked: ") + failure.what());
    } catch (...) {
        return std::unexpected(std::string("Bundled track loader panicked: unknown failure"));
    }
}

std::expected<LoadedTrackInfo, std::string> load_bundled_track_command(
    AppAudioState& state, const DemoTrackRoots& roots, std::string_view track_id,
    std::optional<std::string> title) {
    const auto folder = find_demo_track_folder(roots, track_id);
    if (!folder) {
        return std::unexpected("Bundled track '" + std::string(track_id) +
                               "' not found in desktop resources");
    }
    DemoTrackLoadJob job{demo_track_stem_paths(*folder), std::string(track_id), std::move(title),
                         0};
    // Comes after the folder search and the building of the job, and replaces the 0 set there, so
    // nothing that fails earlier disturbs the load in progress.
    job.generation = begin_load(state);
    return run_demo_track_task_guarded(state, std::move(job));
}

}  // namespace ovrin
