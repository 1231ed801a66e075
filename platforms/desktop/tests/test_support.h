#pragma once

// Shared by the desktop tests: a private scratch folder, an environment
// variable for one scope and WAV bytes written by hand.

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ovrin::test {

// True in CI (CI=true or CI=1), where every test must run.
inline bool is_ci_run() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "1") == 0 || strcasecmp(ci, "true") == 0);
}

// Says on standard error, where a developer sees it, that a test did not run and why.
inline void announce_skip(const std::string& test_name, const std::string& reason) {
    std::cerr << "\n*** NOT RUN: " << test_name << ": " << reason
              << "\n*** (CI=true turns this skip into a failure)\n\n";
}


// A fresh folder under the temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrin-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable, or removes it when there is no value, and
// restores what it was when the scope ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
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
    const char* name_;
    std::optional<std::string> old_;
};

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    }
}

inline void put_text(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(text[i]));
    }
}

// A canonical WAV file: format tag 1 (integer PCM) or 3 (IEEE float) around
// the given interleaved sample bytes.
inline std::vector<std::uint8_t> wav_bytes(std::uint16_t format_tag, std::uint16_t channels,
                                           std::uint32_t sample_rate, std::uint16_t bits,
                                           const std::vector<std::uint8_t>& samples) {
    std::vector<std::uint8_t> out;
    const std::uint32_t block = channels * (bits / 8u);
    put_text(out, "RIFF");
    put_le(out, 36 + samples.size(), 4);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put_le(out, 16, 4);
    put_le(out, format_tag, 2);
    put_le(out, channels, 2);
    put_le(out, sample_rate, 4);
    put_le(out, sample_rate * block, 4);
    put_le(out, block, 2);
    put_le(out, bits, 2);
    put_text(out, "data");
    put_le(out, samples.size(), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

}  // namespace ovrin::test

// Skips the current test on a developer's machine, loudly, and fails it in CI,
// where a test that cannot run is a broken run, not a pass. Use inside a test
// body or SetUp().
#define OVRIN_SKIP_OR_FAIL(reason)                                                           \
    do {                                                                                     \
        const std::string ovrin_skip_reason_ = (reason);                                     \
        if (::ovrin::test::is_ci_run()) {                                                    \
            FAIL() << "cannot run, and CI runs every test: " << ovrin_skip_reason_;           \
        }                                                                                    \
        const auto* ovrin_skip_info_ = ::testing::UnitTest::GetInstance()->current_test_info(); \
        ::ovrin::test::announce_skip(                                                        \
            ovrin_skip_info_ != nullptr ? std::string(ovrin_skip_info_->test_suite_name()) + \
                                              "." + ovrin_skip_info_->name()                 \
                                        : std::string("a test"),                             \
            ovrin_skip_reason_);                                                             \
        GTEST_SKIP() << ovrin_skip_reason_;                                                  \
    } while (false)
