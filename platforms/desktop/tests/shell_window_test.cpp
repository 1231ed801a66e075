// The real window under a private X server: its size, the page's origin and
// policy, invoke and listen, the origin rule, large bodies and a screenshot.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asset_table_builder.h"
#include "audio_file_fixtures.h"
#include "shell/gtk_host.h"
#include "shell/menu_model.h"
#include "shell/studio_window.h"
#include "shell/host_context.h"
#include "shell/studio_commands.h"
#include "shell_virtual_display.h"
#include "ovrin_core.h"

// What the system's window, font and web view libraries keep until the
// process ends (their caches and the script context kept on purpose).
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name, hence the C linkage. A leak is left out of
    // the report when a frame of its allocation stack matches one of the patterns. Patterns match
    // parts of a name, so "libpango" covers each library whose name starts that way.
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}

namespace ovrin {
namespace {

using nlohmann::json;
using test::run_script;

// Builds a complete host for each test: asset table, context, engine, window and dispatcher, all
// on the one shared display. Members are destroyed in reverse order of declaration, so the window
// goes before the context and the asset table it was built on. Keep that order when adding
// members.
class WindowTest : public ::testing::Test {
protected:
    // `embedded`: the program's own page; otherwise the test page, with the
    // hash of its second inline script left out of the table.
    void open(bool embedded = false) {
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
        ASSERT_TRUE(init_gtk());
        const AssetTable* assets = &embedded_asset_table();
        if (!embedded) {
            auto built = tools::build_asset_table(OVRIN_WINDOW_PAGE);
            ASSERT_TRUE(built.has_value()) << built.error();
            owned_ = std::make_unique<tools::OwnedAssetTable>(std::move(*built));
            for (auto& asset : owned_->built().slots) {
                if (asset.key == "/index.html") {
                    ASSERT_EQ(asset.page_hashes.size(), 2u);
                    // Without its hash in the policy the second inline script must be blocked by
                    // the web view, which PageUnderItsOriginWithPolicyOnHtmlOnly checks through
                    // window.unhashedRan.
                    asset.page_hashes.pop_back();
                }
            }
            // The slots were edited after the table was built, so the refresh has to come before
            // the table is taken.
            owned_->refresh();
            assets = &owned_->table();
        }
        auto context = build_host_context(*assets);
        ASSERT_TRUE(context.has_value()) << context.error();
        context_ = std::make_unique<HostContext>(std::move(*context));

        // cmd_get_runtime_info is expected to report this rate back to the page as 44100.
        state_->engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
        // The order matters: the services need the host as their emitter, the dispatcher takes the
        // services over by move, and the host can be given the dispatcher only once that exists.
        host_ = GtkHost::create(*context_, GtkHostOptions{});
        CommandServices services = make_command_services(state_, &pool_);
        services.emitter = host_.get();
        dispatcher_ = std::make_unique<Dispatcher>(std::move(services));
        register_studio_commands(*dispatcher_);
        // A command's outcome is JSON text, so the handler writes the quotes itself. Reserving the
        // two extra bytes up front keeps a 150 MB string from being reallocated while it is built.
        add_sync<StringArg>(*dispatcher_, "test_echo", {"data"},
                            [](const CommandServices&, std::string data) -> CommandOutcome {
                                std::string out;
                                out.reserve(data.size() + 2);
                                out += '"';
                                out += data;  // the test sends no characters that need escaping
                                out += '"';
                                return out;
                            });
        // Counts its own runs, so a test can tell a call that was refused from one that ran and
        // whose answer got lost.
        add_sync<>(*dispatcher_, "test_count", {}, [this](const CommandServices&) -> CommandOutcome {
            ++counted_;
            return std::to_string(counted_.load());
        });
        host_->set_dispatcher(dispatcher_.get());
        // A view that has not begun to load is not loading either, so the URI is checked as well.
        ASSERT_TRUE(test::pump_until([&] {
            return !webkit_web_view_is_loading(host_->view()) &&
                   webkit_web_view_get_uri(host_->view()) != nullptr;
        }));
        // The view can report the load finished while the page's module
        // scripts still run, so wait for the document itself.
        ASSERT_TRUE(test::pump_until([&] {
            // A script that fails gives no value, which compares unequal to "complete", so the
            // loop simply asks again.
            return run_script(host_->view(), "return document.readyState").value ==
                   std::optional<std::string>("complete");
        })) << "the page never finished loading";
    }

    // Runs `body` in the page and returns its value as text, so a script's null comes back as
    // "null". A failed script marks the test as failed without ending it, and the error comes back
    // in angle brackets, where it shows up in the caller's own comparison.
    std::string script(const std::string& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto answer = run_script(host_->view(), body, timeout);
        EXPECT_TRUE(answer.value.has_value()) << body << ": " << answer.error;
        return answer.value.value_or("<" + answer.error + ">");
    }

