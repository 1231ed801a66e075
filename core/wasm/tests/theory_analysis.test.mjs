// Music theory texts and whole-track analysis through module memory, as the page's
// main thread calls them.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { Heap, callForText, clickTrack, loadCore, sine } from './core_module.mjs';

const RATE = 44100;

let mod;
before(async () => { mod = await loadCore(); });

const keyName = (pc, minor, capacity = 64) =>
  callForText(mod, capacity, (out) => mod._ovrin_key_name(pc, minor, out, capacity));
const tuningHint = (semitones) =>
  callForText(mod, 64, (out) => mod._ovrin_tuning_hint(semitones, out, 64));
const transpose = (symbol, semitones, keyPc, minor) =>
  callForText(mod, 64, (out, heap) =>
    mod._ovrin_transpose_chord(heap.allocText(symbol, 64), semitones, keyPc, minor, out, 64));

test('key names', () => {
  for (const [pc, minor, text] of [
    [1, 0, 'Db Major'], [1, 1, 'C# Minor'], [-3, 0, 'A Major'], [13, 0, 'Db Major'],
    [6, 1, 'F# Minor'], [10, 0, 'Bb Major'],
  ]) {
    assert.deepEqual(keyName(pc, minor), { rc: 0, text }, `pc ${pc} minor ${minor}`);
  }
  assert.equal(keyName(0, 0, 7).rc, -3, '"C Major" and its NUL need 8 bytes');
  assert.deepEqual(keyName(0, 0, 8), { rc: 0, text: 'C Major' });
  assert.equal(mod._ovrin_key_name(0, 0, 0, 64), -1, 'null output');
});

test('capo suggestions', () => {
  const heap = new Heap(mod);
  try {
    const fret = heap.alloc(4);
    const out = heap.alloc(32);
    for (const [pc, minor, expectFret, shape] of [
      [7, 0, 0, 'G'], [5, 0, 1, 'E'], [6, 1, 2, 'Em'], [0, 1, 3, 'Am'], [10, 0, 1, 'A'],
    ]) {
      assert.equal(mod._ovrin_suggest_capo(pc, minor, fret, out, 32), 0);
      assert.equal(mod.HEAP32[fret >> 2], expectFret, `fret for pc ${pc} minor ${minor}`);
      assert.equal(mod.UTF8ToString(out), shape);
    }
    assert.equal(mod._ovrin_suggest_capo(0, 0, 0, out, 32), -1, 'null fret pointer');
  } finally {
    heap.freeAll();
  }
});

test('chord transposition', () => {
  for (const [symbol, semitones, keyPc, minor, text] of [
    ['Am7', 3, 0, 0, 'Cm7'],
    ['D/F#', 2, 4, 0, 'E/G#'],
    ['C/E', 1, 1, 0, 'Db/F'],
    ['Bb', -2, 0, 0, 'Ab'],
    ['F#', 0, 7, 1, 'F#'],
    ['N.C.', 5, 0, 0, 'N.C.'],
    ['B\u266dmaj7', 0, 5, 0, 'Bbmaj7'],
  ]) {
    assert.deepEqual(transpose(symbol, semitones, keyPc, minor), { rc: 0, text }, symbol);
  }
  assert.equal(transpose('N.C', 0, 0, 0).rc, -1);
});

test('tuning hints', () => {
  for (const [semitones, text] of [
    [0, 'Standard (E)'], [-1, 'Eb Standard (-1 ST)'], [-2, 'D Standard (-2 ST)'],
    [-5, '-5 ST Transpose'], [3, '+3 ST Transpose'],
  ]) {
    assert.deepEqual(tuningHint(semitones), { rc: 0, text });
  }
});

// Analysis as the page runs it: both channels in module memory, a 32 KiB text buffer.
function analyze(left, right, { stems = null, capacity = 32768, frames = BigInt(left.length) } = {}) {
  const heap = new Heap(mod);
  try {
    const l = heap.allocFloats(left);
    const r = heap.allocFloats(right);
    const out = heap.alloc(capacity);
    let rc;
    if (stems) {
      const hl = heap.allocFloats(stems.left);
      const hr = heap.allocFloats(stems.right);
      rc = mod._ovrin_analyze_stems(l, r, hl, hr, frames, RATE, out, capacity);
    } else {
      rc = mod._ovrin_analyze_audio(l, r, frames, RATE, out, capacity);
    }
    return { rc, text: rc === 0 ? mod.UTF8ToString(out) : null };
  } finally {
    heap.freeAll();
  }
}

const analysisKeys = [
  'bpm', 'confidence', 'beats_per_bar', 'downbeat_sec', 'tuning_offset_cents',
  'chord_confidence', 'analysis_source', 'key_pc', 'is_minor', 'key_name', 'bars', 'chords',
];

test('a click track at 120 BPM is analysed into the analysis JSON', () => {
  const click = clickTrack(12, 120, RATE);
  const { rc, text } = analyze(click, click);
  assert.equal(rc, 0);
  const result = JSON.parse(text);
  assert.deepEqual(Object.keys(result), analysisKeys);
  assert.equal(result.bpm, 120);
  assert.ok(result.confidence > 0.08, `confidence ${result.confidence}`);
  assert.ok([3, 4].includes(result.beats_per_bar));
  assert.equal(result.analysis_source, 'mix');
  assert.ok(Number.isInteger(result.key_pc) && result.key_pc >= 0 && result.key_pc < 12);
  assert.ok(result.bars >= 1 && result.bars <= 256);
  assert.ok(Array.isArray(result.chords) && result.chords.length <= result.bars);
});

test('stems analysis takes tempo from the onset pair and says so', () => {
  const frames = 12 * RATE;
  const click = clickTrack(12, 120, RATE);
  const pad = sine(frames, 261.63, RATE, 0.3);
  const { rc, text } = analyze(click, click, { stems: { left: pad, right: pad } });
  assert.equal(rc, 0);
  const result = JSON.parse(text);
  assert.deepEqual(Object.keys(result), analysisKeys);
  assert.equal(result.analysis_source, 'stems');
  assert.equal(result.bpm, 120);
  // Only the harmonic pair holds a pitch, so the key comes from it.
  assert.equal(result.key_name, 'C Major');
});

test('silence gives the neutral text', () => {
  const silence = new Float32Array(10 * RATE);
  assert.deepEqual(analyze(silence, silence), {
    rc: 0,
    text: '{"bpm":120.0,"confidence":0.0,"beats_per_bar":4,"downbeat_sec":0.0,'
      + '"tuning_offset_cents":0.0,"chord_confidence":0.0,"analysis_source":"mix","key_pc":0,'
      + '"is_minor":0,"key_name":"C Major","bars":5,"chords":[]}',
  });
});

test('analysis refuses bad arguments and short buffers', () => {
  const click = clickTrack(3, 120, RATE);
  assert.equal(analyze(click, click, { capacity: 31 }).rc, -1);
  assert.equal(analyze(click, click, { capacity: 64 }).rc, -3);
  assert.equal(analyze(click, click, { frames: 0n }).rc, -1);
});
