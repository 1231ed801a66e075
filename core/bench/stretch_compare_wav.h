// WAV files for the reference tools: written as 32-bit float or 16-bit PCM, read back in
// any of the common PCM and float layouts.
#pragma once

#include <optional>
#include <string>

#include "stretch_compare_audio.h"

namespace stretch_compare {

enum class WavSamples { kFloat32, kPcm16 };

// Returns false when the file cannot be written.
bool write_wav(const std::string& path, const Audio& audio, WavSamples samples);

// Reads 8/16/24/32-bit PCM or 32/64-bit float, plain or WAVE_FORMAT_EXTENSIBLE;
// nothing for a missing or malformed file.
std::optional<Audio> read_wav(const std::string& path);

}  // namespace stretch_compare
