import { readFileSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AudioController, desktopCommandFor, type SetterMessage } from "../src/audio/AudioController";
import { glueAsFunctionBody } from "../src/audio/coreModule";
import { withTimeout } from "../src/audio/withTimeout";
import { HOST_GLOBAL } from "../src/host/desktopHost";

interface Call { cmd: string; args: unknown }

function installHost(answers: Record<string, (args: unknown) => Promise<unknown>> = {}, handlerGetsPayload = false) {
  const calls: Call[] = [];
  const handlers = new Map<string, ((e: { payload: unknown }) => void)[]>();
  const host = {
    invoke: (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      if (a) return a(args);
      if (cmd === "cmd_get_runtime_info") return Promise.resolve({ version: "1.0.4", os: "linux", arch: "x86_64", sampleRate: 48000, audioDevice: "x", audioActive: true });
      return Promise.resolve(null);
    },
    listen: (event: string, h: (e: { payload: unknown }) => void) => {
      calls.push({ cmd: `listen:${event}`, args: null });
      handlers.set(event, [...(handlers.get(event) ?? []), h]);
      return Promise.resolve(() => handlers.set(event, (handlers.get(event) ?? []).filter((x) => x !== h)));
    },
  };
  (globalThis as Record<string, unknown>).window = { [HOST_GLOBAL]: host, location: { origin: "http://page" } };
  const deliver = (payload: unknown) => (handlerGetsPayload ? payload : { payload });
  return { calls, emit: (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(deliver(payload) as { payload: unknown })) };
}

const WASM_DIR = fileURLToPath(new URL("../public/wasm/", import.meta.url));
const haveWasm = existsSync(`${WASM_DIR}ovrin_core_wasm.wasm`);

function fileFetch(status = 200): typeof fetch {
  return (async (input: RequestInfo | URL) => {
    const url = String(input);
    const name = url.includes(".wasm") ? "ovrin_core_wasm.wasm" : "ovrin_core_wasm.js";
    if (status !== 200) return new Response("", { status });
    const bytes = readFileSync(`${WASM_DIR}${name}`);
    return new Response(bytes, { status: 200 });
  }) as typeof fetch;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).window;
  vi.useRealTimers();
});

describe("withTimeout", () => {
  beforeEach(() => vi.useFakeTimers());

  it("rejects with the label and the milliseconds", async () => {
    const p = withTimeout(new Promise(() => undefined), 5000, "Desktop audio runtime init");
    const check = expect(p).rejects.toThrow("Desktop audio runtime init timed out after 5000ms");
    await vi.advanceTimersByTimeAsync(5000);
    await check;
  });

  it("settles as the promise does in time", async () => {
    await expect(withTimeout(Promise.resolve(7), 10, "x")).resolves.toBe(7);
    await expect(withTimeout(Promise.reject(new Error("no")), 10, "x")).rejects.toThrow("no");
  });
});

describe("setter conversions", () => {
  it.each<[SetterMessage, string, Record<string, unknown>]>([
    [{ type: "seek", frame: 1234.6 }, "cmd_seek", { frame: 1235 }],
    [{ type: "seek", frame: 2.5 }, "cmd_seek", { frame: 3 }],
    [{ type: "seek", frame: Number.NaN }, "cmd_seek", { frame: 0 }],
    [{ type: "setSpeed", speed: 0 }, "cmd_set_speed", { speed: 1 }],
    [{ type: "setSpeed", speed: 0.75 }, "cmd_set_speed", { speed: 0.75 }],
    [{ type: "setPitch", semitones: Number.NaN, cents: 5 }, "cmd_set_pitch", { semitones: 0, cents: 5 }],
    [{ type: "setStemPan", stem: 2, pan: Number.NaN }, "cmd_set_stem_pan", { stem: 2, pan: 0 }],
    [{ type: "setAbLoop", enabled: true, startFrame: 10.4, endFrame: 99.5, countInBeats: 2, crossfadeMs: 0 }, "cmd_set_ab_loop", { enabled: true, startFrame: 10, endFrame: 100, countInBeats: 2, crossfadeMs: 4 }],
    [{ type: "setSpeedTrainer", enabled: true, stepRatio: 0, loopsPerStep: 0, maxSpeed: 0 }, "cmd_set_speed_trainer", { enabled: true, stepRatio: 0.05, loopsPerStep: 2, maxSpeed: 1 }],
    [{ type: "setClick", enabled: true, gain: 0.78, bpm: 120, beatsPerBar: 4, downbeatOffset: 3.7 }, "cmd_set_click", { enabled: true, gain: 0.78, bpm: 120, beatsPerBar: 4, downbeatOffset: 4 }],
    [{ type: "setFormant", enabled: true }, "cmd_set_formant", { enabled: true }],
  ])("%j", (msg, cmd, args) => {
    expect(desktopCommandFor(msg)).toEqual([cmd, args]);
  });
});

