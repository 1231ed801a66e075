// The studio window's figures under a private X server: start-up to the
// page's first paint, telemetry from emit to the page's handler, and the
// setter round trip from the page while the engine plays.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_app.h"
#include "bridge/core_bridge.h"
#include "bridge/telemetry_pump.h"
#include "shell/gtk_host.h"
#include "shell/studio_commands.h"
#include "shell_virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the nearest rank, so the result is a measured value and not a blend of two. For 1000
// values and p = 50 the rank is ceil(500) = 500, which is index 499. The values come in by copy,
// so the sort leaves the caller's order alone.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size())) - 1;
    return values[std::min(index, values.size() - 1)];
}

// An answer that carries no value comes back as empty text.
std::string script(WebKitWebView* view, const std::string& body) {
    const auto answer = ovrin::test::run_script(view, body, std::chrono::seconds(120));
    return answer.value.value_or("");
}

}  // namespace

int main() {
    ovrin::test::VirtualDisplay& display = ovrin::test::VirtualDisplay::shared();
    if (!display.ok()) {
        std::puts("shell_window_bench: Xvfb could not be started; nothing measured");
        return 0;
    }

    // --- Start-up to first paint: the program's own steps, then the page's first frame.
    const auto start = Clock::now();
    // The clock started once the virtual display was up, so the X server's own start is not part
    // of the figure.
    ovrin::AppCore core = ovrin::start_app_core();
    if (!ovrin::init_gtk()) {
        std::puts("shell_window_bench: no display; nothing measured");
        return 0;
    }
    auto host = ovrin::GtkHost::create(core.context, ovrin::GtkHostOptions{});
    ovrin::CommandServices services = ovrin::make_command_services(core.state, core.pool.get());
    services.emitter = host.get();
    services.post_to_main = [](std::function<void()> task) { ovrin::GtkHost::post(std::move(task)); };
    // The services are moved into the dispatcher here, so the emitter and the post function have
    // to be set before this line. Host and dispatcher then hold plain pointers to each other, and
    // both must live as long as events and commands flow.
    ovrin::Dispatcher dispatcher(std::move(services));
    ovrin::register_studio_commands(dispatcher);
    host->set_dispatcher(&dispatcher);
    ovrin::test::pump_until([&] { return !webkit_web_view_is_loading(host->view()); });
    // One animation frame callback runs before its frame is painted. The second, nested one runs
    // at the start of the next frame, when the first has been through.
    script(host->view(),
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return ''");
    const double first_paint_ms = ms_since(start);

    // --- Telemetry: emitted on another thread like the pump; the handler
    // acknowledges at once, so emit -> handler is at most emit -> acknowledgement.
    // (The page's own clocks tick in whole milliseconds in this web view.)
    std::vector<double> ack_ms;
    // Sized once and never grown, because the emitter thread fills the slots while the handler
    // reads them. Slot seq is written before event seq is emitted, so an acknowledgement finds its
    // own start time.
    std::vector<Clock::time_point> sent(200);
    std::atomic<int> acked{0};
    ovrin::add_sync<ovrin::I32Arg>(
        dispatcher, "bench_ack", {"seq"},
        [&](const ovrin::CommandServices&, std::int32_t seq) -> ovrin::CommandOutcome {
            // The number comes back from the page, so it is checked before it serves as an index.
            if (seq >= 0 && seq < static_cast<int>(sent.size())) {
                ack_ms.push_back(ms_since(sent[static_cast<std::size_t>(seq)]));
            }
            ++acked;
            return std::string("null");
        });
    // The listener has to be in place before the emitter starts, since the wait below counts an
    // acknowledgement for all 200 events.
    script(host->view(),
           "window.__OVRIN__.listen('ovrin://telemetry', p => {"
           " window.__OVRIN__.invoke('bench_ack', {seq: p.seq}); }); return ''");
    std::thread emitter([&] {
        for (int seq = 0; seq < static_cast<int>(sent.size()); ++seq) {
            sent[static_cast<std::size_t>(seq)] = Clock::now();
            host->emit(ovrin::kTelemetryEvent, "{\"seq\":" + std::to_string(seq) + "}");
            // About 30 events a second, so the 200 events take some 6.6 s of the 60 s allowed.
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    // Pumping comes before the join: the page's messages arrive through this thread's main loop,
    // which a join would block.
    ovrin::test::pump_until([&] { return acked.load() >= static_cast<int>(sent.size()); },
                            std::chrono::seconds(60));
    emitter.join();

    // --- Setter round trip while the engine plays, with a device-like render
    // thread and the telemetry pump running.
    {
        std::vector<ovrin::StereoStem> stems(4);
        std::mt19937 noise(7);
        std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
        for (auto& stem : stems) {
            stem.left.resize(44100 * 60);
            stem.right.resize(44100 * 60);
            for (std::size_t i = 0; i < stem.left.size(); ++i) {
                stem.left[i] = sample(noise);
                stem.right[i] = sample(noise);
            }
        }
        // The write access ends with this block. Held any longer, it would keep the device thread
        // below from reading the engine.
        auto live = core.state->engine->write();
        (void)ovrin::engine_load_stems(live->engine, stems);
        (void)ovrin::engine_set_playing(live->engine, true);
    }
    std::atomic<bool> stop{false};
    std::thread device([&] {
        std::vector<float> left(512), right(512);
        auto next = Clock::now();
        while (!stop) {
            // A period in which the engine can't be read at once is skipped, not waited for, so a
            // setter never stalls this thread.
            if (auto live = core.state->engine->try_read()) {
                (void)ovrin::engine_process((*live)->engine, left, right);
            }
            // The deadline moves on from the previous deadline and not from the present time, so
            // render time does not add up to drift.
            next += std::chrono::microseconds(11610);  // 512 frames at 44.1 kHz
            std::this_thread::sleep_until(next);
        }
    });
    std::thread pump([&] { ovrin::telemetry_pump(*host, core.setup_engine, stop); });
    // Each call is awaited before the next, so one time is one full round trip. The speeds run
    // from 0.5 to 1.49 and start over every 100 calls, so successive calls always differ.
    const auto round_trips = json::parse(script(
        host->view(),
        "const times = []; const started = performance.now();"
        "for (let i = 0; i < 1000; i++) { const t = performance.now();"
        "  await window.__OVRIN__.invoke('cmd_set_speed', {speed: 0.5 + (i % 100) / 100});"
        "  times.push(performance.now() - t); }"
        "return JSON.stringify({times, total: performance.now() - started})"));
    // The flag ends both loops and must be set before the joins, which would otherwise wait for
    // ever.
    stop = true;
    device.join();
    pump.join();
    std::vector<double> setter;
    for (const auto& v : round_trips["times"]) {
        setter.push_back(v.get<double>());
    }

    std::printf("start-up to first paint        %8.1f ms   (target < 1000 ms)\n", first_paint_ms);
    std::printf("telemetry emit -> handler      at most p50 %5.2f ms  p99 %5.2f ms  (emit -> handler -> "
                "acknowledgement, %zu events; target < 5 ms)\n",
                percentile(ack_ms, 50), percentile(ack_ms, 99), ack_ms.size());
    // The mean is the loop's total divided by the calls, so a clock step of 1 ms shifts it by only
    // 0.001 ms over 1000 calls, finer than the percentiles can show.
    std::printf("setter round trip (playing)    p50 %5.2f ms  p99 %5.2f ms  mean %6.3f ms  (%zu calls; "
                "percentiles in the page's whole milliseconds)\n",
                percentile(setter, 50), percentile(setter, 99),
                round_trips["total"].get<double>() / static_cast<double>(setter.size()), setter.size());
    std::fflush(stdout);
    // Leaves without running destructors or exit handlers. Standard output is not flushed on this
    // way out, hence the explicit flush before it.
    std::_Exit(0);
}
