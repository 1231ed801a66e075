/*
 * Turns the raw process arguments into a string list and answers questions about that list by
 * plain linear searches. Each parser scans the list afresh and keeps no state, so the order of
 * calls does not matter.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace ovrin {
namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::filesystem::path> value_after(const std::vector<std::string>& args,
                                                 std::string_view flag) {
    // Stopping one short of the end means a flag in last place finds no value, and an empty list
    // is not read at all. For {"ovrin", "--self-test-dir"} the result is none.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag) {
            return std::filesystem::path(args[i + 1]);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> collect_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, which keeps the later positions unchanged.
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return args;
}

bool is_self_test_requested(const std::vector<std::string>& args) {
    return has_argument(args, "--self-test");
}

SelfTestArgs parse_self_test_args(const std::vector<std::string>& args) {
    SelfTestArgs parsed;
    parsed.strict_packaged = has_argument(args, "--strict-packaged");
    parsed.report_path = value_after(args, "--self-test-report");
    parsed.work_base = value_after(args, "--self-test-dir");
    return parsed;
}

std::optional<std::filesystem::path> choose_launch_file(const std::vector<std::string>& args) {
    // The start offset skips the program path, and is 0 for an empty list so that the iterator
    // never passes the end.
    const auto candidate = std::find_if(args.begin() + (args.empty() ? 0 : 1), args.end(),
                                        [](const std::string& arg) {
                                            return arg.empty() || arg.front() != '-';
                                        });
    if (candidate == args.end() || candidate->empty()) {
        return std::nullopt;
    }
    std::error_code error;
    // The error_code overload reports an unreadable path as no launch file instead of throwing.
    const std::filesystem::file_status status = std::filesystem::status(*candidate, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    return std::filesystem::path(*candidate);
}

}  // namespace ovrin
