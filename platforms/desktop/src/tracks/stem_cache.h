#pragma once

// The disk cache of remote stems: <local data>/stems/<track id>/<stem file>,
// holding the bytes exactly as the content server sent them. No index, no
// expiry, no size limit; a file counts as valid when it decodes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

inline constexpr std::string_view kAppIdentifier = "com.tarnwick.ovrin";

// This application's local data folder: $XDG_DATA_HOME/com.tarnwick.ovrin, with
// ~/.local/share standing in for an unset or relative XDG_DATA_HOME. None when
// no home folder can be found.
std::optional<std::filesystem::path> app_local_data_dir();

// Where the cache keeps one stem; none for a track id outside the track id rule
// or a name that is not one of the four stem files, so that the path never
// leaves the cache folder, and none without a local data folder.
std::optional<std::filesystem::path> stem_cache_path(std::string_view track_id,
                                                     std::string_view file_name);

// Whether `candidate` is a temporary file of the cache path: a name of the
// form .<stem file>.<16 hex digits>.tmp in the same folder. Each store writes
// under a name of its own, so two stores of one stem never mix bytes.
bool is_stem_cache_temp_file(const std::filesystem::path& cache_path,
                             const std::filesystem::path& candidate);

// Writes the bytes under a fresh temporary name (created exclusively, never
// through a link) and renames them over the cache path, creating the private
// (0700) folders on the way, so that no reader ever sees a half-written stem.
std::expected<void, std::string> store_cached_stem(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes);

// The bytes of a cached stem. Opened without following a link and without
// waiting on a pipe; what was opened must be a regular file of at most
// `max_bytes` bytes, which is checked on the open file itself. None when no
// usable cached copy exists (missing, a link, a pipe, a device, too large,
// unreadable).
std::optional<std::vector<std::uint8_t>> read_cached_stem(const std::filesystem::path& cache_path,
                                                          std::uint64_t max_bytes);

}  // namespace ovrin
