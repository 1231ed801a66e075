#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

// The non-ASCII folder name whose files the self-test writes and reads back
// (Chinese and Japanese characters, 28 bytes of UTF-8).
inline constexpr std::string_view kSelfTestSubfolderName =
    "\xE6\xB5\x8B\xE8\xAF\x95\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95_"
    "\xE8\x80\xB3\xE3\x82\xB3\xE3\x83\x94";  // 测试中文目录_耳コピ

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary_folder();

// Creates the work folder of one self-test run: the base (work_base, or the
// temporary folder) with its missing parents, inside it a fresh folder that
// only this run uses ("ovrin_selftest_", the process id, "_" and a random
// suffix; mode 0700, made with mkdtemp, so nothing planted there beforehand
// is followed or reused), and inside that the non-ASCII sub-folder (0700).
// Error: "Failed creating non-ASCII self-test dir: " and the system's reason.
std::expected<std::filesystem::path, std::string> create_self_test_work_dir(
    const std::optional<std::filesystem::path>& work_base);

}  // namespace ovrin