describe("desktop boot and the setter chain", () => {
  it("drops setters before the boot, then sends them in order after it", async () => {
    const h = installHost();
    const c = new AudioController({ fetchImpl: fileFetch(404) });
    c.setSpeed(0.5);
    expect(h.calls).toEqual([]);
    await expect(c.bootDesktopRuntime()).resolves.toBe(48000);
    expect(h.calls.map((x) => x.cmd)).toEqual(["cmd_get_runtime_info", "listen:ovrin://telemetry", "listen:ovrin://file-opened", "listen:ovrin://menu-action"]);
    c.setSpeed(0.75);
    c.seek(1234.6);
    await c.flushDesktopCommands();
    expect(h.calls.slice(4)).toEqual([{ cmd: "cmd_set_speed", args: { speed: 0.75 } }, { cmd: "cmd_seek", args: { frame: 1235 } }]);
  });

  it("runs one command at a time and swallows failures", async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    const h = installHost({
      cmd_set_speed: () => new Promise((resolve) => { order.push("speed start"); release = () => { order.push("speed end"); resolve(null); }; }),
      cmd_set_playing: () => { order.push("playing"); return Promise.reject("set_playing failed rc=-2"); },
      cmd_seek: () => { order.push("seek"); return Promise.resolve(null); },
    });
    const c = new AudioController();
    await c.bootDesktopRuntime();
    c.setSpeed(1);
    c.setPlaying(true);
    c.seek(0);
    await Promise.resolve();
    await Promise.resolve();
    expect(order).toEqual(["speed start"]);
    release();
    await c.flushDesktopCommands();
    expect(order).toEqual(["speed start", "speed end", "playing", "seek"]);
    expect(h.calls.filter((x) => x.cmd.startsWith("cmd_set") || x.cmd === "cmd_seek")).toHaveLength(3);
  });

  it("a runtime info that never answers fails the boot with its time-out and subscribes nothing", async () => {
    vi.useFakeTimers();
    const h = installHost({ cmd_get_runtime_info: () => new Promise(() => undefined) });
    const c = new AudioController();
    const boot = c.bootDesktopRuntime();
    const check = expect(boot).rejects.toThrow("Desktop audio runtime init timed out after 5000ms");
    await vi.advanceTimersByTimeAsync(5000);
    await check;
    expect(h.calls.map((x) => x.cmd)).toEqual(["cmd_get_runtime_info"]);
  });

  it("two boots share one runtime query", async () => {
    const h = installHost();
    const c = new AudioController();
    const [a, b] = await Promise.all([c.bootDesktopRuntime(), c.bootDesktopRuntime()]);
    expect(a).toBe(48000);
    expect(b).toBe(48000);
    expect(h.calls.filter((x) => x.cmd === "cmd_get_runtime_info")).toHaveLength(1);
  });

  it.each([false, true])("delivers events to listeners (handler gets the bare payload: %s) and a file-opened payload updates the rate", async (bare) => {
    const h = installHost({}, bare);
    const c = new AudioController();
    await c.bootDesktopRuntime();
    const menu: string[] = [];
    const ticks: number[] = [];
    c.onDesktopMenuAction((id) => menu.push(id));
    c.onTelemetry((t) => ticks.push(t.playheadFrame));
    c.onNativeFileOpened(() => undefined);
    h.emit("ovrin://menu-action", "open_catalog");
    h.emit("ovrin://menu-action", 5);
    h.emit("ovrin://telemetry", { playheadFrame: 10 });
    h.emit("ovrin://telemetry", null);
    h.emit("ovrin://file-opened", { totalFrames: 96000, sampleRate: 96000, durationSec: 1, title: "a", isLocalFile: true, analysis: null });
    expect(menu).toEqual(["open_catalog"]);
    expect(ticks).toEqual([10]);
    expect(c.getSampleRate()).toBe(96000);
    c.dispose();
    h.emit("ovrin://menu-action", "app_about");
    expect(menu).toEqual(["open_catalog"]);
  });

  it("a remote load aborted while in flight fails with an abort error after the answer", async () => {
    installHost();
    const c = new AudioController({ fetchImpl: fileFetch() });
    const ctl = new AbortController();
    const p = c.loadRemoteStemUrls(["https://cdn/x"], ctl.signal);
    ctl.abort();
    await expect(p).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
  });

  it("browser-only operations fail plainly on the browser host", async () => {
    (globalThis as Record<string, unknown>).window = { location: { origin: "http://page" } };
    const c = new AudioController({ fetchImpl: fileFetch() });
    await expect(c.loadBundledTrackNative("a", "b")).rejects.toThrow("Not running in desktop runtime");
    await expect(c.exportWavNative({} as never)).rejects.toThrow("Not running in desktop runtime");
    await expect(c.openLocalFileNative()).resolves.toBeNull();
    await expect(c.loadStems([])).resolves.toBeUndefined();
    await expect(c.loadStems([{ left: new Float32Array(0), right: new Float32Array(0) }])).rejects.toThrow("Cannot load empty stems");
  });
});

