/*
 * Supplies fixtures for the separation tests: model files generated by a Python script, an emitter
 * that stores events under a mutex, and plain sample buffers. Code under test calls emit() from
 * whichever thread it uses, and the test later reads copies through events() or payloads().
 */
#pragma once

// Shared by the separation tests: the generated test models, an emitter that
// records what it was given, and tones.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "state/emitter.h"
#include "test_support.h"

namespace ovrin::test {

// Writes the test models into `dir` with Debian's python and python3-onnx.
inline bool make_test_models(const std::filesystem::path& dir) {
    // Single quotes keep a path containing spaces as one shell argument.
    const std::string command =
        std::string("/usr/bin/python3 '") + OVRIN_TEST_MODEL_SCRIPT + "' '" + dir.string() + "'";
    return std::system(command.c_str()) == 0;
}

class RecordingEmitter : public Emitter {
public:
    struct Event {
        std::string name;
        std::string payload;
    };
    void emit(std::string_view event, const std::string& payload) override {
        // The lock is still held when on_emit runs, so the callback must not call back into this
        // emitter: the mutex is not recursive.
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        if (on_emit) on_emit(payload);
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.payload);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Set this before emitting starts, because assignment to it takes no lock.
    std::function<void(const std::string&)> on_emit;

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

inline std::vector<float> tone(std::size_t n, double hz, double rate, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * i / rate));
    }
    return out;
}

// The result has the length of a, so b must be at least as long.
inline std::vector<float> add(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

}  // namespace ovrin::test
