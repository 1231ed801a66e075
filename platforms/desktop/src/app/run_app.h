#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/audio_startup.h"
#include "shell/command_services.h"
#include "shell/host_context.h"
#include "state/task_pool.h"
#include "state/app_audio_state.h"
#include "update/app_update.h"
#include "update/pending_update_state.h"

namespace ovrin {

// Everything of start-up before the window: the audio side, the managed
// state, the task pool and the host context. Shared by the program and the
// test transport, so both run the same start-up.
struct AppCore {
    std::shared_ptr<AppAudioState> state;
    std::unique_ptr<TaskPool> pool;
    HostContext context;
    // The spare engine handle the setup work (telemetry thread) runs on.
    EngineHandle setup_engine;
    // The updater commands' release slot (resumed on the pool) and settings.
    std::unique_ptr<PendingUpdateState> pending_update;
    std::shared_ptr<const UpdaterSettings> updater;
    DemoTrackRoots demo_roots;
};

// The command services of a started core, without the host's facilities
// (emitter, dialogs, main-thread poster, URL opener).
CommandServices core_command_services(AppCore& core);

// Audio first (engine, output, rate swap), then the state, then the host
// context on its 8 MiB thread. Fatal errors end the process with their text
// on standard error.
AppCore start_app_core(const AudioStartupDeps& deps = {});

// Prints "ovrin: fatal start-up error: <text>" and ends the process at once.
[[noreturn]] void fatal_startup_error(const std::string& text);

// The studio: start-up, the window, the event loop. Returns the loop's exit code.
int run_app(std::optional<std::filesystem::path> launch_file);

}  // namespace ovrin
