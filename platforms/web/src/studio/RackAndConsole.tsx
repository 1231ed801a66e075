import { memo } from "react";
import { refHz, signed, speedPresetLabel } from "../state/format";
import { trainerCeiling, trainerRungs } from "../state/loop";
import {
  MIX_PRESETS, STEM_CHANNELS, applyPreset, effectiveGain, gainFillFraction, gainPercentLabel, meterSegments, panLabel,
  presetActive, segmentColor, setGain, toggleMute, toggleSolo,
} from "../state/mixer";
import { useTelemetry, type TelemetryStore } from "../state/telemetryStore";
import { Fader, Led, Ticks } from "./controls";
import { useText } from "./textContext";
import type { Studio } from "./useStudio";

const SPEED_TICKS = [
  { label: "0.25", pos: 0 }, { label: "0.50", pos: 25 / 175 }, { label: "0.75", pos: 50 / 175, major: false },
  { label: "1.00", pos: 75 / 175 }, { label: "1.50", pos: 125 / 175 }, { label: "2.00", pos: 1 },
];
const CENT_TICKS = [
  { label: "-50¢", pos: 0 }, { label: "-25", pos: 0.25, major: false }, { label: "0¢", pos: 0.5 },
  { label: "+25", pos: 0.75, major: false }, { label: "+50¢", pos: 1 },
];
const GAIN_TICKS = [
  { label: "−∞", pos: 0 }, { label: "50", pos: 0.3846 }, { label: "0dB", pos: 0.7692 }, { label: "+3", pos: 1 },
];
const SPEED_PRESETS = [0.5, 0.75, 1, 1.25];
const A4_PRESETS = [{ label: "432 Hz", cents: -32 }, { label: "440 Hz", cents: 0 }, { label: "442 Hz", cents: 8 }];

