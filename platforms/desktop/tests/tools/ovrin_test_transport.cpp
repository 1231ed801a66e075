// ovrin_test_transport [--no-audio-device] [--open-file PATH | --open-cancel]...
//                      [--save-file PATH | --save-cancel]...
// The program's start-up and dispatcher without a window, driven by JSON lines.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/run_app.h"
#include "bridge/telemetry_pump.h"
#include "shell/json_lines_transport.h"
#include "shell/studio_commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    ovrin::AudioStartupDeps deps;
    for (const auto& arg : args) {
        if (arg == "--no-audio-device") {
            // As on a machine without an output device.
            deps.probe_output_device = [] { return std::optional<ovrin::OutputDeviceInfo>{}; };
            deps.start_output = [](const ovrin::EngineHandle&) { return ovrin::AudioOutputStatus{}; };
        }
    }
    ovrin::AppCore core = ovrin::start_app_core(deps);

    ovrin::JsonLinesOutput output(stdout);
    ovrin::ScriptedDialogs dialogs(args);
    ovrin::CommandServices services = ovrin::make_command_services(core.state, core.pool.get());
    services.emitter = &output;
    services.dialogs = &dialogs;
    services.post_to_main = ovrin::main_thread_poster();
    ovrin::Dispatcher dispatcher(std::move(services));
    ovrin::register_studio_commands(dispatcher);

    static const std::atomic<bool> never_stop{false};
    std::thread([&output, engine = core.setup_engine] {
        ovrin::telemetry_pump(output, engine, never_stop);
    }).detach();

    const int code = ovrin::run_json_lines_transport(dispatcher, output, stdin);
    std::fflush(stdout);
    std::_Exit(code);
}
