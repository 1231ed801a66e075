// The browser build answers exactly as the native build: the same theory texts and
// the same analysis text, byte for byte, for the same inputs. The native answers come
// from the reference tool of the native build (core/tests/tools/core_reference), which
// also writes the analysis inputs as raw 32-bit float files; they are copied into the
// module's memory unchanged, so both builds read the very same samples.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Heap, loadCore } from './core_module.mjs';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
const referenceTool = path.resolve(process.env.OVRIN_NATIVE_REFERENCE
  ?? path.join(repoRoot, 'build/dev/core/tests/tools/core_reference'));

// Filled into every output buffer before a call (one NUL follows the capacity), so a
// call that leaves the buffer alone reads back the same on both sides.
const UNTOUCHED = '~'.charCodeAt(0);

let mod;
let folder;
let lines;

before(async () => {
  assert.ok(existsSync(referenceTool),
    `native reference tool missing at ${referenceTool}: build the dev preset (target core_reference) `
    + 'or point OVRIN_NATIVE_REFERENCE at it');
  folder = mkdtempSync(path.join(tmpdir(), 'ovrin-parity-'));
  const { stdout } = await promisify(execFile)(referenceTool, [folder], { maxBuffer: 256 * 1024 * 1024 });
  lines = stdout.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
  mod = await loadCore();
});

after(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// Texts travel as latin1 strings: one code unit per byte, so equal strings are equal bytes.
function outputBuffer(heap, capacity) {
  const size = Math.max(capacity, 0) + 1;
  const ptr = heap.alloc(size);
  const bytes = mod.HEAPU8.subarray(ptr, ptr + size);
  bytes.fill(UNTOUCHED);
  bytes[size - 1] = 0;
  return {
    ptr,
    text() {
      const all = mod.HEAPU8.subarray(ptr, ptr + size);
      return Buffer.from(all.subarray(0, all.indexOf(0))).toString('latin1');
    },
  };
}

function allocBytes(heap, text) {
  const bytes = Buffer.from(text, 'latin1');
  const ptr = heap.alloc(bytes.length + 1);
  mod.HEAPU8.set(bytes, ptr);
  mod.HEAPU8[ptr + bytes.length] = 0;
  return ptr;
}

// The browser build's answer to one line of the reference tool, in the same shape.
function theoryAnswer(line) {
  const heap = new Heap(mod);
  try {
    const out = outputBuffer(heap, line.capacity);
    const answer = {};
    switch (line.call) {
      case 'key_name':
        answer.rc = mod._ovrin_key_name(...line.args, out.ptr, line.capacity);
        break;
      case 'tuning_hint':
        answer.rc = mod._ovrin_tuning_hint(...line.args, out.ptr, line.capacity);
        break;
      case 'transpose_chord':
        answer.rc = mod._ovrin_transpose_chord(allocBytes(heap, line.symbol), ...line.args, out.ptr,
          line.capacity);
        break;
      case 'suggest_capo': {
        const fret = heap.alloc(4);
        mod.HEAP32[fret >> 2] = -99;
        answer.rc = mod._ovrin_suggest_capo(...line.args, fret, out.ptr, line.capacity);
        answer.fret = mod.HEAP32[fret >> 2];
        break;
      }
      default:
        throw new Error(`unknown call ${line.call}`);
    }
    answer.text = out.text();
    return answer;
  } finally {
    heap.freeAll();
  }
}

const nativeAnswer = (line) => {
  const { rc, fret, text } = line;
  return fret === undefined ? { rc, text } : { rc, fret, text };
};

test('theory texts equal the native build', () => {
  const theory = lines.filter((line) => !line.call.startsWith('analyze_'));
  const calls = new Set(theory.map((line) => line.call));
  assert.deepEqual([...calls].sort(), ['key_name', 'suggest_capo', 'transpose_chord', 'tuning_hint']);
  // Both outcomes occur in the table, so a build that refuses everything cannot pass.
  assert.ok(theory.some((line) => line.rc === 0) && theory.some((line) => line.rc !== 0));

  const differences = [];
  for (const line of theory) {
    const answer = theoryAnswer(line);
    const expected = nativeAnswer(line);
    try {
      assert.deepEqual(answer, expected);
    } catch {
      differences.push({ call: line.call, symbol: line.symbol, args: line.args, capacity: line.capacity,
        wasm: answer, native: expected });
    }
  }
  assert.deepEqual(differences.slice(0, 10), [], `${differences.length} of ${theory.length} calls differ`);
});

// Copies each named input file into module memory once; the same name gives the same
// pointer, as a caller passing one mix in both roles does. null stays a null pointer.
function analysisAnswer(line) {
  const heap = new Heap(mod);
  try {
    const pointers = new Map();
    const samples = (name) => {
      if (name === null) return 0;
      if (!pointers.has(name)) {
        const bytes = readFileSync(path.join(folder, name));
        const ptr = heap.alloc(bytes.length);
        mod.HEAPU8.set(bytes, ptr);
        pointers.set(name, ptr);
      }
      return pointers.get(name);
    };
    const [onsetLeft, onsetRight] = line.onset.map(samples);
    const [harmonicLeft, harmonicRight] = line.harmonic.map(samples);
    const out = outputBuffer(heap, line.capacity);
    const frames = BigInt(line.frames);
    const rc = line.call === 'analyze_stems'
      ? mod._ovrin_analyze_stems(onsetLeft, onsetRight, harmonicLeft, harmonicRight, frames, line.rate,
        out.ptr, line.capacity)
      : mod._ovrin_analyze_audio(onsetLeft, onsetRight, frames, line.rate, out.ptr, line.capacity);
    return { rc, text: out.text() };
  } finally {
    heap.freeAll();
  }
}

test('analysis texts equal the native build', async (t) => {
  const analysis = lines.filter((line) => line.call.startsWith('analyze_'));
  assert.deepEqual(analysis.map((line) => line.name), [
    'click_120', 'chords_c_major', 'chords_a_minor', 'waltz_96', 'silence', 'noise_burst',
    'short_noise', 'tone_446', 'non_finite_mono', 'long_190s', 'stems_dual', 'stems_same_pair',
    'click_capacity_64', 'click_capacity_31', 'click_rate_7999', 'click_frames_0',
  ]);
  for (const line of analysis) {
    await t.test(line.name, () => {
      assert.deepEqual(analysisAnswer(line), { rc: line.rc, text: line.text });
    });
  }
  // The inputs reach past the neutral text: a confident tempo, a tuning offset and chords.
  const results = analysis.filter((line) => line.rc === 0).map((line) => JSON.parse(line.text));
  assert.ok(results.some((r) => r.confidence > 0.5 && r.chords.some((c) => c !== 'N.C.')));
  assert.ok(results.some((r) => r.tuning_offset_cents !== 0));
  assert.ok(results.some((r) => r.beats_per_bar === 3));
});
