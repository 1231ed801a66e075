import { eventPayload, getDesktopHost, pageOrigin, type DesktopHost, type HostEvent, type Unlisten } from "../host/desktopHost";
import { WASM_VERSION_TAG } from "../host/settings";
import type { AudioAnalysisDto } from "../state/catalog";
import type { ExportWavRequest } from "../state/exportRequest";
import {
  analyzeAudio, glueAsFunctionBody, keyName, suggestCapo, transposeChord, tuningHint,
  type CapoSuggestion, type CoreFactory, type CoreModule,
} from "./coreModule";
import { abortError, withTimeout } from "./withTimeout";

export interface TransportTelemetry {
  playheadFrame: number;
  totalFrames: number;
  effectiveSpeed: number;
  totalSemitones: number;
  phase: number;
  countInBeatsLeft: number;
  completedLoops: number;
  currentBarIndex: number;
  currentBeatInBar: number;
}

export interface LoadedTrackInfo {
  totalFrames: number;
  sampleRate: number;
  durationSec: number;
  title: string;
  isLocalFile: boolean;
  analysis: AudioAnalysisDto | null;
}

export interface DesktopRuntimeInfo {
  version: string;
  os: string;
  arch: string;
  sampleRate: number;
  audioDevice: string;
  audioActive: boolean;
}

export interface ExportWavResult {
  saved: boolean;
  path: string;
  frames: number;
  sampleRate: number;
}

export interface LoadResult {
  totalFrames: number;
  sampleRate: number;
}

export type SetterMessage =
  | { type: "setPlaying"; playing: boolean }
  | { type: "seek"; frame: number }
  | { type: "setSpeed"; speed: number }
  | { type: "setPitch"; semitones: number; cents: number }
  | { type: "setFormant"; enabled: boolean }
  | { type: "setStemGain"; stem: number; gain: number }
  | { type: "setStemMute"; stem: number; muted: boolean }
  | { type: "setStemSolo"; stem: number; soloed: boolean }
  | { type: "setStemPan"; stem: number; pan: number }
  | { type: "setClick"; enabled: boolean; gain: number; bpm: number; beatsPerBar: number; downbeatOffset: number }
  | { type: "setAbLoop"; enabled: boolean; startFrame: number; endFrame: number; countInBeats: number; crossfadeMs: number }
  | { type: "setSpeedTrainer"; enabled: boolean; stepRatio: number; loopsPerStep: number; maxSpeed: number };

const num = (v: unknown): number => (typeof v === "number" ? v : Number.NaN);
const orIfNaN = (v: unknown, d: number): number => (Number.isNaN(num(v)) ? d : num(v));
const orIfZeroOrNaN = (v: unknown, d: number): number => (num(v) === 0 || Number.isNaN(num(v)) ? d : num(v));
// Halves round upward, which Math.round already does.
const frameArg = (v: unknown): number => (Number.isNaN(num(v)) ? 0 : Math.round(num(v)));

