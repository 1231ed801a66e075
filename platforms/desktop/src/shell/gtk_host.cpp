/*
 * Runs the desktop window: a GTK menu bar above a WebKit view whose page is served by the program
 * itself. Requests under the app's scheme enter at serve, which answers with an asset or passes a
 * command through serve_invoke and dispatch_invoke to the dispatcher. Answers and events from
 * other threads come back through post, since GTK and the view are used on the main loop's thread.
 * Posted work that can outlive the host carries a weak reference to alive_ and tests it before
 * touching the host. File dialogs are shown on the main loop while the asking thread waits.
 */
#include "shell/gtk_host.h"

#include <libsoup/soup.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <utility>

#include "shell/asset_server.h"
#include "shell/menu_model.h"

namespace ovrin {
namespace {

// Bodies above this size are parsed on the pool, so the window stays responsive.
constexpr std::size_t kInlineParseBytes = 1u << 20;

// Returning G_SOURCE_REMOVE makes this a single run; G_SOURCE_CONTINUE would have GLib call the
// task again. The task is freed by delete_posted, not here.
gboolean run_posted(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The slash after the origin matters: a bare prefix test would also accept an address whose host
// name merely begins with the app's host name.
bool is_app_address(std::string_view uri) {
    return uri == kAppOrigin || starts_with(uri, std::string(kAppOrigin) + "/");
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) {
        return std::nullopt;
    }
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

RequestBody parse_body(std::string bytes, bool is_json) {
    if (!is_json) {
        return RawBytes{std::move(bytes)};
    }
    // The third argument turns exceptions off, so bad input comes back as a discarded value. It is
    // replaced by JSON null, which differs from the empty object used for a JSON request without a
    // body.
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) {
        // A body that is no JSON is the page's mistake: no key can be found in it.
        return nlohmann::json();
    }
    return parsed;
}

}  // namespace

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

namespace {

// What a menu item needs when it is chosen. It belongs to the item's signal connection: GLib calls
// delete_activation when the connection goes. The host pointer is not owned, so the host must stay
// valid as long as the menu can be used.
struct MenuActivation {
    GtkHost* host;
    MenuEntry entry;
};

void delete_activation(gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }

const char* editing_command(MenuEntryKind kind) {
    switch (kind) {
        case MenuEntryKind::cut: return WEBKIT_EDITING_COMMAND_CUT;
        case MenuEntryKind::copy: return WEBKIT_EDITING_COMMAND_COPY;
        case MenuEntryKind::paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case MenuEntryKind::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    const auto* activation = static_cast<MenuActivation*>(data);
    if (activation->entry.kind == MenuEntryKind::item) {
        activation->host->menu_chosen(activation->entry.id);
    } else if (activation->entry.kind == MenuEntryKind::quit) {
        activation->host->quit();
    } else if (const char* command = editing_command(activation->entry.kind)) {
        activation->host->edit_command(command);
    }
}

GtkTargetEntry uri_list_target() {
    return GtkTargetEntry{const_cast<gchar*>("text/uri-list"), 0, 0};
}

bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
         target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) {
            return true;
        }
    }
    return false;
}

// The web view would open a dropped file as a page; every drag signal on it
// is taken here first and never reaches its own handlers.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-motion");
    gdk_drag_status(context, offers_uri_list(context) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                    time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-drop");
    // A drag without a URI list still has to be finished, as failed, or the source would go on
    // waiting for the end of the drop.
    if (!offers_uri_list(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer self) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = list; *uri != nullptr; ++uri) {
            uris.emplace_back(*uri);
        }
        g_strfreev(list);
    }
    // Finished before the paths are handled, so the source does not wait for the drop handler. An
    // empty list reports failure, and FALSE for deletion leaves the source's files alone.
    gtk_drag_finish(context, !uris.empty(), FALSE, time);
    static_cast<GtkHost*>(self)->handle_dropped_uris(uris);
}

void on_listen_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

}  // namespace

