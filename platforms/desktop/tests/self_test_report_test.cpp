/*
 * Pins the exact text of the self-test report, from single JSON strings and numbers up to the
 * whole document, and then its writing to disk. The text tests run tables of input and expected
 * output, and sample_report supplies one filled report for the layout tests. The file tests use a
 * fixture that gives each of them an empty folder and removes it afterwards. Comparisons are
 * mostly of whole strings, so a change in key order, spacing or error wording fails here.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "self_test/number_text.h"
#include "self_test/self_test_report.h"
#include "self_test/work_dir.h"

namespace ovrin {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(SelfTestJsonString, EscapesOnlyWhatJsonRequires) {
    // The control-character case passes the length 3 explicitly, since a string built from the
    // bare literal would end at its leading NUL.
    const TextCase cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(D:\Music\track.wav)", R"("D:\\Music\\track.wav")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\b\f", R"("\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/ and \x7f stay", "\"/ and \x7f stay\""},
        {std::string(kSelfTestSubfolderName), "\"" + std::string(kSelfTestSubfolderName) + "\""},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(json_quoted(c.input), c.expected) << "input: " << c.input;
    }
}

// Rounding can carry into the exponent: 9.999e-6 would round to 10.00e-6, so it must come out as
// 1.00e-5. The exponent has neither plus sign nor padding, where printf would give 1.23e+04 for
// 12345.
TEST(SelfTestNumberText, ExponentFormHasTwoDecimalsAndBareExponent) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0.00e0"},
        {1.19e-7, "1.19e-7"},
        {static_cast<double>(1.1920929e-7f), "1.19e-7"},
        {3e-6, "3.00e-6"},
        {1.0, "1.00e0"},
        {12345.0, "1.23e4"},
        {9.999e-6, "1.00e-5"},
        {2.5e-123, "2.50e-123"},
        {-4.0e-3, "-4.00e-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exponent_text(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(exponent_text(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(exponent_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// 0.45f widened to double is slightly below 0.45 (about 0.44999999), and four decimals hide that
// difference.
TEST(SelfTestNumberText, FixedFormHasFourDecimals) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.45, "0.4500"},
        {static_cast<double>(0.45f), "0.4500"},
        {0.0, "0.0000"},
        {1.0, "1.0000"},
        {0.123456, "0.1235"},
        {12.5, "12.5000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed4_text(c.value), c.expected) << c.value;
    }
}

SelfTestReport sample_report() {
    SelfTestReport report;
    report.ok = false;
    report.version = "1.0.4";
    report.os = "linux";
    report.arch = "x86_64";
    report.strict_packaged = true;
    report.sample_rate = 44100;
    report.work_dir = "/tmp/run/\xE6\xB5\x8B\xE8\xAF\x95";
    report.checks = {
        {"strip_verbatim_prefix", true, R"(D:\Music\测试\track.wav)"},
        {"core_music_theory", false, "tr=\"x\"\n"},
    };
    // Five distinct paths, so that a swapped pair shows up: the first must appear under
    // source_non_ascii_wav and the last under corrupted_input_path.
    report.artifacts = {"/w/a.wav", "/w/b.wav", "/w/c.wav", "/w/d.wav", "/w/e.wav"};
    return report;
}

TEST(SelfTestReportText, PrettyLayoutInRecordOrderWithoutFinalNewline) {
    // In a raw string the backslashes are literal, so the doubled ones are what the report itself
    // must contain. The closing brace touches the delimiter, which is how the missing final
    // newline is checked.
    const std::string expected = R"({
  "ok": false,
  "version": "1.0.4",
  "os": "linux",
  "arch": "x86_64",
  "strict_packaged": true,
  "sample_rate": 44100,
  "work_dir": "/tmp/run/测试",
  "checks": [
    {
      "name": "strip_verbatim_prefix",
      "passed": true,
      "detail": "D:\\Music\\测试\\track.wav"
    },
    {
      "name": "core_music_theory",
      "passed": false,
      "detail": "tr=\"x\"\n"
    }
  ],
  "artifacts": {
    "source_non_ascii_wav": "/w/a.wav",
    "export_070x_pitchlock_wav": "/w/b.wav",
    "export_plus2st_wav": "/w/c.wav",
    "export_solo_bass_wav": "/w/d.wav",
    "corrupted_input_path": "/w/e.wav"
  }
})";
    EXPECT_EQ(write_self_test_report(sample_report()), expected);
}

TEST(SelfTestReportText, EmptyCheckListClosesOnTheSameLine) {
    SelfTestReport report = sample_report();
    report.checks.clear();
    EXPECT_NE(write_self_test_report(report).find("\"checks\": [],\n"), std::string::npos);
}

class SelfTestReportFile : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time apart. Removing first clears
    // what a run that never reached TearDown may have left under the same id.
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("selftest_report_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode and stream-buffer iterators keep each byte, white space included. A file that
    // cannot be opened reads as an empty string.
    static std::string read_all(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

TEST_F(SelfTestReportFile, CreatesMissingFoldersAndReplacesTheFile) {
    const auto path = dir_ / "a" / "b" / "report.json";
    ASSERT_TRUE(write_self_test_report_file(path, "first, longer text").has_value());
    // The second text is shorter than the first, so a write that did not truncate would leave the
    // tail of the old text behind the braces.
    ASSERT_TRUE(write_self_test_report_file(path, "{}").has_value());
    EXPECT_EQ(read_all(path), "{}");
}

// The part after the colon is the system's own wording for the error, so these strings depend on
// the platform's C library. The first case relies on SetUp having created dir_.
TEST_F(SelfTestReportFile, FolderOrEmptyPathFailsWithTheSystemReason) {
    const auto folder = write_self_test_report_file(dir_, "{}");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Write report failed: Is a directory");

    const auto empty = write_self_test_report_file("", "{}");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "Write report failed: No such file or directory");
}

}  // namespace
}  // namespace ovrin