    test::VirtualDisplay& display_ = test::VirtualDisplay::shared();
    std::unique_ptr<tools::OwnedAssetTable> owned_;
    std::unique_ptr<HostContext> context_;
    std::shared_ptr<AppAudioState> state_ = std::make_shared<AppAudioState>();
    TaskPool pool_{2};
    std::unique_ptr<GtkHost> host_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::atomic<int> counted_{0};
};

TEST_F(WindowTest, OpensAtItsSizeAndKeepsItsMinimum) {
    open();
    int width = 0, height = 0;
    // The menu bar sits above the page, outside its size.
    const int menu = gtk_widget_get_allocated_height(GTK_WIDGET(host_->menu_bar()));
    // The window's height is the page's plus the menu bar's. With a menu bar 25 high, the window
    // would be 865 high while the page still has its 840.
    EXPECT_GT(menu, 0);
    gtk_window_get_size(host_->window(), &width, &height);
    EXPECT_EQ(width, 1340);
    EXPECT_EQ(height, 840 + menu);
    EXPECT_STREQ(gtk_window_get_title(host_->window()), "Ovrin");
    EXPECT_EQ(script("return window.innerWidth + 'x' + window.innerHeight"), "1340x840");
    // 400x300 is below the minimum on both axes, so the window must stop at 1020 by 680 plus the
    // menu bar or above.
    gtk_window_resize(host_->window(), 400, 300);
    // The new size arrives with the X server's answer.
    test::pump_until([&] {
        gtk_window_get_size(host_->window(), &width, &height);
        return width != 1340;
    }, std::chrono::seconds(5));
    // The limit holds for the page: the menu bar is added to the window's height and must not be
    // taken out of the page's 680.
    EXPECT_GE(width, 1020);
    EXPECT_GE(height, 680 + menu);
    EXPECT_GE(std::stoi(script("return String(window.innerHeight)")), 680);
}

TEST_F(WindowTest, PageUnderItsOriginWithPolicyOnHtmlOnly) {
    open();
    EXPECT_EQ(script("return location.href"), "ovrin://localhost/");
    EXPECT_EQ(script("return String(window.isSecureContext)"), "true");
    // Web engines offer crypto.subtle in secure contexts only, so this shows that the custom
    // scheme really is treated as one.
    EXPECT_EQ(script("return typeof crypto.subtle"), "object");
    const auto policy = script("return (await fetch('/')).headers.get('content-security-policy')");
    const auto& table = owned_->table();
    const auto* index = table.find("/index.html");
    ASSERT_NE(index, nullptr);
    // The policy has to carry both kinds of hash: those shared by the whole table and those of the
    // page itself, of which open() left one.
    EXPECT_NE(policy.find(std::string(table.global_hashes()[0])), std::string::npos) << policy;
    EXPECT_NE(policy.find(std::string(table.page_hashes(*index)[0])), std::string::npos) << policy;
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(policy.rfind("default-src 'self'; connect-src 'self' ", 0), 0u) << policy;
    EXPECT_EQ(script("return String((await fetch('/index.html')).headers.get('content-security-policy'))"),
              policy);
    // headers.get answers null for a header that is not there, and String turns it into "null". A
    // script file must be served without a policy.
    EXPECT_EQ(script("return String((await fetch('/app.js')).headers.get('content-security-policy'))"),
              "null");
    EXPECT_EQ(script("return (await fetch('/app.js')).headers.get('content-type')"),
              "text/javascript; charset=utf-8");
    // The hashed inline script and the file ran; the one whose hash is missing did not.
    EXPECT_EQ(script("return String(window.externalRan)"), "true");
    EXPECT_EQ(script("return String(window.hashedRan)"), "true");
    EXPECT_EQ(script("return String(window.unhashedRan)"), "undefined");
}

TEST_F(WindowTest, InvokeResolvesAndRejectsWithThePlainText) {
    open();
    const auto info = json::parse(script(
        "return JSON.stringify(await window.__OVRIN__.invoke('cmd_get_runtime_info', {}))"));
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["sampleRate"], 44100);
    // No track is loaded here, so the engine refuses to play. `typeof e` shows that the promise is
    // rejected with a bare string and not with an Error object, which the page's code can then
    // show as it is.
    EXPECT_EQ(script("try { await window.__OVRIN__.invoke('cmd_set_playing', {playing: true});"
                     " return 'resolved'; } catch (e) { return typeof e + ':' + e; }"),
              "string:set_playing failed rc=-2");
    // Command names are matched by exact letter case.
    EXPECT_EQ(script("try { await window.__OVRIN__.invoke('cmd_Seek', {frame: 1}); return 'x'; }"
                     " catch (e) { return e; }"),
              "Command cmd_Seek not found");
    // A fraction must be refused with the argument's name and the expected type, not cut down to
    // frame 1.
    EXPECT_EQ(script("try { await window.__OVRIN__.invoke('cmd_seek', {frame: 1.5}); return 'x'; }"
                     " catch (e) { return e; }"),
              "invalid args `frame` for command `cmd_seek`: invalid type: floating point `1.5`, "
              "expected i64");
    // A command without a result resolves to null, not undefined.
    EXPECT_EQ(script("return String(await window.__OVRIN__.invoke('cmd_set_speed', {speed: 1.5}))"),
              "null");
    // A typed array travels as raw bytes and has no named arguments, so the lookup of `speed` must
    // fail with a message of its own.
    EXPECT_EQ(script("try { await window.__OVRIN__.invoke('cmd_set_speed', new Uint8Array([1]));"
                     " return 'x'; } catch (e) { return e; }"),
              "invalid args `speed` for command `cmd_set_speed`: command cmd_set_speed expected a "
              "value for key speed but the IPC call used a bytes payload");
}

TEST_F(WindowTest, EventsReachListenersAndTelemetryIsCoalesced) {
    open();
    // window.off is kept without await and called as a function further down, while off2 is
    // awaited, so what listen returns must work both ways. The race proves that awaiting it ends:
    // if the 4 s timer won, `raced` would be undefined and the text would read "function
    // undefined".
    EXPECT_EQ(script("window.got = []; window.ticks = 0;"
           "window.off = window.__OVRIN__.listen('ovrin://menu-action', p => window.got.push(p));"
           "const off2 = await window.__OVRIN__.listen('ovrin://telemetry', p => { window.ticks++;"
           " window.lastTick = p.playheadFrame; });"
           "const raced = await Promise.race([window.__OVRIN__.listen('x', () => {}),"
           " new Promise(r => setTimeout(r, 4000))]);"
           "return typeof off2 + ' ' + typeof raced"),
              "function function");
    // The payload is JSON text, so a string carries its own quotes.
    host_->emit("ovrin://menu-action", "\"file_open\"");
    // A burst of telemetry from another thread: the page sees the newest, never a backlog.
    std::thread burst([&] {
        for (int i = 1; i <= 500; ++i) {
            host_->emit("ovrin://telemetry", "{\"playheadFrame\":" + std::to_string(i) + "}");
        }
    });
    // The join holds the main thread until all 500 events are emitted, and the main loop runs
    // again only after that.
    burst.join();
    // Each check runs a script, and waiting for its answer turns the main loop, which also lets
    // pending events through.
    EXPECT_TRUE(test::pump_until([&] { return script("return String(window.lastTick)") == "500"; }));
    EXPECT_EQ(script("return JSON.stringify(window.got)"), "[\"file_open\"]");
    const int ticks = std::stoi(script("return String(window.ticks)"));
    // The newest value must arrive, but a count of 500 would mean that nothing was merged.
    EXPECT_GE(ticks, 1);
    EXPECT_LT(ticks, 500);
    script("window.off(); return ''");
    // Sent after the listener was taken off. The 300 ms give a wrongly delivered event time to
    // arrive before the list is compared.
    host_->emit("ovrin://menu-action", "\"app_about\"");
    test::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(script("return JSON.stringify(window.got)"), "[\"file_open\"]");
}

TEST_F(WindowTest, AnotherOriginCannotInvokeNavigateOrOpenWindows) {
    open();
    // Collects messages from the frame by their kind and goes on once two different kinds have
    // come in; a repeated kind overwrites its value and does not count twice.
    const auto reports = json::parse(script(
        "const seen = {};"
        "await new Promise(resolve => {"
        "  window.addEventListener('message', e => { seen[e.data.kind] = e.data.value;"
        "    if (Object.keys(seen).length >= 2) resolve(); });"
        "  const f = document.createElement('iframe');"
        "  f.setAttribute('sandbox', 'allow-scripts');"
        "  f.src = '/frame.html'; document.body.appendChild(f); });"
        "return JSON.stringify(seen)"));
    // The sandboxed frame has an origin of its own ("null"): both its host
    // object and a plain request fail, and no command runs.
    EXPECT_FALSE(reports.contains("host-ok")) << reports.dump();
    EXPECT_TRUE(reports.contains("host-refused")) << reports.dump();
    EXPECT_EQ(counted_.load(), 0) << reports.dump();
    // The first run that counts is this one, from the page itself. The answer "1" shows that the
    // command works and that the frame's attempts never reached it.
    EXPECT_EQ(script("return String(await window.__OVRIN__.invoke('test_count', {}))"), "1");
    // window.open returns null when no window was opened.
    EXPECT_EQ(script("return String(window.open('https://example.com/'))"), "null");
    // Assigning location.href only starts a navigation, so the script still answers. The wait
    // leaves time for the page to change if the navigation were let through.
    script("location.href = 'https://example.com/'; return ''");
    test::pump_for(std::chrono::milliseconds(500));
    EXPECT_STREQ(webkit_web_view_get_uri(host_->view()), "ovrin://localhost/");
    EXPECT_EQ(script("return location.href"), "ovrin://localhost/");
}

TEST_F(WindowTest, A150MegabyteBodyRoundTrips) {
    open();
    const auto answer = script(
        "const unit = 'abcdefghijklmnopqrstuvwxyz0123456789+/ABCDEFGHIJKLMNOPQRSTUVWXYZ';"
        "const data = unit.repeat(150 * 1024 * 1024 / unit.length);"
        "const back = await window.__OVRIN__.invoke('test_echo', {data});"
        "return back.length + ':' + (back === data)",
        std::chrono::minutes(8));  // generous: the sanitizer build copies 150 MB several times
    EXPECT_EQ(answer, std::to_string(150 * 1024 * 1024) + ":true");
}

TEST_F(WindowTest, ScreenshotOfTheStudioWindow) {
    open(/*embedded=*/true);
    // The embedded page is the studio page when it was built, else the
    // placeholder; both show the version the native side answers.
    ASSERT_TRUE(test::pump_until([&] {
        // The body may not exist yet while the page loads, and reading its text would then throw.
        return script("return document.body ? document.body.innerText : ''").find("1.0.4") !=
               std::string::npos;
    }));
    test::pump_for(std::chrono::milliseconds(500));
    std::filesystem::create_directories(OVRIN_SCREENSHOT_DIR);
    const std::string path = std::string(OVRIN_SCREENSHOT_DIR) + "/studio_window.png";
    // With an older picture gone, the file found below can only come from this run.
    std::filesystem::remove(path);
    // `import` and `identify` are ImageMagick's tools. The first takes the root window, which is
    // the whole screen; with %k the second prints the number of different colours in the picture.
    const std::string command = "import -display " + display_.name() + " -window root " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string colours = "identify -format %k " + path;
    FILE* pipe = ::popen(colours.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, pipe), nullptr);
    ::pclose(pipe);
    // A painted page has text and shades; a blank or black window has one or two colours.
    EXPECT_GT(std::atoi(buffer), 20) << path;
}

