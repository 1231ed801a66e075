#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/command_line.h"
#include "app/run_app.h"
#include "app/self_test_mode.h"

int main(int argc, char** argv) {
    const auto args = ovrin::collect_arguments(argc, argv);
    if (ovrin::is_self_test_requested(args)) {
        // A caller that stops reading must not turn the outcome into a signal:
        // the text is dropped and the exit code alone tells pass or fail.
        std::signal(SIGPIPE, SIG_IGN);
        return ovrin::run_self_test_mode(ovrin::parse_self_test_args(args), stdout, stderr);
    }
    return ovrin::run_app(ovrin::choose_launch_file(args));
}
