/*
 * Replaces an installed program folder as a whole. The new release is unpacked into a temporary
 * sibling folder, checked, swapped with the installation and started, and the old folder is
 * deleted last. A failure before the swap discards the sibling and leaves the installation as it
 * was; a failed start swaps the folders back. check_installation_updatable guards the replacement
 * and can also be asked on its own, since it changes nothing on disk.
 */
#include "update/installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "text/os_error.h"
#include "update/release_archive.h"

extern char** environ;

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Swaps two folders in one step where the file system can; otherwise moves
// them one after the other and puts the first back when the second fails.
int swap_folders(const fs::path& a, const fs::path& b) {
    // The exchange is atomic, so there is no moment at which path `a` does not exist.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return 0;
    }
    // These two codes mean that the file system or the kernel does not offer the exchange; any
    // other error would hit plain renames as well and is returned.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    const fs::path aside = a.string() + ".swap";
    if (::rename(a.c_str(), aside.c_str()) != 0) return errno;
    if (::rename(b.c_str(), a.c_str()) != 0) {
        // Saved first, because the rename that restores `a` may overwrite errno.
        const int error = errno;
        ::rename(aside.c_str(), a.c_str());
        return error;
    }
    if (::rename(aside.c_str(), b.c_str()) != 0) return errno;
    return 0;
}

// Strips line ends and spaces from the end only: "1.2.3\r\n" becomes "1.2.3". A file that cannot
// be opened gives an empty text, not an error.
std::string read_marker(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::expected<void, std::string> check_unpacked(const fs::path& staged, const SemanticVersion& version) {
    struct stat st {};
    const fs::path program = staged / kProgramFileName;
    // lstat does not follow links, so a symbolic link in the program's place is refused even if it
    // leads to an executable. 0100 is the owner's execute bit.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0) {
        return std::unexpected(std::string("the release archive holds no executable \"") +
                               kProgramFileName + "\"");
    }
    const fs::path marker = staged / kReleaseMarkerName;
    if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(std::string("the release archive holds no \"") + kReleaseMarkerName + "\"");
    }
    // Ties the contents of the archive to the version the caller verified; a marker naming another
    // release is refused.
    const auto named = parse_semantic_version(read_marker(marker));
    if (!named || !same_version(*named, version)) {
        return std::unexpected("the release archive is not the signed version " + version.text());
    }
    return {};
}

std::expected<void, std::string> start_detached(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `texts`, so that vector must be complete before this loop
    // and stay unchanged until the spawn.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so the new program outlives this one and its terminal group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and need not set errno, hence the use of rc
    // below.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return std::unexpected("cannot start the new program: " + os_error_text(rc));
    }
    return {};
}

}  // namespace

fs::path running_installation_dir() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // The empty path returned on failure is what check_installation_updatable rejects as an
    // unknown folder.
    return error ? fs::path() : self.parent_path();
}

std::expected<void, std::string> check_installation_updatable(const fs::path& dir) {
    if (dir.empty() || !dir.is_absolute()) {
        return std::unexpected("the installation folder is unknown");
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected("the installation folder is not a folder");
    }
    const fs::path marker = dir / kReleaseMarkerName;
    struct stat marker_st {};
    if (::lstat(marker.c_str(), &marker_st) != 0 || !S_ISREG(marker_st.st_mode)) {
        return std::unexpected("the program was not installed from a release archive");
    }
    if (st.st_uid != ::geteuid()) {
        return std::unexpected("the installation belongs to another user");
    }
    struct statvfs fs_info {};
    // A failing statvfs does not refuse the folder; the write checks below still decide.
    if (::statvfs(dir.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_RDONLY) != 0) {
        return std::unexpected("the installation is on a read-only file system");
    }
    // The parent must be writable too, since the staging folder is created there and the swap
    // renames entries in it. AT_EACCESS tests the effective user, matching the ownership test
    // above.
    const fs::path parent = dir.parent_path();
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0 ||
        ::faccessat(AT_FDCWD, parent.c_str(), W_OK, AT_EACCESS) != 0) {
        return std::unexpected("the installation folder cannot be written");
    }
    return {};
}

std::expected<void, std::string> replace_installation(const fs::path& dir, std::span<const std::uint8_t> archive,
                                                      const SemanticVersion& version,
                                                      const std::vector<std::string>& arguments) {
    if (auto updatable = check_installation_updatable(dir); !updatable) {
        return updatable;
    }
    // For /opt/app this gives /opt/.app-update-XXXXXX; mkdtemp replaces the six X in place.
    // Staying beside the installation matters because rename cannot cross file systems.
    std::string pattern = (dir.parent_path() / ("." + dir.filename().string() + "-update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a folder for the new version: " + os_error_text(errno));
    }
    const fs::path staged = pattern;
    const auto discard_staged = [&] {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
    };
    struct stat st {};
    // The mode is noted for the chmod after unpacking: mkdtemp creates its folder as 0700, and
    // without the chmod the installation would end up with that mode.
    if (::stat(dir.c_str(), &st) != 0) {
        const int error = errno;
        discard_staged();
        return std::unexpected("cannot read the installation folder: " + os_error_text(error));
    }
    if (auto unpacked = unpack_release_archive(archive, staged); !unpacked) {
        discard_staged();
        return unpacked;
    }
    if (auto checked = check_unpacked(staged, version); !checked) {
        discard_staged();
        return checked;
    }
    ::chmod(staged.c_str(), st.st_mode & 07777);

    if (const int error = swap_folders(dir, staged); error != 0) {
        discard_staged();
        return std::unexpected("cannot move the new version into place: " + os_error_text(error));
    }
    // From here `staged` holds the old installation.
    if (auto started = start_detached(dir / kProgramFileName, arguments); !started) {
        // `staged` is deleted only if the swap back succeeded; otherwise it still holds the old
        // installation and is kept.
        if (swap_folders(dir, staged) == 0) {
            discard_staged();
        }
        return started;
    }
    // The running program's own file is in this folder; Linux keeps its data until the process
    // ends, so it can be unlinked now. A failed removal is ignored and does not turn the update
    // into an error.
    discard_staged();
    return {};
}

}  // namespace ovrin
