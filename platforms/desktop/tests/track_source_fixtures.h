#pragma once

// Shared by the track-source tests: a tone as WAV bytes, files written with
// their folders and an application state around a real engine, beside the
// scratch folder and scoped environment of test_support.h.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/app_audio_state.h"
#include "ovrin_core.h"
#include "test_support.h"

namespace ovrin::test {

// A 16-bit stereo WAV of `frames` frames: a sine of `hz` on the left, half of
// it on the right.
inline std::vector<std::uint8_t> wav_bytes(std::uint32_t frames, double hz = 440.0,
                                           std::uint32_t rate = 44100) {
    std::vector<std::uint8_t> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = 0.5 * std::sin(2.0 * 3.14159265358979 * hz * i / rate);
        const auto left = static_cast<std::int16_t>(std::lround(s * 32767));
        const auto right = static_cast<std::int16_t>(std::lround(s * 16383));
        put_le(samples, static_cast<std::uint16_t>(left), 2);
        put_le(samples, static_cast<std::uint16_t>(right), 2);
    }
    return wav_bytes(1, 2, rate, 16, samples);
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// An application state around a real engine at `rate`.
class EngineState {
public:
    explicit EngineState(std::uint32_t rate = 44100) {
        StemEngine* engine = ovrin_engine_create(static_cast<double>(rate), 4096);
        if (engine == nullptr) {
            std::abort();
        }
        state.engine = make_engine_handle(engine, static_cast<double>(rate));
        state.sample_rate = rate;
    }

    std::shared_ptr<const TrackSnapshot> current() { return *state.snapshot.read(); }

    AppAudioState state;
};

}  // namespace ovrin::test
