#pragma once

#include <functional>
#include <memory>

#include "state/app_audio_state.h"
#include "state/dialogs.h"
#include "state/emitter.h"
#include "tracks/demo_tracks.h"

namespace ovrin {

class TaskPool;
class UrlOpener;
class PendingUpdateState;
struct UpdaterSettings;

// What command bodies use besides their arguments: the managed state and the
// host's facilities. Filled once at start-up; lives for the whole run.
struct CommandServices {
    std::shared_ptr<AppAudioState> state;
    // Blocking work of asynchronous commands runs here.
    TaskPool* pool = nullptr;
    // Events to every web view; callable from any thread.
    Emitter* emitter = nullptr;
    // Native file dialogs; their calls block, so only from the pool.
    Dialogs* dialogs = nullptr;
    // Runs a function on the main thread (the only thread that may touch the window).
    std::function<void(std::function<void()>)> post_to_main;
    // Where the demo tracks shipped with the program are looked for.
    DemoTrackRoots demo_roots;
    // The desktop's URL handler; none: the default browser.
    UrlOpener* url_opener = nullptr;
    // The updater commands' state and settings; none: the updater is unavailable.
    PendingUpdateState* pending_update = nullptr;
    std::shared_ptr<const UpdaterSettings> updater;
};

inline CommandServices make_command_services(std::shared_ptr<AppAudioState> state,
                                             TaskPool* pool) {
    CommandServices services;
    services.state = std::move(state);
    services.pool = pool;
    return services;
}

}  // namespace ovrin
