#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "self_test/self_test_report.h"

namespace ovrin {

inline constexpr std::string_view kSelfTestChecksFailed =
    "One or more native desktop self-test checks failed";

// The whole --self-test mode on the calling thread: creates the work folder,
// runs the ten checks, writes the report file when `report_path` is given,
// and answers the report when every check passed. A failed check gives
// kSelfTestChecksFailed (after the report file was written); an operational
// failure gives its own text and no report. Every engine is released before
// it returns.
std::expected<SelfTestReport, std::string> run_native_self_test(
    bool strict_packaged, const std::optional<std::filesystem::path>& report_path,
    const std::optional<std::filesystem::path>& work_base);

}  // namespace ovrin
