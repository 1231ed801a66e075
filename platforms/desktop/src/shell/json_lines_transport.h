#pragma once

// A window-less transport for tests: requests as JSON lines on standard input,
// answers and events as JSON lines on standard output. It bypasses the origin
// check of the window, so it is built with the tests only.
//
//   in:  {"id": …, "cmd": "cmd_…", "args": {…}}   ("bytes": "…" sends a raw body)
//   out: {"id": …, "ok": true, "value": …} | {"id": …, "ok": false, "error": "…"}
//        {"event": "ovrin://…", "payload": …}

#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.h"
#include "state/dialogs.h"
#include "state/emitter.h"

namespace ovrin {

// Writes whole lines, one at a time, from any thread.
class JsonLinesOutput final : public Emitter {
public:
    explicit JsonLinesOutput(std::FILE* out) : out_(out) {}
    void emit(std::string_view event, const std::string& payload_json) override;
    void answer(const std::string& id_json, const CommandOutcome& outcome);
    void line(const std::string& text);

private:
    std::mutex mutex_;
    std::FILE* out_;
};

// Dialog answers taken from the command line, in order; none left is a cancel.
class ScriptedDialogs final : public Dialogs {
public:
    // --open-file PATH, --open-cancel, --save-file PATH, --save-cancel.
    explicit ScriptedDialogs(const std::vector<std::string>& args);
    DialogAnswer pick_open_file(const FileFilter& filter) override;
    DialogAnswer pick_save_file(const std::string& default_name, const FileFilter& filter) override;

private:
    std::mutex mutex_;
    std::deque<std::optional<std::filesystem::path>> open_answers_;
    std::deque<std::optional<std::filesystem::path>> save_answers_;
};

// Serves `in` until it ends and every answer is written; returns the exit code (0).
// Synchronous commands run on the calling thread, which also runs what
// services.post_to_main hands it (use main_thread_poster()).
int run_json_lines_transport(const Dispatcher& dispatcher, JsonLinesOutput& output, std::FILE* in);

// The post_to_main of the transport: queues work for the thread in
// run_json_lines_transport.
std::function<void(std::function<void()>)> main_thread_poster();

}  // namespace ovrin