/** The command and its arguments for one setter message, with the page-side conversions. */
export function desktopCommandFor(msg: SetterMessage): [string, Record<string, unknown>] | null {
  const m = msg as unknown as Record<string, unknown>;
  switch (msg.type) {
    case "setPlaying": return ["cmd_set_playing", { playing: Boolean(m.playing) }];
    case "seek": return ["cmd_seek", { frame: frameArg(m.frame) }];
    case "setSpeed": return ["cmd_set_speed", { speed: orIfZeroOrNaN(m.speed, 1) }];
    case "setPitch": return ["cmd_set_pitch", { semitones: orIfNaN(m.semitones, 0), cents: orIfNaN(m.cents, 0) }];
    case "setFormant": return ["cmd_set_formant", { enabled: Boolean(m.enabled) }];
    case "setStemGain": return ["cmd_set_stem_gain", { stem: m.stem, gain: m.gain }];
    case "setStemMute": return ["cmd_set_stem_mute", { stem: m.stem, muted: Boolean(m.muted) }];
    case "setStemSolo": return ["cmd_set_stem_solo", { stem: m.stem, soloed: Boolean(m.soloed) }];
    case "setStemPan": return ["cmd_set_stem_pan", { stem: m.stem, pan: orIfNaN(m.pan, 0) }];
    case "setClick":
      return ["cmd_set_click", { enabled: Boolean(m.enabled), gain: m.gain, bpm: m.bpm, beatsPerBar: m.beatsPerBar, downbeatOffset: frameArg(m.downbeatOffset) }];
    case "setAbLoop":
      return ["cmd_set_ab_loop", {
        enabled: Boolean(m.enabled), startFrame: frameArg(m.startFrame), endFrame: frameArg(m.endFrame),
        countInBeats: orIfNaN(m.countInBeats, 0), crossfadeMs: orIfZeroOrNaN(m.crossfadeMs, 4),
      }];
    case "setSpeedTrainer":
      return ["cmd_set_speed_trainer", {
        enabled: Boolean(m.enabled), stepRatio: orIfZeroOrNaN(m.stepRatio, 0.05),
        loopsPerStep: orIfZeroOrNaN(m.loopsPerStep, 2), maxSpeed: orIfZeroOrNaN(m.maxSpeed, 1),
      }];
    default: return null;
  }
}

export const NOT_IN_THIS_BUILD = "The browser audio engine is not in this build";
const NOT_DESKTOP = "Not running in desktop runtime";

export interface AudioControllerOptions {
  /** Where the page's files are served from; the module files live under /wasm/. */
  origin?: string;
  fetchImpl?: typeof fetch;
}

export class AudioController {
  private mainMod: CoreModule | null = null;
  private wasmJsSource: string | null = null;
  private wasmBytes: ArrayBuffer | null = null;
  private initPromise: Promise<void> | null = null;
  private bootPromise: Promise<number> | null = null;
  private desktopReady = false;
  private desktopTelemetryUnlisten: Unlisten | null = null;
  private desktopFileUnlisten: Unlisten | null = null;
  private desktopMenuUnlisten: Unlisten | null = null;
  private desktopCmdChain: Promise<void> = Promise.resolve();
  private readonly telemetryListeners = new Set<(t: TransportTelemetry) => void>();
  private readonly fileOpenedListeners = new Set<(info: LoadedTrackInfo) => void>();
  private readonly menuActionListeners = new Set<(id: string) => void>();
  private cachedTotalFrames = 0;
  private sampleRate = 44100;
  private desktopRuntimeInfo: DesktopRuntimeInfo | null = null;
  private readonly origin: string;
  private readonly fetchImpl: typeof fetch;

  constructor(options: AudioControllerOptions = {}) {
    this.origin = options.origin ?? pageOrigin();
    this.fetchImpl = options.fetchImpl ?? ((input, init) => fetch(input, init));
  }

  isDesktopApp(): boolean {
    return getDesktopHost() !== null;
  }

  getDesktopRuntimeInfo(): DesktopRuntimeInfo | null {
    return this.desktopRuntimeInfo;
  }

  getSampleRate(): number {
    return this.sampleRate;
  }

  getCachedTotalFrames(): number {
    return this.cachedTotalFrames;
  }

  isTheoryReady(): boolean {
    return this.mainMod !== null;
  }

  // ---- core module on the main thread ----

  initMainTheory(): Promise<void> {
    if (this.mainMod) return Promise.resolve();
    if (this.initPromise) return this.initPromise;
    const load = this.loadMainModule();
    this.initPromise = load;
    load.catch(() => {
      if (this.initPromise === load) this.initPromise = null;
    });
    return load.then(async () => {
      if (getDesktopHost()) await this.bootDesktopRuntime();
    });
  }

