/*
 * Ties test setup to object lifetime: a test holds these objects as locals, and their destructors
 * delete the directory or put the variable back. The WAV generator only returns bytes in memory;
 * write_file puts them on disk, and write_text goes through it too. If the directory or the engine
 * cannot be created, the whole process aborts instead of one test failing.
 */
#pragma once

// Shared by the track-source tests: a scratch folder, environment variables for
// one scope, WAV bytes made by hand and an application state around a real engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_audio_state.h"
#include "ovrin_core.h"

namespace ovrin::test {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the X characters in place, so the pattern must be a mutable string.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ovrin-sources-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor, which would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    // nullopt removes the variable for the scope, while an empty string sets it to empty.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, since the setenv below may invalidate the pointer from getenv.
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied: the name must outlive this object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// A 16-bit stereo WAV of `frames` frames: a sine of `hz` on the left, half of
// it on the right.
inline std::vector<std::uint8_t> wav_bytes(std::uint32_t frames, double hz = 440.0,
                                           std::uint32_t rate = 44100) {
    std::vector<std::uint8_t> out;
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xff));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    };
    // Low half first, giving little-endian order: 44100 (0xAC44) becomes 44 AC 00 00.
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const std::uint32_t data = frames * 4;
    tag("RIFF");
    // 36 counts the header bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data header. With 100 frames, data is 400 and this field 436.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(data);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = 0.5 * std::sin(2.0 * 3.14159265358979 * hz * i / rate);
        // Going through int16_t keeps the two's complement bits, so -1 is written as FF FF.
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767))));
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 16383))));
    }
    return out;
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
        // The engine, its handle and the state all get the same rate.
        state.engine = make_engine_handle(engine, static_cast<double>(rate));
        state.sample_rate = rate;
    }

    std::shared_ptr<const TrackSnapshot> current() { return *state.snapshot.read(); }

    AppAudioState state;
};

}  // namespace ovrin::test
