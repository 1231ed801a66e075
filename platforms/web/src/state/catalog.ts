import type { TrackUsageMap } from "./storage";

export interface StudioTrack {
  id: string;
  title: string;
  titleJa: string;
  genre: string;
  bpm: number;
  beatsPerBar: number;
  bars: number;
  keyPc: number;
  isMinor: boolean;
  chords: string[];
  r2StemUrls?: string[];
}

export const STEM_FILES = ["vocals", "other", "bass", "drums"] as const;

export function stemUrlsUnder(stemBase: string): string[] {
  return STEM_FILES.map((name) => `${stemBase}/${name}.m4a`);
}

type BuiltInRow = [id: string, title: string, titleJa: string, genre: string, bpm: number, bars: number, keyPc: number, isMinor: boolean, chords: string];

const BUILT_IN_ROWS: BuiltInRow[] = [
  ["neosoul-cm-88", "Midnight Neo-Soul Groove", "ミッドナイト・ネオソウル", "Neo-Soul", 88, 8, 0, true, "Cm9 Fm9 Bb13 G7alt Cm9 Fm9 Abmaj7 G7/B"],
  ["jrock-em-148", "Shimokitazawa J-Rock Riff", "下北沢 J-Rock 耳コピリフ", "J-Rock", 148, 8, 4, true, "Em9 Cmaj7 G D/F# Em9 Cmaj7 Am7 B7"],
  ["blues-a-108", "Texas Blues Shuffle in A", "ブルース・シャッフル in A", "Blues", 108, 12, 9, false, "A7 D7 A7 A7 D7 D7 A7 A7 E7 D7 A7 E7"],
  ["citypop-am-114", "Tokyo City Pop Funk", "東京シティポップ・ファンク", "City Pop", 114, 8, 9, true, "Fmaj7 E7 Am7 G9 Fmaj7 E7 Am9 Gm7"],
  ["slowblues-gm-68", "Late Hour Minor Blues", "スロー・マイナー・ブルース in Gm", "Slow Blues", 68, 12, 7, true, "Gm7 Gm7 Gm7 Gm7 Cm7 Cm7 Gm7 Gm7 Ebmaj7 D7#9 Gm7 D7#9"],
  ["funk-em-106", "Velvet Pocket Funk", "ベルベット・ポケット・ファンク in Em", "Funk", 106, 8, 4, true, "Em9 A13 Em9 A13 Em9 A13 Em9 A13"],
  ["jazz-bb-132", "Autumn Corner Swing", "オータム・ジャズ・スウィング in Bb", "Jazz Swing", 132, 8, 10, false, "Cm7 F7 Bbmaj7 Ebmaj7 Am7b5 D7alt Gm7 G7alt"],
  ["bossa-dm-124", "Rio Coast Bossa Practice", "リオ・ボサノヴァ・ギター伴奏 in Dm", "Bossa Nova", 124, 8, 2, true, "Dm9 G13 Cmaj7 A7b13 Dm9 G13 Cmaj7 A7b13"],
];

export function makeBuiltInTracks(contentBase: string): StudioTrack[] {
  return BUILT_IN_ROWS.map(([id, title, titleJa, genre, bpm, bars, keyPc, isMinor, chords]) => ({
    id, title, titleJa, genre, bpm, beatsPerBar: 4, bars, keyPc, isMinor,
    chords: chords.split(" "),
    r2StemUrls: stemUrlsUnder(`${contentBase}/tracks/${id}`),
  }));
}

export const DEMO_TRACK_IDS: ReadonlySet<string> = new Set(BUILT_IN_ROWS.map((r) => r[0]));

// Ids reach file names and command arguments, so only plain slugs are taken from the web service.
const SAFE_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,79}$/;

const isText = (v: unknown): v is string => typeof v === "string";
const isWhole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

function validTempo(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) && v >= 20 && v <= 300 ? v : undefined;
}
function validBeats(v: unknown): number | undefined {
  return isWhole(v) && v >= 1 && v <= 16 ? v : undefined;
}
function validBars(v: unknown): number | undefined {
  return isWhole(v) && v >= 1 ? v : undefined;
}
function validKeyPc(v: unknown): number | undefined {
  return isWhole(v) ? ((v % 12) + 12) % 12 : undefined;
}
function chordList(v: unknown): string[] | undefined {
  return Array.isArray(v) && v.length > 0 ? v.map((c) => (isText(c) ? c : String(c))) : undefined;
}

