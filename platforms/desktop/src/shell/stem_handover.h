#pragma once

// The stereo hand-over between the page and the native side, for a track the
// page separates itself: the current local track's unseparated mix goes to
// the page as float32 Base64 text, and four separated stems come back and
// replace the track's stems, but only while the track is still the one the
// page took.
//
// Both bodies encode or decode whole tracks (a five-minute track at 44.1 kHz
// is about 70 MB of text per channel) and hold no lock while they do, so they
// are meant to run on a blocking worker, never on the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_audio_state.h"

namespace ovrin {

inline constexpr const char* kNoLocalAudioLoaded = "No local audio file loaded";
inline constexpr const char* kAlreadyStudioStemTrack = "Active track is already a studio 4-stem track";
inline constexpr const char* kTrackChangedDuringAiSeparation = "Track changed during AI separation";
inline constexpr const char* kExpectedFourStereoStems = "Expected exactly 4 stereo stems";
inline constexpr const char* kNoActiveTrack = "No active track";
inline constexpr const char* kInvalidStemChannelLength = "Invalid stem channel length";

// The text form of one channel: little-endian float32 samples in canonical
// standard Base64. Decoding gives the samples or the codec's error text,
// which the commit passes on unchanged.
struct StemCodec {
    std::function<std::string(std::span<const float> samples)> encode;
    std::function<std::expected<std::vector<float>, std::string>(std::string_view text)> decode;
};

// The answer of cmd_get_local_stereo_for_ai.
struct LocalStereoSnapshot {
    std::string left_b64;
    std::string right_b64;
    std::uint32_t sample_rate = 0;  // Hz, the rate the track was decoded at
    std::uint64_t generation = 0;   // the load generation the track was installed under
};

// The `req` argument of cmd_commit_ai_stems; stem lists in engine order.
struct CommitAiStemsRequest {
    std::uint64_t generation = 0;
    std::vector<std::string> left_b64;
    std::vector<std::string> right_b64;
};

// The mix of the current local track. Refused with "No local audio file
// loaded" without a track, "Active track is already a studio 4-stem track"
// without a mix, and "Track changed during AI separation" while a newer load
// is on its way in (the mix would belong to a track about to be replaced).
std::expected<LocalStereoSnapshot, std::string> get_local_stereo_for_ai(const AppAudioState& state,
                                                                        const StemCodec& codec);

// {"leftB64":…,"rightB64":…,"sampleRate":…,"generation":…}
std::string serialize_local_stereo_snapshot(const LocalStereoSnapshot& snapshot);

// Reads `req` from its JSON text: an object with generation (u64), leftB64
// and rightB64 (lists of strings); other keys are ignored. Failures are the
// JSON reader's texts: "missing field `generation`", "duplicate field `…`",
// "invalid type: …, expected …", "invalid value: …, expected u64",
// "invalid JSON". The strings are moved, never copied.
std::expected<CommitAiStemsRequest, std::string> parse_commit_ai_stems_request(std::string_view json);

// Decodes the four stems and installs them as the current track's stems,
// keeping its title, mix and rate. Checks in order: the generation against the
// current load generation, four texts per channel, a current track of that
// generation ("No active track" without one), each text decoded (stem 0 left,
// stem 0 right, stem 1 left, …; each text is freed once decoded), non-empty
// equal channels, the generation again under the engine write lock, then the
// engine load. Any failure leaves the engine and the track as they were.
std::expected<void, std::string> commit_ai_stems(AppAudioState& state, const StemCodec& codec,
                                                 CommitAiStemsRequest request);

namespace commands {

// Body of cmd_get_local_stereo_for_ai: the LocalStereoSnapshot JSON text.
std::expected<std::string, std::string> cmd_get_local_stereo_for_ai(const AppAudioState& state,
                                                                    const StemCodec& codec);

// Body of cmd_commit_ai_stems from the JSON text of `req`: "null". A request
// that cannot be read is refused with the dispatcher's invalid-argument text,
// "invalid args `req` for command `cmd_commit_ai_stems`: " and the cause.
std::expected<std::string, std::string> cmd_commit_ai_stems(AppAudioState& state,
                                                            const StemCodec& codec,
                                                            std::string_view req_json);
// The same for a `req` the transport has already read: a well-formed request
// gives up its texts without a copy; any other is read from its JSON text,
// so the refusals are the same.
std::expected<std::string, std::string> cmd_commit_ai_stems_value(AppAudioState& state,
                                                                  const StemCodec& codec,
                                                                  nlohmann::json req);

}  // namespace commands
}  // namespace ovrin
