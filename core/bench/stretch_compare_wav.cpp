/*
 * Converts between Audio, with one float vector per channel, and interleaved little-endian WAV
 * bytes. write_wav builds the whole file in memory behind a 44-byte header and writes it in one
 * go. read_wav loads the whole file, walks its chunks to find the format and the samples, checks
 * them, and only then decodes to floats.
 */
#include "stretch_compare_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace stretch_compare {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

void put_u16(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_tag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint32_t get_u16(const unsigned char* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }

std::uint32_t get_u32(const unsigned char* p) { return get_u16(p) | (get_u16(p + 2) << 16); }

}  // namespace

bool write_wav(const std::string& path, const Audio& audio, WavSamples samples) {
    const auto channels = static_cast<std::uint32_t>(audio.channels.size());
    const auto frames = static_cast<std::uint64_t>(audio.frames());
    const std::uint32_t bytes_per_sample = samples == WavSamples::kFloat32 ? 4 : 2;
    // Computed in 64 bits so the product cannot wrap before the size check.
    const std::uint64_t data_bytes = frames * channels * bytes_per_sample;
    // The limit leaves room for the 36 header bytes added below, so the RIFF size still fits in 32
    // bits.
    if (channels == 0 || data_bytes > 0xFFFFFF00u) return false;
    const auto rate = static_cast<std::uint32_t>(std::lround(audio.rate));

    std::vector<unsigned char> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    // Counts everything after this field: the 44-byte header less its first 8 bytes, plus the
    // samples. 100 stereo float frames give 36 + 800 = 836.
    put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, samples == WavSamples::kFloat32 ? kFormatFloat : kFormatPcm);
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * bytes_per_sample);
    put_u16(out, channels * bytes_per_sample);
    put_u16(out, bytes_per_sample * 8);
    put_tag(out, "data");
    put_u32(out, static_cast<std::uint32_t>(data_bytes));
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (const auto& channel : audio.channels) {
            // Every channel is indexed up to audio.frames(), so all of them must be at least that
            // long.
            const float sample = channel[i];
            if (samples == WavSamples::kFloat32) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &sample, 4);
                put_u32(out, bits);
            } else {
                // Clamping first keeps loud samples from wrapping round: 1.5 becomes 32767. Full
                // scale is symmetric, so -1 becomes -32767.
                const long value = std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
                put_u16(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))));
            }
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this one
    // test covers both.
    return static_cast<bool>(file);
}

std::optional<Audio> read_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::uint32_t format = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    const unsigned char* data = nullptr;
    std::size_t data_bytes = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const std::size_t size = get_u32(chunk + 4);
        const std::size_t body = at + 8;
        // The part of the chunk that is really in the file. The fields below are read only after a
        // test against it, because the stated size may be larger.
        const std::size_t available = std::min(size, bytes.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            format = get_u16(chunk + 8);
            channels = get_u16(chunk + 10);
            rate = get_u32(chunk + 12);
            bits = get_u16(chunk + 22);
            // An extensible header keeps the actual format code in the first two bytes of its
            // sub-format, 24 bytes into the chunk body, hence the need for 26 bytes.
            if (format == kFormatExtensible && available >= 26) format = get_u16(chunk + 32);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // A tool writing to a stream may leave the size 0 or too large: take the rest.
            const bool sized = size != 0 && size <= bytes.size() - body;
            data_bytes = sized ? size : bytes.size() - body;
            // Without a usable size the next chunk cannot be located, so the format chunk must
            // already have been read.
            if (!sized) break;
        }
        // Chunks are padded to an even length: a 5-byte body starting at 20 puts the next chunk at
        // 26.
        at = body + size + (size & 1);
    }
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == kFormatFloat && (bits == 32 || bits == 64);
    // Without a format chunk, format stays 0 and matches neither kind, so that case ends here too.
    // Past this point the divisions below have non-zero divisors.
    if (data == nullptr || channels == 0 || channels > 16 || rate == 0 || !(pcm || floating)) {
        return std::nullopt;
    }
    const std::size_t sample_bytes = bits / 8;
    // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = data_bytes / (sample_bytes * channels);
    Audio audio;
    audio.rate = rate;
    audio.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const unsigned char* p = data + (i * channels + c) * sample_bytes;
            double value = 0.0;
            if (floating && bits == 32) {
                float sample = 0.0f;
                // Copied rather than read through a cast pointer, as p need not be aligned for a
                // float.
                std::memcpy(&sample, p, 4);
                value = sample;
            } else if (floating) {
                std::memcpy(&value, p, 8);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes
                // 0.992.
                value = (static_cast<int>(p[0]) - 128) / 128.0;
            } else if (bits == 16) {
                value = static_cast<std::int16_t>(get_u16(p)) / 32768.0;
            } else if (bits == 24) {
                // Places the three bytes at the top of the word so their sign bit becomes the
                // word's sign; the shift right by 8 then extends it. Bytes 00 00 80 give -8388608
                // and so -1.0.
                const std::int32_t raw = static_cast<std::int32_t>(
                    (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                    (static_cast<std::uint32_t>(p[2]) << 24));
                value = (raw >> 8) / 8388608.0;
            } else {
                value = static_cast<std::int32_t>(get_u32(p)) / 2147483648.0;
            }
            audio.channels[c][i] = static_cast<float>(value);
        }
    }
    return audio;
}

}  // namespace stretch_compare
