/*
 * Pins down how the program reads its command line: when self-test mode is chosen, which values
 * its options take, and which argument becomes the file to open at launch. The flag tests are
 * tables of argument lists with expected results. The launch tests need real files, folders and
 * links, which the fixture creates in a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The refused rows are near misses: other letter case, an attached value, a single dash, and a
// longer flag that merely starts with the same text.
TEST(SelfTestFlag, OnlyTheExactWholeArgumentSelectsTheMode) {
    const struct {
        Args args;
        bool expected;
    } cases[] = {
        {{"ovrin", "--self-test"}, true},
        {{"--self-test"}, true},  // the program path counts too
        {{"ovrin", "--self-test-dir", "d", "--self-test"}, true},
        {{"ovrin", "--Self-Test"}, false},
        {{"ovrin", "--self-test=1"}, false},
        {{"ovrin", "-self-test"}, false},
        {{"ovrin", "--self-test-report", "r"}, false},
        {{"ovrin"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_self_test_requested(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

// A value is whatever argument comes next, even one that looks like a flag. In the fourth row
// "--self-test-dir" is the report path and still acts as a flag, taking "folder". A flag at the
// end has no value, an empty string is a value, and the first of two "--self-test-dir" flags wins.
TEST(SelfTestOptions, ValuesFollowTheFirstFlagThatHasOne) {
    const struct {
        Args args;
        bool strict;
        std::optional<std::string> report;
        std::optional<std::string> dir;
    } cases[] = {
        {{"ovrin", "--self-test"}, false, std::nullopt, std::nullopt},
        {{"ovrin", "--strict-packaged", "--self-test"}, true, std::nullopt, std::nullopt},
        {{"ovrin", "--self-test", "--self-test-report"}, false, std::nullopt, std::nullopt},
        {{"ovrin", "--self-test", "--self-test-report", "--self-test-dir", "folder"},
         false, "--self-test-dir", "folder"},
        {{"ovrin", "--self-test-dir", "first", "--self-test", "--self-test-dir", "second"},
         false, std::nullopt, "first"},
        {{"ovrin", "--self-test-report", "", "--self-test"}, false, "", std::nullopt},
        {{"ovrin", "--self-test-report", "-r.json", "--self-test", "--strict-packaged"},
         true, "-r.json", std::nullopt},
    };
    for (const auto& c : cases) {
        const SelfTestArgs parsed = parse_self_test_args(c.args);
        // Names the failing row, since all rows share the same checks.
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.strict_packaged, c.strict) << label;
        EXPECT_EQ(parsed.report_path.has_value(), c.report.has_value()) << label;
        // A mismatch in presence has already been reported above; the guard keeps an empty
        // optional from being dereferenced.
        if (parsed.report_path && c.report) {
            EXPECT_EQ(parsed.report_path->native(), *c.report) << label;
        }
        EXPECT_EQ(parsed.work_base.has_value(), c.dir.has_value()) << label;
        if (parsed.work_base && c.dir) {
            EXPECT_EQ(parsed.work_base->native(), *c.dir) << label;
        }
    }
}

class LaunchCandidate : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the path, so leftovers are removed before it is filled.
        dir_ = fs::path(::testing::TempDir()) / ("selftest_launch_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        song_ = (dir_ / "song.wav").native();
        notes_ = (dir_ / "notes.txt").native();
        folder_link_ = (dir_ / "folder_link").native();
        song_link_ = (dir_ / "song_link.wav").native();
        // Four bytes are enough, as these tests only choose a path and do not decode the file.
        std::ofstream(song_) << "RIFF";
        std::ofstream(notes_) << "text";
        fs::create_directory_symlink(dir_ / "folder", folder_link_);
        fs::create_symlink(song_, song_link_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::optional<std::string> launch(const Args& args) const {
        const auto chosen = choose_launch_file(args);
        return chosen ? std::optional<std::string>(chosen->native()) : std::nullopt;
    }

    fs::path dir_;
    std::string song_;
    std::string notes_;
    std::string folder_link_;
    std::string song_link_;
};

// Arguments that look like flags are skipped, and the first other one decides alone. A missing
// file, an empty argument, a folder or a link to a folder gives none, even with a usable song
// after it.
TEST_F(LaunchCandidate, FirstPlainArgumentIsTheOnlyCandidate) {
    EXPECT_EQ(launch({"ovrin"}), std::nullopt);
    EXPECT_EQ(launch({}), std::nullopt);
    EXPECT_EQ(launch({"ovrin", song_}), song_);
    EXPECT_EQ(launch({"ovrin", "--unknown", song_}), song_);
    EXPECT_EQ(launch({"ovrin", (dir_ / "missing.wav").native(), song_}), std::nullopt);
    EXPECT_EQ(launch({"ovrin", "", song_}), std::nullopt);
    EXPECT_EQ(launch({"ovrin", (dir_ / "folder").native()}), std::nullopt);
    EXPECT_EQ(launch({"ovrin", folder_link_}), std::nullopt);
    EXPECT_EQ(launch({"ovrin", notes_}), notes_);  // the extension is checked when opened
}

// The value of "--self-test-dir" is treated as a plain argument and so gets picked. A link to a
// file is accepted, but the path returned is the link's own, not its target's.
TEST_F(LaunchCandidate, FlagValuesAreNotSkippedAndLinksToFilesAreFollowed) {
    EXPECT_EQ(launch({"ovrin", "--self-test-dir", song_}), song_);
    EXPECT_EQ(launch({"ovrin", song_link_}), song_link_);
}

TEST_F(LaunchCandidate, RelativePathStaysRelative) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir_);
    const auto chosen = launch({"ovrin", "song.wav"});
    // The working directory belongs to the whole process, so it is put back before the check and
    // before TearDown deletes the folder.
    fs::current_path(saved);
    EXPECT_EQ(chosen, "song.wav");
}

}  // namespace
}  // namespace ovrin
