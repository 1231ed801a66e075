/*
 * Turns a model id into a verified file on disk, in one blocking pass. ensure_model_file holds a
 * lock on the model's path from the cache check to the last companion file, so a caller that had
 * to wait then looks at what the first one installed. Body bytes pass from the HTTP callbacks into
 * a block buffer, and take_block hands each block to the part file, the digest and the progress
 * report, so the download need not be read back. Only a matching digest leads to the rename, and
 * earlier exits leave PartFile to delete its file.
 */
#include "separation/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "separation/ai_progress.h"
#include "separation/catalog_fetch.h"
#include "separation/model_files.h"
#include "separation/model_http.h"
#include "separation/stem_separation.h"
#include "text/os_error.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

// A double, so the progress sizes keep their fraction: 64,565,432 bytes become about 61.57 rather
// than 61.
constexpr double kMiB = 1048576.0;
// 20 seconds to connect and 900 for each phase. The body cap differs by model, so
// ensure_model_file sets it on a copy.
constexpr ModelHttpLimits kModelLimits{std::chrono::seconds(20), std::chrono::seconds(900), 0};

// One download per model file at a time: a second caller waits (watching its
// own cancel) instead of writing the same part file.
std::unique_lock<std::timed_mutex> lock_model_path(const std::filesystem::path& path, const CancelToken& cancel) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::timed_mutex>> registry;
    std::shared_ptr<std::timed_mutex> mutex;
    {
        // Guards the map only for the lookup. The wait below happens outside it, so a long
        // download of one model does not hold up callers for another.
        std::lock_guard lock(registry_mutex);
        auto& slot = registry[path.string()];
        if (!slot) slot = std::make_shared<std::timed_mutex>();
        mutex = slot;
    }
    std::unique_lock lock(*mutex, std::defer_lock);
    // Waits in slices of 50 ms so that a cancel is noticed soon. On cancel the returned lock owns
    // nothing, and the caller must test owns_lock before going on. A free lock is taken without
    // asking the token.
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancel.cancelled()) return {};
    }
    // The registry keeps the mutex alive for the process.
    return lock;
}

void remove_files(std::initializer_list<std::filesystem::path> files) {
    for (const auto& file : files) ::unlink(file.c_str());
}

bool write_text_file(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write_all(fd, text.data(), text.size()) == 0;
    // Closes first, so the descriptor is released even after a failed write, and a close error
    // counts as a failure too.
    return ::close(fd) == 0 && ok;
}

