#pragma once

// Scripted stand-ins for the shell's dialogs, emitter and blocking pool.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/dialogs.h"
#include "state/emitter.h"

namespace ovrin::test {

// Answers each call with the next scripted answer; a missing answer throws,
// as a failed wait would.
class ScriptedDialogs final : public Dialogs {
public:
    std::deque<DialogAnswer> answers;
    std::vector<FileFilter> filters;
    std::vector<std::string> default_names;
    int calls = 0;

    DialogAnswer pick_open_file(const FileFilter& filter) override {
        filters.push_back(filter);
        return next();
    }
    DialogAnswer pick_save_file(const std::string& default_name, const FileFilter& filter) override {
        default_names.push_back(default_name);
        filters.push_back(filter);
        return next();
    }

private:
    DialogAnswer next() {
        ++calls;
        if (answers.empty()) {
            throw std::runtime_error("the dialog went away");
        }
        DialogAnswer answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

class RecordingEmitter final : public Emitter {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload_json);
        changed_.notify_all();
    }

    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `count` events arrived or the time is up.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Runs each job on its own thread; joins them all on wait() and destruction.
class ThreadPool {
public:
    ~ThreadPool() { wait(); }

    std::function<void(std::function<void()>)> spawner() {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(job));
        };
    }

    std::size_t started() {
        std::lock_guard lock(mutex_);
        return started_total_ + threads_.size();
    }

    void wait() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex_);
            running.swap(threads_);
            started_total_ += running.size();
        }
        for (auto& thread : running) thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::size_t started_total_ = 0;
};

}  // namespace ovrin::test
