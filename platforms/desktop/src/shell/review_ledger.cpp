/*
 * Records deliveries in a small JSON file and decides at each new one whether a review prompt is
 * due. A delivery is read, checked, added and written back under the store's mutex, with no ledger
 * cached between calls. A ledger that cannot be read or parsed counts as empty, and a failed write
 * is not reported to the caller. Files are replaced through a temporary file and a rename.
 */
#include "shell/review_ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "text/json_text.h"
#include "text/unicode_text.h"
#include "text/write_all.h"
#include "tracks/stem_cache.h"

namespace ovrin {
namespace {

using Json = nlohmann::json;

constexpr const char* kLedgerFolderName = "ovrin";
constexpr std::array<const char*, 5> kLedgerKeys = {
    "promptTimestamps", "deliveredKeys", "totalDelivered", "lastPromptDate", "promptCount"};

bool is_ledger_key(const std::string& key) {
    return std::find_if(kLedgerKeys.begin(), kLedgerKeys.end(),
                        [&](const char* known) { return key == known; }) != kLedgerKeys.end();
}

// The file's text, or none when it cannot be read as a regular file.
std::optional<std::string> read_file_text(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace();
        char buffer[16384];
        // A read may return less than asked, so the loop runs until end of file. An interrupted
        // read is repeated; any other error discards the partial text, so half a ledger is never
        // parsed.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

// Negative numbers, fractions and null give none. So does an integer too large for 64 bits, which
// the parser stores as a floating-point number.
std::optional<std::uint64_t> read_u64(const Json& value) {
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

// The ledger as stored, or none on any parse error: bad JSON, a wrong type or
// one of the five keys given twice. Other keys are ignored.
std::optional<DesktopReviewLedger> parse_strict(std::string_view text) {
    std::set<std::string> seen;
    bool repeated = false;
    // The finished object holds a repeated key only once, so repeats have to be noticed during
    // parsing. Depth 1 means keys of the outermost object; returning true keeps every element.
    const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto key = parsed.get<std::string>();
            if (is_ledger_key(key) && !seen.insert(key).second) {
                repeated = true;
            }
        }
        return true;
    };
    // The last argument turns exceptions off; malformed text then gives a discarded value.
    const Json value = Json::parse(text.begin(), text.end(), note_keys, false);
    if (value.is_discarded() || repeated || !value.is_object()) {
        return std::nullopt;
    }

    DesktopReviewLedger ledger;
    // A missing key leaves the field at its default, but a wrong type rejects the whole ledger,
    // here and in the fields below.
    if (const auto found = value.find("promptTimestamps"); found != value.end()) {
        if (!found->is_array()) return std::nullopt;
        for (const Json& item : *found) {
            const auto stamp = read_u64(item);
            if (!stamp) return std::nullopt;
            ledger.prompt_timestamps.push_back(*stamp);
        }
    }
    if (const auto found = value.find("deliveredKeys"); found != value.end()) {
        if (!found->is_array()) return std::nullopt;
        for (const Json& item : *found) {
            if (!item.is_string()) return std::nullopt;
            ledger.delivered_keys.push_back(item.get<std::string>());
        }
    }
    if (const auto found = value.find("totalDelivered"); found != value.end()) {
        const auto total = read_u64(*found);
        if (!total) return std::nullopt;
        ledger.total_delivered = *total;
    }
    // The older form: one prompt time and a delivery count, read only.
    std::optional<std::uint64_t> last_prompt;
    std::optional<std::uint64_t> prompt_count;
    // Unlike the three newer fields, these two may be null, which counts as missing.
    for (auto [key, target] : {std::pair{"lastPromptDate", &last_prompt},
                               std::pair{"promptCount", &prompt_count}}) {
        if (const auto found = value.find(key); found != value.end() && !found->is_null()) {
            *target = read_u64(*found);
            if (!*target) return std::nullopt;
        }
    }
    // The old prompt time is used only when the newer list is empty, and zero stands for no
    // prompt. Example: lastPromptDate 500 with promptCount 3 gives the timestamps [500] and a
    // total of 3.
    if (ledger.prompt_timestamps.empty() && last_prompt.value_or(0) != 0) {
        ledger.prompt_timestamps.push_back(*last_prompt);
    }
    // The total never falls below the number of stored keys: a stored total of 1 with three keys
    // becomes 3. It may well be larger, because old keys are dropped on writing.
    ledger.total_delivered = std::max({ledger.total_delivered, prompt_count.value_or(0),
                                       static_cast<std::uint64_t>(ledger.delivered_keys.size())});
    return ledger;
}

// A stamp ahead of the clock, as after the clock was set back, has age 0. Plain unsigned
// subtraction would wrap to a huge age and make it look expired.
std::uint64_t age_of(std::uint64_t stamp, std::uint64_t now) { return stamp > now ? 0 : now - stamp; }

void append_pretty_array(std::string& out, const char* key, const auto& items, auto append_item) {
    out += "  \"";
    out += key;
    out += "\": [";
    if (items.empty()) {
        out += ']';
        return;
    }
    bool first = true;
    for (const auto& item : items) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        append_item(out, item);
    }
    out += "\n  ]";
}

// mkdir of the folder (0700) after its parents; failures show up at the write.
void create_ledger_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
}

