import { memo, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { isFrequent } from "../state/catalog";
import { pad2, signed } from "../state/format";
import {
  barBlock, countInDots, countInLabelParts, dragHandle, formatClock, loopSwitchOn, nextCountIn, rulerGeometry,
  setPointHere, shiftBars, toggleSnap, engineFramesPerBar,
} from "../state/loop";
import type { MemoryBankSlot } from "../state/storage";
import { useTelemetry, type TelemetryStore } from "../state/telemetryStore";
import {
  METER_OPTIONS, currentChordIndex, meterLabel, mostlyNoChord, pipCount, voiceChord, type GuitarVoicing,
} from "../music/voicing";
import { useText } from "./textContext";
import type { Studio } from "./useStudio";

export interface Theory {
  keyName: string;
  tuningHint: string;
  capo: { fret: number; shape: string };
  chords: string[];
}

const TAPE_TICKS = [82, 34, 54, 28, 94, 42, 64, 40, 88, 30, 74, 46, 98, 38, 60, 34, 86, 36, 70, 44, 92, 32, 58, 40];

function tuningText(hint: string, locale: string): string {
  if (locale === "ja") return hint.replace("Standard (E)", "レギュラー (E)").replace("Eb Tuning", "半音下げ (Eb)").replace("Drop D", "ドロップ D");
  if (locale === "zh") return hint.replace("Standard (E)", "标准调弦 (E)").replace("Eb Tuning", "降半音 (Eb)").replace("Drop D", "Drop D 调弦");
  return hint;
}

// ---- chord grid ----

function StaticPips({ pips }: { pips: number }) {
  return (
    <div className="beat-row">
      {Array.from({ length: pips }, (_, i) => (
        <span key={i} className="beat-pip" />
      ))}
    </div>
  );
}

/** Only the playing cell follows the beat; the cell is its own layout root, so the swap stays inside it. */
function LiveBeatPips({ pips, telemetry }: { pips: number; telemetry: TelemetryStore }) {
  const lit = useTelemetry(telemetry, (t) => ((t.currentBeatInBar % pips) + pips) % pips);
  return (
    <div className="beat-row">
      {Array.from({ length: pips }, (_, i) => (
        <span key={i} className={`beat-pip${lit === i ? " lit" : ""}`} />
      ))}
    </div>
  );
}

interface CellProps {
  index: number;
  chord: string;
  inLoop: boolean;
  tag: string;
  playing: boolean;
  pips: number;
  telemetry: TelemetryStore;
  onClick: (index: number) => void;
}

const BarCell = memo(function BarCell(p: CellProps) {
  return (
    <div
      className={`bar-cell${p.inLoop ? " in-loop" : ""}${p.playing ? " playing" : ""}`}
      data-bar-idx={p.index}
      onClick={() => p.onClick(p.index)}
    >
      <div className="bar-head mono">
        <span>BAR {pad2(p.index + 1)}</span>
        <span className="bar-tag">{p.tag}</span>
      </div>
      <div className="bar-chord mono">{p.chord}</div>
      {p.playing ? <LiveBeatPips pips={p.pips} telemetry={p.telemetry} /> : <StaticPips pips={p.pips} />}
    </div>
  );
});

interface GridProps {
  chords: string[];
  isLocal: boolean;
  loopOn: boolean;
  loopStartBar: number;
  loopEndBar: number;
  beatsPerBar: number;
  meter: string;
  playing: boolean;
  telemetry: TelemetryStore;
  onCell: (index: number) => void;
  className: string;
}

export const ChordCells = memo(function ChordCells(p: GridProps) {
  const n = p.chords.length;
  const k = pipCount(p.beatsPerBar);
  // One subscription for the grid: it redraws when the playing bar moves, and then only two cells change.
  const playingIndex = useTelemetry(p.telemetry, (t) => (p.playing && n > 0 ? (p.isLocal ? t.currentBarIndex : ((t.currentBarIndex % n) + n) % n) : -1));
  const s = p.isLocal ? p.loopStartBar : p.loopStartBar % Math.max(1, n);
  const e = p.isLocal ? p.loopEndBar : Math.min(n, s + p.loopEndBar - p.loopStartBar);
  return (
    <div className={p.className} data-testid={p.className.includes("full-chart") ? undefined : "chord-grid"}>
      {p.chords.map((chord, i) => {
        const inLoop = p.loopOn && i >= s && i < e;
        const tag = inLoop ? (i === s ? "A" : "●") : i === 0 ? p.meter : "";
        return (
          <BarCell
            key={i}
            index={i}
            chord={chord}
            inLoop={inLoop}
            tag={tag}
            playing={i === playingIndex}
            pips={k}
            telemetry={p.telemetry}
            onClick={p.onCell}
          />
        );
      })}
    </div>
  );
});

// ---- chord diagram ----

export function ChordDiagram({ voicing, highlight }: { voicing: GuitarVoicing; highlight: boolean }) {
  const color = highlight ? "#ff5524" : "#e6a339";
  const xs = (i: number) => 16 + 15.2 * i;
  if (voicing.isNoChord) {
    return (
      <svg className="oled-chord-svg" viewBox="0 0 108 84" width={108} height={84} role="img" aria-label={`${voicing.shapeSymbol} guitar chord diagram`}>
        <text x={54} y={46} textAnchor="middle" fill={color} fontSize={14}>N.C.</text>
      </svg>
    );
  }
  const base = voicing.baseFret;
  const row = (f: number) => f - base + 1;
  return (
    <svg className="oled-chord-svg" viewBox="0 0 108 84" width={108} height={84} role="img" aria-label={`${voicing.shapeSymbol} guitar chord diagram`}>
      {[0, 1, 2, 3, 4].map((j) => (
        <line key={`f${j}`} x1={16} x2={92} y1={17 + 13 * j} y2={17 + 13 * j} stroke="#6b6f78" strokeWidth={1} />
      ))}
      {base === 1 ? <rect x={15} y={14} width={78} height={3} fill="#d8d8d0" /> : (
        <text x={2} y={27} fill="#d8d8d0" fontSize={8}>{`${base}f`}</text>
      )}
      {[0, 1, 2, 3, 4, 5].map((i) => (
        <line key={`s${i}`} x1={xs(i)} x2={xs(i)} y1={17} y2={69} stroke="#b9bcc4" strokeWidth={i < 3 ? 1.6 : 0.9} />
      ))}
      {"EADGBe".split("").map((name, i) => (
        <text key={`n${i}`} x={xs(i)} y={81} textAnchor="middle" fill="#8d919a" fontSize={7}>{name}</text>
      ))}
      {voicing.barre && row(voicing.barre.fret) >= 1 && row(voicing.barre.fret) <= 4 ? (
        <rect
          x={xs(voicing.barre.fromString) - 4}
          y={17 + (row(voicing.barre.fret) - 0.5) * 13 - 4}
          width={xs(voicing.barre.toString) - xs(voicing.barre.fromString) + 8}
          height={8}
          rx={4}
          fill={color}
          opacity={0.85}
        />
      ) : null}
      {voicing.frets.map((f, i) => {
        if (f < 0) return <text key={`m${i}`} x={xs(i)} y={11} textAnchor="middle" fill="#8d919a" fontSize={8}>×</text>;
        if (f === 0) return <circle key={`o${i}`} cx={xs(i)} cy={8} r={2.6} fill="none" stroke="#d8d8d0" strokeWidth={1} />;
        const r = row(f);
        if (r < 1 || r > 4) return null;
        return <circle key={`d${i}`} cx={xs(i)} cy={17 + (r - 0.5) * 13} r={4.2} fill={color} />;
      })}
    </svg>
  );
}

// ---- fretboard strip ----

function FretboardStrip({ s, theory }: { s: Studio; theory: Theory }) {
  const { t } = useText();
  const bar = useTelemetry(s.telemetry, (x) => x.currentBarIndex);
  const n = theory.chords.length;
  const c = s.isPlaying
    ? currentChordIndex({ n, phase: 1, currentBarIndex: bar, isLocal: s.isLocalTrack, selectedBar: null, abEnabled: false, loopStartBar: 0 })
    : s.selectedBar !== null ? Math.min(n - 1, Math.max(0, s.selectedBar)) : 0;
  const nextIndex = n > 1 ? (c + 1) % n : null;
  const k = s.manualCapo ?? theory.capo.fret;
  const now = voiceChord(theory.chords[c] ?? "N.C.", k);
  const next = nextIndex !== null ? voiceChord(theory.chords[nextIndex] ?? "N.C.", k) : null;
  const pills: { label: string; value: number | null }[] = [
    { label: `${t("auto")} (${theory.capo.fret})`, value: null },
    { label: t("open"), value: 0 },
    ...[1, 2, 3, 4, 5, 7].map((v) => ({ label: String(v), value: v })),
  ];
  return (
    <div className="oled-fretboard-wrap" data-testid="oled-fretboard-strip">
      <div className="oled-capo-bar mono">
        <span className="oled-capo-label">{t("capoPosition")}</span>
        {pills.map((p) => (
          <button
            key={p.label}
            type="button"
            className={`oled-capo-pill${s.manualCapo === p.value ? " active" : ""}`}
            onClick={() => s.setManualCapo(p.value)}
          >
            {p.label}
          </button>
        ))}
      </div>
      <div className="oled-fretboard-grid">
        <div className="oled-fret-card active">
          <div className="oled-fret-kicker mono">{t("nowGrip")}</div>
          <div className="oled-fret-symbol mono">{now.shapeSymbol}</div>
          {k > 0 && !now.isNoChord ? <div className="oled-fret-sub mono">{`${t("capo")} ${k} · ${t("sounds")} ${now.soundingSymbol}`}</div> : null}
          <ChordDiagram voicing={now} highlight />
        </div>
        {next ? (
          <div className="oled-fret-card">
            <div className="oled-fret-kicker mono">{t("upNext")}</div>
            <div className="oled-fret-symbol mono">{next.shapeSymbol}</div>
            {k > 0 && !next.isNoChord ? <div className="oled-fret-sub mono">{`${t("sounds")} ${next.soundingSymbol}`}</div> : null}
            <ChordDiagram voicing={next} highlight={false} />
          </div>
        ) : null}
      </div>
    </div>
  );
}

// ---- count-in strobe ----

function CountInStrobe({ s }: { s: Studio }) {
  const { t } = useText();
  const left = useTelemetry(s.telemetry, (x) => x.countInBeatsLeft);
  const { total, active } = countInDots(s.countInBeats, left);
  return (
    <div className="oled-countin-strobe mono" data-testid="oled-countin-strobe">
      <span className="oled-countin-label">{t("countInCaps")}</span>
      {Array.from({ length: total }, (_, i) => (
        <span key={i} className={`oled-countin-dot${i + 1 === active ? " active" : i + 1 < active ? " passed" : ""}`}>{i + 1}</span>
      ))}
    </div>
  );
}

// ---- chord area with its status row ----

function ChordArea({ s, theory }: { s: Studio; theory: Theory }) {
  const { t } = useText();
  const bar = useTelemetry(s.telemetry, (x) => x.currentBarIndex);
  const viewport = useRef<HTMLDivElement | null>(null);
  const programmatic = useRef<ReturnType<typeof setTimeout> | null>(null);
  const n = theory.chords.length;
  const idx = currentChordIndex({
    n, phase: s.phase, currentBarIndex: bar, isLocal: s.isLocalTrack, selectedBar: s.selectedBar,
    abEnabled: s.loop.abEnabled, loopStartBar: s.loop.loopStartBar,
  });
  const scrollable = n > 8;
  const gridMeter = meterLabel(s.meterOverride, pipCount(s.activeTrack.beatsPerBar));
  const onCell = useMemo(() => {
    const fpb = s.framesPerBar;
    const booted = s.audioBooted;
    const setSel = s.setSelectedBar;
    const resume = s.setChordFollowPaused;
    const seek = s.seekTo;
    return (i: number) => {
      setSel(i);
      resume(false);
      if (booted) seek(Math.round(i * fpb));
    };
  }, [s.framesPerBar, s.audioBooted, s.setSelectedBar, s.setChordFollowPaused, s.seekTo]);

  // The visible height is kept from a resize observer, and rows have a fixed height, so following
  // the playing bar never forces a layout in the middle of a telemetry tick.
  const metrics = useRef({ visible: 0, row: 71, gap: 7, columns: 4 });
  const scrollTop = useRef(0);
  useEffect(() => {
    const el = viewport.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // Read after layout, when the observer reports, never during a tick.
    const ro = new ResizeObserver((entries) => {
      const grid = el.firstElementChild as HTMLElement | null;
      const style = grid ? getComputedStyle(grid) : null;
      metrics.current = {
        visible: entries[0]?.contentRect.height ?? metrics.current.visible,
        row: parseFloat(style?.gridAutoRows ?? "") || 71,
        gap: parseFloat(style?.rowGap ?? "") || 7,
        columns: style?.gridTemplateColumns.split(" ").filter(Boolean).length || 4,
      };
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    const el = viewport.current;
    if (!el || !scrollable || s.chordFollowPaused) return;
    const { visible, row, gap, columns } = metrics.current;
    const rows = Math.ceil(n / columns);
    const content = rows * row + Math.max(0, rows - 1) * gap;
    const top = Math.floor(idx / columns) * (row + gap) - 6;
    const target = Math.min(Math.max(0, Math.round(top)), Math.max(0, Math.round(content - visible)));
    if (Math.abs(scrollTop.current - target) > 4) {
      scrollTop.current = target;
      if (programmatic.current) clearTimeout(programmatic.current);
      programmatic.current = setTimeout(() => (programmatic.current = null), 520);
      const behavior: ScrollBehavior = s.phase === 1 ? "smooth" : "auto";
      // The scroll joins the next frame's layout instead of forcing one inside the tick.
      const frame = requestAnimationFrame(() => el.scrollTo({ top: target, behavior }));
      return () => cancelAnimationFrame(frame);
    }
    return undefined;
  }, [idx, s.phase, s.chordFollowPaused, s.fretboardOpen, n, scrollable]);

  useEffect(() => {
    s.setChordFollowPaused(false);
    if (viewport.current) viewport.current.scrollTop = 0;
    scrollTop.current = 0;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [s.activeTrack.id, s.localFileTitle]);

  const onScroll = () => {
    if (viewport.current) scrollTop.current = viewport.current.scrollTop;
    if (s.isPlaying && !programmatic.current && scrollable) s.setChordFollowPaused(true);
  };

  return (
    <>
      {s.isLocalTrack && mostlyNoChord(theory.chords) ? (
        <div className="nc-freetime-banner mono" data-testid="nc-freetime-banner">
          <span>{t("ncBanner")}</span>
          {s.loop.snapToBars ? (
            <button type="button" className="nc-freetime-cta" data-testid="nc-switch-freetime-btn" onClick={() => s.setLoop((l) => ({ ...l, snapToBars: false, abEnabled: true }))}>
              {t("switchFreeTime")}
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="chord-bay-bar mono" data-testid="chord-bay-bar">
        <span className="chord-bay-status">
          <span className={`chord-bay-led${s.isPlaying ? " lit" : ""}`} />
          {`BAR ${pad2(idx + 1)} / ${pad2(n)}`}
        </span>
        {scrollable ? (
          <>
            {s.chordFollowPaused ? (
              <button type="button" className="chord-bay-btn follow-alert" data-testid="chord-resume-follow-btn" onClick={() => s.setChordFollowPaused(false)}>
                {`${t("follow")} ${pad2(idx + 1)}`}
              </button>
            ) : (
              <span className="chord-bay-hint">{t("autoScroll")}</span>
            )}
            <button type="button" className="chord-bay-btn" data-testid="full-chart-open-btn" title={t("fullChartTip")} onClick={() => s.openDialog("fullChart")}>
              {`${t("fullChart")} (${n}) ⤢`}
            </button>
          </>
        ) : null}
      </div>
      <div className={`chord-grid-frame${scrollable ? " scrollable" : ""}${s.fretboardOpen ? " compact-with-fretboard" : ""}`}>
      <div
        ref={viewport}
        className={`chord-grid-viewport${scrollable ? " scrollable" : ""}${s.fretboardOpen ? " compact-with-fretboard" : ""}`}
        data-testid="chord-grid-viewport"
        onScroll={onScroll}
      >
        <ChordCells
          chords={theory.chords}
          isLocal={s.isLocalTrack}
          loopOn={s.loop.abEnabled}
          loopStartBar={s.loop.loopStartBar}
          loopEndBar={s.loop.loopEndBar}
          beatsPerBar={s.activeTrack.beatsPerBar}
          meter={gridMeter}
          playing={s.isPlaying}
          telemetry={s.telemetry}
          onCell={onCell}
          className="chord-grid"
        />
      </div>
      </div>
    </>
  );
}

// ---- score screen ----

export function ScoreScreen({ s, theory }: { s: Studio; theory: Theory }) {
  const { t, tr, locale } = useText();
  const tk = s.activeTrack;
  const usage = s.trackUsage[tk.id];
  const name = s.localFileTitle ?? (locale === "ja" ? tk.titleJa : tk.title);
  const hasChords = theory.chords.length > 0;
  const localNoChords = s.isLocalTrack && !hasChords;
  const keyText = theory.keyName || "—";
  const meter = meterLabel(s.meterOverride, tk.beatsPerBar);
  const seconds = s.trackFrames > 0 ? s.trackFrames / s.rate : 0;
  const chooseMeter = (label: string, beats: number, desc: string) => {
    s.setMeterOverride(label);
    s.setActiveTrack({ ...tk, beatsPerBar: beats });
    s.setMeterMenuOpen(false);
    s.showToast(`Time signature: ${label} (${desc})`, "info");
  };
  return (
    <div className="score-screen">
      <div className="score-top">
        <div className="score-track-name">
          <button
            type="button"
            className={`fav-star${usage?.favorite ? " on" : ""}`}
            data-testid="fav-active-track-btn"
            title={t("starTip")}
            onClick={() => s.updateUsage((prev) => ({ ...prev, [tk.id]: { ...prev[tk.id], favorite: !prev[tk.id]?.favorite } }))}
          >
            {usage?.favorite ? "★" : "☆"}
          </button>
          <span className="score-track-title">{name}</span>
          {isFrequent(s.trackUsage, tk.id) ? <span className="pill-badge mono">{t("frequent")}</span> : null}
        </div>
        <div className="score-meta mono">
          {localNoChords ? (
            `${t("localAudioOnDevice")} · ${seconds.toFixed(1)}s · ${s.displaySpeed.toFixed(2)}× · ${signed(s.semitones)} ST`
          ) : (
            <>
              {`${tk.genre} · ${t("keyWord")}: `}
              <span data-testid="key-readout">{keyText}</span>
              {` · ${s.effectiveBpm} BPM (${t("origLower")} ${tk.bpm})`}
            </>
          )}
        </div>
        <div className="badge-row mono">
          <div className="meter-dropdown-wrap">
            <button type="button" className="score-badge" data-testid="meter-toggle-btn" onClick={() => s.setMeterMenuOpen(!s.meterMenuOpen)}>
              {`${meter} ▾`}
            </button>
            {s.meterMenuOpen ? (
              <>
                <div className="meter-clickaway" onClick={() => s.setMeterMenuOpen(false)} />
                <div className="meter-dropdown-menu" data-testid="meter-dropdown-menu">
                  {METER_OPTIONS.map((o) => (
                    <button
                      key={o.label}
                      type="button"
                      className="meter-option-item"
                      data-testid={`meter-opt-${o.label.replace("/", "-")}`}
                      onClick={() => chooseMeter(o.label, o.beats, o.description[0])}
                    >
                      <span className="meter-opt-code">{o.label}</span>
                      <span className="meter-opt-desc">{tr(o.description)}</span>
                      <span className="meter-opt-check">{o.label === meter ? "✓" : ""}</span>
                    </button>
                  ))}
                </div>
              </>
            ) : null}
          </div>
          <span className="score-badge secondary" data-testid="tuning-badge">{tuningText(theory.tuningHint, locale)}</span>
          {theory.capo.fret > 0 && !localNoChords ? (
            <span className="score-badge secondary" data-testid="capo-badge">
              {locale === "zh" ? `变调夹 ${theory.capo.fret}品 → ${theory.capo.shape}指法` : `${t("capo")} ${theory.capo.fret} → ${theory.capo.shape}`}
            </span>
          ) : null}
          {hasChords ? (
            <button
              type="button"
              className={`score-badge${s.fretboardOpen ? " lit" : ""}`}
              data-testid="fretboard-toggle-btn"
              onClick={() => s.setFretboardOpen(!s.fretboardOpen)}
            >
              {t("fretboard")}
            </button>
          ) : null}
        </div>
      </div>
      {s.phase === 2 ? <CountInStrobe s={s} /> : null}
      {s.fretboardOpen && hasChords ? <FretboardStrip s={s} theory={theory} /> : null}
      {hasChords ? (
        <ChordArea s={s} theory={theory} />
      ) : (
        <div className="local-file-deck" data-testid="local-file-deck">
          <div className="local-file-deck-title mono">
            {s.isLocalTrack ? t("localDeckTitle") : `${t("grooveDeckTitle")} · ${s.effectiveBpm} BPM · ${s.barCount} ${t("barsWord")}`}
          </div>
          <p>{s.isLocalTrack ? t("localDeckText") : t("grooveDeckText")}</p>
        </div>
      )}
      <LoopDeck s={s} />
    </div>
  );
}

// ---- loop deck ----

function LoopHead({ s }: { s: Studio }) {
  const { t } = useText();
  const tenths = useTelemetry(s.telemetry, (x) => Math.floor(x.playheadFrame / (s.rate / 10)));
  const loops = useTelemetry(s.telemetry, (x) => x.completedLoops);
  const left = useTelemetry(s.telemetry, (x) => x.countInBeatsLeft);
  const l = s.lengthFrames;
  const geo = rulerGeometry(s.loop, l, s.barCount, s.framesPerBar);
  let range: string;
  if (!s.loop.abEnabled) range = t("fullSongCaps");
  else if (s.loop.snapToBars) range = `${t("barsWord")} ${s.loop.loopStartBar + 1}–${s.loop.loopEndBar} / ${s.barCount}`;
  else range = `${formatClock(((geo.leftPct / 100) * l) / s.rate)} – ${formatClock(((geo.rightPct / 100) * l) / s.rate)}`;
  const right = s.phase === 2 ? `COUNT-IN: ${left}` : !s.loop.abEnabled ? t("clickBarToSeek") : s.loop.snapToBars ? t("barSnapped") : t("freeDrag");
  return (
    <div className={`loop-deck-head mono${s.phase === 2 ? " count-in-alert" : ""}`}>
      <span>
        {`${t("timeline")} · ${formatClock(tenths / 10)} / ${formatClock(l / s.rate)} · ${range}`}
        {loops > 0 ? ` · #${loops}` : ""}
      </span>
      <span className="loop-deck-right">{right}</span>
    </div>
  );
}

function Playhead({ s }: { s: Studio }) {
  const pct = useTelemetry(s.telemetry, (x) => (s.lengthFrames > 0 ? Math.round(Math.min(100, Math.max(0, (x.playheadFrame / s.lengthFrames) * 100)) * 20) / 20 : 0));
  // A transform moves the marker without any layout.
  return (
    <div className="tape-playhead-track" style={{ transform: `translateX(${pct}%)` }}>
      <div className="tape-playhead" />
    </div>
  );
}

function TapeRuler({ s }: { s: Studio }) {
  const { t } = useText();
  const ruler = useRef<HTMLDivElement | null>(null);
  const dragging = useRef<"a" | "b" | null>(null);
  const [, setDragTick] = useState(0);
  const geo = rulerGeometry(s.loop, s.lengthFrames, s.barCount, s.framesPerBar);
  const fractionAt = (clientX: number) => {
    const r = ruler.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width));
  };
  const onPointerDownHandle = (which: "a" | "b") => (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    dragging.current = which;
    ruler.current?.setPointerCapture(e.pointerId);
    setDragTick((v) => v + 1);
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const which = dragging.current;
    if (!which) return;
    const f = fractionAt(e.clientX);
    s.setLoop((l) => dragHandle(l, which, f, s.barCount));
  };
  const onPointerUp = (e: ReactPointerEvent) => {
    if (!dragging.current) return;
    dragging.current = null;
    if (ruler.current?.hasPointerCapture(e.pointerId)) ruler.current.releasePointerCapture(e.pointerId);
  };
  const onClick = (e: React.MouseEvent) => {
    if (dragging.current) return;
    const f = fractionAt(e.clientX);
    if (s.audioBooted && s.lengthFrames > 0) s.seekTo(Math.round(f * s.lengthFrames));
  };
  const width = ruler.current?.clientWidth ?? 0;
  const px = (pct: number) => (width * pct) / 100;
  const aLeft = width > 0 ? Math.min(Math.max(px(geo.leftPct), 8), width - 24) : px(geo.leftPct);
  const bLeft = width > 0 ? Math.min(Math.max(px(geo.rightPct), 24), width - 8) : px(geo.rightPct);
  return (
    <div ref={ruler} className="tape-ruler" onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp} onClick={onClick}>
      <div className="tape-ticks">
        {TAPE_TICKS.map((h, i) => (
          <span key={i} className="tape-tick" style={{ height: `${h}%` }} />
        ))}
      </div>
      {s.loop.abEnabled ? (
        <>
          <div className="tape-loop-window" style={{ left: `${geo.leftPct}%`, width: `${geo.rightPct - geo.leftPct}%` }} />
          <div className="tape-handle handle-a mono" data-testid="handle-a" title={t("dragA")} style={{ left: `${aLeft}px` }} onPointerDown={onPointerDownHandle("a")}>A</div>
          <div className="tape-handle handle-b mono" data-testid="handle-b" title={t("dragB")} style={{ left: `${bLeft}px` }} onPointerDown={onPointerDownHandle("b")}>B</div>
        </>
      ) : null}
      <Playhead s={s} />
    </div>
  );
}

function MemBanks({ s }: { s: Studio }) {
  const { t, lt } = useText();
  const slots = s.memoryBanks[s.activeTrack.id];
  return (
    <div className="mem-bank-strip mono" data-testid="mem-bank-strip">
      <span className="mem-bank-label">{t("memBanks")}</span>
      {[0, 1, 2, 3].map((i) => {
        const slot: MemoryBankSlot | null = Array.isArray(slots) ? (slots[i] ?? null) : null;
        const n = i + 1;
        return (
          <button
            key={i}
            type="button"
            className={`mem-bank-btn${slot ? " saved" : ""}`}
            data-testid={`mem-bank-${n}`}
            title={slot ? lt(`Recall M${n} (${slot.speed}×) · Shift+Click to clear`, `M${n} を呼び出し (${slot.speed}×) · Shift+クリックで消去`, `调出 M${n}（${slot.speed}×）· Shift+点击清除`) : lt(`Save current A–B loop, speed & key to M${n}`, `現在の AB ループ・速度・キーを M${n} に保存`, `把当前 A–B 循环、速度与调保存到 M${n}`)}
            onClick={(e) => s.memBank(i, e.shiftKey)}
            onContextMenu={(e) => {
              e.preventDefault();
              if (slot) s.memBank(i, true);
            }}
          >
            <span className={`hw-led-dot${slot ? " lit" : ""}`} />
            {`M${n}`}
            {slot ? <span className="mem-bank-meta">{`${Math.round(slot.speed * 100)}%`}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

function LoopButtons({ s }: { s: Studio }) {
  const { t } = useText();
  const tk = s.activeTrack;
  const n = s.barCount;
  const cur = () => s.telemetry.get().currentBarIndex;
  const ci = countInLabelParts(s.countInBeats, tk.beatsPerBar);
  const ciLabel = ci.kind === "off" ? t("countInOff") : ci.kind === "bar" ? `${t("countInBar")} (${ci.n})` : `${t("countInBeats")} ${ci.n} ${t("beatsWord")}`;
  const blockLit = (size: number) => s.loop.abEnabled && s.loop.snapToBars && s.loop.loopEndBar - s.loop.loopStartBar === size;
  const geo = rulerGeometry(s.loop, s.lengthFrames, n, s.framesPerBar);
  const point = (which: "a" | "b") => {
    const tel = s.telemetry.get();
    const total = s.trackFrames > 0 ? s.trackFrames : tel.totalFrames;
    s.setLoop((l) => setPointHere(l, which, tel.playheadFrame, total, tk.bars, engineFramesPerBar(tk.bpm, tk.beatsPerBar, s.rate)));
  };
  return (
    <div className="loop-controls-row">
      <button type="button" className={`hw-btn mono${s.loop.abEnabled ? " latched" : ""}`} data-testid="ab-toggle-btn"
        onClick={() => s.setLoop((l) => (l.abEnabled ? { ...l, abEnabled: false } : loopSwitchOn(l, cur(), n)))}>
        {s.loop.abEnabled ? t("loopOn") : t("loopOff")}
      </button>
      <button type="button" className={`hw-btn mono${!s.loop.abEnabled ? " latched" : ""}`} onClick={() => s.setLoop((l) => ({ ...l, abEnabled: false }))}>
        {t("fullSong")}
      </button>
      <button type="button" className={`hw-btn mono${blockLit(4) ? " latched" : ""}`} onClick={() => s.setLoop((l) => barBlock(l, cur(), n, 4))}>{t("fourBars")}</button>
      <button type="button" className={`hw-btn mono${blockLit(8) ? " latched" : ""}`} onClick={() => s.setLoop((l) => barBlock(l, cur(), n, 8))}>{t("eightBars")}</button>
      <button type="button" className="hw-btn mono" data-testid="set-a-btn" onClick={() => point("a")}>{t("setA")}</button>
      <button type="button" className="hw-btn mono" data-testid="set-b-btn" onClick={() => point("b")}>{t("setB")}</button>
      <button type="button" className={`hw-btn mono${!s.loop.snapToBars ? " latched" : ""}`} data-testid="snap-toggle-btn" onClick={() => s.setLoop((l) => toggleSnap(l, geo))}>
        {s.loop.snapToBars ? t("barSnap") : t("freeTime")}
      </button>
      <button type="button" className={`hw-btn mono${s.countInBeats > 0 ? " latched" : ""}`} data-testid="countin-btn" onClick={() => s.setCountInBeats(nextCountIn(s.countInBeats, tk.beatsPerBar))}>
        {ciLabel}
      </button>
      <button type="button" className={`hw-btn mono${s.trainerEnabled ? " latched" : ""}`}
        onClick={() => {
          const on = !s.trainerEnabled;
          s.setTrainerEnabled(on);
          if (on && !s.loop.abEnabled) s.setLoop((l) => ({ ...l, abEnabled: true }));
        }}>
        {t("trainer")}
      </button>
      <button type="button" className="hw-btn mono" data-testid="shift-ab-btn" onClick={() => s.setLoop((l) => shiftBars(l, n))}>{t("shiftBars")}</button>
    </div>
  );
}

function LoopDeck({ s }: { s: Studio }) {
  return (
    <div className="loop-deck">
      <LoopHead s={s} />
      <TapeRuler s={s} />
      <MemBanks s={s} />
      <LoopButtons s={s} />
    </div>
  );
}
