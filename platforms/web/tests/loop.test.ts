import { describe, expect, it } from "vitest";
import {
  barBlock, barCount, clampLoopBars, countInDots, countInLabelParts, dragHandle, engineFramesPerBar, formatClock, loadLoopFrames,
  loopFrames, loopSwitchOn, nextCountIn, rulerGeometry, setPointHere, shiftBars, toggleSnap, trainerCeiling, trainerRungs, type LoopState,
} from "../src/state/loop";

const loop = (o: Partial<LoopState> = {}): LoopState => ({
  abEnabled: true, snapToBars: true, loopStartBar: 0, loopEndBar: 4, freeLoopStartFrac: 0, freeLoopEndFrac: 0.5, ...o,
});

describe("loop frames", () => {
  it("bars 5-8 of a 12-bar 120 BPM 4/4 track at 44.1 kHz are frames 352,800..705,600", () => {
    const frames = 12 * engineFramesPerBar(120, 4, 44100);
    expect(loopFrames(loop({ loopStartBar: 4, loopEndBar: 8 }), frames, 120, 4, 44100)).toEqual({ a: 352800, b: 705600 });
  });

  it.each([
    ["free 0.99..1.0 on 1,000 frames", loop({ snapToBars: false, freeLoopStartFrac: 0.99, freeLoopEndFrac: 1 }), 1000, { a: 872, b: 1000 }],
    ["a loop of nothing is still 128 frames", loop({ snapToBars: false, freeLoopStartFrac: 0.5, freeLoopEndFrac: 0.5 }), 10000, { a: 5000, b: 5128 }],
    ["a track shorter than 256 frames counts as 256", loop({ snapToBars: false, freeLoopStartFrac: 0, freeLoopEndFrac: 1 }), 100, { a: 0, b: 256 }],
    ["bar end past the track is cut to its end", loop({ loopStartBar: 0, loopEndBar: 4 }), 3 * 88200, { a: 0, b: 264600 }],
  ])("%s", (_l, l, frames, expected) => {
    expect(loopFrames(l, frames, 120, 4, 44100)).toEqual(expected);
  });

  it("a load caps a 3-bar track's loop at its frames and keeps 128 frames", () => {
    const p = engineFramesPerBar(120, 4, 44100);
    expect(loadLoopFrames(0, 4, 3 * p, p)).toEqual({ a: 0, b: 3 * p });
    expect(loadLoopFrames(5, 6, 1000, p)).toEqual({ a: 872, b: 1000 });
  });

  it.each([
    [10, 12, 8, { start: 7, end: 8 }],
    [2, 6, 8, { start: 2, end: 6 }],
    [3, 9, 0, { start: 3, end: 9 }],
  ])("clamp start %i end %i to %i bars", (start, end, n, expected) => {
    expect(clampLoopBars(start, end, n)).toEqual(expected);
  });

  it("bar count takes the larger of bars and the length", () => {
    expect(barCount(8, 0, 88200)).toBe(8);
    expect(barCount(8, 12 * 88200, 88200)).toBe(12);
    expect(barCount(12, 3 * 88200, 88200)).toBe(12);
  });
});

