// The loader and module as the page and the audio worklet rely on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';
import {
  gluePath, glueAsFunctionBody, Heap, instantiateFrom, loadCore, memoryLimits, readGlueText,
  readModuleBytes, readTelemetry,
} from './core_module.mjs';

const engineFunctions = [
  '_ovrin_engine_create', '_ovrin_engine_destroy', '_ovrin_engine_reset',
  '_ovrin_engine_load_stems', '_ovrin_engine_set_speed', '_ovrin_engine_set_pitch',
  '_ovrin_engine_set_formant_preserve', '_ovrin_engine_set_stem_gain',
  '_ovrin_engine_set_stem_mute', '_ovrin_engine_set_stem_solo', '_ovrin_engine_set_stem_pan',
  '_ovrin_engine_set_click_track', '_ovrin_engine_set_ab_loop',
  '_ovrin_engine_set_speed_trainer', '_ovrin_engine_set_playing', '_ovrin_engine_seek',
  '_ovrin_engine_process', '_ovrin_engine_get_telemetry', '_ovrin_engine_render_offline',
];
const theoryAndAnalysisFunctions = [
  '_ovrin_transpose_chord', '_ovrin_key_name', '_ovrin_tuning_hint', '_ovrin_suggest_capo',
  '_ovrin_analyze_audio', '_ovrin_analyze_stems',
];
const memoryFunctions = ['_malloc', '_free'];
const runtimeFunctions = ['UTF8ToString', 'stringToUTF8'];

const MiB = 1024 * 1024;

