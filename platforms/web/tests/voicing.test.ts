import { describe, expect, it } from "vitest";
import { currentChordIndex, meterLabel, mostlyNoChord, pipCount, repeatChords, shapeQuality, soundingKeyPc, voiceChord } from "../src/music/voicing";

describe("voiceChord", () => {
  it.each([
    ["Bb", 0, "Bb", [-1, 1, 3, 3, 3, 1], { fret: 1, fromString: 1, toString: 5 }, 1],
    ["F#m", 2, "Em", [0, 2, 2, 0, 0, 0], undefined, 1],
    ["G7/B", 0, "G7/B", [3, 2, 0, 0, 0, 1], undefined, 1],
    ["Cm9", 0, "Cm9", [-1, 3, 1, 3, 3, 3], { fret: 3, fromString: 3, toString: 5 }, 1],
    ["Ab", 0, "Ab", [4, 6, 6, 5, 4, 4], { fret: 4, fromString: 0, toString: 5 }, 4],
    ["E5", 0, "E5", [-1, 7, 9, 9, -1, -1], undefined, 7],
    ["F", 0, "F", [1, 3, 3, 2, 1, 1], { fret: 1, fromString: 0, toString: 5 }, 1],
    ["D/F#", 0, "D/F#", [2, 0, 0, 2, 3, 2], undefined, 1],
    ["Eb", 1, "D", [-1, -1, 0, 2, 3, 2], undefined, 1],
    ["Bbmaj7", 0, "Bbmaj7", [-1, 1, 3, 2, 3, 1], { fret: 1, fromString: 1, toString: 5 }, 1],
  ] as const)("%s with capo %i is shape %s", (symbol, capo, shape, frets, barre, base) => {
    const v = voiceChord(symbol, capo);
    expect(v.shapeSymbol).toBe(shape);
    expect(v.soundingSymbol).toBe(symbol);
    expect(v.frets).toEqual(frets);
    expect(v.barre).toEqual(barre);
    expect(v.baseFret).toBe(base);
    expect(v.isNoChord).toBe(false);
  });

  it.each([
    ["H7", 0, "H7", 0],
    ["—", 3, "N.C.", 3],
    ["N.C.", 0, "N.C.", 0],
    ["", 0, "N.C.", 0],
    ["C/X", 0, "C/X", 0],
  ])("%j is a no-chord voicing", (symbol, capo, shape, fret) => {
    const v = voiceChord(symbol, capo);
    expect(v).toMatchObject({ isNoChord: true, shapeSymbol: shape, capoFret: fret, baseFret: 1 });
    expect(v.frets).toEqual([-1, -1, -1, -1, -1, -1]);
  });

  it.each([[12.6, 11], [-2, 0], [2.4, 2], [Number.NaN, 0]])("a capo of %f is used as %i", (capo, used) => {
    expect(voiceChord("C", capo).capoFret).toBe(used);
  });

  it.each([
    ["", ""], ["maj", ""], ["min", "m"], ["maj9", "maj7"], ["M7", "maj7"], ["m7b5", "dim"], ["°", "dim"], ["m9", "m9"],
    ["m11", "m7"], ["-7", "m7"], ["m6", "m"], ["add9", "add9"], ["6", ""], ["7sus4", "sus4"], ["sus", "sus4"], ["sus2", "sus2"],
    ["13", "7"], ["7alt", "7"], ["9", "9"], ["aug", "aug"], ["+", "aug"], ["5", "5"], ["mMaj7", "m"], ["xyz", ""],
  ])("suffix %j has quality %j", (suffix, q) => {
    expect(shapeQuality(suffix)).toBe(q);
  });
});

describe("chord grid helpers", () => {
  it("sounding key wraps", () => {
    expect(soundingKeyPc(4, 2)).toBe(6);
    expect(soundingKeyPc(0, -5)).toBe(7);
    expect(soundingKeyPc(11, 13)).toBe(0);
  });

  it("an 8-chord catalogue track of 12 bars repeats to 12; a local list never repeats", () => {
    const chords = ["1", "2", "3", "4", "5", "6", "7", "8"];
    expect(repeatChords(chords, false, 1000, 12)).toEqual([...chords, "1", "2", "3", "4"]);
    expect(repeatChords(chords, true, 1000, 12)).toEqual(chords);
    expect(repeatChords(chords, false, 0, 12)).toEqual(chords);
    expect(repeatChords(chords, false, 1000, 4)).toEqual(chords);
  });

  it.each([
    [{ phase: 1, currentBarIndex: 13, isLocal: false }, 5],
    [{ phase: 1, currentBarIndex: 13, isLocal: true }, 7],
    [{ phase: 0, selectedBar: 20 }, 7],
    [{ phase: 0, abEnabled: true, loopStartBar: 10 }, 2],
    [{ phase: 0, abEnabled: true, loopStartBar: 10, isLocal: true }, 7],
    [{ phase: 2, currentBarIndex: 3 }, 0],
  ])("chord index for %j is %i", (o, idx) => {
    const base = { n: 8, phase: 0, currentBarIndex: 0, isLocal: false, selectedBar: null, abEnabled: false, loopStartBar: 0 };
    expect(currentChordIndex({ ...base, ...o })).toBe(idx);
  });

  it("meter labels, pips and the no-chord rule", () => {
    expect(meterLabel(null, 6)).toBe("6/8");
    expect(meterLabel(null, 7)).toBe("7/8");
    expect(meterLabel(null, 3)).toBe("3/4");
    expect(meterLabel("12/8", 4)).toBe("12/8");
    expect([pipCount(0), pipCount(1), pipCount(6), pipCount(9)]).toEqual([4, 2, 6, 7]);
    expect(mostlyNoChord(["N.C.", "N.C.", "N.C.", "N.C.", "N.C.", "N.C.", "N.C.", "Am", "C", "G"])).toBe(true);
    expect(mostlyNoChord(["N.C.", "N.C.", "N.C.", "N.C.", "N.C.", "N.C.", "Am", "Dm", "C", "G"])).toBe(false);
  });
});
