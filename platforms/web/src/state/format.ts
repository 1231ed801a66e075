// Small display formats shared by the studio's readouts.

export const round2 = (v: number): number => Math.round(v * 100) / 100;
export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export const signed = (v: number): string => (v > 0 ? `+${v}` : `${v}`);

export function speedPresetLabel(v: number): string {
  const t = v.toFixed(2);
  return `${t.endsWith(".00") ? t.slice(0, -1) : t}×`;
}

export const stepSpeed = (speed: number, delta: number): number => clamp(round2(speed + delta), 0.25, 2);

export const refHz = (cents: number): number => 440 * Math.pow(2, cents / 1200);

export const pad2 = (n: number): string => String(n).padStart(2, "0");

export const kHz = (rate: number): string => (rate / 1000).toFixed(1);
