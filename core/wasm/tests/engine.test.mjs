// The engine driven through module memory, as the worklet and the page's export do.
import { describe, test, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Heap, loadCore, readTelemetry, sine } from './core_module.mjs';

const RATE = 44100;
const BLOCK = 256;
const FRAMES = RATE; // one second of stems

let mod;
before(async () => { mod = await loadCore(); });

describe('engine in module memory', () => {
  let heap;
  let eng;
  let telPtr;
  let outL;
  let outR;

  const telemetry = () => readTelemetry(mod, heap, eng, telPtr);

  // Stems are copied into module memory, loaded, and the transient copies freed at once,
  // as the worklet does: the engine keeps its own copy.
  const loadStems = (stems, frames = BigInt(stems[0].left.length), engine = eng) => {
    const transient = new Heap(mod);
    try {
      const lefts = stems.map((s) => transient.allocFloats(s.left));
      const rights = stems.map((s) => transient.allocFloats(s.right));
      return mod._ovrin_engine_load_stems(engine, stems.length, frames,
        transient.allocPointers(lefts), transient.allocPointers(rights));
    } finally {
      transient.freeAll();
    }
  };
  const twoSines = () => {
    const a = sine(FRAMES, 220, RATE, 0.4);
    const b = sine(FRAMES, 330, RATE, 0.4);
    return [{ left: a, right: a }, { left: b, right: b }];
  };
  const processBlock = (frames = BLOCK, engine = eng) => {
    assert.equal(mod._ovrin_engine_process(engine, outL, outR, frames), 0);
    return { left: Float32Array.from(heap.floats(outL, frames)), right: Float32Array.from(heap.floats(outR, frames)) };
  };
  const peak = (samples) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

  beforeEach(() => {
    heap = new Heap(mod);
    eng = mod._ovrin_engine_create(RATE, BLOCK);
    assert.notEqual(eng, 0);
    telPtr = heap.alloc(64);
    outL = heap.alloc(BLOCK * 4);
    outR = heap.alloc(BLOCK * 4);
  });

  afterEach(() => {
    mod._ovrin_engine_destroy(eng);
    heap.freeAll();
  });

  test('creation refuses rates and blocks outside their ranges', () => {
    for (const [rate, block] of [[7999, 256], [192001, 256], [NaN, 256], [RATE, 0], [RATE, 65537]]) {
      assert.equal(mod._ovrin_engine_create(rate, block), 0, `rate ${rate}, block ${block}`);
    }
    mod._ovrin_engine_destroy(0);
  });

  test('a new engine is stopped and empty', () => {
    assert.deepEqual(telemetry(), {
      playheadFrame: 0n, totalFrames: 0n, effectiveSpeed: 1, totalSemitones: 0, phase: 0,
      countInBeatsLeft: 0, completedLoops: 0, currentBarIndex: 0, currentBeatInBar: 0,
    });
    assert.equal(mod._ovrin_engine_set_playing(eng, 1), -2, 'no stems to play');
    const out = processBlock();
    assert.equal(peak(out.left), 0);
  });

  test('stems load from module memory and play block by block', () => {
    assert.equal(loadStems(twoSines()), 0);
    let t = telemetry();
    assert.equal(t.totalFrames, BigInt(FRAMES));
    assert.equal(t.playheadFrame, 0n);
    assert.equal(t.phase, 0);

    assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
    const out = processBlock();
    assert.ok(peak(out.left) > 0.05, 'sound on the left');
    assert.ok(peak(out.right) > 0.05, 'sound on the right');
    assert.ok(out.left.every(Number.isFinite));
    t = telemetry();
    assert.equal(t.phase, 1);
    assert.equal(t.playheadFrame, BigInt(BLOCK));
  });

  test('64-bit arguments are BigInt and keep their high bits', () => {
    assert.equal(loadStems(twoSines()), 0);
    assert.throws(() => mod._ovrin_engine_seek(eng, 1000), TypeError, 'a plain number is refused');

    assert.equal(mod._ovrin_engine_seek(eng, 1000n), 0);
    assert.equal(telemetry().playheadFrame, 1000n);
    // 2^32 + 5 would be frame 5 if only the low word arrived.
    assert.equal(mod._ovrin_engine_seek(eng, 2n ** 32n + 5n), 0);
    assert.equal(telemetry().playheadFrame, BigInt(FRAMES - 1));
    assert.equal(mod._ovrin_engine_seek(eng, -10n), 0);
    assert.equal(telemetry().playheadFrame, 0n);

    // Frames of 2^32 + 100 are over the 8-hour limit, 100 frames are not.
    const stems = twoSines();
    assert.equal(loadStems(stems, 2n ** 32n + 100n), -1);
    assert.equal(telemetry().totalFrames, BigInt(FRAMES), 'the refused load changed nothing');

    assert.equal(mod._ovrin_engine_set_click_track(eng, 1, 0.7, 120, 4, 2n ** 33n), 0);
    assert.equal(mod._ovrin_engine_set_click_track(eng, 1, 0.7, 120, 4, -1n), -1);
    assert.equal(mod._ovrin_engine_set_ab_loop(eng, 1, 0n, 2n ** 32n, 0, 4), -1, 'end past the track');
    assert.equal(mod._ovrin_engine_set_ab_loop(eng, 1, 100n, 4100n, 0, 4), 0);
  });

  test('setters answer the core codes through the module', () => {
    assert.equal(mod._ovrin_engine_set_speed(eng, NaN), -1);
    assert.equal(mod._ovrin_engine_set_speed(eng, 5), 0);
    assert.equal(telemetry().effectiveSpeed, 2);
    assert.equal(mod._ovrin_engine_set_pitch(eng, 20, -70), 0);
    assert.equal(telemetry().totalSemitones, 11.5);
    assert.equal(mod._ovrin_engine_set_stem_gain(eng, 4, 1), -1);
    assert.equal(mod._ovrin_engine_set_stem_gain(eng, 3, 9), 0);
    assert.equal(mod._ovrin_engine_set_stem_pan(eng, 0, NaN), -1);
    assert.equal(mod._ovrin_engine_set_stem_mute(eng, 1, 1), 0);
    assert.equal(mod._ovrin_engine_set_stem_solo(eng, 2, 1), 0);
    assert.equal(mod._ovrin_engine_set_formant_preserve(eng, 1), 0);
    assert.equal(mod._ovrin_engine_set_speed_trainer(eng, 1, 0.6, 2, 1), -1);
    assert.equal(mod._ovrin_engine_set_speed_trainer(eng, 1, 0.05, 2, 1.5), 0);
    assert.equal(mod._ovrin_engine_set_ab_loop(eng, 0, 0n, 0n, 9, 4), -1, 'count-in over 8');
  });

  test('the A-B loop wraps and counts its passes', () => {
    assert.equal(loadStems(twoSines()), 0);
    assert.equal(mod._ovrin_engine_set_ab_loop(eng, 1, 0n, 2048n, 0, 0), 0);
    assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
    for (let i = 0; i < 20; i++) processBlock();
    const t = telemetry();
    assert.ok(t.completedLoops >= 2, `completed loops ${t.completedLoops}`);
    assert.ok(t.playheadFrame < 2048n, `playhead ${t.playheadFrame} stays inside the loop`);
  });

  test('offline render writes the range at the current speed', () => {
    assert.equal(loadStems(twoSines()), 0);
    const capacity = 8192;
    const left = heap.alloc(capacity * 4);
    const right = heap.alloc(capacity * 4);
    const count = heap.alloc(8);
    const written = () => heap.view(count, 8).getBigInt64(0, true);

    assert.equal(mod._ovrin_engine_set_speed(eng, 2), 0);
    assert.equal(mod._ovrin_engine_render_offline(eng, 0n, 4410n, left, right, BigInt(capacity), count), 0);
    assert.equal(written(), 2205n);
    const samples = heap.floats(left, 2205);
    assert.ok(samples.every(Number.isFinite));
    assert.ok(peak(samples) > 0.05, 'the render is not silent');

    assert.equal(mod._ovrin_engine_set_speed(eng, 1), 0);
    assert.equal(mod._ovrin_engine_render_offline(eng, 0n, 4410n, left, right, 100n, count), -3);
    assert.equal(mod._ovrin_engine_render_offline(eng, 4410n, 4410n, left, right, BigInt(capacity), count), -1);
    assert.equal(mod._ovrin_engine_render_offline(eng, 0n, BigInt(FRAMES + 1), left, right, BigInt(capacity), count), -1);

    const empty = mod._ovrin_engine_create(RATE, BLOCK);
    try {
      assert.equal(mod._ovrin_engine_render_offline(empty, 0n, 10n, left, right, BigInt(capacity), count), -2);
    } finally {
      mod._ovrin_engine_destroy(empty);
    }
  });

  test('reset stops and rewinds, and keeps stems and settings', () => {
    assert.equal(loadStems(twoSines()), 0);
    assert.equal(mod._ovrin_engine_set_speed(eng, 1.5), 0);
    assert.equal(mod._ovrin_engine_set_ab_loop(eng, 1, 0n, 2048n, 0, 0), 0);
    assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
    for (let i = 0; i < 30; i++) processBlock();
    let t = telemetry();
    assert.equal(t.phase, 1);
    assert.ok(t.completedLoops > 0);

    assert.equal(mod._ovrin_engine_reset(eng), undefined, 'reset returns nothing');
    t = telemetry();
    assert.equal(t.phase, 0);
    assert.equal(t.playheadFrame, 0n);
    assert.equal(t.completedLoops, 0);
    assert.equal(t.countInBeatsLeft, 0);
    assert.equal(t.totalFrames, BigInt(FRAMES), 'stems stay');
    assert.equal(t.effectiveSpeed, 1.5, 'speed stays');

    // The old play request does not come back at the next block.
    const out = processBlock();
    assert.equal(peak(out.left), 0);
    assert.equal(peak(out.right), 0);
    assert.equal(telemetry().playheadFrame, 0n);
    assert.equal(telemetry().phase, 0);

    // A fresh play request starts from the top.
    assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
    for (let i = 0; i < 8; i++) processBlock();
    t = telemetry();
    assert.equal(t.phase, 1);
    assert.ok(t.playheadFrame > 0n);

    mod._ovrin_engine_reset(0); // a null handle does nothing
  });

  // Stretcher, resampler, de-click and click voice all start clean again: what plays
  // after a reset is what a freshly loaded engine plays, sample for sample.
  test('after a reset the engine plays as if freshly loaded', () => {
    for (const [speed, semitones, formant] of [[1, 0, 0], [0.8, 0, 0], [1, 2, 0], [0.7, -3, 1]]) {
      const fresh = mod._ovrin_engine_create(RATE, BLOCK);
      try {
        for (const engine of [eng, fresh]) {
          assert.equal(loadStems(twoSines(), undefined, engine), 0);
          mod._ovrin_engine_set_speed(engine, speed);
          mod._ovrin_engine_set_pitch(engine, semitones, 0);
          mod._ovrin_engine_set_formant_preserve(engine, formant);
          mod._ovrin_engine_set_click_track(engine, 1, 1, 120, 4, 0n);
        }
        // Part way into a block, a beat's click and the stretcher's latency.
        assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
        for (let i = 0; i < 37; i++) processBlock();
        processBlock(100);
        mod._ovrin_engine_reset(eng);

        assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
        assert.equal(mod._ovrin_engine_set_playing(fresh, 1), 0);
        for (let i = 0; i < 60; i++) {
          const after = processBlock(BLOCK, eng);
          const expected = processBlock(BLOCK, fresh);
          assert.deepEqual(after, expected, `speed ${speed}, ${semitones} semitones: block ${i} differs`);
        }
      } finally {
        mod._ovrin_engine_destroy(fresh);
      }
    }
  });

  test('stems larger than the initial memory load after it grows', () => {
    const frames = 20 * RATE;
    const tone = sine(frames, 440, RATE, 0.3);
    const stems = [0, 1, 2, 3].map(() => ({ left: tone, right: tone }));
    const bufferBefore = mod.HEAPU8.buffer;
    assert.equal(loadStems(stems), 0);
    assert.ok(mod.HEAPU8.buffer.byteLength > 32 * 1024 * 1024);
    assert.notEqual(mod.HEAPU8.buffer, bufferBefore);
    assert.equal(telemetry().totalFrames, BigInt(frames));
    assert.equal(mod._ovrin_engine_set_playing(eng, 1), 0);
    assert.ok(peak(processBlock().left) > 0.05);
  });
});