  private async loadMainModule(): Promise<void> {
    const q = `?v=${WASM_VERSION_TAG}`;
    const [jsRes, wasmRes] = await withTimeout(
      Promise.all([
        this.fetchImpl(`${this.origin}/wasm/ovrin_core_wasm.js${q}`),
        this.fetchImpl(`${this.origin}/wasm/ovrin_core_wasm.wasm${q}`),
      ]),
      10000,
      "WASM asset fetch",
    );
    if (!jsRes.ok || !wasmRes.ok) throw new Error(`Failed to fetch WASM assets (${jsRes.status} / ${wasmRes.status})`);
    const [source, bytes] = await withTimeout(Promise.all([jsRes.text(), wasmRes.arrayBuffer()]), 10000, "WASM asset fetch");
    this.wasmJsSource = source;
    this.wasmBytes = bytes;
    // The loader needs evaluated code and WebAssembly compilation, which the page policy admits.
    const factory = new Function(glueAsFunctionBody(source, this.origin))() as CoreFactory;
    const kept = bytes;
    let failInstantiation: (e: unknown) => void = () => undefined;
    const instantiationFailed = new Promise<never>((_, reject) => {
      failInstantiation = reject;
    });
    const created = factory({
      instantiateWasm: (
        imports: WebAssembly.Imports,
        done: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void,
      ) => {
        WebAssembly.instantiate(kept.slice(0), imports).then((r) => done(r.instance, r.module), failInstantiation);
        return {};
      },
    });
    const mod = await withTimeout(Promise.race([created, instantiationFailed]), 8000, "Main WASM init");
    this.mainMod = mod;
  }

  // ---- desktop runtime ----

  bootDesktopRuntime(): Promise<number> {
    const host = getDesktopHost();
    if (!host || this.desktopReady) return Promise.resolve(this.sampleRate);
    if (this.bootPromise) return this.bootPromise;
    const boot = this.runDesktopBoot(host).finally(() => {
      if (this.bootPromise === boot) this.bootPromise = null;
    });
    this.bootPromise = boot;
    return boot;
  }

  private async runDesktopBoot(host: DesktopHost): Promise<number> {
    const info = await withTimeout(host.invoke<DesktopRuntimeInfo | null>("cmd_get_runtime_info", {}), 5000, "Desktop audio runtime init");
    if (info) {
      this.desktopRuntimeInfo = info;
      if (typeof info.sampleRate === "number" && Number.isFinite(info.sampleRate) && info.sampleRate > 0) this.sampleRate = info.sampleRate;
    }
    if (typeof host.listen === "function") {
      if (!this.desktopTelemetryUnlisten) {
        this.desktopTelemetryUnlisten = await this.subscribe<TransportTelemetry>(host, "ovrin://telemetry", "Desktop telemetry listener", (p) => {
          if (p != null) for (const cb of this.telemetryListeners) cb(p);
        });
      }
      if (!this.desktopFileUnlisten) {
        this.desktopFileUnlisten = await this.subscribe<LoadedTrackInfo>(host, "ovrin://file-opened", "Desktop file-opened listener", (p) => {
          if (p == null) return;
          if (typeof p.sampleRate === "number" && p.sampleRate > 0) this.sampleRate = p.sampleRate;
          this.cachedTotalFrames = p.totalFrames;
          this.desktopReady = true;
          for (const cb of this.fileOpenedListeners) cb(p);
        });
      }
      if (!this.desktopMenuUnlisten) {
        this.desktopMenuUnlisten = await this.subscribe<string>(host, "ovrin://menu-action", "Desktop menu-action listener", (p) => {
          if (typeof p === "string") for (const cb of this.menuActionListeners) cb(p);
        });
      }
    }
    this.desktopReady = true;
    return this.sampleRate;
  }

  private async subscribe<T>(host: DesktopHost, event: string, label: string, onPayload: (p: T) => void): Promise<Unlisten> {
    const listen = host.listen?.bind(host);
    if (!listen) return () => undefined;
    const unlisten = await withTimeout(
      Promise.resolve(listen<T>(event, (e: HostEvent<T> | T) => onPayload(eventPayload(e)))),
      4000,
      label,
    );
    return typeof unlisten === "function" ? unlisten : () => undefined;
  }

