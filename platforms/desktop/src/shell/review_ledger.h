#pragma once

// The review-prompt ledger: which positive deliveries (a saved bookmark, an
// exported WAV, a shared loop link, a separation) were already counted, and
// when the user was last asked for a review. It lives in one small JSON file
// that every delivery reads, changes and writes back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_audio_state.h"

namespace ovrin {

inline constexpr const char* kReviewLedgerFileName = "review_funnel_v1.json";
inline constexpr std::size_t kMaxLedgerKeys = 128;
inline constexpr std::uint64_t kPromptWindowSeconds = 31'536'000;  // 365 days
inline constexpr std::uint64_t kPromptSpacingSeconds = 2'592'000;  // 30 days

struct DesktopReviewLedger {
    std::vector<std::uint64_t> prompt_timestamps;  // Unix seconds, oldest first
    std::vector<std::string> delivered_keys;       // "<exit>:<artifact id>", oldest first
    std::uint64_t total_delivered = 0;             // ever, also of keys no longer kept
    bool operator==(const DesktopReviewLedger&) const = default;
};

// Where the ledger is kept, decided once at start-up.
struct ReviewLedgerLocation {
    std::filesystem::path path;
    // The fallback folder must be ours alone: checked again before each write.
    bool private_folder = false;
};

// One per run, inside AppAudioState. The mutex serialises every
// read-modify-write of the file within this process.
struct ReviewFunnelStore {
    std::optional<ReviewLedgerLocation> ledger;  // none: nothing is kept
    std::mutex mutex;
    bool prompts_enabled = false;  // off in this build
};

// The store of this run: the ledger path decided now, prompts off.
std::shared_ptr<ReviewFunnelStore> make_review_funnel_store();

// <user data folder>/ovrin/review_funnel_v1.json, the data folder being
// $XDG_DATA_HOME or ~/.local/share. Without one, a private folder of this user
// in the temporary folder (created 0700; refused when it is a link, another
// user's or open to others); none when that cannot be had either.
std::optional<ReviewLedgerLocation> review_ledger_path();
std::optional<ReviewLedgerLocation> review_ledger_path_in(
    std::optional<std::filesystem::path> data_home, const std::filesystem::path& temp_dir);

// Creates (0700) or checks the fallback folder: a real folder, owned by this
// user, closed to others. A folder of ours with a looser mode is closed.
bool ensure_private_folder(const std::filesystem::path& folder);

// The file's ledger, migrated from the older form; the empty ledger for a
// missing, unreadable or malformed file.
DesktopReviewLedger read_review_ledger(const std::filesystem::path& path);
DesktopReviewLedger parse_review_ledger(std::string_view text);

// The written form: the three keys pretty-printed with two-space indentation,
// no final newline, at most the 128 newest delivered keys.
std::string serialize_review_ledger(const DesktopReviewLedger& ledger);

// Writes the ledger whole, replacing the file through a temporary one; every
// failure is dropped.
void write_review_ledger(const ReviewFunnelStore& store, const DesktopReviewLedger& ledger);

bool review_prompt_due(const DesktopReviewLedger& ledger, std::uint64_t now_seconds);

// Counts the delivery once per trimmed "<exit>:<artifact id>"; true only when
// prompts are enabled and one is due (its time is then recorded).
bool record_review_delivery(ReviewFunnelStore& store, std::string_view exit,
                            std::string_view artifact_id, std::uint64_t now_seconds);

// record_review_delivery at the system clock's whole Unix seconds.
bool review_delivery_now(ReviewFunnelStore& store, std::string_view exit,
                         std::string_view artifact_id);

namespace commands {

// Body of cmd_record_review_delivery: "true" or "false"; never rejects.
std::string cmd_record_review_delivery(AppAudioState& state, std::string_view exit,
                                       std::string_view artifact_id);

}  // namespace commands
}  // namespace ovrin
