import { describe, expect, it } from "vitest";
import { buildExportRequest, exportFileName, exportSpeed, type ExportInputs } from "../src/state/exportRequest";
import { initialMixer } from "../src/state/mixer";

const inputs = (o: Partial<ExportInputs> = {}): ExportInputs => ({
  trackId: "blues-a-108", bpm: 120, beatsPerBar: 4, rate: 48000, lengthFrames: 48000 * 60, speed: 1, semitones: 0, cents: 0,
  formantPreserve: false, mixer: initialMixer(false), trainerEnabled: false, playing: false, effectiveSpeed: 1,
  loop: { abEnabled: false, snapToBars: true, loopStartBar: 0, loopEndBar: 4, freeLoopStartFrac: 0, freeLoopEndFrac: 0.5 },
  ...o,
});

describe("export request", () => {
  it("loop off sends no end frame and names the file", () => {
    const req = buildExportRequest(inputs(), true);
    expect(req.startFrame).toBe(0);
    expect("endFrame" in req).toBe(false);
    expect(req.suggestedName).toBe("ovrin-blues-a-108-1.00x-p0st.wav");
  });

  it("bar snap bars 2..4 at 120 BPM 4/4 and 48 kHz are frames 192,000..384,000", () => {
    const req = buildExportRequest(inputs({ loop: { abEnabled: true, snapToBars: true, loopStartBar: 2, loopEndBar: 4, freeLoopStartFrac: 0, freeLoopEndFrac: 0.5 } }), true);
    expect([req.startFrame, req.endFrame]).toEqual([192000, 384000]);
  });

  it("free time uses the fractions of the track", () => {
    const req = buildExportRequest(inputs({ lengthFrames: 1000, loop: { abEnabled: true, snapToBars: false, loopStartBar: 0, loopEndBar: 4, freeLoopStartFrac: 0.25, freeLoopEndFrac: 0.755 } }), false);
    expect([req.startFrame, req.endFrame, req.suggestedName]).toEqual([250, 755, undefined]);
  });

  it("a running trainer at 0.85 with the setting 0.75 renders at 0.85", () => {
    const i = inputs({ speed: 0.75, trainerEnabled: true, playing: true, effectiveSpeed: 0.85 });
    expect(exportSpeed(i)).toBe(0.85);
    expect(buildExportRequest(i, true).suggestedName).toBe("ovrin-blues-a-108-0.85x-p0st.wav");
    expect(exportSpeed({ ...i, playing: false })).toBe(0.75);
    expect(exportSpeed({ ...i, effectiveSpeed: 0 })).toBe(0.75);
  });

  it.each([
    [0.75, -2, "ovrin-blues-a-108-0.75x-m2st.wav"],
    [1, 3, "ovrin-blues-a-108-1.00x-p3st.wav"],
    [1, -12, "ovrin-blues-a-108-1.00x-m12st.wav"],
  ])("speed %f semitones %i is %s", (speed, st, name) => {
    expect(exportFileName("blues-a-108", speed, st)).toBe(name);
  });

  it("carries the mixer, pitch and formant as they stand", () => {
    const m = { ...initialMixer(true), pans: [0.5, 0, 0, -0.5] as [number, number, number, number] };
    const req = buildExportRequest(inputs({ mixer: m, semitones: 2, cents: -7, formantPreserve: true }), true);
    expect(req).toMatchObject({ semitones: 2, cents: -7, formant: true, mutes: [true, false, false, false], pans: [0.5, 0, 0, -0.5], gains: [1, 1, 1, 1] });
  });
});
