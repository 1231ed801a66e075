import { useSyncExternalStore } from "react";
import type { TransportTelemetry } from "../audio/AudioController";

/** Holds the latest telemetry outside React, so a tick re-renders only the components that read it. */
export class TelemetryStore {
  private current: TransportTelemetry;
  private readonly listeners = new Set<() => void>();

  constructor(initial: TransportTelemetry) {
    this.current = initial;
  }

  get = (): TransportTelemetry => this.current;

  set(next: TransportTelemetry): void {
    this.current = next;
    for (const l of this.listeners) l();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function initialTelemetry(speed: number, semitones: number): TransportTelemetry {
  return {
    playheadFrame: 0,
    totalFrames: 705600,
    effectiveSpeed: speed,
    totalSemitones: semitones,
    phase: 0,
    countInBeatsLeft: 0,
    completedLoops: 0,
    currentBarIndex: 0,
    currentBeatInBar: 0,
  };
}

/** Reads one derived value of the telemetry; the component re-renders only when that value changes. */
export function useTelemetry<T>(store: TelemetryStore, select: (t: TransportTelemetry) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
