#include "tracks/stem_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tracks/demo_tracks.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

// mkdir -p with mode 0700 for every folder it creates.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        return std::unexpected("cannot create folder '" + partial.string() +
                               "': " + errno_text(error == EEXIST ? ENOTDIR : error));
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> app_local_data_dir() {
    std::filesystem::path data_home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data_home = xdg;
    } else if (auto home = home_dir()) {
        data_home = *home / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return data_home / kAppIdentifier;
}

std::optional<std::filesystem::path> stem_cache_path(std::string_view track_id,
                                                     std::string_view file_name) {
    if (!is_valid_track_id(track_id) || !is_stem_file_name(file_name)) {
        return std::nullopt;
    }
    auto data_dir = app_local_data_dir();
    if (!data_dir) {
        return std::nullopt;
    }
    return *data_dir / "stems" / std::string(track_id) / std::string(file_name);
}

std::filesystem::path stem_cache_temp_path(const std::filesystem::path& cache_path) {
    std::filesystem::path temp = cache_path;
    temp.replace_extension(".m4a.tmp");
    return temp;
}

std::expected<void, std::string> store_cached_stem(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes) {
    if (auto made = create_private_dirs(cache_path.parent_path()); !made) {
        return made;
    }
    const std::filesystem::path temp = stem_cache_temp_path(cache_path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::unexpected("cannot create '" + temp.string() + "': " + errno_text(errno));
    }
    int error = write_all(fd, bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return std::unexpected("cannot write '" + temp.string() + "': " + errno_text(error));
    }
    if (::rename(temp.c_str(), cache_path.c_str()) != 0) {
        return std::unexpected("cannot move '" + temp.string() + "' into place: " +
                               errno_text(errno));
    }
    return {};
}

}  // namespace ovrin
