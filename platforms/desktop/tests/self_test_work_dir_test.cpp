/*
 * Checks how a self-test run gets its working folder: a run folder named after the process inside
 * a base folder, and a fixed-name subfolder in it, whose path is returned. The tests work on the
 * real file system below a root that the fixture creates and deletes. They cover the layout and
 * permissions, distinct folders per call, links already present, the default base, and the error
 * text when creation fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "self_test/work_dir.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

class SelfTestWorkDir : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("selftest_work_dir_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // lstat reports on a link itself and not on its target. The mask drops the file type but keeps
    // the setuid, setgid and sticky bits, so a match with 0700 also means that none of those is
    // set.
    static mode_t permissions_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(SelfTestWorkDir, FreshPrivateFolderInsideTheGivenBase) {
    const fs::path base = root_ / "missing" / "parents";
    const auto work_dir = create_self_test_work_dir(base);
    ASSERT_TRUE(work_dir.has_value()) << work_dir.error();

    EXPECT_EQ(work_dir->filename().native(), kSelfTestSubfolderName);
    // The size counts bytes, not characters.
    EXPECT_EQ(kSelfTestSubfolderName.size(), 28u);
    const fs::path run_folder = work_dir->parent_path();
    EXPECT_EQ(run_folder.parent_path(), base);
    // The trailing underscore matters: more text must follow the process id, and that is what
    // tells two runs of one process apart.
    EXPECT_TRUE(run_folder.filename().native().starts_with(
        "ovrin_selftest_" + std::to_string(::getpid()) + "_"));
    EXPECT_TRUE(fs::is_directory(*work_dir));
    EXPECT_EQ(permissions_of(run_folder), 0700u);
    EXPECT_EQ(permissions_of(*work_dir), 0700u);
}

TEST_F(SelfTestWorkDir, EveryRunGetsItsOwnFolder) {
    const auto first = create_self_test_work_dir(root_);
    const auto second = create_self_test_work_dir(root_);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(*first, *second);
}

// Both links lead to elsewhere, one at the bare process-id name and one with a suffix. Anything
// created through them would land in elsewhere, so it must still be empty at the end.
TEST_F(SelfTestWorkDir, PlantedLinkAtThePredictableNameIsNotFollowed) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path base = root_ / "shared_tmp";
    fs::create_directories(base);
    const fs::path planted = base / ("ovrin_selftest_" + std::to_string(::getpid()));
    fs::create_directory_symlink(elsewhere, planted);
    fs::create_directory_symlink(elsewhere, planted.string() + "_link");

    const auto work_dir = create_self_test_work_dir(base);
    ASSERT_TRUE(work_dir.has_value()) << work_dir.error();
    EXPECT_FALSE(fs::is_symlink(work_dir->parent_path()));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SelfTestWorkDir, DefaultBaseIsTheTemporaryFolder) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Later the
    // pointer is only tested for null, which tells an unset variable from an empty one.
    const std::string saved_value = saved ? saved : "";
    ASSERT_EQ(::setenv("TMPDIR", root_.c_str(), 1), 0);
    const auto work_dir = create_self_test_work_dir(std::nullopt);
    // The environment belongs to the whole process, so it is restored before the assertions, which
    // could leave the test early and pass the changed TMPDIR on to later tests.
    if (saved) {
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_TRUE(work_dir.has_value()) << work_dir.error();
    EXPECT_EQ(work_dir->parent_path().parent_path(), root_);
}

TEST_F(SelfTestWorkDir, BaseBelowAFileFailsWithTheSystemReason) {
    const fs::path file = root_ / "plain_file";
    // The temporary stream closes at the end of this statement, so the file exists before the call
    // that must fail on it.
    std::ofstream(file) << "x";
    const auto work_dir = create_self_test_work_dir(file / "below");
    ASSERT_FALSE(work_dir.has_value());
    EXPECT_EQ(work_dir.error(), "Failed creating non-ASCII self-test dir: Not a directory");

    const auto on_file = create_self_test_work_dir(file);
    ASSERT_FALSE(on_file.has_value());
    EXPECT_TRUE(on_file.error().starts_with("Failed creating non-ASCII self-test dir: "))
        << on_file.error();
}

}  // namespace
}  // namespace ovrin
