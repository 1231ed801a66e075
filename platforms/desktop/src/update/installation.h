#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "update/semantic_version.h"

namespace ovrin {

// The folder the running program was installed into: the folder of its
// executable.
std::filesystem::path running_installation_dir();

// Whether the installation in `dir` can be replaced by a release archive: it
// was unpacked from one (it holds the release marker), it is a real folder
// owned by this user, and it and the folder around it can be written. The
// error says why not; a program installed by a system package, or on a
// read-only file system, is not updated in place.
std::expected<void, std::string> check_installation_updatable(const std::filesystem::path& dir);

// Replaces the installation in `dir` by the verified release archive and
// starts the new program with `arguments`, detached from this process:
//  1. unpacks the archive into a fresh folder beside `dir` and checks that it
//     holds the program and a release marker naming `version`;
//  2. swaps the two folders in one step;
//  3. starts the new program; when it cannot be started the folders are
//     swapped back;
//  4. removes the old installation.
// On any failure the installation in `dir` is left as it was and the new
// files are removed.
std::expected<void, std::string> replace_installation(const std::filesystem::path& dir,
                                                      std::span<const std::uint8_t> archive,
                                                      const SemanticVersion& version,
                                                      const std::vector<std::string>& arguments);

}  // namespace ovrin