const ROOT_PC: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/** Reads a key text such as "Em", "F#m", "A minor" or "Bbmaj7". */
export function parseKeyText(text: string): { root: number; minor: boolean } {
  const t = text.trim();
  const lower = t.toLowerCase();
  const minor = (/minor|min/.test(lower) || lower.endsWith("m")) && !lower.includes("maj");
  const m = /[A-Ga-g]/.exec(t);
  if (!m) return { root: 0, minor };
  let root = ROOT_PC[m[0].toUpperCase()] ?? 0;
  const next = t[m.index + 1];
  if (next === "#") root += 1;
  else if (next === "b") root -= 1;
  return { root: ((root % 12) + 12) % 12, minor };
}

/** Merges the web service's catalogue document over the built-in tracks. Null when it brings nothing. */
export function mergeCatalog(doc: unknown, builtIns: readonly StudioTrack[], contentBase: string): StudioTrack[] | null {
  if (doc === null || typeof doc !== "object") return null;
  const { cdnBase, tracks } = doc as { cdnBase?: unknown; tracks?: unknown };
  if (!Array.isArray(tracks) || tracks.length === 0) return null;
  const base = isText(cdnBase) ? cdnBase.replace(/\/$/, "") : contentBase;
  const byId = new Map<string, StudioTrack>(builtIns.map((t) => [t.id, t]));
  for (const raw of tracks as unknown[]) {
    if (raw === null || typeof raw !== "object") continue;
    const e = raw as Record<string, unknown>;
    if (!isText(e.id) || !SAFE_ID.test(e.id) || !isText(e.title) || e.title === "") continue;
    const id = e.id;
    const b = builtIns.find((t) => t.id === id);
    const stemBase = isText(e.stemBase)
      ? base + (e.stemBase.startsWith("/") ? e.stemBase : `/${e.stemBase}`)
      : `${base}/tracks/${id}`;
    const stems = (e.stems !== null && typeof e.stems === "object" ? e.stems : {}) as Record<string, unknown>;
    const defaults = stemUrlsUnder(stemBase);
    const r2StemUrls = STEM_FILES.map((name, i) => {
      const u = stems[name];
      return isText(u) && u !== "" ? u : (defaults[i] as string);
    });
    const parsedKey = isText(e.key) ? parseKeyText(e.key) : undefined;
    const chords = chordList(e.chords) ?? chordList(e.chord_progression) ?? b?.chords ?? [];
    const titleJa = b?.titleJa ?? (isText(e.titleJa) ? e.titleJa : isText(e.title_ja) ? e.title_ja : e.title);
    const merged: StudioTrack = {
      id,
      title: b?.title ?? e.title,
      titleJa,
      genre: (isText(e.genre) && e.genre !== "" ? e.genre : undefined) ?? b?.genre ?? "Studio Groove",
      bpm: validTempo(e.bpm) ?? b?.bpm ?? 120,
      beatsPerBar: validBeats(e.beatsPerBar) ?? b?.beatsPerBar ?? 4,
      bars: validBars(e.bars) ?? b?.bars ?? Math.max(8, chords.length),
      keyPc: validKeyPc(e.keyPc) ?? b?.keyPc ?? parsedKey?.root ?? 0,
      isMinor: typeof e.isMinor === "boolean" ? e.isMinor : (b?.isMinor ?? parsedKey?.minor ?? false),
      chords: b && b.chords.length > 0 ? b.chords : chords,
      r2StemUrls,
    };
    byId.set(id, merged);
  }
  return [...byId.values()];
}

export interface AudioAnalysisDto {
  bpm?: number;
  confidence?: number;
  beats_per_bar?: number;
  downbeat_sec?: number;
  tuning_offset_cents?: number;
  chord_confidence?: number;
  analysis_source?: string;
  key_pc?: number;
  is_minor?: number;
  key_name?: string;
  bars?: number;
  chords?: string[];
}

export const LOCAL_GENRE: readonly [string, string, string] = ["Local Audio (Auto-Analyzed)", "ローカル音声 (自動解析)", "本地音频（自动解析）"];

export function makeLocalTrack(
  title: string,
  durationSec: number,
  analysis: AudioAnalysisDto | null | undefined,
  genre: string,
  nowMs: number = Date.now(),
): StudioTrack {
  const a = analysis ?? {};
  const bpm = typeof a.bpm === "number" && Number.isFinite(a.bpm) && a.bpm >= 50 ? Math.round(a.bpm) : 120;
  const dur = Number.isFinite(durationSec) && durationSec > 0 ? durationSec : 0;
  const bars = typeof a.bars === "number" && a.bars >= 4 ? Math.round(a.bars) : Math.max(4, Math.round((dur * bpm) / 240));
  const beats = validBeats(a.beats_per_bar);
  return {
    id: `local-${nowMs.toString(36)}`,
    title,
    titleJa: title,
    genre,
    bpm,
    beatsPerBar: beats ?? 4,
    bars,
    keyPc: validKeyPc(a.key_pc) ?? 0,
    isMinor: typeof a.is_minor === "number" ? a.is_minor !== 0 : false,
    chords: Array.isArray(a.chords) ? a.chords.map(String) : [],
  };
}

