export type ThemeId = "dayStudio" | "nightRehearsal";

export const THEME_KEY = "ovrin_theme_v2";
export const BOOKMARKS_KEY = "ovrin_bookmarks_v1";
export const MEM_BANKS_KEY = "ovrin_mem_banks_v1";
export const TRACK_USAGE_KEY = "ovrin_track_usage_v1";
export const QUICKSTART_KEY = "ovrin_web_quickstart_dismissed_v1";
export const MAX_BOOKMARKS = 50;

export interface LoopBookmark {
  id: string;
  trackId: string;
  title: string;
  speed: number;
  semitones: number;
  cents: number;
  abEnabled: boolean;
  loopStartBar: number;
  loopEndBar: number;
  countInBeats: number;
  muteMask: number;
  cloudSynced: boolean;
}

export interface TrackUsage {
  favorite?: boolean;
  playCount?: number;
  lastPlayedAt?: number;
  speed?: number;
  semitones?: number;
  cents?: number;
}

export interface MemoryBankSlot {
  loopStartBar: number;
  loopEndBar: number;
  freeLoopStartFrac: number;
  freeLoopEndFrac: number;
  snapToBars: boolean;
  abEnabled: true;
  speed: number;
  semitones: number;
  cents: number;
}

export type MemoryBanks = Record<string, (MemoryBankSlot | null)[]>;
export type TrackUsageMap = Record<string, TrackUsage>;

/** The part of the Web Storage interface the page uses; every call may throw. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function browserStore(): KeyValueStore | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

function readRaw(store: KeyValueStore | null, key: string): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeRaw(store: KeyValueStore | null, key: string, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    // Storage disabled or full: the page keeps working with its in-memory state.
  }
}

function readJson(store: KeyValueStore | null, key: string): unknown {
  const raw = readRaw(store, key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function readTheme(store: KeyValueStore | null): ThemeId {
  return readRaw(store, THEME_KEY) === "nightRehearsal" ? "nightRehearsal" : "dayStudio";
}

export function writeTheme(store: KeyValueStore | null, theme: ThemeId): void {
  writeRaw(store, THEME_KEY, theme);
}

export function readBookmarks(store: KeyValueStore | null): LoopBookmark[] {
  const v = readJson(store, BOOKMARKS_KEY);
  return Array.isArray(v) ? (v.slice(0, MAX_BOOKMARKS) as LoopBookmark[]) : [];
}

export function writeBookmarks(store: KeyValueStore | null, list: readonly LoopBookmark[]): void {
  writeRaw(store, BOOKMARKS_KEY, JSON.stringify(list.slice(0, MAX_BOOKMARKS)));
}

// Any JSON object passes (a list too); only the outer shape is checked.
function readObject<T>(store: KeyValueStore | null, key: string): T {
  const v = readJson(store, key);
  return (v !== null && typeof v === "object" ? v : {}) as T;
}

export function readMemoryBanks(store: KeyValueStore | null): MemoryBanks {
  return readObject<MemoryBanks>(store, MEM_BANKS_KEY);
}

export function writeMemoryBanks(store: KeyValueStore | null, banks: MemoryBanks): void {
  writeRaw(store, MEM_BANKS_KEY, JSON.stringify(banks));
}

export function readTrackUsage(store: KeyValueStore | null): TrackUsageMap {
  return readObject<TrackUsageMap>(store, TRACK_USAGE_KEY);
}

export function writeTrackUsage(store: KeyValueStore | null, usage: TrackUsageMap): void {
  writeRaw(store, TRACK_USAGE_KEY, JSON.stringify(usage));
}

export function readQuickstartDismissed(store: KeyValueStore | null): boolean {
  return readRaw(store, QUICKSTART_KEY) === "1";
}

export function writeQuickstartDismissed(store: KeyValueStore | null): void {
  writeRaw(store, QUICKSTART_KEY, "1");
}
