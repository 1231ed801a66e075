/*
 * Checks which installation folders may be replaced in place, and what a switch to a new release
 * leaves on disk. Each test builds its own small installation below a scratch folder with
 * make_installation, passes it to check_installation_updatable or replace_installation, and
 * compares any refusal with the exact error text. Steps that would change the test process itself,
 * such as giving up root rights or mounting a file system, run in a forked child whose exit code
 * carries the result back. The switch tests use shell scripts as the new program, so that its
 * start can be seen by a file it writes.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include "update/installation.h"
#include "update_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;

// An installation of 1.0.4 made from a release archive: the program, its
// marker and one resource.
fs::path make_installation(const fs::path& root) {
    // The installation gets a parent folder of its own, "apps". The switch tests list that parent
    // to find leftovers, while their archives and start files lie in the scratch root and do not
    // disturb the listing.
    const fs::path dir = root / "apps" / "Ovrin";
    fs::create_directories(dir / "resources");
    test::write_file(dir / "ovrin", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "ovrin").c_str(), 0755);
    test::write_file(dir / "ovrin-release", "1.0.4\n");
    test::write_file(dir / "resources" / "old.txt", "old\n");
    return dir;
}

// Polls up to 200 times at 25 ms, about 5 seconds in all. The last check after the loop decides,
// so a file that appears during the final sleep still counts.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) ::usleep(25000);
    return fs::exists(path);
}

TEST(Installation, ReleaseInstallationsOwnedByTheUserAreUpdatable) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    EXPECT_TRUE(check_installation_updatable(dir));

    // The last row names a real folder of the same user that lacks "ovrin-release", so the missing
    // marker is what gets it refused. The empty and the relative path share one error, because
    // neither fixes where the installation lies.
    const struct {
        fs::path dir;
        const char* error;
    } refused[] = {
        {"", "the installation folder is unknown"},
        {"relative/Ovrin", "the installation folder is unknown"},
        {scratch / "missing", "the installation folder is not a folder"},
        {dir / "ovrin", "the installation folder is not a folder"},
        // A program placed by a package manager has no release marker.
        {dir / "resources", "the program was not installed from a release archive"},
    };
    for (const auto& c : refused) {
        const auto updatable = check_installation_updatable(c.dir);
        ASSERT_FALSE(updatable) << c.dir;
        EXPECT_EQ(updatable.error(), c.error) << c.dir;
    }
}

TEST(Installation, AFolderReachedThroughALinkIsNotSwitched) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    // The link leads to an installation that would pass by its real path, so the refusal comes
    // from the link alone.
    fs::create_directory_symlink(dir, scratch / "linked");
    const auto updatable = check_installation_updatable(scratch / "linked");
    ASSERT_FALSE(updatable);
    EXPECT_EQ(updatable.error(), "the installation folder is not a folder");
}

TEST(Installation, AnotherUsersInstallationIsNotUpdatable) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    if (::geteuid() != 0) {
        OVRIN_SKIP_OR_FAIL("only the superuser can hand a folder to another user");
    }
    // The test runs as user 0 here, so handing the top folder to 65534 is enough to make the owner
    // differ. The marker is still in place and the missing-marker error cannot come first.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const auto updatable = check_installation_updatable(dir);
    ASSERT_FALSE(updatable);
    EXPECT_EQ(updatable.error(), "the installation belongs to another user");
}

TEST(Installation, AnInstallationWithoutWriteAccessIsNotUpdatable) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    ::chmod(dir.c_str(), 0555);
    if (::geteuid() != 0) {
        const auto updatable = check_installation_updatable(dir);
        ::chmod(dir.c_str(), 0755);
        // The mode was put back before this line because ASSERT_FALSE leaves the test when it
        // fails, and a later chmod would then not run.
        ASSERT_FALSE(updatable);
        EXPECT_EQ(updatable.error(), "the installation folder cannot be written");
        return;
    }
    // The superuser may write any folder: check as an ordinary user who owns
    // the installation, in a child that gives up its rights.
    for (fs::path p = dir; p != scratch.path().parent_path(); p = p.parent_path()) {
        // Walks from the installation up to and including the scratch folder: Ovrin, apps, scratch
        // root. The parents get mode 0755 so that user 65534 can reach the installation, which
        // itself keeps 0555. Owning the folder matters too, or the check would answer that it
        // belongs to another user.
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        if (p != dir) ::chmod(p.c_str(), 0755);
    }
    // The contents change hands as well. lchown acts on a link itself, not on what it points to.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: groups and group id must go first, since after setuid the process no
        // longer has the right to change them. Exit code 2 marks a failed setup, apart from 1 for
        // a wrong answer. _exit skips the exit handlers and destructors that the child copied from
        // the test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const auto updatable = check_installation_updatable(dir);
        ::_exit(!updatable && updatable.error() == "the installation folder cannot be written" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.c_str(), 0755);
    // WEXITSTATUS means something only for a child that ended by itself, so one killed by a signal
    // must fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a folder its user cannot write was reported as updatable";
}

TEST(Installation, AnInstallationOnAReadOnlyFileSystemIsNotUpdatable) {
    test::ScratchDir scratch;
    const fs::path mount_point = scratch / "ro";
    fs::create_directory(mount_point);
    // In a child with a mount namespace of its own: a file system holding an
    // installation, made read-only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new namespace starts with the parent's mount propagation. Making the whole tree
        // private first keeps the tmpfs from showing up outside the child. Code 77 reports that
        // the system does not permit this setup.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
            ::_exit(77);
        }
        // The installation has to be written before the remount below, after which the file system
        // takes no more writes.
        const fs::path dir = make_installation(mount_point);
        if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) ::_exit(77);
        const auto updatable = check_installation_updatable(dir);
        ::_exit(!updatable && updatable.error() == "the installation is on a read-only file system" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        OVRIN_SKIP_OR_FAIL("no private mount namespace here");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only installation was reported as updatable";
}

TEST(Installation, ASwitchPutsTheNewReleaseInPlaceAndStartsIt) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    const fs::path started = scratch / "started";
    // The script writes its arguments to a file outside the installation, which shows both that it
    // was started and what it was given.
    const std::string program = "#!/bin/sh\necho \"$@\" > '" + started.string() + "'\n";
    const fs::path archive = test::make_release_archive(scratch.path(), "new", "1.0.5", program);

    const auto replaced =
        replace_installation(dir, bytes_of(archive), *parse_semantic_version("1.0.5"), {"--from-update", "x y"});
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(dir / "ovrin"), program);
    EXPECT_EQ(read_file(dir / "ovrin-release"), "1.0.5\n");
    // The old release's own file must be gone: the new tree replaces the old one and is not merged
    // into it.
    EXPECT_FALSE(fs::exists(dir / "resources" / "old.txt"));
    ASSERT_TRUE(wait_for_file(started));
    // The shell creates the file before echo fills it, so it can exist and still be empty. This
    // waits up to 2 more seconds for the text.
    for (int i = 0; i < 100 && read_file(started).empty(); ++i) ::usleep(20000);
    EXPECT_EQ(read_file(started), "--from-update x y\n");
    // Only the installation remains in its folder: no staging or old copy.
    std::vector<std::string> siblings;
    for (const auto& entry : fs::directory_iterator(dir.parent_path())) {
        siblings.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(siblings, std::vector<std::string>{"Ovrin"});
}

TEST(Installation, AFailedSwitchLeavesTheInstallationAsItWas) {
    test::ScratchDir scratch;
    const fs::path dir = make_installation(scratch.path());
    const fs::path started = scratch / "started";
    const auto version = *parse_semantic_version("1.0.5");
    // Taken once, before the first case. As the cases share one installation, a leftover from an
    // earlier case would also show up in the later comparisons.
    const auto before = test::tree_listing(dir.parent_path());

    const fs::path other_version = test::make_release_archive(scratch.path(), "v6", "1.0.6", test::marker_program(started));
    // Names the right version and holds an "ovrin", but its text is neither a binary nor a script
    // with a "#!" line. The failure therefore comes from starting it, later than the version and
    // content checks.
    const fs::path not_runnable = test::make_release_archive(scratch.path(), "bad", "1.0.5", "not a program");
    const fs::path not_archive = scratch / "junk.bin";
    test::write_file(not_archive, "junk");
    // An archive without the program.
    const fs::path tree = scratch / "noprog";
    fs::create_directories(tree);
    test::write_file(tree / "ovrin-release", "1.0.5\n");
    ASSERT_TRUE(test::run_quietly("tar --format=ustar -czf " + test::quoted(scratch / "noprog.tar.gz") +
                                  " -C " + test::quoted(tree) + " ."));

    const struct {
        fs::path archive;
        const char* error;
    } cases[] = {
        {other_version, "the release archive is not the signed version 1.0.5"},
        {not_runnable, "cannot start the new program: Exec format error"},
        {not_archive, "the archive is not a valid gzip stream"},
        {scratch / "noprog.tar.gz", "the release archive holds no executable \"ovrin\""},
    };
    for (const auto& c : cases) {
        const auto replaced = replace_installation(dir, bytes_of(c.archive), version, {});
        ASSERT_FALSE(replaced) << c.archive;
        EXPECT_EQ(replaced.error(), c.error);
        EXPECT_EQ(test::tree_listing(dir.parent_path()), before) << c.archive;
    }
    ::usleep(200000);
    // The 200 ms pause gives a program started by mistake time to write its file. The 1.0.6
    // archive holds a program tied to this path.
    EXPECT_FALSE(fs::exists(started));
}

}  // namespace
}  // namespace ovrin