// colours in a screenshot of the whole screen of `display`.
int screenshot_colours(const std::string& display, const std::string& path) {
    // Answers -1 when a tool fails or prints nothing. Callers that poll until the count exceeds 20
    // then just try again, for instance while the window is not up yet.
    std::filesystem::remove(path);
    const std::string command = "import -display " + display + " -window root " + path;
    if (std::system(command.c_str()) != 0) {
        return -1;
    }
    FILE* pipe = ::popen(("identify -format %k " + path).c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::atoi(buffer) : -1;
}

TEST(ProgramWindowTest, TheProgramOpensItsWindowWithPersistentPageStorage) {
    auto& display = test::VirtualDisplay::shared();
    ASSERT_TRUE(display.ok());
    // The process id keeps runs at the same time apart. Ids are used again, so a folder left by an
    // earlier run is removed first.
    const auto home = std::filesystem::temp_directory_path() /
                      ("ovrin-window-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "runtime");
    // The child inherits DISPLAY, which the shared display has set, and so opens its window on the
    // private server. Its data and runtime folders lie under `home`, away from the user's own, and
    // the sound server's address is a socket that does not exist.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (home / "no-such-socket").string()).c_str(), 1);
        ::execl(OVRIN_PROGRAM, OVRIN_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto storage = home / "data" / "com.tarnwick.ovrin";
    int colours = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::filesystem::create_directories(OVRIN_SCREENSHOT_DIR);
    const std::string path = std::string(OVRIN_SCREENSHOT_DIR) + "/program_window.png";
    while (std::chrono::steady_clock::now() < deadline && colours <= 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // With WNOHANG, waitpid returns 0 as long as the child runs and its id once it has ended,
        // so a crash at start is reported at once and not after the full 60 s.
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended early";
        colours = screenshot_colours(display.name(), path);
    }
    EXPECT_GT(colours, 20) << path;
    ASSERT_TRUE(std::filesystem::is_directory(storage));
    // The permissions must be exactly 0700: the folder keeps the page's storage and no other user
    // may read it.
    EXPECT_EQ(std::filesystem::status(storage).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
}


// --- The menu, drops and the launch file ----------------------------------------

// A key press as the keyboard would deliver it to the window.
void press_key(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
    GdkDisplay* display = gdk_display_get_default();
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the window, so the event has to be given one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // GTK looks at the hardware key code as well as the key value when it matches accelerators, so
    // the code is looked up in the keymap. If there is none, the field stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    // GTK expects input events to name the device they come from.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    // The same event is sent again as the release, so no key stays down for the next press.
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* at = list; at != nullptr; at = at->next) {
        out.push_back(GTK_WIDGET(at->data));
    }
    // Frees the list's nodes only. The widgets still belong to the container, so the returned
    // pointers are good for as long as it keeps them.
    g_list_free(list);
    return out;
}

// The item of the menu bar whose label is `label` (with its mnemonic).
GtkMenuItem* menu_item(GtkMenuBar* bar, std::string_view menu, std::string_view label) {
    // Compares labels with their underscore, such as "_File" and "_Quit", and returns the first
    // match or null.
    for (GtkWidget* top : children_of(GTK_WIDGET(bar))) {
        if (gtk_menu_item_get_label(GTK_MENU_ITEM(top)) != menu) continue;
        for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            // The label can be null, and a comparison with a string_view would then read through
            // it.
            if (text != nullptr && text == label) return GTK_MENU_ITEM(item);
        }
    }
    return nullptr;
}

// Ctrl+Q typed on the display's keyboard, with the pointer over the window.
bool type_control_q(const std::string& display_name) {
    // Opens a connection of its own to the X server, so the keys take the whole way through the
    // server to the program in the other process, unlike press_key, which hands an event straight
    // to GTK in this one.
    Display* x = XOpenDisplay(display_name.c_str());
    if (x == nullptr) return false;
    // The pointer goes first because X sends keys to the window under the pointer as long as no
    // window has been given the focus. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(x, -1, 400, 300, CurrentTime);
    const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(x, XK_q);
    // Control goes down before Q and comes up after it, so Q arrives with the modifier held.
    XTestFakeKeyEvent(x, control, True, CurrentTime);
    XTestFakeKeyEvent(x, q, True, CurrentTime);
    XTestFakeKeyEvent(x, q, False, CurrentTime);
    XTestFakeKeyEvent(x, control, False, CurrentTime);
    // Waits until the server has handled the requests; they could otherwise still sit in the
    // buffer when the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

TEST(ProgramWindowTest, QuitFromTheKeyboardEndsTheProgramWithExitCodeZero) {
    auto& display = test::VirtualDisplay::shared();
    ASSERT_TRUE(display.ok());
    test::ScratchDir home;
    std::filesystem::create_directories(home.path() / "runtime");
    const auto launch = home.path() / "notes.txt";  // a launch file that is no audio opens nothing
    test::write_file(launch, std::string("text"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "no-such-socket").string()).c_str(), 1);
        ::execl(OVRIN_PROGRAM, OVRIN_PROGRAM, launch.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string path = std::string(OVRIN_SCREENSHOT_DIR) + "/program_before_quit.png";
    std::filesystem::create_directories(OVRIN_SCREENSHOT_DIR);
    int colours = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && colours <= 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended early";
        colours = screenshot_colours(display.name(), path);
    }
    // The window must have been painted before the keys are sent, or there would be nothing to
    // receive them.
    ASSERT_GT(colours, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // past the launch file's 750 ms
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    ASSERT_TRUE(type_control_q(display.name()));
    int status = -1;
    pid_t ended = 0;
    // 200 rounds of 50 ms give the program about 10 s to end.
    for (int i = 0; i < 200 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    // A program that is still running is killed and reaped, so it does not stay on the display
    // that the following tests share.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "Ctrl+Q did not end the program";
    }
    // Ending by a signal is not a normal exit and has no exit code, so this is checked before the
    // code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MenuModelTest, FileEditHelpWithTheirLabelsOrderAndAccelerators) {
    const auto menu = studio_menu();
    ASSERT_EQ(menu.size(), 3u);
    // The expected menus as one flat list in display order; the submenu's title is repeated in
    // each row so that an entry in the wrong menu shows.
    struct Row {
        std::string_view menu;
        MenuEntryKind kind;
        std::string_view id, label, accelerator;
    };
    const Row expected[] = {
        {"_File", MenuEntryKind::item, "file_open", "_Open Audio File\u2026", "<Control>o"},
        {"_File", MenuEntryKind::item, "open_catalog", "Browse Studio _Catalog\u2026", "<Control>k"},
        {"_File", MenuEntryKind::item, "file_export", "_Export Practice WAV\u2026", "<Control>e"},
        {"_File", MenuEntryKind::separator, "", "", ""},
        {"_File", MenuEntryKind::quit, "", "_Quit", "<Control>q"},
        {"_Edit", MenuEntryKind::cut, "", "Cu_t", ""},
        {"_Edit", MenuEntryKind::copy, "", "_Copy", ""},
        {"_Edit", MenuEntryKind::paste, "", "_Paste", ""},
        {"_Edit", MenuEntryKind::select_all, "", "Select _All", ""},
        {"_Help", MenuEntryKind::item, "app_check_updates", "Check for _Updates\u2026", ""},
        {"_Help", MenuEntryKind::separator, "", "", ""},
        {"_Help", MenuEntryKind::item, "app_about", "_About Ovrin", ""},
    };
    std::size_t row = 0;
    for (const Submenu& submenu : menu) {
        for (const MenuEntry& entry : submenu.entries) {
            // An entry too many stops here before it reads past the table; an entry too few is
            // caught by the count after the loops.
            ASSERT_LT(row, std::size(expected));
            // `row` has already moved on, so the messages below count rows from 1.
            const Row& want = expected[row++];
            EXPECT_EQ(submenu.title, want.menu) << row;
            EXPECT_EQ(entry.kind, want.kind) << row;
            EXPECT_EQ(entry.id, want.id) << row;
            EXPECT_EQ(entry.label, want.label) << row;
            EXPECT_EQ(entry.accelerator, want.accelerator) << row;
            // One ellipsis character, never three full stops.
            EXPECT_EQ(entry.label.find("..."), std::string_view::npos) << row;
        }
    }
    EXPECT_EQ(row, std::size(expected));
    EXPECT_EQ(std::string_view("\u2026"), "\xE2\x80\xA6");
}

TEST(MenuModelTest, OnlyTheFiveProgramIdsReachThePage) {
    // The payload is the id as JSON text, with its quotes: file_open becomes "file_open" in
    // quotes.
    for (const auto id : {"app_about", "file_open", "file_export", "open_catalog", "app_check_updates"}) {
        EXPECT_EQ(menu_action_payload(id), "\"" + std::string(id) + "\"");
    }
    // The match is exact: another letter case, a trailing space or a line break is enough to
    // refuse an id. No payload means there is nothing to send.
    for (const auto id : {"", "File_open", "file_open ", "quit", "copy", "app_about\n"}) {
        EXPECT_EQ(menu_action_payload(id), std::nullopt) << id;
    }
}

// Adds the studio's wiring of menu, drops and files to the plain window. The wiring is held for
// the whole test and, as a member of the derived class, is destroyed before the host, the state
// and the pool that it was made from.
class StudioWindowTest : public WindowTest {
protected:
    void open_wired() {
        // The host exists only after open(), so the wiring has to come second.
        open();
        wiring_ = wire_studio_window(*host_, state_, pool_);
    }
    // Subscribes the page to `event`; its payloads are collected in window.got[event].
    void page_listens(const std::string& event) {
        // The lists of other events are kept, while the one for `event` starts empty again.
        // `event` goes into the script between single quotes and so must not contain one.
        script("window.got = window.got || {}; window.got['" + event + "'] = [];"
               "window.__OVRIN__.listen('" + event + "', function (p) { window.got['" + event +
               "'].push(p); }); return 'ok'");
    }
    std::string got(const std::string& event) {
        // Answers "null" when the page never subscribed to `event` and "[]" when it did but
        // nothing has arrived; tests wait for the text to differ from "[]".
        return script("return JSON.stringify((window.got || {})['" + event + "'] || null)");
    }
    // A short FLAC, MP3 and text file in the scratch folder.
    void make_files() {
        // Half a second of stereo: 44100 / 2 = 22050 frames. The FLAC and the MP3 are made from
        // the WAV with ffmpeg, so tests check have_ffmpeg() before they call this.
        const auto pcm = test::stereo_sine_s16(44100 / 2, 44100, 330.0, 0.3);
        const auto wav = scratch_.path() / "tone.wav";
        test::write_file(wav, test::wav_s16(2, 44100, pcm));
        ASSERT_TRUE(test::ffmpeg_encode(wav, "-c:a flac", scratch_.path() / "Dropped Song.flac"));
        ASSERT_TRUE(test::ffmpeg_encode(wav, "-c:a libmp3lame -b:a 128k", scratch_.path() / "other.mp3"));
        test::write_file(scratch_.path() / "notes.txt", std::string("not audio at all"));
    }
    std::string uri_of(const std::string& name) {
        // Escapes what a URI cannot hold, so the space in "Dropped Song.flac" becomes %20. The
        // text is GLib's and is freed after it has been copied.
        gchar* uri = g_filename_to_uri((scratch_.path() / name).c_str(), nullptr, nullptr);
        std::string out = uri;
        g_free(uri);
        return out;
    }

    test::ScratchDir scratch_;
    StudioWindowWiring wiring_;
};

TEST_F(StudioWindowTest, TheMenuBarShowsTheTableAboveThePage) {
    open_wired();
    std::vector<std::string> titles;
    for (GtkWidget* top : children_of(GTK_WIDGET(host_->menu_bar()))) {
        titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(top)));
        EXPECT_TRUE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(top)));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"_File", "_Edit", "_Help"}));
    for (const Submenu& submenu : studio_menu()) {
        for (const MenuEntry& entry : submenu.entries) {
            if (entry.kind == MenuEntryKind::separator) continue;
            GtkMenuItem* item = menu_item(host_->menu_bar(), submenu.title, entry.label);
            ASSERT_NE(item, nullptr) << entry.label;
            EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(item))) << entry.label;
        }
    }
    // Two items and the separator, which the loop above skips.
    EXPECT_EQ(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(
                  children_of(GTK_WIDGET(host_->menu_bar()))[2]))).size(), 3u);
}