bool replace_file(const std::filesystem::path& path, const std::string& text) {
    // The temporary file lies in the same folder so that the rename stays within one file system
    // and swaps the file in a single step.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name into `temp`, which the rename and the cleanup below rely on.
    // It creates the file with mode 0600, which a first ledger keeps.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL: never through a link
    if (fd < 0) {
        return false;
    }
    // The new file keeps the mode of the one it replaces.
    struct stat old_info {};
    // lstat looks at the name itself, so the mode of a link's target is not taken over.
    if (::lstat(path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode)) {
        ::fchmod(fd, old_info.st_mode & 07777);
    }
    int error = write_all(fd, text.data(), text.size());
    // The data is flushed before the rename, so that after a crash the ledger's name does not
    // refer to contents that never reached the disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The descriptor is closed even after a failed write, and an error reported only at closing
    // also prevents the rename.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<ReviewFunnelStore> make_review_funnel_store() {
    auto store = std::make_shared<ReviewFunnelStore>();
    store->ledger = review_ledger_path();
    return store;
}

std::optional<ReviewLedgerLocation> review_ledger_path() {
    // The application's own data folder sits directly in the user's data folder.
    std::optional<std::filesystem::path> data_home;
    if (auto app_dir = app_local_data_dir()) {
        data_home = app_dir->parent_path();
    }
    std::error_code error;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(error);
    return review_ledger_path_in(std::move(data_home), error ? "/tmp" : temp_dir);
}

std::optional<ReviewLedgerLocation> review_ledger_path_in(
    std::optional<std::filesystem::path> data_home, const std::filesystem::path& temp_dir) {
    if (data_home) {
        return ReviewLedgerLocation{*data_home / kLedgerFolderName / kReviewLedgerFileName, false};
    }
    // The effective user id gives each user a separate folder in the shared temporary directory,
    // for example "ovrin-1000".
    const std::filesystem::path folder = temp_dir / ("ovrin-" + std::to_string(::geteuid()));
    if (!ensure_private_folder(folder)) {
        return std::nullopt;
    }
    return ReviewLedgerLocation{folder / kReviewLedgerFileName, true};
}

bool ensure_private_folder(const std::filesystem::path& folder) {
    // An existing entry is not a failure yet; the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // Opening without following a link, then checking and changing through the descriptor, ensures
    // that the folder examined is the one whose mode is changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    // An own folder open to others is tightened, not refused: 0755 & 077 is 055, so it becomes
    // 0700.
    if (ok && (info.st_mode & 077) != 0) {
        ok = ::fchmod(fd, 0700) == 0;
    }
    ::close(fd);
    return ok;
}

DesktopReviewLedger parse_review_ledger(std::string_view text) {
    return parse_strict(text).value_or(DesktopReviewLedger{});
}

DesktopReviewLedger read_review_ledger(const std::filesystem::path& path) {
    const auto text = read_file_text(path);
    return text ? parse_review_ledger(*text) : DesktopReviewLedger{};
}

std::string serialize_review_ledger(const DesktopReviewLedger& ledger) {
    const auto& keys = ledger.delivered_keys;
    // New keys are appended, so the surplus at the front is the oldest. With three keys over the
    // limit, the first three are left out of the file, while the total still counts them.
    const std::size_t dropped = keys.size() > kMaxLedgerKeys ? keys.size() - kMaxLedgerKeys : 0;
    const std::vector<std::string_view> kept(keys.begin() + static_cast<std::ptrdiff_t>(dropped),
                                             keys.end());
    std::string out = "{\n";
    append_pretty_array(out, "promptTimestamps", ledger.prompt_timestamps,
                        [](std::string& o, std::uint64_t stamp) { o += std::to_string(stamp); });
    out += ",\n";
    append_pretty_array(out, "deliveredKeys", kept,
                        [](std::string& o, std::string_view key) { append_json_string(o, key); });
    out += ",\n  \"totalDelivered\": ";
    out += std::to_string(ledger.total_delivered);
    out += "\n}";
    return out;
}

