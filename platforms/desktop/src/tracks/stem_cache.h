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

// The name a stem is written under before it is moved into place:
// vocals.m4a -> vocals.m4a.tmp.
std::filesystem::path stem_cache_temp_path(const std::filesystem::path& cache_path);

// Writes the bytes under the temporary name and renames them over the cache
// path, creating the private (0700) folders on the way, so that no reader ever
// sees a half-written stem.
std::expected<void, std::string> store_cached_stem(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace ovrin