  async ensureAudioStarted(): Promise<number> {
    if (getDesktopHost()) {
      await this.initMainTheory();
      return this.bootDesktopRuntime();
    }
    throw new Error(NOT_IN_THIS_BUILD);
  }

  // ---- listeners ----

  onTelemetry(cb: (t: TransportTelemetry) => void): () => void {
    this.telemetryListeners.add(cb);
    return () => this.telemetryListeners.delete(cb);
  }

  onNativeFileOpened(cb: (info: LoadedTrackInfo) => void): () => void {
    this.fileOpenedListeners.add(cb);
    return () => this.fileOpenedListeners.delete(cb);
  }

  onDesktopMenuAction(cb: (id: string) => void): () => void {
    this.menuActionListeners.add(cb);
    return () => this.menuActionListeners.delete(cb);
  }

  // ---- setters ----

  flushDesktopCommands(): Promise<void> {
    return this.desktopCmdChain;
  }

  post(msg: SetterMessage): void {
    const host = getDesktopHost();
    if (!host || !this.desktopReady) return;
    const cmd = desktopCommandFor(msg);
    if (!cmd) return;
    this.desktopCmdChain = this.desktopCmdChain.then(() =>
      host.invoke(cmd[0], cmd[1]).then(
        () => undefined,
        () => undefined,
      ),
    );
  }

  setPlaying(playing: boolean): void { this.post({ type: "setPlaying", playing }); }
  seek(frame: number): void { this.post({ type: "seek", frame }); }
  setSpeed(speed: number): void { this.post({ type: "setSpeed", speed }); }
  setPitch(semitones: number, cents: number): void { this.post({ type: "setPitch", semitones, cents }); }
  setFormantPreserve(enabled: boolean): void { this.post({ type: "setFormant", enabled }); }
  setStemGain(stem: number, gain: number): void { this.post({ type: "setStemGain", stem, gain }); }
  setStemMute(stem: number, muted: boolean): void { this.post({ type: "setStemMute", stem, muted }); }
  setStemSolo(stem: number, soloed: boolean): void { this.post({ type: "setStemSolo", stem, soloed }); }
  setStemPan(stem: number, pan: number): void { this.post({ type: "setStemPan", stem, pan }); }
  setClick(enabled: boolean, gain: number, bpm: number, beatsPerBar: number, downbeatOffset = 0): void {
    this.post({ type: "setClick", enabled, gain, bpm, beatsPerBar, downbeatOffset });
  }
  setAbLoop(enabled: boolean, startFrame: number, endFrame: number, countInBeats: number, crossfadeMs = 4): void {
    this.post({ type: "setAbLoop", enabled, startFrame, endFrame, countInBeats, crossfadeMs });
  }
  setSpeedTrainer(enabled: boolean, stepRatio: number, loopsPerStep: number, maxSpeed: number): void {
    this.post({ type: "setSpeedTrainer", enabled, stepRatio, loopsPerStep, maxSpeed });
  }

  // ---- loads and export ----

  private adoptLoad(info: Partial<LoadedTrackInfo> | null | undefined, rate: number): LoadResult {
    this.sampleRate = typeof info?.sampleRate === "number" && info.sampleRate > 0 ? info.sampleRate : rate;
    this.cachedTotalFrames = typeof info?.totalFrames === "number" ? info.totalFrames : 0;
    return { totalFrames: this.cachedTotalFrames, sampleRate: this.sampleRate };
  }

  async loadBundledTrackNative(trackId: string, title: string): Promise<LoadResult> {
    const host = getDesktopHost();
    if (!host) throw new Error(NOT_DESKTOP);
    const rate = await this.ensureAudioStarted();
    const info = await withTimeout(host.invoke<LoadedTrackInfo>("cmd_load_bundled_track", { trackId, title }), 12000, "Desktop bundled studio track decode");
    return this.adoptLoad(info, rate);
  }

