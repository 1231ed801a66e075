import { useEffect, useRef, useState } from "react";

interface ToneNodes {
  ctx: AudioContext;
  master: GainNode;
  sine: OscillatorNode;
  tri: OscillatorNode;
}

const frequencyOf = (cents: number): number => 440 * Math.pow(2, cents / 1200);

function stopNodes(nodes: ToneNodes): void {
  try {
    nodes.sine.stop();
    nodes.tri.stop();
  } catch {
    // already stopped
  }
  void nodes.ctx.close().catch(() => undefined);
}

/** The A4 reference tone: its own audio context, independent of the engine, following the cents setting. */
export function useReferenceTone(cents: number): { refToneOn: boolean; toggleRefTone: () => void } {
  const refTone = useRef<ToneNodes | null>(null);
  const [refToneOn, setRefToneOn] = useState(false);

  const toggleRefTone = () => {
    const cur = refTone.current;
    if (cur) {
      const now = cur.ctx.currentTime;
      cur.master.gain.cancelScheduledValues(now);
      cur.master.gain.setTargetAtTime(0.0001, now, 0.015);
      refTone.current = null;
      setRefToneOn(false);
      setTimeout(() => stopNodes(cur), 80);
      return;
    }
    try {
      const ctx = new AudioContext();
      if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
      const f = frequencyOf(cents);
      const master = ctx.createGain();
      master.gain.setValueAtTime(0.0001, ctx.currentTime);
      master.gain.linearRampToValueAtTime(0.11, ctx.currentTime + 0.02);
      const sine = ctx.createOscillator();
      sine.type = "sine";
      sine.frequency.value = f;
      sine.connect(master);
      const tri = ctx.createOscillator();
      tri.type = "triangle";
      tri.frequency.value = 2 * f;
      const triGain = ctx.createGain();
      triGain.gain.value = 0.022;
      tri.connect(triGain).connect(master);
      master.connect(ctx.destination);
      sine.start();
      tri.start();
      refTone.current = { ctx, master, sine, tri };
      setRefToneOn(true);
    } catch {
      setRefToneOn(false);
    }
  };

  useEffect(() => {
    const cur = refTone.current;
    if (!cur) return;
    const f = frequencyOf(cents);
    cur.sine.frequency.setTargetAtTime(f, cur.ctx.currentTime, 0.02);
    cur.tri.frequency.setTargetAtTime(2 * f, cur.ctx.currentTime, 0.02);
  }, [cents]);

  // A sounding tone stops at once when the page goes away.
  useEffect(
    () => () => {
      if (refTone.current) stopNodes(refTone.current);
    },
    [],
  );

  return { refToneOn, toggleRefTone };
}
