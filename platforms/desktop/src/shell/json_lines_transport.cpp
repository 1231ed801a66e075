/*
 * Serves commands as line-delimited JSON: a reader thread queues input lines, the calling thread
 * parses and dispatches them in order, and answers and events leave one per line through
 * JsonLinesOutput. Posted tasks share the same queue, so they run on the loop's thread between
 * requests. The loop ends once input has ended, the queue is drained and no dispatched command
 * still owes an answer.
 */
#include "shell/json_lines_transport.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <variant>

#include "text/json_text.h"

namespace ovrin {
namespace {

// The transport's main loop: request lines from the reader and posted work.
struct MainQueue {
    // Guards every field below; the loop's wait condition reads all three.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::variant<std::string, std::function<void()>>> items;
    bool input_ended = false;
    int pending_answers = 0;
};

// The queue is never freed, so a thread still posting during process exit finds it intact.
MainQueue& main_queue() {
    static MainQueue* queue = new MainQueue;
    return *queue;
}

// Uses the answers up in order; once they run out, a dialog gets nullopt, the same as a scripted
// cancel. Callers hold the dialogs' mutex.
std::optional<std::filesystem::path> take(std::deque<std::optional<std::filesystem::path>>& answers) {
    if (answers.empty()) {
        return std::nullopt;
    }
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

// The lock spans text, newline and flush, so lines written by different threads cannot mix, and
// the flush hands each line over at once.
void JsonLinesOutput::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

// The payload is inserted verbatim, so it must already be valid JSON without raw line breaks.
void JsonLinesOutput::emit(std::string_view event, const std::string& payload_json) {
    std::string text = "{\"event\":";
    append_json_string(text, event);
    text += ",\"payload\":";
    text += payload_json;
    text += '}';
    line(text);
}

// `id_json` is serialized JSON too: 7 gives {"id":7,"ok":true,"value":...}, and a string id
// arrives with its quotes.
void JsonLinesOutput::answer(const std::string& id_json, const CommandOutcome& outcome) {
    std::string text = "{\"id\":" + id_json;
    if (outcome) {
        text += ",\"ok\":true,\"value\":";
        text += *outcome;
    } else {
        text += ",\"ok\":false,\"error\":";
        append_json_string(text, outcome.error());
    }
    text += '}';
    line(text);
}

ScriptedDialogs::ScriptedDialogs(const std::vector<std::string>& args) {
    ScriptedDialogs& dialogs = *this;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A file flag in last place has no value, matches no branch and is ignored. "--open-file
        // a.wav --open-cancel" answers the first open dialog with a.wav and cancels the second.
        if (args[i] == "--open-file" && i + 1 < args.size()) {
            dialogs.open_answers_.emplace_back(args[++i]);
        } else if (args[i] == "--open-cancel") {
            dialogs.open_answers_.emplace_back(std::nullopt);
        } else if (args[i] == "--save-file" && i + 1 < args.size()) {
            dialogs.save_answers_.emplace_back(args[++i]);
        } else if (args[i] == "--save-cancel") {
            dialogs.save_answers_.emplace_back(std::nullopt);
        }
    }
}

DialogAnswer ScriptedDialogs::pick_open_file(const FileFilter&) {
    std::lock_guard lock(mutex_);
    return take(open_answers_);
}

DialogAnswer ScriptedDialogs::pick_save_file(const std::string&, const FileFilter&) {
    std::lock_guard lock(mutex_);
    return take(save_answers_);
}

std::function<void(std::function<void()>)> main_thread_poster() {
    return [](std::function<void()> task) {
        auto& queue = main_queue();
        {
            std::lock_guard lock(queue.mutex);
            queue.items.emplace_back(std::move(task));
        }
        queue.wake.notify_one();
    };
}

int run_json_lines_transport(const Dispatcher& dispatcher, JsonLinesOutput& output, std::FILE* in) {
    auto& queue = main_queue();
    std::thread reader([&queue, in] {
        std::string line;
        int c;
        while ((c = std::fgetc(in)) != EOF) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            {
                std::lock_guard lock(queue.mutex);
                queue.items.emplace_back(std::move(line));
            }
            queue.wake.notify_one();
            // A moved-from string has an unspecified value; clearing makes the next line start
            // empty.
            line.clear();
        }
        std::lock_guard lock(queue.mutex);
        // A last line without a newline is still served.
        if (!line.empty()) {
            queue.items.emplace_back(std::move(line));
        }
        queue.input_ended = true;
        queue.wake.notify_one();
    });

    for (;;) {
        std::variant<std::string, std::function<void()>> item;
        {
            std::unique_lock lock(queue.mutex);
            // The end of input alone is not enough: a running command may still post work here or
            // owe its answer.
            queue.wake.wait(lock, [&] {
                return !queue.items.empty() || (queue.input_ended && queue.pending_answers == 0);
            });
            if (queue.items.empty()) {
                break;
            }
            item = std::move(queue.items.front());
            queue.items.pop_front();
        }
        // Runs with the mutex released, so a task may itself post more work.
        if (auto* task = std::get_if<std::function<void()>>(&item)) {
            (*task)();
            continue;
        }
        const std::string& text = std::get<std::string>(item);
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        // With exceptions turned off, malformed text yields a discarded value, which the next
        // check catches.
        const auto request = nlohmann::json::parse(text, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            output.answer(request.is_object() && request.contains("id") ? request["id"].dump() : "null",
                          std::unexpected(std::string(
                              "invalid request line: expected {\"id\", \"cmd\", \"args\"}")));
            continue;
        }
        const std::string id = request.contains("id") ? request["id"].dump() : "null";
        const std::string command = request["cmd"].get<std::string>();
        RequestBody body = nlohmann::json::object();
        // A "bytes" string wins over "args"; with neither, the command gets an empty object.
        if (request.contains("bytes") && request["bytes"].is_string()) {
            body = RawBytes{request["bytes"].get<std::string>()};
        } else if (request.contains("args")) {
            body = request["args"];
        }
        if (!dispatcher.has(command)) {
            output.answer(id, std::unexpected(command_not_found_text(command)));
            continue;
        }
        {
            // Counted before the dispatch so that an answer arriving at once cannot take the count
            // below zero. The lock ends with this block because the callback takes the same mutex.
            std::lock_guard lock(queue.mutex);
            ++queue.pending_answers;
        }
        // The answer is written before the count drops, so the loop cannot return with it
        // unwritten. The callback must run once per command: the loop waits for each count to be
        // given back.
        dispatcher.dispatch(command, std::move(body), [&output, &queue, id](CommandOutcome outcome) {
            output.answer(id, outcome);
            {
                std::lock_guard lock(queue.mutex);
                --queue.pending_answers;
            }
            queue.wake.notify_one();
        });
    }
    // The reader has already set input_ended by now, so this join is brief.
    reader.join();
    return 0;
}

}  // namespace ovrin
