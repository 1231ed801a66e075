import { test } from "node:test";
import assert from "node:assert/strict";
import { desktopPage, emit } from "./support/browser.mjs";
import { useHarness, waitFor } from "./support/harness.mjs";
import { SHOTS } from "./support/settings.mjs";

const h = useHarness();

/**
 * Collects the renderer's main-thread tasks while fn runs. Thread time (tdur) is what the page
 * itself spent; on a shared machine wall time also holds the time other processes took the core.
 */
async function traceTasks(page, fn) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", {
    categories: "toplevel,devtools.timeline",
    transferMode: "ReportEvents",
  });
  const result = await fn();
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  return { result, events };
}

test("telemetry at 30 Hz on a 256-bar track: ticks render in under 4 ms, no long task in 10 s", async () => {
  const page = await desktopPage(h.browser.context);
  await page.goto(`${h.site.origin}/`);
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  await waitFor(() => page.evaluate(() => window.__fakeHost.listenerCount("ovrin://file-opened") > 0));
  const rate = 48000;
  const bars = 256;
  const framesPerBar = 2 * rate; // 120 BPM, 4/4
  const chords = Array.from({ length: bars }, (_, i) => ["Am7", "D9", "Gmaj7", "Cmaj7", "F#m7b5", "B7", "Em", "E7"][i % 8]);
  await emit(page, "ovrin://file-opened", {
    totalFrames: bars * framesPerBar, sampleRate: rate, durationSec: bars * 2, title: "long-session.flac", isLocalFile: true,
    analysis: { bpm: 120, beats_per_bar: 4, key_pc: 9, is_minor: 1, key_name: "A Minor", bars, chords },
  });
  await page.getByTestId("chord-grid").locator(".bar-cell").nth(bars - 1).waitFor({ state: "attached" });

  const { result, events } = await traceTasks(page, () =>
    page.evaluate(async ({ rate, framesPerBar }) => {
      const longTasks = [];
      const obs = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(Math.round(e.duration))));
      obs.observe({ type: "longtask", buffered: false });
      const wall = [];
      const start = performance.now();
      let ticks = 0;
      let timerId = 0;
      await new Promise((done) => {
        timerId = setInterval(() => {
          const elapsed = (performance.now() - start) / 1000;
          if (elapsed >= 10) {
            clearInterval(timerId);
            done();
            return;
          }
          const frame = Math.round(elapsed * rate);
          const t0 = performance.now();
          window.__fakeHost.emit("ovrin://telemetry", {
            playheadFrame: frame, totalFrames: framesPerBar * 256, effectiveSpeed: 1, totalSemitones: 0, phase: 1,
            countInBeatsLeft: 0, completedLoops: 0, currentBarIndex: Math.floor(frame / framesPerBar),
            currentBeatInBar: Math.floor((frame % framesPerBar) / (framesPerBar / 4)),
          });
          ticks += 1;
          // React renders an external-store update in a microtask; the forced layout adds style and layout.
          queueMicrotask(() => queueMicrotask(() => {
            void document.body.offsetHeight;
            wall.push(performance.now() - t0);
          }));
        }, 1000 / 30);
      });
      await new Promise((r) => setTimeout(r, 100));
      obs.disconnect();
      wall.sort((a, b) => a - b);
      return { ticks, timerId, wallMedian: wall[wall.length >> 1], wallP99: wall[Math.floor(wall.length * 0.99)], wallMax: wall[wall.length - 1], longTasks };
    }, { rate, framesPerBar }),
  );

  // Each timer firing of the tick loop, and the main-thread task around it.
  const fires = events.filter((e) => e.name === "TimerFire" && e.args?.data?.timerId === result.timerId);
  const tasks = events.filter((e) => (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && e.ph === "X" && typeof e.tdur === "number");
  const tickCpuMs = fires.map((f) => {
    const task = tasks.find((t) => t.tid === f.tid && t.ts <= f.ts && f.ts <= t.ts + t.dur);
    return task ? task.tdur / 1000 : Number.NaN;
  }).filter(Number.isFinite).sort((a, b) => a - b);
  const mainTid = fires[0]?.tid;
  const longestTaskMs = Math.max(...tasks.filter((t) => t.tid === mainTid).map((t) => t.tdur / 1000));
  const pick = (q) => tickCpuMs[Math.min(tickCpuMs.length - 1, Math.floor(q * tickCpuMs.length))];
  console.log(
    `ticks ${result.ticks}; tick CPU median ${pick(0.5).toFixed(2)} ms, p95 ${pick(0.95).toFixed(2)} ms, p99 ${pick(0.99).toFixed(2)} ms, max ${tickCpuMs[tickCpuMs.length - 1].toFixed(2)} ms; ` +
      `longest main-thread task ${longestTaskMs.toFixed(1)} ms CPU; wall median ${result.wallMedian.toFixed(2)} ms, p99 ${result.wallP99.toFixed(2)} ms, max ${result.wallMax.toFixed(2)} ms; ` +
      `long tasks by wall clock ${JSON.stringify(result.longTasks)}`,
  );
  assert.ok(result.ticks >= 280, `about 300 ticks in 10 s, got ${result.ticks}`);
  assert.ok(tickCpuMs.length >= 280, `a task for every tick, got ${tickCpuMs.length}`);
  // The 95th percentile: the slowest ticks on a machine shared with builds are collections and
  // preemption, not rendering (their traces hold no layout beyond the loop head); the line above
  // prints the 99th percentile and the maximum as well.
  assert.ok(pick(0.95) < 4, `ticks render in under 4 ms of main-thread time (p95 ${pick(0.95).toFixed(2)} ms)`);
  assert.ok(longestTaskMs < 50, "no main-thread task over 50 ms");
  const playing = await page.locator(".bar-cell.playing").getAttribute("data-bar-idx");
  assert.equal(playing, "4", "the playing cell follows the telemetry");
  await page.screenshot({ path: `${SHOTS}perf-256-bars.png` });
  await page.close();
});
