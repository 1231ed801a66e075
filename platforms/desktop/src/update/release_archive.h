#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ovrin {

// The program's release archive: a gzip-compressed tar (ustar or GNU headers)
// of the installation folder's contents, with the program `ovrin` and the
// file `ovrin-release` holding the release's version at its top.
inline constexpr const char* kProgramFileName = "ovrin";
inline constexpr const char* kReleaseMarkerName = "ovrin-release";

// Unpacked contents may not exceed this many bytes.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;

// Unpacks the archive into the empty folder `into`. Only plain files and
// folders are accepted, under relative names without "." or ".." parts;
// links, devices and names that resolve outside `into` fail the whole
// unpack. Files keep their executable bit only. A failure may leave a
// partial tree in `into`: the caller removes it.
std::expected<void, std::string> unpack_release_archive(std::span<const std::uint8_t> archive,
                                                        const std::filesystem::path& into);

}  // namespace ovrin