  async loadBuiltinGrooveNative(trackId: string): Promise<LoadResult> {
    const host = getDesktopHost();
    if (!host) throw new Error(NOT_DESKTOP);
    const rate = await this.ensureAudioStarted();
    const info = await withTimeout(host.invoke<LoadedTrackInfo>("cmd_load_builtin_groove", { trackId }), 10000, "Desktop offline built-in groove");
    return this.adoptLoad(info, rate);
  }

  async loadRemoteStemUrls(urls: string[], signal?: AbortSignal): Promise<LoadResult> {
    const rate = await this.ensureAudioStarted();
    const host = getDesktopHost();
    if (!host) throw new Error(NOT_IN_THIS_BUILD);
    if (signal?.aborted) throw abortError();
    const info = await withTimeout(host.invoke<LoadedTrackInfo>("cmd_load_remote_stem_urls", { urls }), 25000, "Desktop R2 multitrack stem fetch & decode");
    if (signal?.aborted) throw abortError();
    return this.adoptLoad(info, rate);
  }

  async loadStems(stems: { left: Float32Array; right: Float32Array }[]): Promise<void> {
    if (stems.length === 0) return;
    if (!((stems[0]?.left.length ?? 0) > 0)) throw new Error("Cannot load empty stems");
    await this.ensureAudioStarted();
    throw new Error("Use loadBuiltinGrooveNative or loadRemoteStemUrls on Desktop");
  }

  async openLocalFileNative(): Promise<LoadedTrackInfo | null> {
    const host = getDesktopHost();
    if (!host) return null;
    const rate = await this.ensureAudioStarted();
    const info = await host.invoke<LoadedTrackInfo | null>("cmd_pick_and_load_audio", {});
    if (info == null) return null;
    this.adoptLoad(info, rate);
    return info;
  }

  async exportWavNative(req: ExportWavRequest): Promise<ExportWavResult> {
    const host = getDesktopHost();
    if (!host) throw new Error(NOT_DESKTOP);
    await this.ensureAudioStarted();
    return host.invoke<ExportWavResult>("cmd_export_wav", { req });
  }

  recordDesktopPositiveDelivery(exit: string, artifactId: string): void {
    const host = getDesktopHost();
    if (!host) return;
    host.invoke("cmd_record_review_delivery", { exit, artifactId }).catch(() => undefined);
  }

  // ---- music theory and analysis ----

  transposeChord(symbol: string, semitones: number, keyPc: number, isMinor: boolean): string {
    return transposeChord(this.mainMod, symbol, semitones, keyPc, isMinor);
  }
  getKeyName(keyPc: number, isMinor: boolean): string {
    return keyName(this.mainMod, keyPc, isMinor);
  }
  getTuningHint(semitones: number): string {
    return tuningHint(this.mainMod, semitones);
  }
  suggestCapo(keyPc: number, isMinor: boolean): CapoSuggestion {
    return suggestCapo(this.mainMod, keyPc, isMinor);
  }
  analyzeAudio(left: Float32Array, right: Float32Array, sampleRate: number): AudioAnalysisDto | null {
    return analyzeAudio(this.mainMod, left, right, sampleRate);
  }

  /** Loader text and bytes, kept for an audio worklet. */
  moduleAssets(): { source: string | null; bytes: ArrayBuffer | null } {
    return { source: this.wasmJsSource, bytes: this.wasmBytes ? this.wasmBytes.slice(0) : null };
  }

  dispose(): void {
    for (const u of [this.desktopTelemetryUnlisten, this.desktopFileUnlisten, this.desktopMenuUnlisten]) {
      try {
        u?.();
      } catch {
        // The host may already be gone.
      }
    }
    this.desktopTelemetryUnlisten = null;
    this.desktopFileUnlisten = null;
    this.desktopMenuUnlisten = null;
    this.fileOpenedListeners.clear();
    this.menuActionListeners.clear();
    this.desktopReady = false;
    this.telemetryListeners.clear();
  }
}
