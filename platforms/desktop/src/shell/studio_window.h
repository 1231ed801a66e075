#pragma once

// The window's events wired to the program: menu choices to the page, drops
// to the local-file loader, and the launch file's `ovrin://file-opened` kept
// until the page listens for it.

#include <filesystem>
#include <memory>

#include "shell/gtk_host.h"
#include "shell/pending_event.h"
#include "state/task_pool.h"
#include "tracks/local_files.h"

namespace ovrin {

struct StudioWindowWiring {
    // The emitter of dropped and launch files: keeps their last
    // `ovrin://file-opened` until the page subscribes, then delivers it once.
    std::shared_ptr<PendingEventLatch> file_events;
    LocalFileServices files;
};

// Sets the host's handlers. The host and the pool must outlive the run.
StudioWindowWiring wire_studio_window(GtkHost& host, std::shared_ptr<AppAudioState> state,
                                      TaskPool& pool);

// The launch-file thread: waits 750 ms, then opens the file as if dropped. Not joined.
void start_launch_file_thread(const LocalFileServices& files, std::filesystem::path path);

}  // namespace ovrin
