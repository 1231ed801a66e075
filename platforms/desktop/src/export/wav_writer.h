#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ovrin {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header of a 16-bit PCM stereo WAV file holding `data_bytes`
// bytes of samples.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate,
                                                     std::uint32_t data_bytes);

// Non-finite becomes 0; otherwise clamped to [-1, 1], scaled by 32768 below 0
// and 32767 from 0 up, rounded half away from zero.
std::int16_t pcm16_from_float(float sample);

// Writes min(left, right) frames as a 16-bit stereo WAV file. The data goes to
// a hidden temporary file next to the target, renamed over the target in one
// step once complete, so the target always holds the old or the new file. An
// existing file the user cannot write (or one marked read-only) is refused as
// "locked or read-only" and left alone; a replaced file keeps its permissions.
// A target that exists but is not a regular file (a folder, for one) is refused
// and left alone.
// `sample_rate` must be positive.
std::expected<void, std::string> write_export_wav(const std::filesystem::path& target,
                                                  std::uint32_t sample_rate,
                                                  std::span<const float> left,
                                                  std::span<const float> right);

}  // namespace ovrin
