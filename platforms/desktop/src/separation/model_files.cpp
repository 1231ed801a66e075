/*
 * Maps model ids to paths and reads, checks and removes what lies there. An id is normalised
 * first, so its aliases share one path below models_dir, and the companions are named by adding a
 * suffix to that path. Two depths of check exist: is_model_cached looks at sizes and presence,
 * which is cheap, while sha256_file_hex reads the whole file. clear_model_files also takes the
 * session cache's lock, so that a loaded model is dropped before its file is deleted.
 */
#include "separation/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "separation/model_catalog.h"
#include "separation/ort_runtime.h"
#include "separation/stem_separation.h"
#include "text/os_error.h"
#include "text/path_text.h"
#include "tracks/stem_cache.h"

namespace ovrin {
namespace {

constexpr std::size_t kHashBlock = 262'144;
constexpr std::size_t kSidecarMaxBytes = 4096;

// The whole companion file when it is a small regular file; none otherwise.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
    // A link at the path makes the open fail, and a FIFO opens without waiting for a writer and is
    // then turned away by the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    // Asks the open descriptor, not the path, so the check and the read concern the same file even
    // if the path is replaced in between.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= static_cast<off_t>(kSidecarMaxBytes)) {
        // One byte more than the limit: a file that grew after the size check fills all 4097 bytes
        // and is dropped, instead of being taken as a shortened text.
        std::string text(kSidecarMaxBytes + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0 && got <= kSidecarMaxBytes) {
                    text.resize(got);
                    out = std::move(text);
                }
                break;
            }
            got += static_cast<std::size_t>(n);
            if (got == text.size()) break;
        }
    }
    ::close(fd);
    return out;
}

// The folder must be ours alone: a real folder (not a link), owned by us,
// without access for anyone else.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("not a folder"));
    if (info.st_uid != ::getuid()) return std::unexpected(std::string("owned by another user"));
    // The mask covers the group and other bits: 0700 passes, while 0750 or 0701 is refused.
    if ((info.st_mode & 077) != 0) return std::unexpected(std::string("open to other users"));
    return {};
}

}  // namespace

// A missing id is read as "lite" and so takes the same way as a typed one: " V4 " becomes "v4" and
// then "v4-hd". Unknown ids come back cleaned but unchecked; model_file_path decides whether they
// may become a path.
std::string normalize_model_id(std::optional<std::string_view> id) {
    const std::string text = ascii_lower(trim_unicode_space(id.value_or("lite")));
    if (text.empty() || text == "lite" || text == "v3" || text == "v3.1") return std::string(kStandardModelId);
    if (text == "hd" || text == "v4" || text == "v4-hd" || text == "flagship") return std::string(kHdModelId);
    return text;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    // Builds the path one part at a time: "/a/b" tries "/", "/a" and "/a/b". Folders that already
    // exist keep their mode; 0700 applies only to those made here.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        // Uses stat, so a link to a folder is accepted as a parent. Anything else in the way is
        // reported as "not a directory", which says more than "exists".
        if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return std::unexpected("cannot create folder '" + partial.string() +
                               "': " + os_error_text(error == EEXIST ? ENOTDIR : error));
    }
    return {};
}

std::expected<std::filesystem::path, std::string> private_temp_models_dir(const std::filesystem::path& temp) {
    const std::filesystem::path own = temp / ("ovrin-" + std::to_string(::getuid()));
    // An existing folder is no error yet, since it is normally the one from an earlier run.
    // check_private_dir then decides whether it may be used. For user 1000 the name is ovrin-1000.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("AI model folder unavailable: " + own.string() + ": " + os_error_text(errno));
    }
    if (auto checked = check_private_dir(own); !checked) {
        return std::unexpected("AI model folder unavailable: " + own.string() + " is " + checked.error());
    }
    return own / "ovrin" / "models";
}

std::expected<std::filesystem::path, std::string> models_dir() {
    if (const auto app_dir = app_local_data_dir()) {
        return app_dir->parent_path() / "ovrin" / "models";
    }
    // No home folder: the shared temporary folder would let another local user
    // plant a model and its digest, so only a folder private to us will do.
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) temp = "/tmp";
    return private_temp_models_dir(temp);
}

