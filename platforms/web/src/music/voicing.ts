// Guitar voicings for a chord symbol under a capo: open shapes where one exists, else a barre shape.

export interface Barre {
  fret: number;
  fromString: number;
  toString: number;
}

export interface GuitarVoicing {
  shapeSymbol: string;
  soundingSymbol: string;
  capoFret: number;
  /** Strings low E .. high e; -1 muted, 0 open, n fret n. */
  frets: number[];
  baseFret: number;
  barre?: Barre;
  isNoChord: boolean;
}

const NOTE_PC: Record<string, number> = {
  C: 0, "B#": 0, "C#": 1, Db: 1, D: 2, "D#": 3, Eb: 3, E: 4, Fb: 4, F: 5, "E#": 5,
  "F#": 6, Gb: 6, G: 7, "G#": 8, Ab: 8, A: 9, "A#": 10, Bb: 10, B: 11, Cb: 11,
};
const SHARP = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;
const FLAT = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"] as const;

const x = -1;
export const OPEN_SHAPES: Readonly<Record<string, readonly number[]>> = {
  C: [x, 3, 2, 0, 1, 0], D: [x, x, 0, 2, 3, 2], E: [0, 2, 2, 1, 0, 0], F: [1, 3, 3, 2, 1, 1],
  G: [3, 2, 0, 0, 0, 3], A: [x, 0, 2, 2, 2, 0], Am: [x, 0, 2, 2, 1, 0], Dm: [x, x, 0, 2, 3, 1],
  Csus4: [x, 3, 3, 0, 1, 1], Dsus4: [x, x, 0, 2, 3, 3], Esus4: [0, 2, 2, 2, 0, 0], Gsus4: [3, 3, 0, 0, 1, 3],
  Asus4: [x, 0, 2, 2, 3, 0], Em: [0, 2, 2, 0, 0, 0], C7: [x, 3, 2, 3, 1, 0], D7: [x, x, 0, 2, 1, 2],
  E7: [0, 2, 0, 1, 0, 0], G7: [3, 2, 0, 0, 0, 1], A7: [x, 0, 2, 0, 2, 0], B7: [x, 2, 1, 2, 0, 2],
  Cmaj7: [x, 3, 2, 0, 0, 0], Dmaj7: [x, x, 0, 2, 2, 2], Emaj7: [0, 2, 1, 1, 0, 0], Fmaj7: [x, x, 3, 2, 1, 0],
  "D/F#": [2, 0, 0, 2, 3, 2], "G/B": [x, 2, 0, 0, 3, 3], Gmaj7: [3, 2, 0, 0, 0, 2], Amaj7: [x, 0, 2, 1, 2, 0],
  Am7: [x, 0, 2, 0, 1, 0], Dm7: [x, x, 0, 2, 1, 1], Em7: [0, 2, 2, 0, 3, 0], Em9: [0, 2, 0, 0, 0, 2],
  Am9: [x, 0, 2, 4, 1, 3], Cadd9: [x, 3, 2, 0, 3, 0], Gadd9: [3, 0, 0, 2, 0, 3], Dsus2: [x, x, 0, 2, 3, 0],
  Asus2: [x, 0, 2, 2, 0, 0], "C/G": [3, 3, 2, 0, 1, 0], "Am/G": [3, 0, 2, 2, 1, 0],
};
const OPEN_BARRES: Readonly<Record<string, Barre>> = { F: { fret: 1, fromString: 0, toString: 5 } };

export type Quality = "" | "m" | "maj7" | "dim" | "m9" | "m7" | "add9" | "sus4" | "sus2" | "7" | "9" | "aug" | "5";

export function shapeQuality(suffix: string): Quality {
  const s = suffix.trim();
  const starts = (...p: string[]): boolean => p.some((q) => s.startsWith(q));
  if (s === "" || s === "maj") return "";
  if (s === "min") return "m";
  if (starts("maj9", "maj7") || s === "M7" || s === "Δ7") return "maj7";
  if (starts("m7b5", "min7b5", "ø", "dim") || s === "°") return "dim";
  if (starts("m9", "min9")) return "m9";
  if (starts("m7", "min7", "-7", "m11", "m13")) return "m7";
  if (s === "m6") return "m";
  if (s === "add9") return "add9";
  if (s === "6") return "";
  if (starts("7sus4", "sus4") || s === "sus") return "sus4";
  if (starts("sus2")) return "sus2";
  if (starts("7", "11", "13")) return "7";
  if (starts("9")) return "9";
  if (starts("aug") || s === "+") return "aug";
  if (s === "5") return "5";
  if (starts("m")) return "m";
  return "";
}