// The part file: deleted on every path that does not install it.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
    // Removes the path even when open was never called, which also clears a part file left by an
    // earlier run.
    ~PartFile() {
        close();
        if (!kept_) ::unlink(path_.c_str());
    }
    bool open() {
        if (fd_ >= 0) return true;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ >= 0;
    }
    int write(std::span<const std::uint8_t> bytes) { return write_all(fd_, bytes.data(), bytes.size()); }
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(fd_) == 0 ? 0 : errno;
        // Reset even when close failed, so that the destructor cannot close the same number again
        // after it was given to another file.
        fd_ = -1;
        return result;
    }
    void keep() { kept_ = true; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

// Expects the canonical id. The path lookup normalises it, but the comparisons here use it as
// given, so "lite" would find the v3.1 path and still miss the checks against kStandardModelId.
std::expected<std::filesystem::path, std::string> ensure_model_file(Emitter* emitter, AiSessionCache& session_cache,
                                                                    const std::string& id, bool force_update,
                                                                    const CancelToken& cancel) {
    const auto path = model_file_path(id);
    if (!path) return std::unexpected(path.error());
    const auto digest_path = model_companion_path(*path, "sha256");
    const auto version_path = model_companion_path(*path, "version");

    report_ai_progress(emitter, ai_progress("checking-cache", 2, std::nullopt,
                                            id == kStandardModelId ? kStandardModelBytes / kMiB : 228.0));
    auto path_lock = lock_model_path(*path, cancel);
    if (!path_lock.owns_lock()) return std::unexpected(std::string(kAiCancelled));

    // A forced update skips the check but leaves the old model in place until the new one is
    // verified, so a failed download costs nothing.
    if (!force_update && regular_file_size(*path)) {
        const std::uint64_t size = regular_file_size(*path).value_or(0);
        const ModelSidecars installed = read_model_sidecars(*path, id);
        if (size >= kMinModelBytes && installed.digest) {
            report_ai_progress(emitter, ai_progress("verifying", 22, size / kMiB, size / kMiB));
            const auto digest = sha256_file_hex(*path);
            // Reuse depends on the recorded digest alone. The catalogue is not asked, so an intact
            // model needs no network, and a newer release is fetched only with force_update.
            if (digest && *digest == *installed.digest) return *path;
        }
        // Too small, without a digest, unreadable or not matching: the model goes together with
        // its companions, so no old digest is left beside a new file.
        remove_files({*path, digest_path, version_path});
    }

    if (auto made = create_private_dirs(path->parent_path()); !made) {
        return std::unexpected("Failed creating model cache dir: " + made.error());
    }
    const auto entries = fetch_model_catalog(true);
    // Points into entries, which must stay alive and unchanged until the function returns.
    const AiModelCatalogEntry* entry = nullptr;
    for (const auto& candidate : entries) {
        if (candidate.id == id) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) return std::unexpected("AI model '" + id + "' is not in the compatible catalog.");
    const auto client = ModelHttpClient::create();
    if (!client) return std::unexpected("HTTP client error: " + client.error());

    // Declared after path_lock and so destroyed before it: the part file is deleted while other
    // callers for this path are still kept out.
    PartFile part(model_companion_path(*path, "part"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("Failed creating temp model file: digest unavailable"));
    }
    std::vector<std::uint8_t> block;
    block.reserve(kModelBlockBytes);
    // Used for progress only. It starts as the catalogue's size and gives way to the length the
    // server states; the body cap keeps to the catalogue.
    std::uint64_t total = entry->onnx.bytes;
    std::uint64_t received = 0;
    int last_percent = 0;
    // A callback can only answer false, so it leaves its reason in cancelled or local_failure, and
    // both are read before the client's own error.
    bool cancelled = false;
    std::optional<std::string> local_failure;

    // One block of the body: cancel check, write, digest, progress.
    const auto take_block = [&]() -> bool {
        if (cancel.cancelled()) {
            cancelled = true;
            return false;
        }
        if (const int error = part.write(block); error != 0) {
            local_failure = "Failed writing model cache: " + os_error_text(error);
            return false;
        }
        EVP_DigestUpdate(hash.get(), block.data(), block.size());
        received += block.size();
        block.clear();
        // A total of zero counts as 1 to avoid dividing by zero, and a body longer than announced
        // stays at 1.0.
        const double fraction = std::min(static_cast<double>(received) / static_cast<double>(total == 0 ? 1 : total), 1.0);
        // Downloading spans 5 to 42: half the body gives 5 + 37 * 0.5 = 23.5, cut to 23. The
        // verifying step then reports 44.
        const int percent = static_cast<int>(std::clamp(5.0 + 37.0 * fraction, 0.0, 255.0));
        if (percent != last_percent) {
            last_percent = percent;
            report_ai_progress(emitter, ai_progress("downloading", static_cast<std::uint8_t>(percent), received / kMiB,
                                                    total / kMiB));
        }
        return true;
    };

    ModelHttpLimits limits = kModelLimits;
    limits.max_body_bytes = entry->onnx.bytes + kModelOversizeMargin;
    const auto streamed = client->stream(
        entry->onnx.url, limits,
        [&](long, std::optional<std::uint64_t> length) {
            if (length) total = *length;
            // Opened only once a good response head is in, so a refused request creates no part
            // file.
            if (!part.open()) {
                local_failure = "Failed creating temp model file: " + os_error_text(errno);
                return false;
            }
            return true;
        },
        [&](std::span<const std::uint8_t> piece) {
            while (!piece.empty()) {
                // Fills the block exactly to its size. With 200,000 bytes held and a piece of
                // 100,000, it takes 62,144, flushes, and keeps the other 37,856 for the next
                // block.
                const std::size_t take = std::min(piece.size(), kModelBlockBytes - block.size());
                block.insert(block.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
                piece = piece.subspan(take);
                if (block.size() == kModelBlockBytes && !take_block()) return false;
            }
            return true;
        },
        [&] { return cancel.cancelled(); });
    if (cancelled) return std::unexpected(std::string(kAiCancelled));
    if (local_failure) return std::unexpected(*local_failure);
    if (!streamed) {
        const ModelHttpError& error = streamed.error();
        switch (error.kind) {
            case ModelHttpFailure::kStatus:
                return std::unexpected("AI model CDN returned HTTP " + std::to_string(error.status) + " " +
                                       std::string(http_status_reason(error.status)));
            case ModelHttpFailure::kStopped:
                return std::unexpected(std::string(kAiCancelled));
            case ModelHttpFailure::kRequest:
                return std::unexpected("Failed downloading AI model: " + error.cause);
            case ModelHttpFailure::kTooLarge:
            case ModelHttpFailure::kBody:
                return std::unexpected("AI model stream interrupted: " + error.cause);
        }
    }
    // The tail that never filled a block. A body of 64,565,432 bytes makes 246 full blocks and
    // leaves 78,008 bytes, which must be written and hashed before the digest is closed.
    if (!block.empty() && !take_block()) {
        if (cancelled) return std::unexpected(std::string(kAiCancelled));
        return std::unexpected(*local_failure);
    }
    // Closed before the rename, because a delayed write error may show up only here.
    if (const int error = part.close(); error != 0) {
        return std::unexpected("Failed writing model cache: " + os_error_text(error));
    }
    report_ai_progress(emitter, ai_progress("verifying", 44, received / kMiB, total / kMiB));

    std::uint8_t raw[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), raw, &length);
    const std::string digest = hex_lower(std::span<const std::uint8_t>(raw, length));
    // Compares text, so the catalogue's digest has to be in lower case like hex_lower's output.
    if (digest != entry->onnx.sha256) {
        return std::unexpected("AI model SHA-256 verification failed (got " + digest.substr(0, 12) + ", expected " +
                               entry->onnx.sha256.substr(0, 12) + ")");
    }
    // Reached only after the digest matched, so a failed download leaves the cached session alone.
    evict_cached_session(session_cache, *path);
    ::unlink(path->c_str());
    // The part file lies in the same folder as the model, so the rename stays within one file
    // system and the finished file appears in one step.
    if (::rename(part.path().c_str(), path->c_str()) != 0) {
        return std::unexpected("Failed finalizing verified model cache: " + os_error_text(errno));
    }
    part.keep();
    // Recorded after the model is in place. If this is cut short, the next call finds no digest or
    // an old one that does not match, and downloads again, unless the built-in digest of the
    // standard model applies.
    write_text_file(digest_path, entry->onnx.sha256 + "\n");
    write_text_file(version_path, entry->version + "\n");
    return *path;
}

std::expected<void, std::string> predownload_model_task(Emitter* emitter, AppAudioState& state,
                                                        const std::string& id, bool force_update,
                                                        const CancelToken& cancel) {
    if (cancel.cancelled()) return std::unexpected(std::string(kAiCancelled));
    // Needed even for a plain download, since installing a file evicts the session that was loaded
    // from it.
    if (!state.ai_session) return std::unexpected(std::string("AI session cache missing"));
    auto path = ensure_model_file(emitter, *state.ai_session, id, force_update, cancel);
    if (!path) return std::unexpected(path.error());
    return {};
}

}  // namespace ovrin