TEST_F(StudioWindowTest, AcceleratorsSendMenuActionsAndNeverReachThePage) {
    open_wired();
    page_listens(kMenuActionEvent);
    // The listener runs in the capture phase, before handlers on the elements below, so a handler
    // there cannot hide a key from it.
    script("window.keys = []; document.addEventListener('keydown', function (e) {"
           " window.keys.push((e.ctrlKey ? 'C-' : '') + e.key); }, true); return 'ok'");
    gtk_widget_grab_focus(GTK_WIDGET(host_->view()));
    test::pump_for(std::chrono::milliseconds(200));
    // A key that is no accelerator does reach the page, so the page would see one.
    press_key(host_->window(), GDK_KEY_l, GDK_CONTROL_MASK);
    ASSERT_TRUE(test::pump_until([&] { return script("return window.keys.join(',')") == "C-l"; },
                                 std::chrono::seconds(10)));
    // These three are accelerators in the menu table and must be taken by the window before the
    // page sees them.
    press_key(host_->window(), GDK_KEY_o, GDK_CONTROL_MASK);
    press_key(host_->window(), GDK_KEY_k, GDK_CONTROL_MASK);
    press_key(host_->window(), GDK_KEY_e, GDK_CONTROL_MASK);
    ASSERT_TRUE(test::pump_until(
        [&] { return got(kMenuActionEvent) == R"(["file_open","open_catalog","file_export"])"; },
        std::chrono::seconds(10)))
        << got(kMenuActionEvent);
    // Marks the end: keys arrive in order, so once C-m is there, an accelerator that had slipped
    // through would stand between it and C-l.
    press_key(host_->window(), GDK_KEY_m, GDK_CONTROL_MASK);
    ASSERT_TRUE(test::pump_until(
        [&] { return script("return window.keys.join(',')") == "C-l,C-m"; }, std::chrono::seconds(10)))
        << script("return window.keys.join(',')");
}

