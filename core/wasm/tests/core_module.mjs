// Loads the browser build of the core the way the page does, and small helpers for
// working with its memory from the tests.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const wasmDir = process.env.OVRIN_WASM_DIR
  ?? fileURLToPath(new URL('../../../platforms/web/public/wasm/', import.meta.url));
export const gluePath = path.join(wasmDir, 'ovrin_core_wasm.js');
export const modulePath = path.join(wasmDir, 'ovrin_core_wasm.wasm');

// Where the page serves the glue; the glue only uses it to name its own folder.
export const glueUrl = 'https://studio.example/wasm/ovrin_core_wasm.js';

export const readGlueText = () => readFileSync(gluePath, 'utf8');
export const readModuleBytes = () => new Uint8Array(readFileSync(modulePath));

// The page's preparation: the module's own URL becomes a literal and the default
// export becomes the function body's return value.
export function glueAsFunctionBody(text, url = glueUrl) {
  const defaultExport = /export\s+default\s+createOvrinCoreModule\s*;?/;
  if (!defaultExport.test(text)) throw new Error('glue has no default export of createOvrinCoreModule');
  return text
    .split('import.meta.url').join(JSON.stringify(url))
    .replace(defaultExport, 'return createOvrinCoreModule;');
}

// The instantiateWasm option both the page and the worklet pass: instantiate a fresh
// copy of the bytes with the glue's imports and hand the result back.
export function instantiateFrom(bytes, onError = () => {}) {
  return {
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(bytes.slice(), imports)
        .then(({ instance, module }) => receive(instance, module))
        .catch(onError);
      return {};
    },
  };
}

// Resolves with the module object, or rejects when instantiation fails (the glue
// itself would wait for ever then). Further factory options may be given.
export function loadCore(options = {}) {
  const factory = new Function(glueAsFunctionBody(readGlueText()))();
  return new Promise((resolve, reject) => {
    factory({ ...options, ...instantiateFrom(readModuleBytes(), reject) }).then(resolve, reject);
  });
}

// Allocations in module memory that are all freed together. Views are made afresh
// on every access because growing the memory replaces its buffer.
export class Heap {
  constructor(mod) {
    this.mod = mod;
    this.ptrs = [];
  }

  alloc(bytes) {
    const ptr = this.mod._malloc(bytes);
    if (!ptr) throw new Error(`malloc of ${bytes} bytes failed`);
    this.ptrs.push(ptr);
    return ptr;
  }

  floats(ptr, count) { return new Float32Array(this.mod.HEAPU8.buffer, ptr, count); }

  view(ptr, bytes) { return new DataView(this.mod.HEAPU8.buffer, ptr, bytes); }

  allocFloats(samples) {
    const ptr = this.alloc(samples.length * 4);
    this.floats(ptr, samples.length).set(samples);
    return ptr;
  }

  allocPointers(ptrs) {
    const ptr = this.alloc(ptrs.length * 4);
    ptrs.forEach((p, i) => this.view(ptr, ptrs.length * 4).setUint32(i * 4, p, true));
    return ptr;
  }

  allocText(text, bytes = 64) {
    const ptr = this.alloc(bytes);
    this.mod.stringToUTF8(text, ptr, bytes);
    return ptr;
  }

  freeAll() {
    for (const p of this.ptrs) this.mod._free(p);
    this.ptrs = [];
  }
}

// The 52-byte telemetry record, little-endian.
export function readTelemetry(mod, heap, eng, telPtr) {
  const rc = mod._ovrin_engine_get_telemetry(eng, telPtr);
  if (rc !== 0) throw new Error(`get_telemetry rc=${rc}`);
  const v = heap.view(telPtr, 64);
  return {
    playheadFrame: v.getBigInt64(0, true),
    totalFrames: v.getBigInt64(8, true),
    effectiveSpeed: v.getFloat64(16, true),
    totalSemitones: v.getFloat64(24, true),
    phase: v.getInt32(32, true),
    countInBeatsLeft: v.getInt32(36, true),
    completedLoops: v.getInt32(40, true),
    currentBarIndex: v.getInt32(44, true),
    currentBeatInBar: v.getInt32(48, true),
  };
}

// Calls a core function that writes a NUL-terminated text into a buffer of the given size.
export function callForText(mod, capacity, call) {
  const heap = new Heap(mod);
  try {
    const out = heap.alloc(capacity);
    const rc = call(out, heap);
    return { rc, text: rc === 0 ? mod.UTF8ToString(out) : null };
  } finally {
    heap.freeAll();
  }
}

export function sine(frames, hz, sampleRate, amplitude = 0.5) {
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; i++) out[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / sampleRate);
  return out;
}

// Short decaying 1 kHz bursts on every beat.
export function clickTrack(seconds, bpm, sampleRate) {
  const frames = Math.round(seconds * sampleRate);
  const out = new Float32Array(frames);
  const beat = (60 / bpm) * sampleRate;
  const burst = Math.round(0.03 * sampleRate);
  for (let start = 0; start < frames; start = Math.round(start + beat)) {
    for (let i = 0; i < burst && start + i < frames; i++) {
      out[start + i] = 0.8 * Math.exp(-i / (0.005 * sampleRate)) * Math.sin((2 * Math.PI * 1000 * i) / sampleRate);
    }
  }
  return out;
}

// Limits of the module's own linear memory, in 64 KiB pages, read from its binary.
export function memoryLimits(bytes) {
  let pos = 8;
  const leb = () => {
    let result = 0;
    let shift = 0;
    for (;;) {
      const b = bytes[pos++];
      result += (b & 0x7f) * 2 ** shift;
      if ((b & 0x80) === 0) return result;
      shift += 7;
    }
  };
  while (pos < bytes.length) {
    const id = bytes[pos++];
    const size = leb();
    const end = pos + size;
    if (id === 5) {
      const count = leb();
      if (count !== 1) throw new Error(`expected one memory, found ${count}`);
      const flags = leb();
      const initial = leb();
      const maximum = flags & 1 ? leb() : null;
      return { initial, maximum };
    }
    pos = end;
  }
  return null;
}
