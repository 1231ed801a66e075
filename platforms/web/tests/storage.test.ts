import { describe, expect, it } from "vitest";
import {
  BOOKMARKS_KEY, MEM_BANKS_KEY, THEME_KEY, TRACK_USAGE_KEY, readBookmarks, readMemoryBanks, readTheme, readTrackUsage,
  writeBookmarks, writeTheme, writeTrackUsage, type KeyValueStore,
} from "../src/state/storage";

function memoryStore(initial: Record<string, string> = {}): KeyValueStore & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => (k in data ? (data[k] as string) : null), setItem: (k, v) => void (data[k] = v) };
}

const failing: KeyValueStore = {
  getItem: () => { throw new Error("storage disabled"); },
  setItem: () => { throw new Error("quota"); },
};

const bookmark = (i: number) => ({ id: `local_${i}`, trackId: "blues-a-108", title: `Loop ${i}`, speed: 1, semitones: 0, cents: 0, abEnabled: true, loopStartBar: 0, loopEndBar: 4, countInBeats: 0, muteMask: 0, cloudSynced: false });

describe("theme", () => {
  it.each([
    ["dayStudio", "dayStudio"],
    ["nightRehearsal", "nightRehearsal"],
    ["dark", "dayStudio"],
    ["", "dayStudio"],
    ['"nightRehearsal"', "dayStudio"],
  ])("stored %j reads as %s", (stored, expected) => {
    expect(readTheme(memoryStore({ [THEME_KEY]: stored }))).toBe(expected);
  });

  it("reads day without a stored value or with a failing store", () => {
    expect(readTheme(memoryStore())).toBe("dayStudio");
    expect(readTheme(failing)).toBe("dayStudio");
    expect(readTheme(null)).toBe("dayStudio");
  });

  it("writes the choice and survives a failing store", () => {
    const s = memoryStore({ [THEME_KEY]: "dark" });
    writeTheme(s, "nightRehearsal");
    expect(s.data[THEME_KEY]).toBe("nightRehearsal");
    expect(() => writeTheme(failing, "dayStudio")).not.toThrow();
  });
});

describe("bookmarks", () => {
  it("cuts 60 stored entries to the first 50", () => {
    const list = Array.from({ length: 60 }, (_, i) => bookmark(i));
    const read = readBookmarks(memoryStore({ [BOOKMARKS_KEY]: JSON.stringify(list) }));
    expect(read).toHaveLength(50);
    expect(read[0]?.id).toBe("local_0");
    expect(read[49]?.id).toBe("local_49");
  });

  it.each([
    ["an object", JSON.stringify({ a: bookmark(1) })],
    ["a number", "5"],
    ["null", "null"],
    ["broken JSON", "[{"],
    ["a text", '"x"'],
  ])("reads %s as an empty list", (_label, raw) => {
    expect(readBookmarks(memoryStore({ [BOOKMARKS_KEY]: raw }))).toEqual([]);
  });

  it("writes at most 50", () => {
    const s = memoryStore();
    writeBookmarks(s, Array.from({ length: 55 }, (_, i) => bookmark(i)));
    expect(JSON.parse(s.data[BOOKMARKS_KEY] as string)).toHaveLength(50);
  });
});

describe("banks and usage: any JSON object passes, anything else reads as {}", () => {
  it.each([
    ['{"blues-a-108":{"playCount":3}}', { "blues-a-108": { playCount: 3 } }],
    ["[1,2]", [1, 2]],
    ["5", {}],
    ["null", {}],
    ['"text"', {}],
    ["{broken", {}],
  ])("%s", (raw, expected) => {
    expect(readTrackUsage(memoryStore({ [TRACK_USAGE_KEY]: raw }))).toEqual(expected);
    expect(readMemoryBanks(memoryStore({ [MEM_BANKS_KEY]: raw }))).toEqual(expected);
  });

  it("a usage number 5 is replaced by the next write", () => {
    const s = memoryStore({ [TRACK_USAGE_KEY]: "5" });
    const usage = readTrackUsage(s);
    writeTrackUsage(s, { ...usage, "blues-a-108": { favorite: true } });
    expect(JSON.parse(s.data[TRACK_USAGE_KEY] as string)).toEqual({ "blues-a-108": { favorite: true } });
  });
});