describe("core module on the main thread", () => {
  it("turns the loader into a function body", () => {
    const src = 'var u = import.meta.url; x(import.meta.url);\nexport   default\n createOvrinCoreModule ;';
    expect(glueAsFunctionBody(src, "ovrin://localhost")).toBe('var u = "ovrin://localhost/wasm/ovrin_core_wasm.js"; x("ovrin://localhost/wasm/ovrin_core_wasm.js");\nreturn createOvrinCoreModule;');
  });

  it("gives the fallbacks before the module has loaded", () => {
    const c = new AudioController({ origin: "http://page", fetchImpl: fileFetch() });
    expect(c.getKeyName(4, true)).toBe("");
    expect(c.getTuningHint(-1)).toBe("Standard (E)");
    expect(c.suggestCapo(4, true)).toEqual({ fret: 0, shape: "C" });
    expect(c.transposeChord("Am7", 2, 0, false)).toBe("Am7");
    expect(c.analyzeAudio(new Float32Array(10), new Float32Array(10), 44100)).toBeNull();
  });

  it("fails with both statuses when the files are missing, and tries again next time", async () => {
    let status = 404;
    const f = ((input: RequestInfo | URL) => fileFetch(status)(input)) as typeof fetch;
    const c = new AudioController({ origin: "http://page", fetchImpl: f });
    await expect(c.initMainTheory()).rejects.toThrow("Failed to fetch WASM assets (404 / 404)");
    if (!haveWasm) return;
    status = 200;
    await expect(c.initMainTheory()).resolves.toBeUndefined();
    expect(c.isTheoryReady()).toBe(true);
  });

  it.skipIf(!haveWasm)("names keys, hints tunings, suggests a capo and transposes through the core", async () => {
    const c = new AudioController({ origin: "http://page", fetchImpl: fileFetch() });
    await c.initMainTheory();
    expect(c.getKeyName(4, true)).toBe("E Minor");
    expect(c.getKeyName(3, true)).toMatch(/^(Eb|D#) Minor$/);
    expect(c.getTuningHint(0)).toBe("Standard (E)");
    expect(c.transposeChord("N.C.", 3, 0, false)).toBe("N.C.");
    expect(c.transposeChord("Em9", 2, 6, true)).toBe("F#m9");
    const capo = c.suggestCapo(6, true);
    expect(capo.fret).toBeGreaterThanOrEqual(0);
    expect(capo.shape.length).toBeGreaterThan(0);
    const n = 44100 * 4;
    const tone = new Float32Array(n).map((_, i) => 0.3 * Math.sin((2 * Math.PI * 220 * i) / 44100));
    const analysis = c.analyzeAudio(tone, tone, 44100);
    expect(analysis).not.toBeNull();
    expect(typeof analysis?.bpm).toBe("number");
  });
});
