#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

// One measurement of the self-test: its fixed name, whether it met its rule,
// and what was measured, as text.
struct SelfTestCheck {
    std::string name;
    bool passed = false;
    std::string detail;
};

// Display paths of the files one self-test run writes into its work folder.
struct SelfTestArtifacts {
    std::string source_non_ascii_wav;
    std::string export_070x_pitchlock_wav;
    std::string export_plus2st_wav;
    std::string export_solo_bass_wav;
    std::string corrupted_input_path;
};

// The machine-readable outcome of `--self-test`.
struct SelfTestReport {
    bool ok = false;
    std::string version;
    std::string os;
    std::string arch;
    bool strict_packaged = false;
    std::uint32_t sample_rate = 0;
    std::string work_dir;
    std::vector<SelfTestCheck> checks;
    SelfTestArtifacts artifacts;
};

// `text` as a JSON string literal: quotation mark and backslash escaped,
// control characters below 0x20 as \b \f \n \r \t or \u00xx, everything else
// as plain UTF-8 (an invalid UTF-8 sequence becomes U+FFFD).
std::string json_quoted(std::string_view text);

// The report as pretty JSON: two-space indentation, keys in record order,
// no newline after the closing brace.
std::string write_self_test_report(const SelfTestReport& report);

// Writes `json_text` to `path`, creating or replacing the file; the missing
// parent folders are created first (a failure there is left to the write).
// Error: "Write report failed: " and the system's reason.
std::expected<void, std::string> write_self_test_report_file(const std::filesystem::path& path,
                                                             std::string_view json_text);

}  // namespace ovrin