TEST_F(StudioWindowTest, MenuItemsSendTheirIdsAndEditItemsEditThePage) {
    open_wired();
    page_listens(kMenuActionEvent);
    // Edit items are the web view's own editing commands.
    gtk_widget_grab_focus(GTK_WIDGET(host_->view()));
    // The selection is made in the page's own process and shows up there a little later, hence the
    // wait before copying it.
    gtk_menu_item_activate(menu_item(host_->menu_bar(), "_Edit", "Select _All"));
    ASSERT_TRUE(test::pump_until([&] { return script("return String(window.getSelection())") != ""; },
                                 std::chrono::seconds(10)));
    gtk_menu_item_activate(menu_item(host_->menu_bar(), "_Edit", "_Copy"));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    std::string copied;
    EXPECT_TRUE(test::pump_until([&] {
        // Gives a new string that must be freed, or null while the clipboard holds no text. The
        // copy takes a moment to arrive, so it is asked for again until the page's text is there.
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        copied = text == nullptr ? "" : text;
        g_free(text);
        return copied.find("window test page") != std::string::npos;
    }, std::chrono::seconds(10))) << copied;
    // Activated in another order than the menus show them, so the expected list proves that the
    // ids come in the order of the clicks.
    gtk_menu_item_activate(menu_item(host_->menu_bar(), "_Help", "Check for _Updates\u2026"));
    gtk_menu_item_activate(menu_item(host_->menu_bar(), "_Help", "_About Ovrin"));
    gtk_menu_item_activate(menu_item(host_->menu_bar(), "_File", "_Open Audio File\u2026"));
    ASSERT_TRUE(test::pump_until(
        [&] { return got(kMenuActionEvent) == R"(["app_check_updates","app_about","file_open"])"; },
        std::chrono::seconds(10)))
        << got(kMenuActionEvent);
}

