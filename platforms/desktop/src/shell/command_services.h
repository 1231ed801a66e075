#pragma once

#include <functional>
#include <memory>

#include "state/app_audio_state.h"
#include "state/dialogs.h"
#include "state/emitter.h"

namespace ovrin {

class TaskPool;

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
};

inline CommandServices make_command_services(std::shared_ptr<AppAudioState> state,
                                             TaskPool* pool) {
    CommandServices services;
    services.state = std::move(state);
    services.pool = pool;
    return services;
}

}  // namespace ovrin
