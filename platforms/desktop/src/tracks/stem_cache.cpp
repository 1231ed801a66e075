/*
 * Keeps stem files on disk in the user's data folder, one per track id and stem name. A path is
 * built only from names that pass validation. Storing writes a temporary file beside the target
 * and renames it over the old one, so a reader finds the old content or the complete new content.
 * Reading gives back the whole file or nothing, and the caller cannot tell a miss from a failure.
 * Writers share no lock: random names and exclusive creation keep their temporary files apart.
 */
#include "tracks/stem_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tracks/demo_tracks.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// A relative HOME is passed over, since it would change meaning with the working directory; the
// password database is asked next, under the same rule.
std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // getpwuid_r keeps the entry's strings in this buffer, so the folder is copied into a path
    // before the buffer goes. An entry too large for it counts as no home.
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
    // For "/a/b" this tries "/", then "/a", then "/a/b". Folders that already exist are accepted
    // and keep the mode they have.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        // Saved at once, because the stat call below may overwrite errno.
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // EEXIST here means that something other than a folder is in the way, so the message says
        // "not a directory" instead of "file exists".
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

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
// Sixteen hex digits of four bits each use up the 64-bit random value exactly.
constexpr std::size_t kTempTokenDigits = 16;
constexpr int kTempNameAttempts = 16;

// For a target a.wav the temporary name is ".a.wav.", sixteen hex digits and ".tmp". The writer
// and is_stem_cache_temp_file both rely on this form, so they must change together.
std::string temp_prefix(const std::filesystem::path& cache_path) {
    return "." + cache_path.filename().string() + ".";
}

std::string random_token() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        static std::atomic<std::uint64_t> counter{0};
        // Used when the kernel gives no random bytes. The process id separates processes, while
        // the clock and the counter vary the value between calls within one.
        value = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                static_cast<std::uint64_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                counter.fetch_add(1);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token(kTempTokenDigits, '0');
    for (std::size_t i = 0; i < kTempTokenDigits; ++i) {
        // Takes the lowest four bits first, so 0x1f starts the token with "f1". The order is of no
        // importance, as the token is never turned back into a number.
        token[i] = kHex[(value >> (4 * i)) & 0xF];
    }
    return token;
}

}  // namespace

bool is_stem_cache_temp_file(const std::filesystem::path& cache_path,
                             const std::filesystem::path& candidate) {
    if (candidate.parent_path() != cache_path.parent_path()) {
        return false;
    }
    const std::string name = candidate.filename().string();
    const std::string prefix = temp_prefix(cache_path);
    // The exact length is tested first, which keeps the digit loop below inside the name. For
    // a.wav it is 7 + 16 + 4 = 27 characters.
    if (name.size() != prefix.size() + kTempTokenDigits + kTempSuffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(kTempSuffix)) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + kTempTokenDigits; ++i) {
        // The cast is needed because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

std::expected<void, std::string> store_cached_stem(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes) {
    if (auto made = create_private_dirs(cache_path.parent_path()); !made) {
        return made;
    }
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        // The temporary file sits in the target's own folder because rename cannot move a file
        // between file systems.
        temp = cache_path.parent_path() /
               (temp_prefix(cache_path) + random_token() + std::string(kTempSuffix));
        // O_EXCL makes the open fail if the name exists, even as a dangling link, so no other
        // writer's file is opened. Only that failure is worth a new name; any other would just
        // repeat.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return std::unexpected("cannot create '" + temp.string() + "': " + errno_text(errno));
    }
    int error = write_all(fd, bytes.data(), bytes.size());
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The descriptor is closed on every path, and an earlier write error takes precedence over one
    // from close.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::unexpected("cannot write '" + temp.string() + "': " + errno_text(error));
    }
    if (::rename(temp.c_str(), cache_path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return std::unexpected("cannot move '" + temp.string() + "' into place: " +
                               errno_text(error));
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> read_cached_stem(const std::filesystem::path& cache_path,
                                                          std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(cache_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Closes the descriptor on every return below and when the buffer's allocation throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asks about the open descriptor, not the path, so the file that is checked is the very file
    // that is read. The size limit is applied before any memory is reserved.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may deliver less than was asked, so the loop goes on until the size found above is
    // reached. An empty file skips it and gives an empty vector, not none.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;  // shrank under us, or unreadable
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace ovrin