TEST_F(StudioWindowTest, QuitEndsTheLoopWithExitCodeZero) {
    open_wired();
    GtkMenuItem* quit = menu_item(host_->menu_bar(), "_File", "_Quit");
    ASSERT_NE(quit, nullptr);
    // An idle source runs once the main loop turns, so the item is activated while run() is in its
    // loop, and G_SOURCE_REMOVE makes that happen once.
    g_idle_add([](gpointer item) -> gboolean {
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return G_SOURCE_REMOVE;
    }, quit);
    EXPECT_EQ(host_->run(), 0);
}

TEST_F(StudioWindowTest, ADropOpensOnlyTheFirstAudioFile) {
    ASSERT_TRUE(test::have_ffmpeg());
    make_files();
    open_wired();
    page_listens(kFileOpenedEvent);
    // The text file in front is passed over, the FLAC is the first audio file and is opened, and
    // the two songs after it are ignored.
    host_->handle_dropped_uris({uri_of("notes.txt"), uri_of("Dropped Song.flac"), uri_of("other.mp3"),
                                "https://example.org/song.wav"});
    ASSERT_TRUE(test::pump_until([&] { return got(kFileOpenedEvent) != "[]"; },
                                 std::chrono::seconds(30)));
    // Time for a second event, which would be wrong, to show itself before they are counted.
    test::pump_for(std::chrono::milliseconds(1500));
    const auto events = json::parse(got(kFileOpenedEvent));
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["title"], "Dropped Song");
    EXPECT_EQ(events[0]["isLocalFile"], true);
    // The counter shows that one load was started; an event alone would not reveal a second load
    // that was superseded.
    EXPECT_EQ(state_->load_generation.load(), 1u);
    // A drop with no audio file opens nothing.
    host_->handle_dropped_uris({uri_of("notes.txt")});
    test::pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(state_->load_generation.load(), 1u);
}