describe("placing the loop", () => {
  const p = 88200;
  it("set A in free time at 98% gives 0.96 and raises the end to 1", () => {
    const next = setPointHere(loop({ snapToBars: false, freeLoopEndFrac: 0.98 }), "a", 0.98 * 100000, 100000, 8, p);
    expect(next.freeLoopStartFrac).toBe(0.96);
    expect(next.freeLoopEndFrac).toBe(1);
  });

  it("set B in bar snap before the loop start makes end = start + 1", () => {
    expect(setPointHere(loop({ loopStartBar: 4, loopEndBar: 8 }), "b", 2 * p, 12 * p, 12, p)).toMatchObject({ loopStartBar: 4, loopEndBar: 5 });
  });

  it("set A at the nearest bar line and pushes the end past it", () => {
    expect(setPointHere(loop({ loopStartBar: 0, loopEndBar: 2, abEnabled: false }), "a", 2.6 * p, 12 * p, 12, p)).toMatchObject({ loopStartBar: 3, loopEndBar: 4, abEnabled: true });
  });

  it("shift wraps bars 9-12 of a 12-bar track to bars 1-4", () => {
    expect(shiftBars(loop({ loopStartBar: 8, loopEndBar: 12 }), 12)).toMatchObject({ loopStartBar: 0, loopEndBar: 4 });
    expect(shiftBars(loop({ loopStartBar: 0, loopEndBar: 4 }), 12)).toMatchObject({ loopStartBar: 4, loopEndBar: 8 });
  });

  it.each([
    ["a", 0.5, 8, { loopStartBar: 3, loopEndBar: 4 }],
    ["b", 0.9, 8, { loopStartBar: 0, loopEndBar: 7 }],
    ["b", 0, 8, { loopStartBar: 0, loopEndBar: 1 }],
    ["a", 2, 8, { loopStartBar: 3 }],
  ] as const)("drag %s to %f in bar snap on %i bars", (which, f, n, expected) => {
    expect(dragHandle(loop(), which, f, n)).toMatchObject(expected);
  });

  it("drag in free time keeps 2% between the handles", () => {
    expect(dragHandle(loop({ snapToBars: false, freeLoopStartFrac: 0.2, freeLoopEndFrac: 0.4 }), "a", 0.5, 8).freeLoopStartFrac).toBeCloseTo(0.38);
    expect(dragHandle(loop({ snapToBars: false, freeLoopStartFrac: 0.2, freeLoopEndFrac: 0.4 }), "b", 0.1, 8).freeLoopEndFrac).toBeCloseTo(0.22);
  });

  it("the loop switch takes the 4-bar block of a playhead outside the loop", () => {
    expect(loopSwitchOn(loop({ abEnabled: false, loopStartBar: 0, loopEndBar: 4 }), 9, 12)).toMatchObject({ abEnabled: true, loopStartBar: 8, loopEndBar: 12 });
    expect(loopSwitchOn(loop({ abEnabled: false, loopStartBar: 0, loopEndBar: 4 }), 2, 12)).toMatchObject({ loopStartBar: 0, loopEndBar: 4 });
    expect(barBlock(loop(), 13, 12, 8)).toMatchObject({ loopStartBar: 8, loopEndBar: 12 });
  });

  it("leaving bar snap takes the window as drawn", () => {
    const l = loop({ loopStartBar: 2, loopEndBar: 4 });
    const geo = rulerGeometry(l, 8 * p, 8, p);
    expect(geo).toEqual({ leftPct: 25, widthPct: 25, rightPct: 50 });
    expect(toggleSnap(l, geo)).toMatchObject({ snapToBars: false, freeLoopStartFrac: 0.25, freeLoopEndFrac: 0.5 });
  });
});

describe("count-in and trainer", () => {
  it.each([
    [3, [3, 2, 0]],
    [2, [2, 0]],
    [4, [4, 2, 0]],
    [0, [4, 2, 0]],
    [12, [8, 2, 0]],
  ])("a %i-beat meter cycles 0 -> %j", (beats, cycle) => {
    const seen: number[] = [];
    let v = 0;
    for (let i = 0; i < cycle.length; i++) {
      v = nextCountIn(v, beats);
      seen.push(v);
    }
    expect(seen).toEqual(cycle);
  });

  it("other values go to 0 and labels name a bar or beats", () => {
    expect(nextCountIn(1, 4)).toBe(0);
    expect(nextCountIn(7, 4)).toBe(0);
    expect(countInLabelParts(4, 4)).toEqual({ kind: "bar", n: 4 });
    expect(countInLabelParts(2, 4)).toEqual({ kind: "beats", n: 2 });
    expect(countInLabelParts(4, 0)).toEqual({ kind: "bar", n: 4 });
    expect(countInDots(4, 3)).toEqual({ total: 4, active: 1 });
    expect(countInDots(0, 0)).toEqual({ total: 2, active: 2 });
  });

  it.each([
    [0.7, 1, [0.7, 0.75, 0.8, 0.85, 0.9]],
    [1, 1.2, [1, 1.05, 1.1, 1.15, 1.2]],
    [1.4, 1.5, [1.4, 1.45, 1.5]],
    [0.98, 1, [0.98]],
    [2, 1.5, []],
  ])("trainer at %f: ceiling %f, rungs %j", (speed, ceiling, rungs) => {
    expect(trainerCeiling(speed)).toBe(ceiling);
    expect(trainerRungs(speed)).toEqual(rungs);
  });
});

describe("clock text", () => {
  it.each([
    [65.3, "1:05.3"],
    [9, "0:09.0"],
    [0, "0:00.0"],
    [59.96, "1:00.0"],
    [Number.NaN, "0:00.0"],
  ])("%f s reads %s", (s, text) => {
    expect(formatClock(s)).toBe(text);
  });
});