// GTK's file patterns are case-sensitive, so a letter becomes a pair: "wav" gives "*.[wW][aA][vV]"
// and "mp3" gives "*.[mM][pP]3". The cast to unsigned char is needed because the ctype functions
// are undefined for negative values other than EOF.
std::string case_insensitive_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void GtkHost::build_menu(GtkBox* box) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators);
    // The window now holds its own reference, which keeps the group usable for the items below.
    g_object_unref(accelerators);
    menu_bar_ = GTK_MENU_BAR(gtk_menu_bar_new());
    for (const Submenu& submenu : studio_menu()) {
        const std::string title(submenu.title);
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
        for (const MenuEntry& entry : submenu.entries) {
            if (entry.kind == MenuEntryKind::separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            const std::string label(entry.label);
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
            if (!entry.id.empty()) {
                gtk_widget_set_name(item, std::string(entry.id).c_str());
            }
            if (!entry.accelerator.empty()) {
                guint key = 0;
                GdkModifierType modifiers{};
                gtk_accelerator_parse(std::string(entry.accelerator).c_str(), &key, &modifiers);
                // This both installs the shortcut and, with GTK_ACCEL_VISIBLE, shows it beside the
                // label. Shortcut and click raise the same "activate" signal.
                gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers,
                                           GTK_ACCEL_VISIBLE);
            }
            g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item_activate),
                                  new MenuActivation{this, entry}, delete_activation,
                                  static_cast<GConnectFlags>(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), top);
    }
    // Light labels on the window's dark ground; the menus that open keep the theme's.
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(menu_bar_)), "ovrin-studio");
    // A static initializer runs once in the process, so a second host does not add the same rules
    // to the screen again. The rules match by the style class set above and leave other menu bars
    // alone.
    static GtkCssProvider* style = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            provider,
            "menubar.ovrin-studio { background-color: #1b1c21; border-bottom: 1px solid #2a2c33; }"
            "menubar.ovrin-studio > menuitem { color: #d8d9de; }"
            "menubar.ovrin-studio > menuitem:hover { background-color: #2d2f37; color: #ffffff; }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                  GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)style;
    gtk_box_pack_start(box, GTK_WIDGET(menu_bar_), FALSE, FALSE, 0);
}

