import type { CSSProperties, ReactNode } from "react";

export interface FaderProps {
  min: number;
  max: number;
  step: number;
  value: number;
  color?: string;
  fillLeftPct: number;
  fillWidthPct: number;
  centerMark?: boolean;
  compact?: boolean;
  testId: string;
  ariaLabel: string;
  title: string;
  disabled?: boolean;
  onChange: (v: number) => void;
  onReset: () => void;
}

export function Fader(p: FaderProps) {
  const style = {
    "--fader-color": p.color ?? "var(--hw-orange)",
    "--fill-left": `${p.fillLeftPct}%`,
    "--fill-width": `${p.fillWidthPct}%`,
  } as CSSProperties;
  return (
    <div className={`hw-fader-wrap${p.compact ? " compact" : ""}`} style={style}>
      <div className="hw-fader-slot">
        <div className="hw-fader-fill" />
        {p.centerMark ? <div className="hw-fader-center-mark" /> : null}
      </div>
      <input
        type="range"
        className={`hw-range${p.compact ? " compact" : ""}`}
        min={p.min}
        max={p.max}
        step={p.step}
        value={p.value}
        data-testid={p.testId}
        aria-label={p.ariaLabel}
        title={p.title}
        disabled={p.disabled}
        onChange={(e) => p.onChange(Number(e.currentTarget.value))}
        onDoubleClick={p.onReset}
      />
    </div>
  );
}

export interface Tick {
  label: string;
  pos: number;
  major?: boolean;
}

export function Ticks({ ticks }: { ticks: readonly Tick[] }) {
  return (
    <div className="hw-ticks mono">
      {ticks.map((t) => (
        <span key={t.label} className={`hw-tick${t.major === false ? "" : " major"}`} style={{ "--pos": t.pos } as CSSProperties}>
          {t.label}
        </span>
      ))}
    </div>
  );
}

export function Led({ lit, className = "" }: { lit: boolean; className?: string }) {
  return <span className={`hw-led-dot${lit ? ` ${className || "lit"}` : ""}`} />;
}

export interface ModalProps {
  title: ReactNode;
  testId: string;
  cardClass?: string;
  closeLabel: string;
  onClose: () => void;
  children: ReactNode;
}

export function Modal(p: ModalProps) {
  return (
    <div className="hw-modal-backdrop" onClick={p.onClose}>
      <div
        className={`hw-modal-card${p.cardClass ? ` ${p.cardClass}` : ""}`}
        role="dialog"
        aria-modal="true"
        data-testid={p.testId}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="hw-modal-head">
          <div className="hw-modal-title">{p.title}</div>
          <button type="button" className="hw-modal-close" aria-label={p.closeLabel} title={p.closeLabel} onClick={p.onClose}>
            ×
          </button>
        </div>
        {p.children}
      </div>
    </div>
  );
}