test('the glue is an ES module whose default export is the factory', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'ovrin-wasm-'));
  try {
    // Node decides by extension whether a file is an ES module.
    const copy = path.join(dir, 'ovrin_core_wasm.mjs');
    copyFileSync(gluePath, copy);
    const { default: factory } = await import(pathToFileURL(copy).href);
    assert.equal(typeof factory, 'function');
    const mod = await new Promise((resolve, reject) => {
      factory(instantiateFrom(readModuleBytes(), reject)).then(resolve, reject);
    });
    assert.equal(typeof mod._ovrin_engine_create, 'function');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the glue names its location only through import.meta.url and needs no other module', () => {
  const text = readGlueText();
  assert.match(text, /import\.meta\.url/);
  assert.match(text, /export\s+default\s+createOvrinCoreModule\s*;?\s*$/);
  assert.doesNotMatch(text, /^\s*import[\s{*]/m, 'no static imports');
  assert.doesNotMatch(text, /\bimport\s*\(/, 'no dynamic imports');
  assert.doesNotMatch(text, /\brequire\s*\(/, 'no CommonJS requires');
  assert.doesNotMatch(text, /ovrin_core_wasm\.js/, 'no hard-coded own file name');
  const body = glueAsFunctionBody(text);
  assert.doesNotMatch(body, /import\.meta|export\s+default/);
});

test('every member the page and the worklet use is on the module object', async () => {
  const mod = await loadCore();
  for (const name of [...engineFunctions, ...theoryAndAnalysisFunctions, ...memoryFunctions, ...runtimeFunctions]) {
    assert.equal(typeof mod[name], 'function', `${name} is a function`);
  }
  assert.ok(mod.HEAPU8 instanceof Uint8Array, 'HEAPU8');
  assert.ok(mod.HEAP32 instanceof Int32Array, 'HEAP32');
  assert.ok(mod.HEAPF32 instanceof Float32Array, 'HEAPF32');
  assert.equal(mod.HEAPU8.buffer, mod.HEAP32.buffer);
  assert.equal(mod.HEAPU8.buffer, mod.HEAPF32.buffer);
});

test('memory starts at 32 MiB, grows on demand and stops at 2 GiB', async () => {
  assert.deepEqual(memoryLimits(readModuleBytes()), { initial: 512, maximum: 32768 });

  const mod = await loadCore();
  assert.equal(mod.HEAPU8.buffer.byteLength, 32 * MiB);
  const before = mod.HEAPU8.buffer;
  const big = mod._malloc(64 * MiB);
  assert.notEqual(big, 0, '64 MiB fits after growing');
  assert.ok(mod.HEAPU8.buffer.byteLength > 64 * MiB);
  assert.notEqual(mod.HEAPU8.buffer, before, 'the views follow the grown memory');
  assert.equal(mod.HEAPF32.buffer, mod.HEAPU8.buffer);
  assert.equal(mod.HEAP32.buffer, mod.HEAPU8.buffer);
  mod.HEAPU8[big + 64 * MiB - 1] = 7;
  assert.equal(mod.HEAPU8[big + 64 * MiB - 1], 7);
  mod._free(big);

  // 2 GiB cannot be had on top of what is in use: the allocator answers null.
  assert.equal(mod._malloc(0x80000000), 0);
});

// Loads the core with every function the glue hands the module wrapped, so a test can
// see which import a call reaches.
async function loadCoreRecordingImports(options = {}) {
  const calls = [];
  const factory = new Function(glueAsFunctionBody(readGlueText()))();
  const mod = await new Promise((resolve, reject) => {
    factory({
      ...options,
      instantiateWasm(imports, receive) {
        const recorded = {};
        for (const [space, members] of Object.entries(imports)) {
          recorded[space] = {};
          for (const [name, value] of Object.entries(members)) {
            recorded[space][name] = typeof value === 'function'
              ? (...args) => { calls.push(`${space}.${name}`); return value(...args); }
              : value;
          }
        }
        WebAssembly.instantiate(readModuleBytes(), recorded)
          .then(({ instance, module }) => receive(instance, module)).catch(reject);
        return {};
      },
    }).then(resolve, reject);
  });
  return { mod, calls };
}

// Loads `frames` frames of one stem whose channels are a 16-sample buffer: the core
// must fail while it makes room for its own copy, before it reads past the buffer.
function loadOversizedStem(mod, frames) {
  const eng = mod._ovrin_engine_create(44100, 256);
  const samples = mod._malloc(64);
  const ptrs = mod._malloc(8);
  mod.HEAP32[ptrs >> 2] = samples;
  mod.HEAP32[(ptrs >> 2) + 1] = samples;
  return () => mod._ovrin_engine_load_stems(eng, 1, frames, ptrs, ptrs + 4);
}

test('the module imports three functions: the throw, memory growth and abort', async () => {
  const imports = WebAssembly.Module.imports(new WebAssembly.Module(readModuleBytes()));
  assert.equal(imports.length, 3, JSON.stringify(imports));
  assert.ok(imports.every((i) => i.kind === 'function'), 'memory and table are the module\'s own');

  const seen = async (provoke) => {
    const { mod, calls } = await loadCoreRecordingImports({ printErr: () => {} });
    calls.length = 0;
    try { provoke(mod); } catch { /* an abort; the calls tell which import ran */ }
    return [...new Set(calls)];
  };
  const grow = await seen((mod) => mod._malloc(64 * MiB));
  const throwing = await seen((mod) => loadOversizedStem(mod, 1_382_400_000n)());
  const aborting = await seen((mod) => loadOversizedStem(mod, 600_000_000n)());
  assert.equal(grow.length, 1, `growing the memory calls ${grow}`);
  assert.equal(throwing.length, 1, `a throw calls ${throwing}`);
  assert.ok(aborting.length >= 1 && aborting.at(-1) !== grow[0], `running out of memory calls ${aborting}`);
  const abort = aborting.at(-1);
  assert.equal(new Set([grow[0], throwing[0], abort]).size, 3, 'one import for each');
});

// Exceptions are not supported in the browser build: when the core cannot get memory
// the call ends with an Error instead of returning.
test('running out of memory inside the core aborts the call with an Error', async () => {
  for (const [frames, message, why] of [
    [600_000_000n, /^Aborted\(/, 'more than the 2 GiB maximum'],
    [1_382_400_000n, /^Aborted\(C\+\+ exception thrown; exceptions are not supported\)/,
      'more than a vector can hold, refused by the library itself'],
  ]) {
    const aborts = [];
    const mod = await loadCore({ printErr: (text) => aborts.push(text) });
    assert.throws(loadOversizedStem(mod, frames),
      (e) => e instanceof WebAssembly.RuntimeError && message.test(e.message), why);
    assert.equal(aborts.length, 1, 'the abort is reported once');
  }
});

test('a failed instantiation reaches the caller', async () => {
  const factory = new Function(glueAsFunctionBody(readGlueText()))();
  const broken = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 99]);
  await assert.rejects(new Promise((resolve, reject) => {
    factory(instantiateFrom(broken, reject)).then(resolve, reject);
  }));
});

// An AudioWorkletGlobalScope has no window, document, self, fetch, XMLHttpRequest,
// TextDecoder, URL or timers; a bare context has none of them either.
test('the glue starts inside a scope shaped like an audio worklet', async () => {
  const scope = vm.createContext({
    glueBody: glueAsFunctionBody(readGlueText(), 'https://studio.example/wasm/ovrin_core_wasm.js'),
    wasmBytes: readModuleBytes(),
    sampleRate: 44100,
  });
  const run = vm.runInContext(`(async () => {
    const missing = ['window', 'document', 'self', 'fetch', 'XMLHttpRequest', 'TextDecoder',
      'URL', 'setTimeout', 'importScripts', 'process', 'require'].filter((n) => typeof globalThis[n] !== 'undefined');
    if (missing.length) throw new Error('scope is not bare: ' + missing.join(', '));
    const factory = new Function(glueBody)();
    const mod = await new Promise((resolve, reject) => {
      factory({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(wasmBytes, imports)
            .then((r) => receive(r.instance, r.module)).catch(reject);
          return {};
        },
      }).then(resolve, reject);
    });
    const eng = mod._ovrin_engine_create(sampleRate, 256);
    const outL = mod._malloc(256 * 4);
    const outR = mod._malloc(256 * 4);
    const rc = mod._ovrin_engine_process(eng, outL, outR, 128);
    const text = mod._malloc(64);
    mod._ovrin_key_name(1, 0, text, 64);
    const name = mod.UTF8ToString(text);
    mod._free(text); mod._free(outL); mod._free(outR);
    mod._ovrin_engine_destroy(eng);
    return { eng, rc, name };
  })()`, scope);
  const { eng, rc, name } = await run;
  assert.notEqual(eng, 0);
  assert.equal(rc, 0);
  assert.equal(name, 'Db Major');
});

// An aborted load must leave a stopped, empty engine: the page keeps using the
// module after the abort, and telemetry must not show a track that is not there.
test('a load that runs out of memory leaves the engine stopped and empty', async () => {
  const mod = await loadCore({ printErr: () => {} });
  const heap = new Heap(mod);
  const eng = mod._ovrin_engine_create(44100, 256);
  const frames = 4096;
  const samples = heap.allocFloats(new Float32Array(frames).fill(0.25));
  const ptrs = heap.allocPointers([samples]);
  assert.equal(mod._ovrin_engine_load_stems(eng, 1, BigInt(frames), ptrs, ptrs), 0);
  assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
  const out = heap.alloc(256 * 4);
  assert.equal(mod._ovrin_engine_process(eng, out, out, 256), 0);
  const tel = heap.alloc(64);
  assert.equal(readTelemetry(mod, heap, eng, tel).phase, 1, 'playing before the failed load');

  assert.throws(() => mod._ovrin_engine_load_stems(eng, 1, 600_000_000n, ptrs, ptrs),
    (e) => e instanceof WebAssembly.RuntimeError);

  const after = readTelemetry(mod, heap, eng, tel);
  assert.equal(after.phase, 0);
  assert.equal(after.totalFrames, 0n);
  assert.equal(after.playheadFrame, 0n);
  assert.equal(mod._ovrin_engine_set_playing(eng, 1), -2, 'nothing to play');
  assert.equal(mod._ovrin_engine_process(eng, out, out, 256), 0);
  assert.ok(heap.floats(out, 256).every((s) => s === 0), 'renders silence');
});