export const isLocalTrackId = (id: string): boolean => id.startsWith("local-");

// ---- catalogue dialog: filters and order ----

export type ListFilter = "all" | "fav" | "freq";
export type TempoFilter = "all" | "slow" | "mid" | "fast";

export interface GenreFilter {
  id: string;
  label: readonly [string, string, string];
  words: readonly string[] | null;
}

export const GENRE_FILTERS: readonly GenreFilter[] = [
  { id: "all", label: ["All Genres", "全ジャンル", "全部风格"], words: null },
  { id: "rock", label: ["Rock / J-Rock", "ロック / J-Rock", "摇滚 / 日摇"], words: ["rock", "grunge", "shoegaze", "surf", "math", "punk"] },
  { id: "blues", label: ["Blues", "ブルース", "布鲁斯"], words: ["blues"] },
  { id: "funk", label: ["Funk / Soul", "ファンク / ソウル", "放克 / 灵魂乐"], words: ["funk", "soul", "disco", "gospel"] },
  { id: "jazz", label: ["Jazz / Bossa", "ジャズ / ボサ", "爵士 / 波萨"], words: ["jazz", "bossa", "fusion", "swing", "duo"] },
  { id: "pop", label: ["City Pop / Pop", "シティポップ / Pop", "流行 / City Pop"], words: ["city pop", "pop", "ballad", "synthwave", "shibuya", "aor"] },
  { id: "metal", label: ["Metal / Punk", "メタル / パンク", "金属 / 朋克"], words: ["metal", "punk", "ska"] },
  { id: "acoustic", label: ["Acoustic / Lo-Fi", "アコースティック / Lo-Fi", "原声 / Lo-Fi"], words: ["folk", "acoustic", "reggae", "lo-fi", "country", "flamenco", "rumba", "drum"] },
];

export interface CatalogFilters {
  search: string;
  genre: string;
  list: ListFilter;
  tempo: TempoFilter;
}

export function trackPasses(track: StudioTrack, usage: TrackUsageMap, f: CatalogFilters): boolean {
  const u = usage[track.id];
  if (f.list === "fav" && !u?.favorite) return false;
  if (f.list === "freq" && !((u?.playCount ?? 0) >= 1)) return false;
  if (f.tempo === "slow" && !(track.bpm < 95)) return false;
  if (f.tempo === "mid" && !(track.bpm >= 95 && track.bpm <= 130)) return false;
  if (f.tempo === "fast" && !(track.bpm > 130)) return false;
  const g = GENRE_FILTERS.find((x) => x.id === f.genre);
  if (g?.words) {
    const genre = track.genre.toLowerCase();
    if (!g.words.some((w) => genre.includes(w))) return false;
  }
  const t = f.search.trim().toLowerCase();
  if (t === "") return true;
  return [track.title, track.titleJa, track.genre, String(track.bpm)].join(" ").toLowerCase().includes(t);
}

function rank(track: StudioTrack, usage: TrackUsageMap): number {
  const u = usage[track.id];
  if (u?.favorite) return 0;
  if ((u?.playCount ?? 0) >= 2) return 1;
  return 2;
}

/** Favourites first, then frequent tracks, then the rest; ties keep catalogue order (a stable sort). */
export function orderTracks(tracks: readonly StudioTrack[], usage: TrackUsageMap, list: ListFilter): StudioTrack[] {
  const copy = [...tracks];
  if (list === "freq") return copy.sort((a, b) => (usage[b.id]?.playCount ?? 0) - (usage[a.id]?.playCount ?? 0));
  return copy.sort((a, b) => rank(a, usage) - rank(b, usage));
}

export function filterCatalog(tracks: readonly StudioTrack[], usage: TrackUsageMap, f: CatalogFilters): StudioTrack[] {
  return orderTracks(tracks.filter((t) => trackPasses(t, usage, f)), usage, f.list);
}

export function quickPicks(tracks: readonly StudioTrack[], usage: TrackUsageMap): StudioTrack[] {
  return orderTracks(tracks, usage, "all").slice(0, 4);
}

export const isFrequent = (usage: TrackUsageMap, id: string): boolean => (usage[id]?.playCount ?? 0) >= 2;
