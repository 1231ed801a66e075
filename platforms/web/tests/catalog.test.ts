import { describe, expect, it } from "vitest";
import {
  filterCatalog, makeBuiltInTracks, makeLocalTrack, mergeCatalog, parseKeyText, quickPicks, type StudioTrack,
} from "../src/state/catalog";

const CDN = "https://cdn.test";
const builtIns = makeBuiltInTracks(CDN);
const merge = (tracks: unknown[], extra: Record<string, unknown> = {}) => mergeCatalog({ tracks, ...extra }, builtIns, CDN) as StudioTrack[];
const byId = (list: StudioTrack[], id: string) => list.find((t) => t.id === id) as StudioTrack;

describe("built-in tracks", () => {
  it("are the eight demo tracks with stems on the content host", () => {
    expect(builtIns.map((t) => t.id)).toEqual([
      "neosoul-cm-88", "jrock-em-148", "blues-a-108", "citypop-am-114", "slowblues-gm-68", "funk-em-106", "jazz-bb-132", "bossa-dm-124",
    ]);
    expect(byId(builtIns, "blues-a-108").r2StemUrls).toEqual(["vocals", "other", "bass", "drums"].map((n) => `${CDN}/tracks/blues-a-108/${n}.m4a`));
    expect(byId(builtIns, "blues-a-108").chords).toHaveLength(12);
  });
});

describe("catalogue merge", () => {
  it.each([
    ["F#m", 6, true],
    ["Bbmaj7", 10, false],
    ["A minor", 9, true],
    ["Em", 4, true],
    ["Cmin", 0, true],
    ["Db", 1, false],
    ["Cb", 11, false],
    ["xyz", 0, false],
  ])("key text %s gives pitch class %i, minor %s", (key, pc, minor) => {
    expect(parseKeyText(key)).toEqual({ root: pc, minor });
    const t = byId(merge([{ id: "new-track", title: "New", key }]), "new-track");
    expect([t.keyPc, t.isMinor]).toEqual([pc, minor]);
  });

  it("a chord progression of four chords without bars gives 8 bars", () => {
    const t = byId(merge([{ id: "prog", title: "Prog", chord_progression: ["Am", "F", "C", "G"] }]), "prog");
    expect(t.chords).toEqual(["Am", "F", "C", "G"]);
    expect(t.bars).toBe(8);
    expect([t.bpm, t.beatsPerBar, t.genre]).toEqual([120, 4, "Studio Groove"]);
  });

  it("a built-in id keeps its title and chords but takes the catalogue's stems", () => {
    const list = merge([{ id: "blues-a-108", title: "Other title", chords: ["C"], stems: { vocals: "https://cdn.test/x/v.m4a" }, stemBase: "alt/blues" }]);
    const t = byId(list, "blues-a-108");
    expect(t.title).toBe("Texas Blues Shuffle in A");
    expect(t.chords).toHaveLength(12);
    expect(t.r2StemUrls).toEqual(["https://cdn.test/x/v.m4a", `${CDN}/alt/blues/other.m4a`, `${CDN}/alt/blues/bass.m4a`, `${CDN}/alt/blues/drums.m4a`]);
    expect(list.indexOf(t)).toBe(2);
    expect(list).toHaveLength(8);
  });

  it("appends new tracks after the built-ins and uses cdnBase without its trailing slash", () => {
    const list = merge([{ id: "surf-e-160", title: "Surf", bpm: 160 }], { cdnBase: "https://other.cdn/" });
    expect(list).toHaveLength(9);
    expect(list[8]?.r2StemUrls?.[0]).toBe("https://other.cdn/tracks/surf-e-160/vocals.m4a");
  });

  it("nothing usable gives no merge", () => {
    expect(mergeCatalog({ tracks: [] }, builtIns, CDN)).toBeNull();
    expect(mergeCatalog({}, builtIns, CDN)).toBeNull();
    expect(mergeCatalog("x", builtIns, CDN)).toBeNull();
  });

  it.each([
    ["a NaN tempo", { bpm: Number.NaN }, "bpm", 120],
    ["a negative tempo", { bpm: -90 }, "bpm", 120],
    ["a tempo of 1000", { bpm: 1000 }, "bpm", 120],
    ["a tempo of 19.9", { bpm: 19.9 }, "bpm", 120],
    ["a tempo of 300", { bpm: 300 }, "bpm", 300],
    ["a text tempo", { bpm: "140" }, "bpm", 120],
    ["fractional beats", { beatsPerBar: 3.5 }, "beatsPerBar", 4],
    ["17 beats", { beatsPerBar: 17 }, "beatsPerBar", 4],
    ["zero beats", { beatsPerBar: 0 }, "beatsPerBar", 4],
    ["fractional bars", { bars: 7.5 }, "bars", 8],
    ["negative bars", { bars: -4 }, "bars", 8],
    ["key pitch class 14", { keyPc: 14 }, "keyPc", 2],
    ["key pitch class -1", { keyPc: -1 }, "keyPc", 11],
    ["a fractional key pitch class", { keyPc: 2.5 }, "keyPc", 0],
  ])("%s is refused or wrapped", (_label, fields, key, expected) => {
    const t = byId(merge([{ id: "checked", title: "Checked", ...fields }]), "checked");
    expect(t[key as keyof StudioTrack]).toBe(expected);
  });

  it.each(["../etc/passwd", "a b", "", "x".repeat(81), "é-track", "-leading"])("id %j is skipped", (id) => {
    expect(merge([{ id, title: "Bad" }])).toHaveLength(8);
  });
});

