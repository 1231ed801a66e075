import { describe, expect, it } from "vitest";
import { speedPresetLabel, stepSpeed, refHz } from "../src/state/format";
import {
  MIX_PRESETS, applyPreset, effectiveGain, gainPercentLabel, initialMixer, meterSegments, muteMask, panLabel, presetActive,
  setGain, toggleMute, toggleSolo, type MixerState,
} from "../src/state/mixer";

const mix = (o: Partial<MixerState> = {}): MixerState => ({ ...initialMixer(false), ...o });

describe("mute and solo", () => {
  it("soloing the bass while vocals are muted keeps vocals muted and silences the other two", () => {
    let m = toggleMute(mix(), 0);
    m = toggleSolo(m, 2);
    expect(m.mutes).toEqual([true, false, false, false]);
    expect([0, 1, 2, 3].map((i) => gainPercentLabel(effectiveGain(m, i)))).toEqual(["0%", "0%", "100%", "0%"]);
    m = toggleSolo(m, 0);
    expect(m.mutes[0]).toBe(false);
    expect([0, 1, 2, 3].map((i) => effectiveGain(m, i))).toEqual([1, 0, 1, 0]);
  });

  it("muting clears the stem's solo", () => {
    const m = toggleMute(toggleSolo(mix(), 1), 1);
    expect([m.mutes[1], m.solos[1]]).toEqual([true, false]);
  });

  it.each([
    [0.01, true],
    [0.02, false],
  ])("raising a muted stem's gain to %f leaves it muted: %s", (gain, muted) => {
    expect(setGain(toggleMute(mix(), 3), 3, gain).mutes[3]).toBe(muted);
  });

  it("presets set gains and mutes, clear solos, and read as active by their mutes", () => {
    const noVocals = MIX_PRESETS[1]!;
    const m = applyPreset(toggleSolo(mix(), 3), noVocals);
    expect(m.gains).toEqual([0, 1, 1, 1]);
    expect(m.solos).toEqual([false, false, false, false]);
    expect(presetActive(m, noVocals)).toBe(true);
    expect(presetActive(toggleSolo(m, 2), noVocals)).toBe(false);
    expect(muteMask(m.mutes)).toBe(1);
    expect(muteMask([true, true, false, true])).toBe(11);
  });
});

describe("labels", () => {
  it.each([
    [0, "C"], [-0.04, "C"], [0.049, "C"], [-0.06, "L6"], [0.5, "R50"], [-1, "L100"],
  ])("pan %f reads %s", (pan, label) => {
    expect(panLabel(pan)).toBe(label);
  });

  it.each([[0, "0%"], [1, "100%"], [1.3, "130%"], [0.555, "56%"]])("gain %f reads %s", (g, label) => {
    expect(gainPercentLabel(g)).toBe(label);
  });

  it.each([[0.5, "0.50×"], [0.75, "0.75×"], [1, "1.0×"], [1.25, "1.25×"], [2, "2.0×"]])("preset %f reads %s", (v, label) => {
    expect(speedPresetLabel(v)).toBe(label);
  });

  it.each([[1.98, 0.05, 2], [0.27, -0.05, 0.25], [1.23, 0.05, 1.28], [2, 0.05, 2]])("speed %f step %f gives %f", (v, d, out) => {
    expect(stepSpeed(v, d)).toBe(out);
  });

  it("A4 reference reads 431.9 at -32 cents and 442.0 at +8", () => {
    expect(refHz(-32).toFixed(1)).toBe("431.9");
    expect(refHz(8).toFixed(1)).toBe("442.0");
  });

  it("meters light by gain and beat, none while stopped or silent", () => {
    expect(meterSegments(1, true, 0, 0)).toBe(5);
    expect(meterSegments(1, true, 1, 0)).toBe(6);
    expect(meterSegments(1.3, true, 2, 0)).toBe(8);
    expect(meterSegments(0.05, true, 0, 0)).toBe(1);
    expect(meterSegments(1, false, 0, 0)).toBe(0);
    expect(meterSegments(0, true, 0, 0)).toBe(0);
  });
});
