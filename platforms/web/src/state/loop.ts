// Loop arithmetic: bars, frames and fractions of the A-B loop. Frames are at the engine rate.

export const MIN_LOOP_FRAMES = 128;

export interface LoopState {
  abEnabled: boolean;
  snapToBars: boolean;
  loopStartBar: number;
  loopEndBar: number;
  freeLoopStartFrac: number;
  freeLoopEndFrac: number;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** Frames per bar from the track's own tempo and meter (what the engine is sent). */
export function engineFramesPerBar(bpm: number, beatsPerBar: number, rate: number): number {
  return (60 / bpm) * beatsPerBar * rate;
}

/** Frames per bar for display, with floors that keep a broken record drawable. */
export function displayFramesPerBar(bpm: number, beatsPerBar: number, rate: number): number {
  return (60 / Math.max(40, bpm)) * Math.max(2, beatsPerBar) * rate;
}

export function barCount(bars: number, lengthFrames: number, framesPerBar: number): number {
  if (lengthFrames <= 0) return bars;
  return Math.max(bars, Math.round(lengthFrames / Math.max(1, framesPerBar)));
}

/** Keeps the loop's bars inside a track of n bars. */
export function clampLoopBars(start: number, end: number, n: number): { start: number; end: number } {
  if (n > 0 && end > n) return { start: Math.min(start, Math.max(0, n - 1)), end: n };
  return { start, end };
}

/** The frames sent with the loop: never shorter than 128 frames, always inside the track. */
export function loopFrames(
  loop: LoopState,
  lengthFrames: number,
  bpm: number,
  beatsPerBar: number,
  rate: number,
): { a: number; b: number } {
  const v = Math.max(256, lengthFrames);
  let a: number;
  let b: number;
  if (loop.snapToBars) {
    const p = engineFramesPerBar(bpm, beatsPerBar, rate);
    a = Math.min(v - MIN_LOOP_FRAMES, Math.max(0, Math.round(loop.loopStartBar * p)));
    b = Math.min(v, Math.max(a + MIN_LOOP_FRAMES, Math.round(loop.loopEndBar * p)));
  } else {
    a = Math.min(v - MIN_LOOP_FRAMES, Math.max(0, Math.round(loop.freeLoopStartFrac * v)));
    b = Math.min(v, Math.max(a + MIN_LOOP_FRAMES, Math.round(loop.freeLoopEndFrac * v)));
  }
  return { a, b };
}

/** The loop frames a track load sends, from its bar range. */
export function loadLoopFrames(start: number, end: number, frames: number, p: number): { a: number; b: number } {
  const a = Math.min(Math.max(0, frames - MIN_LOOP_FRAMES), Math.max(0, Math.round(start * p)));
  const b = Math.min(frames, Math.max(a + MIN_LOOP_FRAMES, Math.round(end * p)));
  return { a, b };
}

export interface RulerGeometry {
  leftPct: number;
  widthPct: number;
  rightPct: number;
}

export function rulerGeometry(loop: LoopState, lengthFrames: number, bars: number, framesPerBar: number): RulerGeometry {
  const l = lengthFrames;
  let left: number;
  let width: number;
  if (loop.snapToBars) {
    const a = Math.min(l, Math.max(0, loop.loopStartBar * framesPerBar));
    const b = Math.min(l, Math.max(a, loop.loopEndBar * framesPerBar));
    if (l > 0) {
      left = (a / l) * 100;
      width = Math.max(2, ((b - a) / l) * 100);
    } else {
      left = bars === 0 ? 0 : (loop.loopStartBar / bars) * 100;
      width = bars === 0 ? 0 : Math.max(2, ((loop.loopEndBar - loop.loopStartBar) / bars) * 100);
    }
  } else {
    left = loop.freeLoopStartFrac * 100;
    width = Math.max(2, (loop.freeLoopEndFrac - loop.freeLoopStartFrac) * 100);
  }
  return { leftPct: left, widthPct: width, rightPct: Math.min(100, left + width) };
}

/** Times for display: whole minutes, ":" and seconds with one decimal padded to four characters. */
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  let minutes = Math.floor(s / 60);
  let rest = Math.round((s - minutes * 60) * 10) / 10;
  if (rest >= 60) {
    minutes += 1;
    rest -= 60;
  }
  return `${minutes}:${rest.toFixed(1).padStart(4, "0")}`;
}

export function dragHandle(loop: LoopState, which: "a" | "b", fraction: number, n: number): LoopState {
  const f = clamp(fraction, 0, 1);
  const next = { ...loop, abEnabled: true };
  if (loop.snapToBars) {
    const v = Math.round(f * n);
    if (which === "a") {
      next.loopStartBar = Math.max(0, Math.min(loop.loopEndBar - 1, v));
      next.freeLoopStartFrac = n === 0 ? 0 : next.loopStartBar / n;
    } else {
      next.loopEndBar = Math.min(n, Math.max(loop.loopStartBar + 1, v));
      next.freeLoopEndFrac = n === 0 ? 1 : next.loopEndBar / n;
    }
  } else if (which === "a") {
    next.freeLoopStartFrac = Math.min(f, Math.max(0, loop.freeLoopEndFrac - 0.02));
  } else {
    next.freeLoopEndFrac = Math.max(f, Math.min(1, loop.freeLoopStartFrac + 0.02));
  }
  return next;
}

