#pragma once

// Fixtures made at test time: WAV bytes written by hand, other formats encoded
// from them with the ffmpeg command-line tool, and a private scratch folder.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace ovrin::test {

inline constexpr double kPi = 3.14159265358979323846;

// 16-bit PCM WAV of interleaved samples.
inline std::vector<std::uint8_t> wav_s16(std::uint16_t channels, std::uint32_t sample_rate,
                                         const std::vector<std::int16_t>& interleaved) {
    std::vector<std::uint8_t> samples;
    for (std::int16_t s : interleaved) {
        put_le(samples, static_cast<std::uint16_t>(s), 2);
    }
    return wav_bytes(1, channels, sample_rate, 16, samples);
}

// 32-bit float WAV of interleaved samples.
inline std::vector<std::uint8_t> wav_f32(std::uint16_t channels, std::uint32_t sample_rate,
                                         const std::vector<float>& interleaved) {
    std::vector<std::uint8_t> samples;
    for (float s : interleaved) {
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof s);
        std::memcpy(&bits, &s, sizeof bits);
        put_le(samples, bits, 4);
    }
    return wav_bytes(3, channels, sample_rate, 32, samples);
}

// Interleaved stereo 16-bit sine: left at `hz`, right at `hz` times 1.5.
inline std::vector<std::int16_t> stereo_sine_s16(std::size_t frames, std::uint32_t rate, double hz,
                                                 double amplitude = 0.5) {
    std::vector<std::int16_t> out;
    out.reserve(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out.push_back(static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * t))));
        out.push_back(static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * 1.5 * t))));
    }
    return out;
}

// A float sine of n samples.
inline std::vector<float> sine(std::size_t n, double rate, double hz, double amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool have_ffmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Encodes `input` into `output` with the given ffmpeg output options; true on success.
// Paths come from ScratchDir, so single quotes cannot occur in them.
inline bool ffmpeg_encode(const std::filesystem::path& input, const std::string& options,
                          const std::filesystem::path& output) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                input.string() + "' " + options + " '" + output.string() + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace ovrin::test
