#pragma once

// A private X server (Xvfb) for tests and benchmarks of the real window, and
// a helper that runs a script in the web view and waits for its answer.

#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace ovrin::test {

class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The server ends with the process that started it, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GTK_A11Y", "none", 1);
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !display_.empty(); }

    // One server for the whole process: GTK keeps its connection until the process ends.
    static VirtualDisplay& shared() {
        static VirtualDisplay* display = new VirtualDisplay();
        return *display;
    }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs the main loop until `done()` or the time-out; true when done.
template <typename Done>
bool pump_until(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, period * 2);
}

struct ScriptAnswer {
    bool done = false;
    std::optional<std::string> value;  // the script's value as text
    std::string error;
};

inline void on_script_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<ScriptAnswer*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        answer->error = error != nullptr ? error->message : "no value";
        if (error != nullptr) {
            g_error_free(error);
        }
    } else {
        // The script context stays for the whole process: tearing down the
        // library's script engine runs shared-pointer code of this program
        // that carries checks the library was never built for.
        static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        (void)kept;
        char* text = jsc_value_to_string(value);
        answer->value = text;
        g_free(text);
        g_object_unref(value);
    }
    answer->done = true;
}

// The body of an async function run in the page; awaits the promise it returns.
inline ScriptAnswer run_script(WebKitWebView* view, const std::string& body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto* answer = new ScriptAnswer;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_answer, answer);
    pump_until([&] { return answer->done; }, timeout);
    ScriptAnswer copy = *answer;
    if (answer->done) {
        delete answer;
    } else {
        copy.error = "timed out";  // the late answer still lands in the leaked slot
    }
    return copy;
}

}  // namespace ovrin::test