export function setPointHere(
  loop: LoopState,
  which: "a" | "b",
  playheadFrame: number,
  lengthFrames: number,
  bars: number,
  p: number,
): LoopState {
  if (lengthFrames <= 0) return loop;
  const h = Math.min(0.995, Math.max(0, playheadFrame / lengthFrames));
  const n = Math.max(bars, Math.round(lengthFrames / p));
  const next = { ...loop, abEnabled: true };
  if (loop.snapToBars) {
    const c = clamp(Math.round(playheadFrame / p), 0, n);
    if (which === "a") {
      next.loopStartBar = Math.min(c, Math.max(0, n - 1));
      if (loop.loopEndBar <= next.loopStartBar) next.loopEndBar = Math.min(n, next.loopStartBar + 1);
    } else {
      next.loopEndBar = Math.max(loop.loopStartBar + 1, Math.min(n, Math.max(1, c)));
    }
  } else if (which === "a") {
    next.freeLoopStartFrac = Math.min(h, 0.96);
    if (loop.freeLoopEndFrac <= next.freeLoopStartFrac + 0.02) next.freeLoopEndFrac = Math.min(1, next.freeLoopStartFrac + 0.08);
  } else {
    next.freeLoopEndFrac = Math.max(loop.freeLoopStartFrac + 0.02, Math.min(1, h));
  }
  return next;
}

/** The loop switch going on: in bar snap, a playhead outside the loop takes the 4-bar block that holds it. */
export function loopSwitchOn(loop: LoopState, currentBar: number, n: number): LoopState {
  const c = clamp(currentBar, 0, Math.max(0, n - 1));
  const next = { ...loop, abEnabled: true };
  if (loop.snapToBars && (c < loop.loopStartBar || c > loop.loopEndBar - 1)) {
    next.loopStartBar = Math.floor(c / 4) * 4;
    next.loopEndBar = Math.min(n, next.loopStartBar + 4);
  }
  return next;
}

export function barBlock(loop: LoopState, currentBar: number, n: number, size: number): LoopState {
  const s = Math.floor(Math.max(0, currentBar) / size) * size;
  return { ...loop, snapToBars: true, loopStartBar: Math.min(s, Math.max(0, n - 1)), loopEndBar: Math.min(n, s + size), abEnabled: true };
}

export function shiftBars(loop: LoopState, n: number): LoopState {
  const start = loop.loopStartBar + 4 < n ? loop.loopStartBar + 4 : 0;
  return { ...loop, snapToBars: true, loopStartBar: start, loopEndBar: Math.min(n, start + 4), abEnabled: true };
}

/** Leaving bar snap: the free fractions take the window as drawn. */
export function toggleSnap(loop: LoopState, geometry: RulerGeometry): LoopState {
  if (!loop.snapToBars) return { ...loop, snapToBars: true };
  return {
    ...loop,
    snapToBars: false,
    freeLoopStartFrac: geometry.leftPct / 100,
    freeLoopEndFrac: Math.min(1, (geometry.leftPct + geometry.widthPct) / 100),
  };
}

const countInBase = (beatsPerBar: number): number => (beatsPerBar > 0 ? beatsPerBar : 4);

export function nextCountIn(current: number, beatsPerBar: number): number {
  const n = Math.min(8, Math.max(2, countInBase(beatsPerBar)));
  if (current === 0) return n;
  if (current === n && n !== 2) return 2;
  return 0;
}

export function countInLabelParts(value: number, beatsPerBar: number): { kind: "off" | "bar" | "beats"; n: number } {
  if (value === 0) return { kind: "off", n: 0 };
  if (value === countInBase(beatsPerBar)) return { kind: "bar", n: value };
  return { kind: "beats", n: value };
}

export function countInDots(countInBeats: number, beatsLeft: number): { total: number; active: number } {
  const d = Math.max(2, countInBeats);
  return { total: d, active: Math.max(1, Math.min(d, d - beatsLeft)) };
}

const round2 = (v: number): number => Math.round(v * 100) / 100;

export function trainerCeiling(speed: number): number {
  return speed >= 0.99 ? Math.min(1.5, round2(speed + 0.2)) : 1;
}

export function trainerRungs(speed: number): number[] {
  const ceiling = trainerCeiling(speed);
  const rungs: number[] = [];
  let r = speed;
  while (r <= ceiling + 0.001 && rungs.length < 5) {
    rungs.push(r);
    r = round2(r + 0.05);
  }
  return rungs;
}

export function seekFrameForLoopStart(loop: LoopState, bpm: number, beatsPerBar: number, rate: number, lengthFrames: number): number {
  if (!loop.abEnabled) return 0;
  if (loop.snapToBars) return Math.round(loop.loopStartBar * engineFramesPerBar(bpm, beatsPerBar, rate));
  return Math.round(loop.freeLoopStartFrac * Math.max(0, lengthFrames));
}