void GtkHost::take_drops() {
    const GtkTargetEntry target = uri_list_target();
    // With no default behaviours, GTK leaves the status, the data request and the finish to the
    // handlers connected below. Those run before the widget's own handlers for these signals,
    // which is what lets them stop the signal in time.
    gtk_drag_dest_set(GTK_WIDGET(view_), static_cast<GtkDestDefaults>(0), &target, 1,
                      GDK_ACTION_COPY);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

void GtkHost::handle_dropped_uris(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> paths;
    for (const auto& uri : uris) {
        // Returns null for URIs that are not local files, and those are skipped. Percent escapes
        // are decoded, so "a%20b.wav" becomes "a b.wav". If no path is left, the drop handler is
        // not called.
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (path != nullptr) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    if (!paths.empty() && handlers_.on_drop) {
        handlers_.on_drop(std::move(paths));
    }
}

void GtkHost::menu_chosen(std::string_view id) {
    if (handlers_.on_menu) {
        handlers_.on_menu(id);
    }
}

void GtkHost::edit_command(const char* command) {
    if (view_ != nullptr) {
        webkit_web_view_execute_editing_command(view_, command);
    }
}

void GtkHost::quit() {
    exit_code_ = 0;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

namespace {

void on_listen_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The page can post any value; anything but a string is dropped, as it cannot name an event.
    if (value == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    gchar* event = jsc_value_to_string(value);
    static_cast<GtkHost*>(self)->page_listens(event);
    g_free(event);
}

}  // namespace

std::filesystem::path page_data_dir(std::string_view identifier) {
    return std::filesystem::path(g_get_user_data_dir()) / std::string(identifier);
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view mime,
                           std::string body, const std::optional<std::string>& policy) {
    // The body moves into a heap string owned by the GBytes, so the stream can read it after this
    // function returns, without copying it again. delete_string frees it when the last reference
    // to the bytes is dropped.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), delete_string, owned);
    const gssize size = static_cast<gssize>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // From here each object is kept alive by the next one: the stream holds the bytes and the
    // response holds the stream, so the local references are given up.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string content_type(mime);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// build hands the host's address to GTK and WebKit as callback data, so the host is created on the
// heap first and must stay at that address.
std::unique_ptr<GtkHost> GtkHost::create(const HostContext& context, GtkHostOptions options) {
    std::unique_ptr<GtkHost> host(new GtkHost(context));
    host->build(options);
    return host;
}

// Clearing alive_ first makes callbacks that are still under way skip the host while the window
// comes down. The handlers on the window are disconnected before it is destroyed, so on_destroy
// does not run and quit the loop from here. After the user has closed the window, window_ is
// already null and is not destroyed twice.
GtkHost::~GtkHost() {
    *alive_ = false;
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

// Order matters here: the scheme, the host script and the message handler are in place before the
// page is loaded, because its first request and first script already depend on them.
void GtkHost::build(const GtkHostOptions& options) {
    const auto& config = context_.config;
    WebKitWebsiteDataManager* data_manager = nullptr;
    // With a data directory the page's storage persists in it, and a missing directory is created
    // with mode 0700, for the user alone. Without one the ephemeral manager keeps nothing on disk.
    if (options.data_dir) {
        const std::string data = options.data_dir->string();
        const std::string cache = (*options.data_dir / "cache").string();
        g_mkdir_with_parents(data.c_str(), 0700);
        data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(),
                                                       nullptr);
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    const std::string scheme(config.scheme);
    // Requests to this scheme arrive in on_scheme_request with this host as data. The scheme has
    // to be the one in kAppOrigin, since load_page opens that address.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        context_.host_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The host object reports each subscription, so an event kept for a late
    // listener can be delivered then.
    webkit_user_content_manager_register_script_message_handler(content, kListenMessageHandler);
    // The name after "::" must equal kListenMessageHandler, or the messages reach no handler.
    g_signal_connect(content, "script-message-received::ovrinListen",
                     G_CALLBACK(on_listen_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    const auto& bg = config.window.background;
    const GdkRGBA background{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(config.window.title);
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_resizable(window_, config.window.resizable);
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg.red, bg.green,
                  bg.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    GtkBox* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    build_menu(box);
    // The sizes are the page's; the menu bar sits above it, outside them.
    gint menu_height = 0;
    // Shown before it is measured, because hidden items add nothing to the bar's height. With a
    // bar 30 pixels high, a configured height of 800 gives a window of 830, and a minimum of 600
    // becomes 630.
    gtk_widget_show_all(GTK_WIDGET(menu_bar_));
    gtk_widget_get_preferred_height(GTK_WIDGET(menu_bar_), nullptr, &menu_height);
    gtk_window_set_default_size(window_, config.window.width, config.window.height + menu_height);
    GdkGeometry geometry{};
    geometry.min_width = config.window.min_width;
    geometry.min_height = config.window.min_height + menu_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_box_pack_start(box, GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box));
    take_drops();
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    if (options.load_page) {
        load_page();
    }
}

void GtkHost::load_page() {
    const std::string address = std::string(kAppOrigin) + "/";
    webkit_web_view_load_uri(view_, address.c_str());
}

int GtkHost::run() {
    gtk_main();
    return exit_code_;
}

// Runs when the user closes the window. The pointers are cleared because the widgets are going
// away while posted events and dialog requests may still arrive; flush_events, edit_command and
// the dialog code test for null.
void GtkHost::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

// Can be called from other threads. From a worker the task is queued while the main thread owns
// the context; on the main thread, inside the loop, it runs at once within this call, so callers
// there must not count on a delay. delete_posted frees the task in either case.
void GtkHost::post(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(task)), delete_posted);
}

void GtkHost::emit(std::string_view event, const std::string& payload_json) {
    // When push returns false, no flush is posted for this event. A posted flush may come up after
    // the host is gone, so it checks alive_ before using it.
    if (!outbox_.push(event, payload_json)) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    post([this, alive] {
        if (const auto still = alive.lock(); still && *still) {
            flush_events();
        }
    });
}

namespace {

// State of one telemetry script under way. It holds the host's alive flag weakly, so a completion
// that comes after the host is gone frees this record and skips done.
struct TelemetryDelivery {
    GtkHost* host;
    std::weak_ptr<bool> alive;
    std::function<void()> done;
};

void on_telemetry_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TelemetryDelivery> delivery(static_cast<TelemetryDelivery*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value != nullptr) {
        // One script context for the whole run, instead of a new one per event.
        static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        (void)kept;
        g_object_unref(value);
    }
    if (const auto still = delivery->alive.lock(); still && *still) {
        delivery->done();
    }
}

}  // namespace

void GtkHost::flush_events() {
    if (view_ == nullptr) {
        return;
    }
    bool telemetry_sent = false;
    auto scripts = outbox_.take(telemetry_sent);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        // Telemetry, when present, is the last script of the batch: of three scripts with
        // telemetry_sent set, index 2 is the one, as 2 + 1 == 3. The others are sent without
        // waiting for a result.
        const bool is_telemetry = telemetry_sent && i + 1 == scripts.size();
        if (!is_telemetry) {
            webkit_web_view_evaluate_javascript(view_, scripts[i].c_str(),
                                                static_cast<gssize>(scripts[i].size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        // The outbox is told once this script has been evaluated, and a true answer from it starts
        // another flush. A further flush thus follows the page's own progress rather than a timer.
        auto* delivery = new TelemetryDelivery{this, alive_, [this] {
                                                   if (outbox_.telemetry_done()) {
                                                       flush_events();
                                                   }
                                               }};
        webkit_web_view_evaluate_javascript(view_, scripts[i].c_str(),
                                            static_cast<gssize>(scripts[i].size()), nullptr,
                                            nullptr, nullptr, on_telemetry_evaluated, delivery);
    }
}

// TRUE tells WebKit that the decision has been made here; FALSE leaves it to the default handling,
// which lets allowed navigations go on. New windows are refused outright, and decisions about
// responses are left to WebKit.
gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string_view uri = webkit_uri_request_get_uri(request);
    // The page's own documents and the empty documents of its frames only;
    // links to anywhere else go through the external-link command.
    if (is_app_address(uri) || uri == "about:blank" || uri == "about:srcdoc") {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second window, ever
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkHost*>(data)->serve(request);
}

// Commands are tried first; an address that invoke_command_of does not recognise is looked up as
// an asset. A failed lookup ends the request with an error instead of a response, while the HTTP
// status of a found one comes from serve_asset.
void GtkHost::serve(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (auto command = invoke_command_of(uri)) {
        serve_invoke(request, std::move(*command));
        return;
    }
    auto response = serve_asset(*context_.assets, context_.config.content_security_policy,
                                kAppOrigin, uri);
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_scheme_request(request, response->status, response->mime, std::move(response->body),
                          response->content_security_policy);
}

namespace {

// What an asynchronous body read needs until it ends. It owns a reference to the request and one
// to the sink, both released in on_body_read whether or not the host is still there.
struct BodyRead {
    GtkHost* host;
    std::weak_ptr<bool> alive;
    WebKitURISchemeRequest* request;
    GOutputStream* sink;
    std::function<void(std::string)> done;
};

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(read->sink), result, &error);
    (void)source;
    std::string bytes;
    if (error == nullptr) {
        // Stealing the bytes requires a closed stream, which the CLOSE_TARGET flag of the splice
        // has seen to.
        GBytes* all = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(read->sink));
        gsize size = 0;
        const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(all, &size));
        // An empty body can give a null pointer, which assign must not receive.
        bytes.assign(data_bytes == nullptr ? "" : data_bytes, size);
        g_bytes_unref(all);
    } else {
        g_error_free(error);
    }
    g_object_unref(read->sink);
    if (const auto still = read->alive.lock(); still && *still) {
        read->done(std::move(bytes));
    }
    // Released last, because done still uses the request.
    g_object_unref(read->request);
}

}  // namespace

// Lets a command through when it is a POST from this host's own view, the view has an address, and
// may_invoke accepts origin, referer and that address. Refusals get status 403 with the same kind
// of JSON envelope as other answers.
void GtkHost::serve_invoke(WebKitURISchemeRequest* request, std::string command) {
    const auto origin = request_header(request, "Origin");
    const auto referer = request_header(request, "Referer");
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    const char* view_uri = requester == nullptr ? nullptr : webkit_web_view_get_uri(requester);
    const std::string_view method = webkit_uri_scheme_request_get_http_method(request) == nullptr
                                        ? ""
                                        : webkit_uri_scheme_request_get_http_method(request);
    if (method != "POST" || requester != view_ || view_uri == nullptr ||
        !may_invoke(origin, referer, view_uri)) {
        finish_scheme_request(request, 403, "application/json",
                              answer_envelope(std::unexpected(invoke_refused_text(origin))),
                              std::nullopt);
        return;
    }
    const auto type = request_header(request, "Content-Type");
    // Prefixes are compared so that parameters may follow, as in "application/json;
    // charset=utf-8". A missing type counts as JSON; a type outside these two makes the body raw
    // bytes.
    const bool is_json = !type || starts_with(*type, "application/json") || starts_with(*type, "text/plain");
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        dispatch_invoke(request, std::move(command), is_json ? RequestBody(nlohmann::json::object())
                                                             : RequestBody(RawBytes{}));
        return;
    }
    g_object_ref(request);
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    auto* read = new BodyRead{this, alive_, request, sink, nullptr};
    read->done = [this, request, command = std::move(command), is_json](std::string bytes) mutable {
        // A body of exactly 1,048,576 bytes is still parsed here; one more byte sends it to the
        // pool.
        if (bytes.size() <= kInlineParseBytes) {
            dispatch_invoke(request, std::move(command), parse_body(std::move(bytes), is_json));
            return;
        }
        // Large bodies are parsed off the main thread, then dispatched on it.
        g_object_ref(request);
        // The extra reference taken above is needed because on_body_read drops its own as soon as
        // done returns. The last posted step releases it, even when the host is gone.
        std::weak_ptr<bool> alive = alive_;
        dispatcher_->services().pool->submit(
            [this, alive, request, command = std::move(command), is_json,
             bytes = std::move(bytes)]() mutable {
                // post takes a std::function, whose captures must be copyable; sharing the parsed
                // body lets it travel without copying its content.
                auto parsed = std::make_shared<RequestBody>(parse_body(std::move(bytes), is_json));
                post([this, alive, request, command = std::move(command), parsed]() mutable {
                    if (const auto still = alive.lock(); still && *still) {
                        dispatch_invoke(request, std::move(command), std::move(*parsed));
                    }
                    g_object_unref(request);
                });
            });
    };
    g_output_stream_splice_async(sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(
                                     G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

// The reference taken here is released by the task that the responder posts, so the responder has
// to be called exactly once: without a call the request stays open, and a second call would
// release it twice. It may be called from another thread, as post brings the answer back to the
// main loop.
void GtkHost::dispatch_invoke(WebKitURISchemeRequest* request, std::string command,
                              RequestBody body) {
    g_object_ref(request);
    std::weak_ptr<bool> alive = alive_;
    Responder respond = [request, alive](CommandOutcome outcome) {
        auto envelope = std::make_shared<std::string>(answer_envelope(outcome));
        post([request, alive, envelope] {
            if (const auto still = alive.lock(); still && *still) {
                finish_scheme_request(request, 200, "application/json", std::move(*envelope),
                                      std::nullopt);
            }
            g_object_unref(request);
        });
    };
    if (dispatcher_ == nullptr || !dispatcher_->has(command)) {
        respond(std::unexpected(command_not_found_text(command)));
        return;
    }
    dispatcher_->dispatch(command, std::move(body), std::move(respond));
}

namespace {

struct DialogRun {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<DialogAnswer> answer;
};

// Sets the answer once on each path: a chosen local path, an error text for a file without one, or
// an empty optional for a cancelled dialog. The empty optional is a success value, so cancelling
// is not reported as an error.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    if (response != GTK_RESPONSE_ACCEPT) {
        run->answer.set_value(std::optional<std::filesystem::path>{});
    } else if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
        gchar* path = g_file_get_path(file);
        if (path != nullptr) {
            run->answer.set_value(std::optional<std::filesystem::path>(path));
            g_free(path);
        } else {
            gchar* uri = g_file_get_uri(file);
            run->answer.set_value(std::unexpected("not a local file: " + std::string(uri)));
            g_free(uri);
        }
        g_object_unref(file);
    } else {
        run->answer.set_value(std::optional<std::filesystem::path>{});
    }
    // GTK does not own native dialogs, so the reference from creating it is given up here.
    g_object_unref(dialog);
}

}  // namespace

DialogAnswer GtkFileDialogs::pick_open_file(const FileFilter& filter) {
    return run(false, {}, filter);
}

DialogAnswer GtkFileDialogs::pick_save_file(const std::string& default_name,
                                            const FileFilter& filter) {
    return run(true, default_name, filter);
}

// Has to be called from a worker thread, which waits at the end for the answer. On the main thread
// that wait would block the very loop that has to deliver the dialog's response.
DialogAnswer GtkFileDialogs::run(bool save, const std::string& default_name,
                                 const FileFilter& filter) {
    // A std::function needs copyable captures and a promise can only be moved, so it is shared
    // with the posted task and then moved into the DialogRun.
    auto answer = std::make_shared<std::promise<DialogAnswer>>();
    auto future = answer->get_future();
    GtkHost* host = &host_;
    GtkHost::post([host, answer, save, default_name, filter] {
        // Tested here on the main loop, where the window cannot be closed between the test and its
        // use. A closed window makes the waiting get() throw this error.
        if (host->window() == nullptr) {
            answer->set_exception(std::make_exception_ptr(
                std::runtime_error("the window is closed")));
            return;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            nullptr, host->window(),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            gtk_file_filter_add_pattern(file_filter, case_insensitive_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, file_filter);  // takes the filter
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, default_name.c_str());
        }
        auto* run = new DialogRun{dialog, std::move(*answer)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // A dialog dropped without an answer (the loop ended) breaks the promise,
    // which the command reports as the wait having failed.
    return future.get();
}

}  // namespace ovrin
