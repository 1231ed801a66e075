// ovrin_test_transport [--no-audio-device] [--open-file PATH | --open-cancel]...
//                      [--save-file PATH | --save-cancel]...
// The program's start-up and dispatcher without a window, driven by JSON lines.
// Addresses the page asks to open are not handed to a browser: each becomes
// the line {"event":"test://url-opened","payload":"<address>"}.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/run_app.h"
#include "bridge/telemetry_pump.h"
#include "shell/json_lines_transport.h"
#include "shell/link_opening.h"
#include "shell/studio_commands.h"
#include "text/json_text.h"

namespace {

class ReportingOpener final : public ovrin::UrlOpener {
public:
    explicit ReportingOpener(ovrin::JsonLinesOutput& output) : output_(output) {}
    std::expected<void, std::string> open(const std::string& url) override {
        std::string payload;
        ovrin::append_json_string(payload, url);
        output_.emit("test://url-opened", payload);
        return {};
    }

private:
    ovrin::JsonLinesOutput& output_;
};

}  // namespace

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
    ReportingOpener opener(output);
    ovrin::CommandServices services = ovrin::core_command_services(core);
    services.emitter = &output;
    services.dialogs = &dialogs;
    services.url_opener = &opener;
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