std::expected<std::filesystem::path, std::string> model_file_path(std::optional<std::string_view> id) {
    const std::string canonical = normalize_model_id(id);
    std::filesystem::path relative;
    if (canonical == kHdModelId) {
        relative = std::filesystem::path("v4") / "ovrin_4stem_v4_hd.onnx";
    } else if (canonical == kStandardModelId) {
        relative = std::filesystem::path("v3") / "ovrin_4stem_v3.onnx";
    } else if (is_safe_model_id(canonical)) {
        relative = std::filesystem::path("custom") / canonical / (canonical + ".onnx");
    } else {
        return std::unexpected("Unsafe AI model id: " + std::string(id.value_or("")));
    }
    auto dir = models_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / relative;
}

std::filesystem::path model_companion_path(const std::filesystem::path& model, std::string_view extension) {
    std::filesystem::path out = model;
    // Adds to the file name itself; the / operator would start a new folder level, and replacing
    // the extension would lose ".onnx".
    out += ".";
    out += std::string(extension);
    return out;
}

// An empty file gives 0, which is not the same as none.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

ModelSidecars read_model_sidecars(const std::filesystem::path& model, std::string_view canonical_id) {
    ModelSidecars out;
    if (const auto text = read_small_regular_file(model_companion_path(model, "sha256"))) {
        // Lower-cased so that it can be compared directly with the output of sha256_file_hex.
        std::string digest = ascii_lower(trim_unicode_space(*text));
        if (is_sha256_hex(digest)) out.digest = std::move(digest);
    }
    // A standard model without a usable digest file gets the built-in digest, but only at the
    // exact published size. This is an assumption about the contents until ensure_model_file
    // hashes them.
    if (!out.digest && canonical_id == kStandardModelId && regular_file_size(model) == kStandardModelBytes) {
        out.digest = std::string(kStandardModelSha256);
    }
    if (const auto text = read_small_regular_file(model_companion_path(model, "version"))) {
        const std::string_view version = trim_unicode_space(*text);
        if (!version.empty()) out.version = std::string(version);
    }
    if (!out.version) {
        if (canonical_id == kHdModelId) out.version = "4.0.0";
        if (canonical_id == kStandardModelId) out.version = "3.1.0";
    }
    return out;
}

// Does not hash, so a damaged file of plausible size still counts as cached until
// ensure_model_file checks it.
bool is_model_cached(std::optional<std::string_view> id) {
    const std::string canonical = normalize_model_id(id);
    const auto path = model_file_path(canonical);
    if (!path) return false;
    const std::uint64_t size = regular_file_size(*path).value_or(0);
    if (size < kMinModelBytes) return false;
    // Needs no digest file, because read_model_sidecars supplies the built-in digest in this case.
    if (canonical == kStandardModelId && size == kStandardModelBytes) return true;
    return regular_file_size(model_companion_path(*path, "sha256")).has_value();
}

std::expected<void, std::string> clear_model_files(AiSessionCache& cache, std::optional<std::string_view> id) {
    const auto path = model_file_path(id);
    if (!path) return std::unexpected(path.error());
    {
        // Runs on the main thread: never wait a whole separation for the lock.
        std::unique_lock lock(cache.mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            return std::unexpected(std::string("AI model is in use by a running separation; try again when it ends"));
        }
        // Only a session loaded from this very path is dropped; one for another model stays
        // loaded.
        if (!cache.poisoned && cache.model_path && *cache.model_path == *path) {
            cache.session.reset();
            cache.model_path.reset();
        }
    }
    // Results are ignored, so clearing a model that is not installed succeeds.
    for (const auto& file : {*path, model_companion_path(*path, "sha256"), model_companion_path(*path, "version")}) {
        ::unlink(file.c_str());
    }
    return {};
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // High half first: 0xAF gives 10 and 15, written as "af".
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted at the path must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected("Failed opening file for SHA-256: " + os_error_text(errno));
    // Closes the descriptor on each return below, including the error ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected("Failed opening file for SHA-256: " + os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("Failed opening file for SHA-256: not a regular file"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("Failed reading file for SHA-256: digest unavailable"));
    }
    std::vector<std::uint8_t> buffer(kHashBlock, 0);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            return std::unexpected("Failed reading file for SHA-256: " + os_error_text(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::uint8_t digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return hex_lower(std::span<const std::uint8_t>(digest, length));
}

}  // namespace ovrin