TEST_F(StudioWindowTest, TheLaunchFileOpensOnceAfter750msAndReachesALateListener) {
    ASSERT_TRUE(test::have_ffmpeg());
    make_files();
    open_wired();
    const auto started = std::chrono::steady_clock::now();
    start_launch_file_thread(wiring_.files, scratch_.path() / "Dropped Song.flac");
    // The counter moves when the load begins, so the time measured here is the delay and not the
    // decoding.
    ASSERT_TRUE(test::pump_until([&] { return state_->load_generation.load() == 1; },
                                 std::chrono::seconds(10)));
    const auto opened = std::chrono::steady_clock::now() - started;
    // The lower bound leaves 10 ms of tolerance below the 750 ms; the upper one is wide enough for
    // a slow machine.
    EXPECT_GE(opened, std::chrono::milliseconds(740));
    EXPECT_LT(opened, std::chrono::milliseconds(2500));
    // The load finishes long before the page subscribes.
    ASSERT_TRUE(test::pump_until([&] {
        // The snapshot holds a null track until a load has been completed.
        const auto track = state_->snapshot.read();
        return *track != nullptr;
    }, std::chrono::seconds(30)));
    // Leaves time for the event to be sent while nobody listens, so what the page receives
    // afterwards must have been kept for it.
    test::pump_for(std::chrono::milliseconds(300));
    page_listens(kFileOpenedEvent);
    ASSERT_TRUE(test::pump_until([&] { return got(kFileOpenedEvent) != "[]"; },
                                 std::chrono::seconds(10)));
    // Delivered once: a second subscription gets nothing more.
    script("window.second = []; window.__OVRIN__.listen('ovrin://file-opened', function (p) {"
           " window.second.push(p); }); return 'ok'");
    test::pump_for(std::chrono::milliseconds(800));
    const auto events = json::parse(got(kFileOpenedEvent));
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["title"], "Dropped Song");
    EXPECT_EQ(script("return String(window.second.length)"), "0");
}

TEST_F(StudioWindowTest, ScreenshotWithTheFileMenuOpen) {
    open_wired();
    GtkWidget* file = children_of(GTK_WIDGET(host_->menu_bar()))[0];
    // Selecting an item of the menu bar opens its submenu. That happens in the main loop, so the
    // test waits until the menu is mapped before it takes the picture.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(host_->menu_bar()), file);
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(menu) != FALSE; },
                                 std::chrono::seconds(10)));
    test::pump_for(std::chrono::milliseconds(500));
    std::filesystem::create_directories(OVRIN_SCREENSHOT_DIR);
    const std::string path = std::string(OVRIN_SCREENSHOT_DIR) + "/studio_file_menu.png";
    EXPECT_GT(screenshot_colours(display_.name(), path), 20) << path;
    // Closes the menu again, so it does not stay open over the shared display.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(host_->menu_bar()));
}

