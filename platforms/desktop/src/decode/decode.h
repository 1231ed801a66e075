#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/byte_source.h"
#include "decode/decoded_audio.h"

namespace ovrin {

// Every decode recognises the container by its content alone: a wrong or
// missing extension changes nothing. Accepted: WAV (PCM, ADPCM), AIFF, MP3,
// FLAC, Ogg, MP4/M4A (AAC, ALAC), raw AAC, CAF, Matroska/WebM. The decoder never
// opens a second file or URL, whatever the container refers to.
//
// target_rate 0 keeps the file's rate; any other rate resamples to it when it
// differs. Errors are texts with a fixed prefix and the cause.
//
// Frames are counted while decoding: audio longer than the engine takes at the
// result's rate, or whose load needs more memory than the system has
// available, stops the decode with a text saying so, checked first against
// the length the container declares, before anything is allocated.

inline constexpr const char* kDecodeCancelled = "Decoding cancelled";

// The longest track the engine accepts (8 hours at 48 kHz), in frames.
inline constexpr std::uint64_t kMaxTrackFrames = 1382400000;

// Sees the result's frames as they become final, in order, while the decode
// goes on (on the decoder's thread or the resampler's). Together the runs are
// exactly the result; a decode that fails may stop part way.
class DecodedFramesObserver {
public:
    virtual ~DecodedFramesObserver() = default;
    // Before the first run: about how many frames to expect (may be an estimate).
    virtual void expect(std::uint64_t frames) = 0;
    virtual void frames(std::span<const float> left, std::span<const float> right) = 0;
};

struct DecodeOptions {
    std::uint32_t target_rate = 0;
    // What the caller will hold per frame of the result, the result itself
    // included: 8 bytes (two floats) for the decode alone.
    std::uint64_t bytes_per_frame = 8;
    // The memory the system has available; read from the system when absent.
    std::optional<std::uint64_t> available_bytes;
    // Asked between packets; true stops the decode with kDecodeCancelled.
    std::function<bool()> cancelled;
    DecodedFramesObserver* observer = nullptr;
};

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           std::uint32_t target_rate);
std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const DecodeOptions& options);

// The hint is the data's file extension without the dot, if the caller knows
// one; it never steers recognition.
std::expected<DecodedAudio, std::string> decode_audio_bytes(std::vector<std::uint8_t> bytes,
                                                            std::optional<std::string> hint,
                                                            std::uint32_t target_rate);

std::expected<DecodedAudio, std::string> decode_audio_stream(std::unique_ptr<ByteSource> source,
                                                             std::optional<std::string> hint,
                                                             std::uint32_t target_rate);
std::expected<DecodedAudio, std::string> decode_audio_stream(std::unique_ptr<ByteSource> source,
                                                             std::optional<std::string> hint,
                                                             const DecodeOptions& options);

// MemAvailable of the running system in bytes; none when it cannot be read.
std::optional<std::uint64_t> system_available_memory();

// The refusal of a load that needs more memory than is available.
std::string memory_refusal_text(std::uint64_t needed_bytes, std::uint64_t available_bytes);

// Lower-cased extension of a path's last component, as handed to the decoder
// as its hint: none without an extension or when it is not UTF-8.
std::optional<std::string> format_hint_for_path(std::string_view path);

}  // namespace ovrin
