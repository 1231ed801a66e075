#include "tracks/local_files.h"

#include <array>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "tracks/band_split.h"
#include "decode/decode.h"
#include "bridge/analysis_bridge.h"
#include "text/failure_text.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

constexpr auto kLaunchFileDelay = std::chrono::milliseconds(750);

constexpr std::array<const char*, 8> kDroppableExtensions = {"wav", "mp3", "ogg", "m4a",
                                                             "aac", "aif", "flac", "aiff"};

bool names_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FileFilter audio_file_filter() {
    return {"Audio Files", {"wav", "mp3", "flac", "ogg", "m4a", "aac", "aiff"}};
}

bool is_supported_audio_extension(const std::filesystem::path& path) {
    const auto extension = path_extension(path.native());
    if (!extension || !is_valid_utf8(*extension)) {
        return false;
    }
    const std::string lower = ascii_lower(*extension);
    for (const char* accepted : kDroppableExtensions) {
        if (lower == accepted) {
            return true;
        }
    }
    return false;
}

std::string local_track_title(const std::filesystem::path& path) {
    const auto stem = path_file_stem(strip_verbatim_prefix(path.native()));
    if (!stem || !is_valid_utf8(*stem)) {
        return kLocalTrackFallbackTitle;
    }
    return *stem;
}

std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation) {
    return load_local_track(path, state, generation,
                            [](const std::filesystem::path& file, std::uint32_t rate) {
                                return decode_audio_file(file, rate);
                            });
}

std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation,
                                                             const AudioFileDecoder& decode) {
    const std::uint32_t rate = state.sample_rate;
    auto decoded = decode(path, rate);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    if (!is_current_load(state, generation)) {
        return std::unexpected(std::string(kLoadSuperseded));
    }
    auto analysis = analyze_stereo_mix(decoded->left, decoded->right, static_cast<double>(rate));
    auto stems = band_split_stems(decoded->left, decoded->right, rate);
    const std::uint64_t total_frames = decoded->left.size();
    StereoStem mix{std::move(decoded->left), std::move(decoded->right)};
    return load_stems_for_generation(state, generation, std::move(stems), std::move(mix),
                                     total_frames, local_track_title(path), true,
                                     std::move(analysis));
}

std::expected<std::string, std::string> cmd_pick_and_load_audio(AppAudioState& state,
                                                                Dialogs& dialogs) {
    DialogAnswer answer;
    try {
        answer = dialogs.pick_open_file(audio_file_filter());
    } catch (...) {
        return std::unexpected("File dialog wait failed: " + failure_text(std::current_exception()));
    }
    if (!answer) {
        return std::unexpected("Invalid selected file path: " + answer.error());
    }
    if (!answer->has_value()) {
        return std::string("null");
    }
    const std::uint64_t generation = begin_load(state);
    std::expected<LoadedTrackInfo, std::string> loaded;
    try {
        loaded = load_local_track(**answer, state, generation);
    } catch (...) {
        return std::unexpected("Audio decode worker failed: " + failure_text(std::current_exception()));
    }
    if (!loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    return serialize_loaded_track_info(*loaded);
}

void open_audio_path(const LocalFileServices& app, std::filesystem::path path) {
    if (!names_regular_file(path) || !is_supported_audio_extension(path)) {
        return;
    }
    const std::uint64_t generation = begin_load(*app.state);
    app.spawn_blocking([app, path = std::move(path), generation] {
        open_launch_file_task(app, path, generation);
    });
}

void open_dropped_paths(const LocalFileServices& app,
                        const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        if (is_supported_audio_extension(path)) {
            open_audio_path(app, path);
            return;
        }
    }
}

void open_launch_file_task(const LocalFileServices& app, const std::filesystem::path& path,
                           std::uint64_t generation) {
    // Nobody waits for this load: a failure leaves the current track as it is.
    std::expected<LoadedTrackInfo, std::string> loaded;
    try {
        loaded = load_local_track(path, *app.state, generation);
    } catch (...) {
        return;
    }
    if (loaded) {
        app.emitter->emit(kFileOpenedEvent, serialize_loaded_track_info(*loaded));
    }
}

void open_launch_file_later(const LocalFileServices& app, std::filesystem::path path) {
    std::this_thread::sleep_for(kLaunchFileDelay);
    open_audio_path(app, std::move(path));
}

}  // namespace ovrin
