#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/command_line.h"
#include "app/self_test_mode.h"

namespace {

// The studio window is not part of this build yet.
int start_without_window(const std::optional<std::filesystem::path>& /*launch_file*/) {
    std::fputs("ovrin: the studio window is not available in this build; "
               "run \"ovrin --self-test\" to check the audio path\n",
               stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = ovrin::collect_arguments(argc, argv);
    if (ovrin::is_self_test_requested(args)) {
        // A caller that stops reading must not turn the outcome into a signal:
        // the text is dropped and the exit code alone tells pass or fail.
        std::signal(SIGPIPE, SIG_IGN);
        return ovrin::run_self_test_mode(ovrin::parse_self_test_args(args), stdout, stderr);
    }
    return start_without_window(ovrin::choose_launch_file(args));
}
