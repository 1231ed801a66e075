#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// What `--self-test` is started with.
struct SelfTestArgs {
    bool strict_packaged = false;
    std::optional<std::filesystem::path> report_path;
    std::optional<std::filesystem::path> work_base;
};

// The process arguments, the program path first.
std::vector<std::string> collect_arguments(int argc, char** argv);

// True when any argument, the program path included, is exactly "--self-test".
bool is_self_test_requested(const std::vector<std::string>& args);

// The self-test options wherever they stand: "--strict-packaged" anywhere;
// the value after the first "--self-test-report" and the first
// "--self-test-dir" that have a following argument, taken unchanged.
SelfTestArgs parse_self_test_args(const std::vector<std::string>& args);

// The first argument after the program path that is empty or does not begin
// with "-" is the only candidate; it is the launch file when it names an
// existing regular file (links followed). A folder, a missing path or an
// empty argument gives none, and later arguments are not tried.
std::optional<std::filesystem::path> choose_launch_file(const std::vector<std::string>& args);

}  // namespace ovrin
