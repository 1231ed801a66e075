#pragma once

// The window and its web view: the only code that calls GTK or WebKit. Every
// call here happens on the main thread; other threads reach it through
// post() and emit(), which hand work to the main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"
#include "shell/host_context.h"
#include "shell/page_bridge.h"
#include "state/dialogs.h"
#include "state/emitter.h"

namespace ovrin {

// gtk_init_check; false without a usable display.
bool init_gtk();

inline constexpr const char* kNoDesktopSessionText =
    "the studio window needs a desktop session: no display could be opened "
    "(DISPLAY or WAYLAND_DISPLAY is unset or unreachable)";

struct GtkHostOptions {
    // Page storage (local storage, caches) folder; none keeps it in memory only.
    std::optional<std::filesystem::path> data_dir;
    // Load the page at once; tests may load later.
    bool load_page = true;
};

// $XDG_DATA_HOME (default ~/.local/share) / com.tarnwick.ovrin.
std::filesystem::path page_data_dir(std::string_view identifier);

// What the window reports to the rest of the program, on the main thread.
struct GtkHostHandlers {
    // A program item of the menu (or its accelerator) was chosen.
    std::function<void(std::string_view id)> on_menu;
    // Files were dropped on the window, in the order of the drop.
    std::function<void(std::vector<std::filesystem::path>)> on_drop;
    // The page subscribed to an event.
    std::function<void(std::string_view event)> on_page_listens;
};

class GtkHost final : public Emitter {
public:
    // The dispatcher is attached later (it needs this host as its emitter).
    static std::unique_ptr<GtkHost> create(const HostContext& context, GtkHostOptions options);
    ~GtkHost() override;

    void set_dispatcher(const Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
    void set_handlers(GtkHostHandlers handlers) { handlers_ = std::move(handlers); }

    // Any thread: runs `task` on the main thread (now, when already there).
    static void post(std::function<void()> task);
    // Any thread; telemetry is coalesced (EventOutbox).
    void emit(std::string_view event, const std::string& payload_json) override;

    void load_page();
    // The main loop until the window is closed; its exit code.
    int run();

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    GtkMenuBar* menu_bar() const { return menu_bar_; }

    // The file URIs of a completed drop, as the drop target receives them;
    // local paths go to on_drop, anything else is skipped.
    void handle_dropped_uris(const std::vector<std::string>& uris);
    // Ends the main loop with exit code 0 (File > Quit).
    void quit();
    void menu_chosen(std::string_view id);
    void edit_command(const char* command);
    void page_listens(std::string_view event) {
        if (handlers_.on_page_listens) handlers_.on_page_listens(event);
    }

private:
    GtkHost(const HostContext& context) : context_(context) {}
    void build(const GtkHostOptions& options);
    void build_menu(GtkBox* box);
    void take_drops();
    void flush_events();
    void serve(WebKitURISchemeRequest* request);
    void serve_invoke(WebKitURISchemeRequest* request, std::string command);
    void dispatch_invoke(WebKitURISchemeRequest* request, std::string command, RequestBody body);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    const HostContext& context_;
    const Dispatcher* dispatcher_ = nullptr;
    GtkHostHandlers handlers_;
    GtkWindow* window_ = nullptr;
    GtkMenuBar* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    EventOutbox outbox_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int exit_code_ = 0;
};

// The native file dialogs (GtkFileChooserNative) of a host's window. Called
// from a blocking worker: each dialog is shown on the main thread and the
// call waits for its answer. Filters match their extensions in any letter case.
class GtkFileDialogs final : public Dialogs {
public:
    explicit GtkFileDialogs(GtkHost& host) : host_(host) {}
    DialogAnswer pick_open_file(const FileFilter& filter) override;
    DialogAnswer pick_save_file(const std::string& default_name, const FileFilter& filter) override;

private:
    DialogAnswer run(bool save, const std::string& default_name, const FileFilter& filter);
    GtkHost& host_;
};

// "*.[wW][aA][vV]" for "wav": the extension in either letter case.
std::string case_insensitive_pattern(std::string_view extension);

// Finishes a scheme request with bytes of the given type (takes the bytes over).
void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view mime,
                           std::string body, const std::optional<std::string>& policy);

}  // namespace ovrin
