#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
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

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           std::uint32_t target_rate);

// The hint is the data's file extension without the dot, if the caller knows
// one; it never steers recognition.
std::expected<DecodedAudio, std::string> decode_audio_bytes(std::vector<std::uint8_t> bytes,
                                                            std::optional<std::string> hint,
                                                            std::uint32_t target_rate);

std::expected<DecodedAudio, std::string> decode_audio_stream(std::unique_ptr<ByteSource> source,
                                                             std::optional<std::string> hint,
                                                             std::uint32_t target_rate);

// Lower-cased extension of a path's last component, as handed to the decoder
// as its hint: none without an extension or when it is not UTF-8.
std::optional<std::string> format_hint_for_path(std::string_view path);

}  // namespace ovrin
