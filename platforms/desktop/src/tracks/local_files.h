#pragma once

// A song of the user's own: picked in the open dialog, dropped on the window
// or given on the command line. Each is decoded at the engine's rate, analysed,
// split into four band-split pseudo-stems and loaded with its stereo mix kept
// for a later separation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoded_audio.h"
#include "state/app_audio_state.h"
#include "state/dialogs.h"
#include "state/emitter.h"
#include "tracks/track_loading.h"

namespace ovrin {

inline constexpr const char* kFileOpenedEvent = "ovrin://file-opened";
inline constexpr const char* kLocalTrackFallbackTitle = "Local Track";

// What the drop handler and the launch-file thread need of the application.
struct LocalFileServices {
    std::shared_ptr<AppAudioState> state;
    std::shared_ptr<Emitter> emitter;
    // Runs a job on the blocking worker pool and returns without waiting.
    std::function<void(std::function<void()>)> spawn_blocking;
};

// The open dialog's filter "Audio Files": wav, mp3, flac, ogg, m4a, aac, aiff.
FileFilter audio_file_filter();

// Drop and launch accept wav, mp3, ogg, m4a, aac, aif, flac and aiff, in any
// letter case; a name with only a leading dot has no extension.
bool is_supported_audio_extension(const std::filesystem::path& path);

// The file name without its last extension, in display form; "Local Track"
// when there is none or it is not UTF-8.
std::string local_track_title(const std::filesystem::path& path);

// A file to stereo floats at a rate; decode_audio_file unless told otherwise.
using AudioFileDecoder = std::function<std::expected<DecodedAudio, std::string>(
    const std::filesystem::path& path, std::uint32_t target_rate)>;

// Decodes, analyses, splits and loads one file under `generation`. Blocks.
// The stages share the task pool: the split runs while the file decodes (with
// the default decoder), the analysis beside the split's end and the install.
// A newer load stops the decode; a file whose load would need more memory than
// the system has is refused before it is decoded.
std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation);
std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation,
                                                             const AudioFileDecoder& decode);

// Body of `cmd_pick_and_load_audio`: the JSON text of the loaded track, or
// "null" when the dialog was cancelled; or an error text. A cancelled dialog
// supersedes nothing. Blocks: run it on a blocking worker.
std::expected<std::string, std::string> cmd_pick_and_load_audio(AppAudioState& state,
                                                                Dialogs& dialogs);

// Starts a background load of an existing regular file with an accepted
// extension; anything else is ignored without a trace. Returns at once.
void open_audio_path(const LocalFileServices& app, std::filesystem::path path);

// The drop handler's part: opens the first path with an accepted extension
// (even if that one then turns out to be a folder) and ignores the rest.
void open_dropped_paths(const LocalFileServices& app, const std::vector<std::filesystem::path>& paths);

// The background load of open_audio_path: emits `ovrin://file-opened` with the
// track's JSON on success; failures are dropped silently.
void open_launch_file_task(const LocalFileServices& app, const std::filesystem::path& path,
                           std::uint64_t generation);

// Body of the launch-file thread: waits 750 ms, then opens the file as if dropped.
void open_launch_file_later(const LocalFileServices& app, std::filesystem::path path);

}  // namespace ovrin