// The file chooser window a native dialog shows without a portal.
GtkFileChooser* open_file_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next) {
        // Goes through all top-level windows of this process and passes over hidden choosers, such
        // as one from an earlier dialog.
        if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) {
            found = GTK_FILE_CHOOSER(at->data);
        }
    }
    g_list_free(windows);
    return found;
}

TEST_F(StudioWindowTest, FileDialogsOfferTheirFilterAndNameAndAnswerTheChoice) {
    open_wired();
    GtkFileDialogs dialogs(*host_);
    const struct {
        bool save;
        FileFilter filter;
        std::string name;
        gint response;
    } cases[] = {
        {true, FileFilter{"WAV Audio", {"wav"}}, "ovrin-practice.wav", GTK_RESPONSE_ACCEPT},
        {true, FileFilter{"WAV Audio", {"wav"}}, "take.wav", GTK_RESPONSE_CANCEL},
        {false, audio_file_filter(), "", GTK_RESPONSE_CANCEL},
        {false, audio_file_filter(), "", GTK_RESPONSE_ACCEPT},
    };
    // The upper-case extension must still pass the audio filter.
    const auto existing = scratch_.path() / "Song.FLAC";
    test::write_file(existing, std::string("x"));
    for (const auto& c : cases) {
        std::optional<DialogAnswer> answer;
        std::atomic<bool> done{false};
        // The pick calls block until the user answers, while the dialog needs the main loop to
        // appear at all. So the question is asked on a second thread and this one keeps the loop
        // turning. `done` is set after `answer` is written, and the answer is read after the join.
        std::thread asking([&] {
            answer = c.save ? dialogs.pick_save_file(c.name, c.filter) : dialogs.pick_open_file(c.filter);
            done = true;
        });
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(test::pump_until([&] { return (chooser = open_file_chooser()) != nullptr; },
                                     std::chrono::seconds(20)));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(std::string(gtk_file_filter_get_name(filter)), c.filter.name);
        // The chooser takes a name or a selection once it has read the folder.
        const auto comes_to_hold = [&](const std::string& wanted) {
            return test::pump_until([&] {
                gchar* chosen = gtk_file_chooser_get_filename(chooser);
                const bool there = chosen != nullptr && wanted == chosen;
                g_free(chosen);
                return there;
            }, std::chrono::seconds(10));
        };
        if (c.save) {
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            EXPECT_EQ(std::string(name), c.name);
            g_free(name);
            gtk_file_chooser_set_current_folder(chooser, scratch_.path().c_str());
            // A name other than the one offered, so the answer is shown to come from the dialog
            // and not from the suggestion.
            gtk_file_chooser_set_current_name(chooser, "chosen take.wav");
            EXPECT_TRUE(comes_to_hold((scratch_.path() / "chosen take.wav").string()));
        } else {
            EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
            EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
            gtk_file_chooser_select_filename(chooser, existing.c_str());
            EXPECT_TRUE(comes_to_hold(existing.string()));
        }
        gtk_dialog_response(GTK_DIALOG(chooser), c.response);
        const bool answered = test::pump_until([&] { return done.load(); }, std::chrono::seconds(10));
        // The thread must have returned before the join below, or the test would hang; a second
        // response, to cancel, lets it go. The case still fails on `answered`.
        if (!answered) {
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            test::pump_until([&] { return done.load(); }, std::chrono::seconds(10));
        }
        asking.join();
        ASSERT_TRUE(answered) << c.name;
        // The layers of the answer: the outer optional is filled once the call has returned, the
        // next level tells an answer from an error, and the innermost is a path or, for a
        // cancelled dialog, nothing.
        ASSERT_TRUE(answer && answer->has_value()) << c.name;
        if (c.response == GTK_RESPONSE_CANCEL) {
            EXPECT_FALSE(answer->value().has_value()) << c.name;
        } else {
            ASSERT_TRUE(answer->value().has_value()) << c.name;
            EXPECT_EQ(*answer->value(), c.save ? scratch_.path() / "chosen take.wav" : existing);
        }
        // Lets the closed dialog disappear, so that the next round does not pick it up as its own.
        test::pump_for(std::chrono::milliseconds(200));
    }
}

TEST(FileDialogPatternTest, ExtensionsMatchInAnyLetterCase) {
    EXPECT_EQ(case_insensitive_pattern("wav"), "*.[wW][aA][vV]");
    // Each letter becomes a pair of both cases, and the digit, which has none, stays as it is.
    EXPECT_EQ(case_insensitive_pattern("m4a"), "*.[mM]4[aA]");
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter has a floating reference. Sinking it makes the test the owner, which the unref
    // at the end balances.
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, case_insensitive_pattern("aiff").c_str());
    // d.aif is one letter short and "aiff" has no dot, so the pattern must match the whole
    // extension with its dot.
    for (const auto& [name, matches] : std::vector<std::pair<std::string, bool>>{
             {"a.aiff", true}, {"B.AIFF", true}, {"c.AiFf", true}, {"d.aif", false}, {"aiff", false}}) {
        GtkFileFilterInfo info{};
        // The flag tells GTK which fields of the info are filled in; a pattern filter needs the
        // display name.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name.c_str();
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, matches) << name;
    }
    g_object_unref(filter);
}

}  // namespace
}  // namespace ovrin