export function DspRack({ s }: { s: Studio }) {
  const { t } = useText();
  const ceiling = trainerCeiling(s.speed);
  const noChordLocal = s.isLocalTrack && s.activeTrack.chords.length === 0;
  const hz = refHz(s.cents).toFixed(1);
  const centsFillLeft = s.cents < 0 ? 50 + (s.cents / 50) * 50 : 50;
  return (
    <div className="dsp-rack">
      <div className="dsp-unit">
        <div className="dsp-unit-head mono">
          <span>{t("tempoUnit")}</span>
          <span>{`${t("orig")} ${s.activeTrack.bpm}`}</span>
        </div>
        <div className="hw-lcd-strip">
          <span className="hw-lcd-big mono" data-testid="speed-readout">{`${s.displaySpeed.toFixed(2)}×`}</span>
          <span className="hw-lcd-sub mono">{noChordLocal ? `${Math.round(s.displaySpeed * 100)}%` : `${s.effectiveBpm} BPM`}</span>
        </div>
        <Fader
          min={0.25} max={2} step={0.01} value={s.speed} fillLeftPct={0} fillWidthPct={((s.speed - 0.25) / 1.75) * 100}
          testId="speed-slider" ariaLabel="Playback speed" title={t("speedTip")}
          onChange={(v) => s.setSpeed(v)} onReset={() => s.setSpeed(1)}
        />
        <Ticks ticks={SPEED_TICKS} />
        <div className="stepper-grid">
          {SPEED_PRESETS.map((p) => (
            <button key={p} type="button" className="hw-btn mono" onClick={() => s.setSpeed(p)}>
              <Led lit={Math.abs(s.speed - p) < 0.009} />
              {speedPresetLabel(p)}
            </button>
          ))}
        </div>
        {s.trainerEnabled ? (
          <div className="ramp-ladder mono" data-testid="speed-ramp-ladder">
            <div className="ramp-ladder-title">{`${t("rampTitle")} ${Math.round(ceiling * 100)}%`}</div>
            <div className="ramp-rungs">
              {trainerRungs(s.speed).map((r) => (
                <span key={r} className={`ramp-rung${s.displaySpeed >= r - 0.005 ? " reached" : ""}`}>{`${Math.round(Math.min(ceiling, r) * 100)}%`}</span>
              ))}
            </div>
          </div>
        ) : null}
      </div>
      <div className="dsp-unit">
        <div className="dsp-unit-head mono">
          <span>{t("pitchUnit")}</span>
          <button type="button" className={`ref-tone-btn mono${s.refToneOn ? " active" : ""}`} data-testid="ref-tone-btn" title={t("refToneTip")} onClick={s.toggleRefTone}>
            <Led lit={s.refToneOn} className="lit-green" />
            {`REF ${hz}Hz`}
          </button>
        </div>
        <div className="hw-lcd-strip">
          <span className="hw-lcd-big mono" data-testid="pitch-readout">{`${signed(s.semitones)} ST`}</span>
          <span className="hw-lcd-sub mono">{`${signed(s.cents)}¢ · A4=${hz}`}</span>
        </div>
        <Fader
          min={-50} max={50} step={1} value={s.cents} fillLeftPct={centsFillLeft} fillWidthPct={(Math.abs(s.cents) / 50) * 50}
          centerMark testId="cents-slider" ariaLabel="Fine tune cents" title={t("centsTip")}
          onChange={(v) => s.setCents(v)} onReset={() => s.setCents(0)}
        />
        <Ticks ticks={CENT_TICKS} />
        <div className="stepper-grid pitch-steps">
          <button type="button" className="hw-btn mono" onClick={() => s.setSemitones((v) => Math.max(-12, v - 1))}>−1</button>
          <button type="button" className="hw-btn mono" onClick={() => { s.setSemitones(0); s.setCents(0); }}>
            <Led lit={s.semitones === 0 && s.cents === 0} />
            {t("pitchZero")}
          </button>
          <button type="button" className="hw-btn mono" onClick={() => s.setSemitones((v) => Math.min(12, v + 1))}>+1</button>
          <button type="button" className="hw-btn mono" onClick={() => s.setFormantPreserve((v) => !v)}>
            <Led lit={s.formantPreserve} className="lit-green" />
            {t("formant")}
          </button>
        </div>
        <div className="a4-preset-row mono" aria-label={t("a4Presets")} role="group">
          {A4_PRESETS.map((p) => (
            <button key={p.label} type="button" className={`a4-preset-btn${Math.abs(s.cents - p.cents) <= 1 ? " active" : ""}`} onClick={() => s.setCents(p.cents)}>
              {p.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

const StemMeter = memo(function StemMeter({ telemetry, e, playing, stem }: { telemetry: TelemetryStore; e: number; playing: boolean; stem: number }) {
  const beat = useTelemetry(telemetry, (t) => t.currentBeatInBar);
  const lit = meterSegments(e, playing, beat, stem);
  return (
    <span className="hw-vu">
      {Array.from({ length: 8 }, (_, i) => (
        <span key={i} className={`hw-vu-seg${i < lit ? ` ${segmentColor(i)}` : ""}`} />
      ))}
    </span>
  );
});

export function MixerConsole({ s }: { s: Studio }) {
  const { t, tr } = useText();
  return (
    <>
      <div className="console-head">
        <span className="console-label mono">{t("mixerHead")}</span>
        <button type="button" className={`hw-btn mono${s.clickEnabled ? " latched" : ""}`} onClick={() => s.setClickEnabled((v) => !v)}>
          {s.clickEnabled ? t("clickOn") : t("clickOff")}
        </button>
      </div>
      <div className="stem-list">
        {STEM_CHANNELS.map((ch, i) => {
          const e = effectiveGain(s.mixer, i);
          const dim = e === 0 && (s.mixer.mutes[i] || s.mixer.solos.some(Boolean));
          const english = ch.name[0];
          return (
            <div key={ch.code} className={`stem-strip${dim ? " muted" : ""}`}>
              <div className="stem-strip-top">
                <span className="stem-name">
                  <span className="stem-pip" style={{ background: ch.colorVar }} />
                  <span className="mono stem-code">{`CH 0${i + 1}`}</span>
                  <span>{tr(ch.name)}</span>
                </span>
                <StemMeter telemetry={s.telemetry} e={e} playing={s.isPlaying} stem={i} />
                <span className="stem-pct mono">{gainPercentLabel(e)}</span>
              </div>
              <div className="stem-strip-body">
                <div className="stem-gain-col">
                  <Fader
                    min={0} max={1.3} step={0.01} value={s.mixer.gains[i] ?? 1} color={ch.colorVar} fillLeftPct={0}
                    fillWidthPct={gainFillFraction(e) * 100} testId={`stem-gain-${i}`} ariaLabel={`${english} volume`}
                    title={t("gainTip")} onChange={(v) => s.setMixer((m) => setGain(m, i, v))} onReset={() => s.setMixer((m) => setGain(m, i, 1))}
                  />
                  <Ticks ticks={GAIN_TICKS} />
                </div>
                <div className="stem-pan-col">
                  <div className="stem-pan-head mono">
                    <span>{t("pan")}</span>
                    <span>{panLabel(s.mixer.pans[i] ?? 0)}</span>
                  </div>
                  <Fader
                    compact min={-1} max={1} step={0.02} value={s.mixer.pans[i] ?? 0} color={ch.colorVar}
                    fillLeftPct={(s.mixer.pans[i] ?? 0) < 0 ? 50 + (s.mixer.pans[i] ?? 0) * 50 : 50}
                    fillWidthPct={Math.abs(s.mixer.pans[i] ?? 0) * 50} centerMark testId={`stem-pan-${i}`}
                    ariaLabel={`${english} stereo pan`} title={t("panTip")}
                    onChange={(v) => s.changePan(i, v)} onReset={() => s.changePan(i, 0)}
                  />
                </div>
                <div className="ms-group mono">
                  <button type="button" className={`ms-btn${s.mixer.mutes[i] ? " m-on" : ""}`} onClick={() => s.setMixer((m) => toggleMute(m, i))}>M</button>
                  <button type="button" className={`ms-btn${s.mixer.solos[i] ? " s-on" : ""}`} onClick={() => s.setMixer((m) => toggleSolo(m, i))}>S</button>
                </div>
              </div>
            </div>
          );
        })}
      </div>
      <div className="preset-grid-2x2" data-testid="stem-presets">
        {MIX_PRESETS.map((p) => (
          <button key={p.id} type="button" className={`hw-btn mono${presetActive(s.mixer, p) ? " latched" : ""}`} onClick={() => s.setMixer((m) => applyPreset(m, p))}>
            {tr(p.label)}
          </button>
        ))}
      </div>
    </>
  );
}

export function TransportDeck({ s }: { s: Studio }) {
  const { t } = useText();
  const playLabel = s.isPlaying ? t("pause") : s.loop.abEnabled ? t("playAb") : t("play");
  return (
    <div className="transport-deck">
      <button type="button" className="transport-btn mono" title={s.loop.abEnabled ? t("pointA") : t("start")} onClick={() => void s.jumpPointA()}>⏮</button>
      <button type="button" className="transport-btn mono" data-testid="skip-back-5s" onClick={() => s.skipButton(-5)}>−5s</button>
      <button type="button" className="transport-btn play-primary" data-testid="play-btn" onClick={() => void s.togglePlay()}>{playLabel}</button>
      <button type="button" className="transport-btn mono" data-testid="skip-fwd-5s" onClick={() => s.skipButton(5)}>+5s</button>
      <button type="button" className="transport-btn" data-testid="export-wav-btn" disabled={s.exporting} onClick={() => void s.exportMix()}>
        {s.exporting ? "..." : t("exportWav")}
      </button>
    </div>
  );
}

export function UtilityRow({ s }: { s: Studio }) {
  const { t } = useText();
  return (
    <div className="utility-row">
      <button type="button" className="hw-btn mono" data-testid="save-bookmark-btn" disabled title={t("notInThisBuild")}>{t("saveLoop")}</button>
      <button type="button" className="hw-btn mono" data-testid="share-link-btn" disabled title={t("notInThisBuild")}>{t("shareLink")}</button>
      <button type="button" className="hw-btn mono" onClick={s.resetMix}>{t("resetMix")}</button>
    </div>
  );
}

export function ShortcutPlate() {
  const { t } = useText();
  const rows: [string[], string][] = [
    [["Space"], t("scPlay")], [["A"], t("scJumpA")], [["I", "O"], t("scSetAB")], [["[", "]"], t("scSpeed")], [["↑", "↓"], t("scPitch")],
  ];
  return (
    <div className="hw-spec-plate mono">
      <div className="hw-spec-title">{t("shortcuts")}</div>
      <div className="shortcut-grid">
        {rows.map(([keys, label]) => (
          <div key={label} className="shortcut-item">
            <span className="shortcut-keys">{keys.map((k) => <kbd key={k} className="keycap">{k}</kbd>)}</span>
            <span>{label}</span>
          </div>
        ))}
      </div>
      <div className="hw-spec-foot">{t("scFoot")}</div>
    </div>
  );
}