describe("makeLocalTrack", () => {
  it.each([
    ["bpm 45 and no bars", { bpm: 45 }, 120, 15],
    ["bpm 128.4 and 3 bars", { bpm: 128.4, bars: 3 }, 128, 16],
    ["no analysis", null, 120, 15],
    ["a NaN bpm", { bpm: Number.NaN }, 120, 15],
    ["20 bars", { bpm: 100, bars: 20 }, 100, 20],
  ])("a 30 s file with %s", (_label, analysis, bpm, bars) => {
    const t = makeLocalTrack("take.wav", 30, analysis, "Local Audio (Auto-Analyzed)", 1700000000000);
    expect([t.bpm, t.bars]).toEqual([bpm, bars]);
    expect(t.id).toBe(`local-${(1700000000000).toString(36)}`);
    expect(t.r2StemUrls).toBeUndefined();
  });

  it("without analysis is C major with no chords; with analysis takes key, meter and chords", () => {
    expect(makeLocalTrack("a", 10, null, "g")).toMatchObject({ keyPc: 0, isMinor: false, chords: [], beatsPerBar: 4 });
    expect(makeLocalTrack("a", 10, { key_pc: 9, is_minor: 1, beats_per_bar: 3, chords: ["Am", "N.C."] }, "g")).toMatchObject({ keyPc: 9, isMinor: true, beatsPerBar: 3, chords: ["Am", "N.C."] });
  });
});

describe("catalogue filters and order", () => {
  const f = { search: "", genre: "all", list: "all" as const, tempo: "all" as const };
  it.each([
    [{ search: "blues" }, ["blues-a-108", "slowblues-gm-68"]],
    [{ search: "  BOSSA " }, ["bossa-dm-124"]],
    [{ search: "148" }, ["jrock-em-148"]],
    [{ search: "ブルース" }, ["blues-a-108", "slowblues-gm-68"]],
    [{ tempo: "slow" }, ["neosoul-cm-88", "slowblues-gm-68"]],
    [{ tempo: "fast" }, ["jrock-em-148", "jazz-bb-132"]],
    [{ genre: "funk" }, ["neosoul-cm-88", "funk-em-106"]],
    [{ genre: "jazz" }, ["jazz-bb-132", "bossa-dm-124"]],
  ] as const)("%j", (filters, ids) => {
    expect(filterCatalog(builtIns, {}, { ...f, ...filters }).map((t) => t.id)).toEqual(ids);
  });

  it("frequent shows tracks played once, ordered by plays; all puts favourites, then frequent, first", () => {
    const usage = { "jazz-bb-132": { playCount: 1 }, "funk-em-106": { playCount: 5 }, "bossa-dm-124": { favorite: true } };
    expect(filterCatalog(builtIns, usage, { ...f, list: "freq" }).map((t) => t.id)).toEqual(["funk-em-106", "jazz-bb-132"]);
    expect(filterCatalog(builtIns, usage, { ...f, list: "fav" }).map((t) => t.id)).toEqual(["bossa-dm-124"]);
    expect(quickPicks(builtIns, usage).map((t) => t.id)).toEqual(["bossa-dm-124", "funk-em-106", "neosoul-cm-88", "jrock-em-148"]);
  });
});
