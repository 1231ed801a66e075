#pragma once

// The practice mix as a 16-bit stereo WAV file: the current track rendered
// offline on a private engine with the page's speed, pitch and mix, so the
// live engine and playback are never touched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_audio_state.h"
#include "state/dialogs.h"
#include "state/track_snapshot.h"

namespace ovrin {

inline constexpr const char* kDefaultExportName = "ovrin-practice.wav";
inline constexpr std::int32_t kExportEngineBlock = 512;

// The `req` argument of cmd_export_wav. Stem lists are indexed in engine order;
// entries beyond index 3 are ignored.
struct ExportWavRequest {
    double speed = 1.0;
    double semitones = 0.0;
    double cents = 0.0;
    bool formant = false;
    std::vector<float> gains;
    std::vector<bool> mutes;
    std::vector<bool> solos;
    std::optional<std::vector<float>> pans;
    std::optional<std::int64_t> start_frame;
    std::optional<std::int64_t> end_frame;
    std::optional<std::string> suggested_name;
};

struct ExportWavResult {
    bool saved = false;
    std::optional<std::string> path;  // display form; none when cancelled
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
};

// What the export task renders and where it writes.
struct ExportWavJob {
    ExportWavRequest settings;
    std::filesystem::path target;
    std::shared_ptr<const TrackSnapshot> snapshot;  // keeps the stems alive
};

// Reads `req` from its JSON text: an object with the keys speed, semitones,
// cents, formant, gains, mutes, solos (required) and pans, startFrame,
// endFrame, suggestedName (optional, null allowed), or the same eleven values
// as an array. Unknown keys are ignored, repeated or not; a missing or
// repeated request key, a wrong type, a fractional or out-of-range frame fails
// with a text naming the key.
std::expected<ExportWavRequest, std::string> parse_export_wav_request(std::string_view json);

// {"saved":…,"path":…,"frames":…,"sampleRate":…}
std::string serialize_export_wav_result(const ExportWavResult& result);

// Renders the job's range on a private engine and writes it. Blocks.
std::expected<ExportWavResult, std::string> export_wav_task(const ExportWavJob& job);

// Body of `cmd_export_wav`: checks that a track is loaded, asks for the target
// in the save dialog and exports; answers the result's JSON text. Blocks: run
// it on a blocking worker.
std::expected<std::string, std::string> cmd_export_wav(AppAudioState& state, Dialogs& dialogs,
                                                       const ExportWavRequest& request);

}  // namespace ovrin
