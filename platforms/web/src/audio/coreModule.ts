import type { AudioAnalysisDto } from "../state/catalog";

/** The parts of the core's browser build the main thread uses. */
export interface CoreModule {
  HEAPU8: Uint8Array;
  HEAP32: Int32Array;
  HEAPF32: Float32Array;
  _malloc(bytes: number): number;
  _free(ptr: number): void;
  _ovrin_transpose_chord(input: number, semitones: number, keyPc: number, isMinor: number, out: number, cap: number): number;
  _ovrin_key_name(keyPc: number, isMinor: number, out: number, cap: number): number;
  _ovrin_tuning_hint(semitones: number, out: number, cap: number): number;
  _ovrin_suggest_capo(keyPc: number, isMinor: number, fret: number, out: number, cap: number): number;
  _ovrin_analyze_audio?(left: number, right: number, frames: bigint, rate: number, out: number, cap: number): number;
  stringToUTF8(text: string, ptr: number, maxBytes: number): void;
  UTF8ToString(ptr: number): string;
}

export type CoreFactory = (options: Record<string, unknown>) => Promise<CoreModule>;

/**
 * Turns the ES-module loader into a function body that returns its factory, so it can run
 * without a module script: the module's own URL becomes a text, the default export a return.
 */
export function glueAsFunctionBody(source: string, origin: string): string {
  const url = JSON.stringify(`${origin}/wasm/ovrin_core_wasm.js`);
  return source
    .split("import.meta.url")
    .join(url)
    .replace(/export\s+default\s+createOvrinCoreModule\s*;?/, "return createOvrinCoreModule;");
}

/** Runs fn with buffers in module memory and frees them whatever happens. */
function withBuffers<T>(mod: CoreModule, sizes: number[], fn: (ptrs: number[]) => T, fallback: T): T {
  const ptrs: number[] = [];
  try {
    for (const size of sizes) {
      const p = mod._malloc(size);
      if (!p) return fallback;
      ptrs.push(p);
    }
    return fn(ptrs);
  } catch {
    return fallback;
  } finally {
    for (const p of ptrs) mod._free(p);
  }
}

const CHORD_BYTES = 64;

/** Cuts a text so its UTF-8 form fits in maxBytes without splitting a character. */
function fitUtf8(text: string, maxBytes: number): string {
  const enc = new TextEncoder();
  if (enc.encode(text).length <= maxBytes) return text;
  let out = "";
  let used = 0;
  for (const ch of text) {
    const n = enc.encode(ch).length;
    if (used + n > maxBytes) break;
    out += ch;
    used += n;
  }
  return out;
}

export function transposeChord(mod: CoreModule | null, symbol: string, semitones: number, keyPc: number, isMinor: boolean): string {
  if (!mod) return symbol;
  return withBuffers(mod, [CHORD_BYTES, CHORD_BYTES], ([input, out]) => {
    mod.stringToUTF8(fitUtf8(symbol, CHORD_BYTES - 1), input as number, CHORD_BYTES);
    const rc = mod._ovrin_transpose_chord(input as number, semitones, keyPc, isMinor ? 1 : 0, out as number, CHORD_BYTES);
    return rc === 0 ? mod.UTF8ToString(out as number) : symbol;
  }, symbol);
}

export function keyName(mod: CoreModule | null, keyPc: number, isMinor: boolean): string {
  if (!mod) return "";
  return withBuffers(mod, [64], ([out]) => {
    mod._ovrin_key_name(keyPc, isMinor ? 1 : 0, out as number, 64);
    return mod.UTF8ToString(out as number);
  }, "");
}

export function tuningHint(mod: CoreModule | null, semitones: number): string {
  const fallback = "Standard (E)";
  if (!mod) return fallback;
  return withBuffers(mod, [64], ([out]) => {
    mod._ovrin_tuning_hint(semitones, out as number, 64);
    return mod.UTF8ToString(out as number);
  }, fallback);
}

export interface CapoSuggestion {
  fret: number;
  shape: string;
}

export function suggestCapo(mod: CoreModule | null, keyPc: number, isMinor: boolean): CapoSuggestion {
  const fallback = { fret: 0, shape: "C" };
  if (!mod) return fallback;
  return withBuffers(mod, [4, 32], ([fret, out]) => {
    mod._ovrin_suggest_capo(keyPc, isMinor ? 1 : 0, fret as number, out as number, 32);
    return { fret: mod.HEAP32[(fret as number) >> 2] ?? 0, shape: mod.UTF8ToString(out as number) };
  }, fallback);
}

const ANALYSIS_TEXT_BYTES = 32768;
const MAX_ANALYSIS_SECONDS = 600;

export function analyzeAudio(mod: CoreModule | null, left: Float32Array, right: Float32Array, sampleRate: number): AudioAnalysisDto | null {
  if (!mod || typeof mod._ovrin_analyze_audio !== "function") return null;
  const n = Math.min(left.length, right.length, Math.floor(sampleRate * MAX_ANALYSIS_SECONDS));
  if (!(n > 0)) return null;
  const analyze = mod._ovrin_analyze_audio.bind(mod);
  return withBuffers<AudioAnalysisDto | null>(mod, [n * 4, n * 4, ANALYSIS_TEXT_BYTES], ([l, r, out]) => {
    // Views are taken after every allocation, since a grown memory detaches older ones.
    mod.HEAPF32.set(left.subarray(0, n), (l as number) >> 2);
    mod.HEAPF32.set(right.subarray(0, n), (r as number) >> 2);
    if (analyze(l as number, r as number, BigInt(n), sampleRate, out as number, ANALYSIS_TEXT_BYTES) !== 0) return null;
    try {
      return JSON.parse(mod.UTF8ToString(out as number)) as AudioAnalysisDto;
    } catch {
      return null;
    }
  }, null);
}
