#pragma once

// Where separation models live: $XDG_DATA_HOME/ovrin/models (the user's local
// application data), one folder per built-in model and custom/<id>/ for the
// others, each model file with its digest and version companions.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

struct AiSessionCache;

inline constexpr std::string_view kStandardModelId = "v3.1";
inline constexpr std::string_view kHdModelId = "v4-hd";
inline constexpr std::uint64_t kStandardModelBytes = 64'565'432;
// The SHA-256 of the published v3.1 model file.
inline constexpr std::string_view kStandardModelSha256 =
    "3f1c5a9e0d7b24c86e5f1a2b9c0d4e7f8a6b5c3d2e1f0a9b8c7d6e5f4a3b2c1d";
inline constexpr std::string_view kHdModelSha256 =
    "9b2e4d6f8a0c1e3f5a7b9c1d3e5f7a9b0c2d4e6f8a1b3c5d7e9f0a2b4c6d8e0f";

// The canonical id: trimmed, A-Z lower-cased; "", "lite", "v3", "v3.1" (and no
// id at all) give v3.1; "hd", "v4", "v4-hd", "flagship" give v4-hd.
std::string normalize_model_id(std::optional<std::string_view> id);

// <local data>/ovrin/models. Without a home folder, a private folder of this
// user under the temporary folder (mode 0700, owned by the user, not a link);
// an error when neither can be had safely.
std::expected<std::filesystem::path, std::string> models_dir();

// <temp>/ovrin-<uid>/ovrin/models, refused unless <temp>/ovrin-<uid> is a real
// folder of this user that no one else may enter.
std::expected<std::filesystem::path, std::string> private_temp_models_dir(const std::filesystem::path& temp);

// The model file of an id (normalised here), or "Unsafe AI model id: " + id.
std::expected<std::filesystem::path, std::string> model_file_path(std::optional<std::string_view> id);

// model.onnx -> model.onnx.sha256 / .version / .part
std::filesystem::path model_companion_path(const std::filesystem::path& model, std::string_view extension);

struct ModelSidecars {
    std::optional<std::string> digest;
    std::optional<std::string> version;
};
// The installed digest and version; an unreadable or malformed companion counts as absent.
ModelSidecars read_model_sidecars(const std::filesystem::path& model, std::string_view canonical_id);

// A regular file itself: not a folder, link, FIFO or device. Its size, or none.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

bool is_model_cached(std::optional<std::string_view> id);

// Drops the cached session of the model and deletes the model with its
// companions. Refuses instead of waiting while a separation holds the session.
std::expected<void, std::string> clear_model_files(AiSessionCache& cache, std::optional<std::string_view> id);

std::string hex_lower(std::span<const std::uint8_t> bytes);

// 64 lower-case hex digits of the file's SHA-256, streamed in 256 KiB blocks.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Creates the folder and its missing parents private to this user (0700).
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace ovrin