interface Shape {
  frets: number[];
  barre?: Barre;
}

const barreOf = (fret: number, from: number, to: number): Barre => ({ fret, fromString: from, toString: to });

function eShape(q: Quality, u: number): Shape {
  const full = barreOf(u, 0, 5);
  switch (q) {
    case "m": return { frets: [u, u + 2, u + 2, u, u, u], barre: full };
    case "7": return { frets: [u, u + 2, u, u + 1, u, u], barre: full };
    case "maj7": return { frets: [u, x, u + 1, u + 1, u, x] };
    case "m7": return { frets: [u, u + 2, u, u, u, u], barre: full };
    case "m9": return { frets: [u, u + 2, u, u, u, u + 2], barre: barreOf(u, 0, 4) };
    case "sus4": return { frets: [u, u + 2, u + 2, u + 2, u, u], barre: full };
    case "5": return { frets: [u, u + 2, u + 2, x, x, x] };
    case "dim": return { frets: [u, u + 1, u + 2, u, x, x] };
    case "aug": return { frets: [u, u + 3, u + 2, u + 1, u + 1, x] };
    default: return { frets: [u, u + 2, u + 2, u + 1, u, u], barre: full };
  }
}

function aShape(q: Quality, u: number): Shape {
  const five = barreOf(u, 1, 5);
  switch (q) {
    case "m": return { frets: [x, u, u + 2, u + 2, u + 1, u], barre: five };
    case "7": return { frets: [x, u, u + 2, u, u + 2, u], barre: five };
    case "maj7": return { frets: [x, u, u + 2, u + 1, u + 2, u], barre: five };
    case "m7": return { frets: [x, u, u + 2, u, u + 1, u], barre: five };
    case "m9":
      return u >= 3 ? { frets: [x, u, u - 2, u, u, u], barre: barreOf(u, 3, 5) } : { frets: [x, u, u + 2, u, u + 1, u + 2] };
    case "9":
      return u >= 1 ? { frets: [x, u, u - 1, u, u, u], barre: barreOf(u, 3, 5) } : { frets: [x, u, u + 2, u, u, u] };
    case "sus4": return { frets: [x, u, u + 2, u + 2, u + 3, u], barre: five };
    case "sus2": return { frets: [x, u, u + 2, u + 2, u, u], barre: five };
    case "5": return { frets: [x, u, u + 2, u + 2, x, x] };
    case "dim": return { frets: [x, u, u + 1, u + 2, u + 1, x] };
    case "aug": return { frets: [x, u, u + 3, u + 2, u + 2, x] };
    default: return { frets: [x, u, u + 2, u + 2, u + 2, u], barre: five };
  }
}

function noChord(shapeSymbol: string, sounding: string, capo: number): GuitarVoicing {
  return { shapeSymbol, soundingSymbol: sounding, capoFret: capo, frets: [x, x, x, x, x, x], baseFret: 1, isNoChord: true };
}

function baseFretOf(frets: readonly number[]): number {
  const pressed = frets.filter((f) => f > 0);
  if (pressed.length === 0 || Math.max(...pressed) <= 4) return 1;
  return Math.min(...pressed);
}

