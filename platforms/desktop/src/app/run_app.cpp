#include "app/run_app.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bridge/telemetry_pump.h"
#include "shell/gtk_host.h"
#include "shell/studio_commands.h"

namespace ovrin {

namespace {
// The commands' blocking work (loads, exports, downloads, separations) runs
// here, apart from the shared pool their own parts run on, so that a long
// separation never leaves a load waiting for a thread.
const std::size_t kCommandPoolThreads = std::clamp<std::size_t>(TaskPool::core_count(), 2, 8);
}  // namespace

void fatal_startup_error(const std::string& text) {
    std::fprintf(stderr, "ovrin: fatal start-up error: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

AppCore start_app_core(const AudioStartupDeps& deps) {
    AudioStartup audio = start_audio_or_die(deps);

    auto state = std::make_shared<AppAudioState>();
    state->engine = audio.engine;
    {
        std::lock_guard lock(state->audio_output_mutex);
        state->audio_output = std::move(audio.audio_output);
    }
    state->sample_rate = audio.sample_rate;

    auto context = build_host_context(embedded_asset_table());
    if (!context) {
        fatal_startup_error(context.error());
    }
    return AppCore{std::move(state), std::make_unique<TaskPool>(kCommandPoolThreads),
                   std::move(*context), std::move(audio.engine)};
}

int run_app(std::optional<std::filesystem::path> launch_file) {
    // The launch file is opened by the setup work of the desktop integration.
    (void)launch_file;
    AppCore core = start_app_core();

    if (!init_gtk()) {
        fatal_startup_error(kNoDesktopSessionText);
    }
    GtkHostOptions options;
    options.data_dir = page_data_dir(core.context.config.identifier);
    auto host = GtkHost::create(core.context, options);

    CommandServices services;
    services.state = core.state;
    services.pool = core.pool.get();
    services.emitter = host.get();
    services.post_to_main = [](std::function<void()> task) { GtkHost::post(std::move(task)); };
    Dispatcher dispatcher(std::move(services));
    register_studio_commands(dispatcher);
    host->set_dispatcher(&dispatcher);

    // Telemetry for the rest of the run; the thread ends with the process.
    static const std::atomic<bool> never_stop{false};
    std::thread([emitter = host.get(), engine = core.setup_engine] {
        telemetry_pump(*emitter, engine, never_stop);
    }).detach();

    const int code = host->run();
    // Nothing is torn down: the engine, the stream and the threads end with the process.
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace ovrin