void write_review_ledger(const ReviewFunnelStore& store, const DesktopReviewLedger& ledger) {
    if (!store.ledger) {
        return;
    }
    const std::filesystem::path& path = store.ledger->path;
    // The private folder is checked again before each write, since it may have changed after the
    // path was chosen.
    if (store.ledger->private_folder) {
        if (!ensure_private_folder(path.parent_path())) {
            return;
        }
    } else {
        create_ledger_folder(path.parent_path());
    }
    replace_file(path, serialize_review_ledger(ledger));
}

// Expects a ledger that already contains the current delivery, so the very first delivery does not
// prompt and the second can.
bool review_prompt_due(const DesktopReviewLedger& ledger, std::uint64_t now_seconds) {
    if (ledger.total_delivered < 2) {
        return false;
    }
    std::size_t recent = 0;
    std::uint64_t newest = 0;
    for (const std::uint64_t stamp : ledger.prompt_timestamps) {
        // The stamps need not be sorted; those outside the window are ignored, and the newest of
        // the rest sets the spacing.
        if (age_of(stamp, now_seconds) < kPromptWindowSeconds) {
            ++recent;
            newest = std::max(newest, stamp);
        }
    }
    if (recent == 0) {
        return true;
    }
    // One or two recent prompts still allow another once the spacing has passed; three block it
    // until one leaves the window.
    if (recent > 2) {
        return false;
    }
    return age_of(newest, now_seconds) >= kPromptSpacingSeconds;
}

bool record_review_delivery(ReviewFunnelStore& store, std::string_view exit,
                            std::string_view artifact_id, std::uint64_t now_seconds) {
    // Trimming comes before the key is built, so " wav " with "7" and "wav" with "7" both become
    // "wav:7" and count once.
    const std::string_view trimmed_exit = trim_unicode_white_space(exit);
    const std::string_view trimmed_id = trim_unicode_white_space(artifact_id);
    if (trimmed_exit.empty() || trimmed_id.empty()) {
        return false;
    }
    // Held from the read to the write, so two threads cannot start from the same ledger and lose
    // one delivery.
    std::lock_guard lock(store.mutex);
    // Without a ledger path each call starts empty and reaches a total of 1, so it never prompts.
    DesktopReviewLedger ledger =
        store.ledger ? read_review_ledger(store.ledger->path) : DesktopReviewLedger{};
    std::string key(trimmed_exit);
    key += ':';
    key += trimmed_id;
    // A repeated delivery leaves before anything is written, so it neither raises the total nor
    // prompts.
    if (std::find(ledger.delivered_keys.begin(), ledger.delivered_keys.end(), key) !=
        ledger.delivered_keys.end()) {
        return false;
    }
    ledger.delivered_keys.push_back(std::move(key));
    // The count stays at its maximum, because wrapping to 0 would put it below the two deliveries
    // a prompt needs.
    if (ledger.total_delivered < std::numeric_limits<std::uint64_t>::max()) {
        ++ledger.total_delivered;
    }
    // Evaluated after the count was raised. With prompts disabled the delivery is still recorded,
    // but no prompt time is added.
    const bool prompt = store.prompts_enabled && review_prompt_due(ledger, now_seconds);
    if (prompt) {
        // Uses the same limit as review_prompt_due, so only stamps that no longer influence its
        // answer are removed.
        std::erase_if(ledger.prompt_timestamps, [&](std::uint64_t stamp) {
            return age_of(stamp, now_seconds) >= kPromptWindowSeconds;
        });
        ledger.prompt_timestamps.push_back(now_seconds);
    }
    write_review_ledger(store, ledger);
    return prompt;
}

bool review_delivery_now(ReviewFunnelStore& store, std::string_view exit,
                         std::string_view artifact_id) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which becomes 0 instead of a huge unsigned
    // number.
    return record_review_delivery(store, exit, artifact_id,
                                  seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

namespace commands {

std::string cmd_record_review_delivery(AppAudioState& state, std::string_view exit,
                                       std::string_view artifact_id) {
    // Without a review store nothing is recorded. Both answers are JSON booleans as text.
    if (!state.review) {
        return "false";
    }
    return review_delivery_now(*state.review, exit, artifact_id) ? "true" : "false";
}

}  // namespace commands
}  // namespace ovrin
