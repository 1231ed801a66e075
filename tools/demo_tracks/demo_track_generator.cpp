// Renders the four stems of one demo track as 16-bit stereo WAV files, ready
// for the AAC encoder: the groove of the same id for other, bass and drums,
// and a sung line of its own for vocals.
//
//   ovrin_demo_track_generator <track-id> <output-folder>
//
// writes vocals.wav, other.wav, bass.wav and drums.wav into the folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/grooves.h"
#include "vocal_line.h"

namespace {

constexpr std::uint32_t kDemoRateHz = 44100;
// Indexed in step with groove.stems, so the order must match it and there must be a name for each
// stem.
constexpr std::string_view kStemNames[] = {"vocals", "other", "bass", "drums"};

// WAV numbers are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// written as 34 12.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
}

bool write_wav16(const std::filesystem::path& path, const ovrin::StereoStem& stem,
                 std::uint32_t rate) {
    // The shorter channel sets the length, so the loop below reads past neither.
    const std::size_t frames = std::min(stem.left.size(), stem.right.size());
    // A frame is two 16-bit samples, four bytes; one second at 44100 Hz takes 176400.
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * 4);
    std::string bytes;
    bytes.reserve(44 + data_bytes);
    bytes += "RIFF";
    // The RIFF size leaves out its own eight-byte chunk header: 44 header bytes less 8 gives 36,
    // plus the samples.
    put_u32(bytes, 36 + data_bytes);
    bytes += "WAVEfmt ";
    put_u32(bytes, 16);
    put_u16(bytes, 1);  // PCM
    put_u16(bytes, 2);
    put_u32(bytes, rate);
    put_u32(bytes, rate * 4);
    put_u16(bytes, 4);
    put_u16(bytes, 16);
    bytes += "data";
    put_u32(bytes, data_bytes);
    // Clamping comes first because a sample beyond 1.0 would overflow 16 bits after scaling. Full
    // scale is symmetric, -32767 to 32767, and the unsigned cast keeps the bit pattern for
    // put_u16: -1.0 becomes 0x8001.
    auto to_i16 = [](float s) {
        const float clamped = std::clamp(s, -1.0f, 1.0f);
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0f)));
    };
    for (std::size_t i = 0; i < frames; ++i) {
        put_u16(bytes, to_i16(stem.left[i]));
        put_u16(bytes, to_i16(stem.right[i]));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <track-id> <output-folder>\n", argv[0]);
        return 2;
    }
    const std::string_view id = argv[1];
    const std::filesystem::path folder = argv[2];

    ovrin::SynthesizedGroove groove = ovrin::synthesize_builtin_groove(id, kDemoRateHz);
    // Slot 0 is the one saved as vocals. The sung line replaces what the groove had there, using
    // the same preset, rate and frame count so that it stays in time with the other stems.
    groove.stems[0] =
        ovrin::tools::render_vocal_line(ovrin::groove_preset(id), kDemoRateHz, groove.frames);

    // With an error code the call reports failure instead of throwing. A folder that already
    // exists is no error, so a rerun overwrites the files.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    // The first failure ends the run, leaving the stems already written in the folder.
    for (std::size_t i = 0; i < groove.stems.size(); ++i) {
        const auto path = folder / (std::string(kStemNames[i]) + ".wav");
        if (!write_wav16(path, groove.stems[i], kDemoRateHz)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