const CHORD_RE = /^([A-G](?:#|b)?)([^/]*)(?:\/([A-G](?:#|b)?))?$/;

export function voiceChord(symbol: string, capo: number): GuitarVoicing {
  const m = Math.min(11, Math.max(0, Math.round(Number.isFinite(capo) ? capo : 0)));
  const s = symbol.trim();
  if (s === "" || s === "N.C." || s === "—" || s === "-") return noChord("N.C.", s || "N.C.", m);
  const parsed = CHORD_RE.exec(s);
  const rootName = parsed?.[1];
  const rootPc = rootName !== undefined ? NOTE_PC[rootName] : undefined;
  if (!parsed || rootName === undefined || rootPc === undefined) return noChord(s, s, m);
  const suffix = parsed[2] ?? "";
  const bassName = parsed[3];
  const names = rootName.includes("b") && !rootName.includes("#") ? FLAT : SHARP;
  const shapeRoot = (rootPc - m + 12) % 12;
  const q = shapeQuality(suffix);
  const bassPc = bassName !== undefined ? NOTE_PC[bassName] : undefined;
  const bassShape = bassPc !== undefined ? (bassPc - m + 12) % 12 : undefined;
  const shapeSymbol =
    names[shapeRoot] + (suffix !== "" ? suffix : q) + (bassShape !== undefined ? `/${names[bassShape]}` : "");

  let shape: Shape | undefined;
  if (bassShape !== undefined) {
    const key = `${SHARP[shapeRoot]}${q}/${SHARP[bassShape]}`;
    const open = OPEN_SHAPES[key];
    if (open) shape = { frets: [...open], barre: OPEN_BARRES[key] };
  }
  if (!shape) {
    const key = `${SHARP[shapeRoot]}${q}`;
    const open = OPEN_SHAPES[key];
    if (open) shape = { frets: [...open], barre: OPEN_BARRES[key] };
  }
  if (!shape) {
    const e = (shapeRoot - 4 + 12) % 12 || 12;
    const a = (shapeRoot - 9 + 12) % 12 || 12;
    shape = a <= e && a <= 7 ? aShape(q, a) : eShape(q, e);
  }
  const result: GuitarVoicing = {
    shapeSymbol,
    soundingSymbol: s,
    capoFret: m,
    frets: shape.frets,
    baseFret: baseFretOf(shape.frets),
    isNoChord: false,
  };
  if (shape.barre) result.barre = shape.barre;
  return result;
}

// ---- chord grid helpers ----

export interface MeterOption {
  label: string;
  beats: number;
  description: readonly [string, string, string];
}

export const METER_OPTIONS: readonly MeterOption[] = [
  { label: "4/4", beats: 4, description: ["Pop · Rock · Funk", "ポップ · ロック · ファンク", "流行 · 摇滚 · 放克"] },
  { label: "3/4", beats: 3, description: ["Waltz · Ballad", "ワルツ · バラード", "圆舞曲 · 抒情"] },
  { label: "6/8", beats: 6, description: ["Compound · Slow Rock", "複合拍子 · スローロック", "复合拍 · 慢摇滚"] },
  { label: "2/4", beats: 2, description: ["March · Country", "マーチ · カントリー", "进行曲 · 乡村"] },
  { label: "5/4", beats: 5, description: ["Jazz · Math Rock", "ジャズ · マスロック", "爵士 · 数学摇滚"] },
  { label: "7/8", beats: 7, description: ["Odd Meter · Prog", "変拍子 · プログレ", "奇数拍 · 前卫"] },
  { label: "12/8", beats: 4, description: ["Slow Blues Shuffle", "スローブルース・シャッフル", "慢布鲁斯 Shuffle"] },
];

export function meterLabel(override: string | null, beatsPerBar: number): string {
  if (override) return override;
  if (beatsPerBar === 6) return "6/8";
  if (beatsPerBar === 7) return "7/8";
  return `${beatsPerBar}/4`;
}

export const pipCount = (beatsPerBar: number): number => Math.min(7, Math.max(2, beatsPerBar || 4));

export const soundingKeyPc = (keyPc: number, semitones: number): number => (((keyPc + semitones) % 12) + 12) % 12;

/** Repeats a catalogue track's chord list up to the bar count; a local file's list stays as it is. */
export function repeatChords(chords: readonly string[], isLocal: boolean, lengthFrames: number, bars: number): string[] {
  if (chords.length === 0 || isLocal || lengthFrames <= 0 || chords.length >= bars) return [...chords];
  return Array.from({ length: bars }, (_, i) => chords[i % chords.length] as string);
}

export interface ChordIndexInput {
  n: number;
  phase: number;
  currentBarIndex: number;
  isLocal: boolean;
  selectedBar: number | null;
  abEnabled: boolean;
  loopStartBar: number;
}

export function currentChordIndex(i: ChordIndexInput): number {
  if (i.n === 0) return 0;
  const clampN = (v: number): number => Math.min(i.n - 1, Math.max(0, v));
  if (i.phase === 1) return i.isLocal ? clampN(i.currentBarIndex) : ((i.currentBarIndex % i.n) + i.n) % i.n;
  if (i.selectedBar !== null) return clampN(i.selectedBar);
  if (i.abEnabled) return clampN(i.isLocal ? i.loopStartBar : i.loopStartBar % i.n);
  return 0;
}

export function mostlyNoChord(chords: readonly string[]): boolean {
  if (chords.length === 0) return false;
  const nc = chords.filter((c) => c === "N.C.").length;
  return nc >= Math.ceil(0.7 * chords.length);
}
