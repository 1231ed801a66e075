#include "app/run_app.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bridge/telemetry_pump.h"
#include "separation/stem_separation.h"
#include "shell/gtk_host.h"
#include "shell/link_opening.h"
#include "shell/review_ledger.h"
#include "shell/studio_commands.h"
#include "shell/studio_window.h"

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
    state->ai_session = std::make_shared<AiSessionCache>();
    state->review = make_review_funnel_store();

    auto context = build_host_context(embedded_asset_table());
    if (!context) {
        fatal_startup_error(context.error());
    }
    AppCore core{std::move(state), std::make_unique<TaskPool>(kCommandPoolThreads),
                 std::move(*context), std::move(audio.engine)};
    TaskPool* pool = core.pool.get();
    core.pending_update = std::make_unique<PendingUpdateState>(
        [pool](std::function<void()> resumed) { pool->submit(std::move(resumed)); });
    core.updater = std::make_shared<const UpdaterSettings>(
        updater_settings(core.context.config.update_endpoint,
                         std::string(core.context.config.update_public_key),
                         std::string(core.context.config.version)));
    core.demo_roots = current_demo_track_roots(std::nullopt);
    return core;
}

CommandServices core_command_services(AppCore& core) {
    CommandServices services = make_command_services(core.state, core.pool.get());
    services.demo_roots = core.demo_roots;
    services.pending_update = core.pending_update.get();
    services.updater = core.updater;
    return services;
}

int run_app(std::optional<std::filesystem::path> launch_file) {
    AppCore core = start_app_core();

    if (!init_gtk()) {
        fatal_startup_error(kNoDesktopSessionText);
    }
    GtkHostOptions options;
    options.data_dir = page_data_dir(core.context.config.identifier);
    auto host = GtkHost::create(core.context, options);
    GtkFileDialogs dialogs(*host);
    DefaultBrowserOpener browser;

    CommandServices services = core_command_services(core);
    services.emitter = host.get();
    services.dialogs = &dialogs;
    services.url_opener = &browser;
    services.post_to_main = [](std::function<void()> task) { GtkHost::post(std::move(task)); };
    Dispatcher dispatcher(std::move(services));
    register_studio_commands(dispatcher);
    host->set_dispatcher(&dispatcher);

    // The setup work: the menu is the window's own (built with it), then the
    // telemetry thread, the title and the launch file.
    const StudioWindowWiring wiring = wire_studio_window(*host, core.state, *core.pool);
    static const std::atomic<bool> never_stop{false};
    std::thread([emitter = host.get(), engine = core.setup_engine] {
        telemetry_pump(*emitter, engine, never_stop);
    }).detach();
    if (host->window() != nullptr) {
        gtk_window_set_title(host->window(), std::string(core.context.config.product_name).c_str());
    }
    if (launch_file) {
        start_launch_file_thread(wiring.files, std::move(*launch_file));
    }

    const int code = host->run();
    // Nothing is torn down: the engine, the stream and the threads end with the process.
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace ovrin
