// Mixer arithmetic: what each strip shows and what its buttons change.

export const STEM_COUNT = 4;
export type Quad<T> = [T, T, T, T];

export interface MixerState {
  gains: Quad<number>;
  pans: Quad<number>;
  mutes: Quad<boolean>;
  solos: Quad<boolean>;
}

export interface StemChannel {
  code: string;
  name: readonly [string, string, string];
  colorVar: string;
}

export const STEM_CHANNELS: readonly StemChannel[] = [
  { code: "CH 01", name: ["Vocals / Lead", "ボーカル", "人声 / 主音"], colorVar: "var(--ovrin-stem-vocals)" },
  { code: "CH 02", name: ["Guitar / Keys", "ギター / 鍵盤", "吉他 / 键盘"], colorVar: "var(--ovrin-stem-other)" },
  { code: "CH 03", name: ["Bass", "ベース", "贝斯"], colorVar: "var(--ovrin-stem-bass)" },
  { code: "CH 04", name: ["Drums", "ドラム", "鼓组"], colorVar: "var(--ovrin-stem-drums)" },
];

export interface MixPreset {
  id: string;
  label: readonly [string, string, string];
  gains: Quad<number>;
  mutes: Quad<boolean>;
}

export const MIX_PRESETS: readonly MixPreset[] = [
  { id: "full", label: ["Full Mix", "フルミックス", "完整混音"], gains: [1, 1, 1, 1], mutes: [false, false, false, false] },
  { id: "no-vocals", label: ["No Vocals", "ボーカル消し", "去人声伴奏"], gains: [0, 1, 1, 1], mutes: [true, false, false, false] },
  { id: "no-guitar", label: ["No Guitar", "ギター抜き", "消吉他练琴"], gains: [1, 0, 1, 1], mutes: [false, true, false, false] },
  { id: "rhythm", label: ["Drums + Bass", "ドラム＆ベース", "仅鼓组+贝斯"], gains: [0, 0, 1, 1], mutes: [true, true, false, false] },
];

export const initialMixer = (muteVocals: boolean): MixerState => ({
  gains: [1, 1, 1, 1],
  pans: [0, 0, 0, 0],
  mutes: [muteVocals, false, false, false],
  solos: [false, false, false, false],
});

function withIndex<T>(q: Quad<T>, i: number, v: T): Quad<T> {
  const c = [...q] as Quad<T>;
  c[i] = v;
  return c;
}

export function effectiveGain(m: MixerState, stem: number): number {
  if (m.mutes[stem]) return 0;
  if (m.solos.some(Boolean) && !m.solos[stem]) return 0;
  return m.gains[stem] ?? 0;
}

export const gainPercentLabel = (e: number): string => `${Math.round(e * 100)}%`;
export const gainFillFraction = (e: number): number => Math.min(1.3, e) / 1.3;

export function panLabel(pan: number): string {
  if (Math.abs(pan) < 0.05) return "C";
  return `${pan < 0 ? "L" : "R"}${Math.round(Math.abs(pan) * 100)}`;
}

export function setGain(m: MixerState, stem: number, gain: number): MixerState {
  const next = { ...m, gains: withIndex(m.gains, stem, gain) };
  if (m.mutes[stem] && gain > 0.01) next.mutes = withIndex(m.mutes, stem, false);
  return next;
}

export function toggleMute(m: MixerState, stem: number): MixerState {
  const on = !m.mutes[stem];
  return { ...m, mutes: withIndex(m.mutes, stem, on), solos: on ? withIndex(m.solos, stem, false) : m.solos };
}

export function toggleSolo(m: MixerState, stem: number): MixerState {
  const on = !m.solos[stem];
  return { ...m, solos: withIndex(m.solos, stem, on), mutes: on ? withIndex(m.mutes, stem, false) : m.mutes };
}

export function setPan(m: MixerState, stem: number, pan: number): MixerState {
  return { ...m, pans: withIndex(m.pans, stem, pan) };
}

export function applyPreset(m: MixerState, p: MixPreset): MixerState {
  return { ...m, gains: [...p.gains] as Quad<number>, mutes: [...p.mutes] as Quad<boolean>, solos: [false, false, false, false] };
}

export function presetActive(m: MixerState, p: MixPreset): boolean {
  return !m.solos.some(Boolean) && m.mutes.every((v, i) => v === p.mutes[i]);
}

/** Lit meter segments: a display of the gain and the beat, not a measurement. */
export function meterSegments(e: number, playing: boolean, beatInBar: number, stem: number): number {
  if (!playing || e <= 0) return 0;
  return Math.min(8, Math.max(1, Math.round(e * (4.5 + ((beatInBar + stem) % 3) * 1.1))));
}

export const segmentColor = (index: number): "on-g" | "on-a" | "on-r" => (index < 5 ? "on-g" : index < 7 ? "on-a" : "on-r");

export const muteMask = (mutes: readonly boolean[]): number => mutes.reduce((acc, m, i) => (m ? acc | (1 << i) : acc), 0);
