import type { LoopState } from "./loop";
import { engineFramesPerBar } from "./loop";
import type { MixerState } from "./mixer";

export interface ExportWavRequest {
  speed: number;
  semitones: number;
  cents: number;
  formant: boolean;
  gains: number[];
  mutes: boolean[];
  solos: boolean[];
  pans: number[];
  startFrame: number;
  endFrame?: number;
  suggestedName?: string;
}

export interface ExportInputs {
  trackId: string;
  bpm: number;
  beatsPerBar: number;
  rate: number;
  /** trackFrames when positive, else the telemetry's total. */
  lengthFrames: number;
  speed: number;
  semitones: number;
  cents: number;
  formantPreserve: boolean;
  mixer: MixerState;
  loop: LoopState;
  trainerEnabled: boolean;
  playing: boolean;
  effectiveSpeed: number;
}

/** The speed the file is rendered at: what the trainer has reached while it runs, else the setting. */
export function exportSpeed(i: Pick<ExportInputs, "trainerEnabled" | "playing" | "effectiveSpeed" | "speed">): number {
  return i.trainerEnabled && i.playing && i.effectiveSpeed > 0 ? i.effectiveSpeed : i.speed;
}

export function exportFileName(trackId: string, speed: number, semitones: number): string {
  return `ovrin-${trackId}-${speed.toFixed(2)}x-${semitones >= 0 ? "p" : "m"}${Math.abs(semitones)}st.wav`;
}

export function buildExportRequest(i: ExportInputs, withName: boolean): ExportWavRequest {
  const s = exportSpeed(i);
  const req: ExportWavRequest = {
    speed: s,
    semitones: i.semitones,
    cents: i.cents,
    formant: i.formantPreserve,
    gains: [...i.mixer.gains],
    mutes: [...i.mixer.mutes],
    solos: [...i.mixer.solos],
    pans: [...i.mixer.pans],
    startFrame: 0,
  };
  if (i.loop.abEnabled) {
    if (i.loop.snapToBars) {
      const p = engineFramesPerBar(i.bpm, i.beatsPerBar, i.rate);
      req.startFrame = Math.round(i.loop.loopStartBar * p);
      req.endFrame = Math.round(i.loop.loopEndBar * p);
    } else {
      req.startFrame = Math.round(i.loop.freeLoopStartFrac * i.lengthFrames);
      req.endFrame = Math.round(i.loop.freeLoopEndFrac * i.lengthFrames);
    }
  }
  if (withName) req.suggestedName = exportFileName(i.trackId, s, i.semitones);
  return req;
}
