/*
 * Connects the window's callbacks to the page and to the local-file loader. A menu id with a
 * payload becomes a page event, and dropped paths go to file services that report through a latch.
 * The host tells that latch what the page listens for, and the latch emits through the same host.
 */
#include "shell/studio_window.h"

#include <thread>
#include <utility>

#include "shell/menu_model.h"

namespace ovrin {

StudioWindowWiring wire_studio_window(GtkHost& host, std::shared_ptr<AppAudioState> state,
                                      TaskPool& pool) {
    // The host lives for the whole run; the latch only borrows it.
    std::shared_ptr<Emitter> window_events(std::shared_ptr<Emitter>{}, &host);
    auto latch = std::make_shared<PendingEventLatch>(kFileOpenedEvent, window_events);
    LocalFileServices files{std::move(state), latch,
                            [&pool](std::function<void()> job) { pool.submit(std::move(job)); }};
    GtkHostHandlers handlers;
    handlers.on_menu = [&host](std::string_view id) {
        if (auto payload = menu_action_payload(id)) {
            host.emit(kMenuActionEvent, *payload);
        }
    };
    // The handler keeps its own copy of the services, because the original is moved into the
    // returned wiring below.
    handlers.on_drop = [files](std::vector<std::filesystem::path> paths) {
        open_dropped_paths(files, paths);
    };
    handlers.on_page_listens = [latch](std::string_view event) { latch->page_listens(event); };
    host.set_handlers(std::move(handlers));
    return StudioWindowWiring{std::move(latch), std::move(files)};
}

void start_launch_file_thread(const LocalFileServices& files, std::filesystem::path path) {
    std::thread([files, path = std::move(path)]() mutable {
        open_launch_file_later(files, std::move(path));
    }).detach();
}

}  // namespace ovrin
