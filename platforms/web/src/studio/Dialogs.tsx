import { openExternalUrl } from "../host/desktopHost";
import { PAGE_VERSION, SITE_ORIGIN } from "../host/settings";
import { GENRE_FILTERS, filterCatalog, isFrequent, type ListFilter, type TempoFilter } from "../state/catalog";
import { kHz } from "../state/format";
import { meterLabel } from "../music/voicing";
import { Modal } from "./controls";
import { ChordCells, type Theory } from "./ScorePanel";
import { useText } from "./textContext";
import type { Studio } from "./useStudio";

export function CatalogDialog({ s }: { s: Studio }) {
  const { t, tr, locale } = useText();
  const shown = filterCatalog(s.catalogTracks, s.trackUsage, {
    search: s.catalogSearch, genre: s.genreFilter, list: s.listFilter, tempo: s.tempoFilter,
  });
  const lists: [ListFilter, string][] = [["all", t("listAll")], ["fav", t("listStarred")], ["freq", t("listFrequent")]];
  const tempos: [TempoFilter, string][] = [["all", t("tempoAll")], ["slow", t("tempoSlow")], ["mid", t("tempoMid")], ["fast", t("tempoFast")]];
  const close = () => s.openDialog("catalog", false);
  return (
    <Modal title={`${t("catalogTitle")} (${shown.length} / ${s.catalogTracks.length})`} testId="catalog-drawer" cardClass="catalog-modal-card" closeLabel={t("close")} onClose={close}>
      <input
        type="search"
        className="hw-input"
        data-testid="catalog-search-input"
        placeholder={t("catalogSearch")}
        value={s.catalogSearch}
        onChange={(e) => s.setCatalogSearch(e.currentTarget.value)}
      />
      <div className="catalog-filter-row">
        {GENRE_FILTERS.map((g) => (
          <button key={g.id} type="button" className={`hw-btn${s.genreFilter === g.id ? " latched" : ""}`} onClick={() => s.setGenreFilter(g.id)}>
            {tr(g.label)}
          </button>
        ))}
      </div>
      <div className="catalog-filter-row mono">
        {lists.map(([id, label]) => (
          <button key={id} type="button" className={`hw-btn${s.listFilter === id ? " latched" : ""}`} onClick={() => s.setListFilter(id)}>{label}</button>
        ))}
        <span className="catalog-filter-sep" />
        {tempos.map(([id, label]) => (
          <button key={id} type="button" className={`hw-btn${s.tempoFilter === id ? " latched" : ""}`} onClick={() => s.setTempoFilter(id)}>{label}</button>
        ))}
      </div>
      <div className="catalog-grid">
        {shown.map((tk) => {
          const fav = Boolean(s.trackUsage[tk.id]?.favorite);
          return (
            <div
              key={tk.id}
              className={`catalog-track-item${tk.id === s.activeTrack.id && !s.localFileTitle ? " active" : ""}`}
              data-testid={`catalog-item-${tk.id}`}
              onClick={() => {
                close();
                void s.loadTrack(tk, s.isPlaying);
              }}
            >
              <div className="catalog-track-top">
                <button
                  type="button"
                  className={`fav-star${fav ? " on" : ""}`}
                  aria-label={fav ? t("unstar") : t("star")}
                  title={fav ? t("unstar") : t("star")}
                  onClick={(e) => {
                    e.stopPropagation();
                    s.updateUsage((prev) => ({ ...prev, [tk.id]: { ...prev[tk.id], favorite: !prev[tk.id]?.favorite } }));
                  }}
                >
                  {fav ? "★" : "☆"}
                </button>
                <span className="catalog-track-title">{locale === "ja" ? tk.titleJa : tk.title}</span>
                {isFrequent(s.trackUsage, tk.id) ? <span className="pill-badge mono">{t("freqBadge")}</span> : null}
              </div>
              <div className="catalog-track-meta mono">{`${tk.genre} · ${tk.bpm} BPM`}</div>
            </div>
          );
        })}
      </div>
    </Modal>
  );
}

export function AboutDialog({ s }: { s: Studio }) {
  const { t } = useText();
  const info = s.controller?.getDesktopRuntimeInfo() ?? null;
  const version = info?.version ?? PAGE_VERSION;
  const runtime = info ? `${info.os} · ${info.arch} · ${kHz(info.sampleRate)} kHz` : `${kHz(s.rate)} kHz`;
  const close = () => s.openDialog("about", false);
  const site = SITE_ORIGIN.replace(/^https?:\/\//, "");
  return (
    <Modal
      title={<><span className="status-led active" />{t("aboutTitle")}</>}
      testId="about-modal" cardClass="about-card" closeLabel={t("close")} onClose={close}
    >
      <div className="about-brand mono">OVRIN STUDIO <span className="pill-badge mono free">{`v${version}`}</span></div>
      <p>{t("aboutText")}</p>
      <div className="about-box mono">
        <div>{`${t("runtime")}: ${runtime}`}</div>
        {info?.audioDevice ? <div>{`${t("audioOutput")}: ${info.audioDevice}`}</div> : null}
      </div>
      <div className="about-actions">
        {s.flags.desktopShell ? <button type="button" className="hw-btn" disabled title={t("notInThisBuild")}>{t("checkForUpdates")}</button> : null}
        <button type="button" className="hw-btn" onClick={() => { close(); s.openDialog("notices"); }}>{t("openSourceNotices")}</button>
        <a className="hw-btn" href={SITE_ORIGIN} target="_blank" rel="noreferrer" onClick={(e) => {
          e.preventDefault();
          openExternalUrl(SITE_ORIGIN);
        }}>{`${site} ↗`}</a>
      </div>
    </Modal>
  );
}

const NOTICES: string[] = [
  "Signalsmith Stretch & Signalsmith Linear — MIT License, © Signalsmith Audio Ltd.",
  "Slakh2100-redux — CC BY 4.0. Manilow, Wichern, Seetharaman and Le Roux: Cutting Music Source Separation Some Slakh, WASPAA 2019.",
  "VocalSet v1.1 — CC BY 4.0. Wilkins, Seetharaman, Wahl and Pardo: VocalSet, a singing voice dataset, ISMIR 2018.",
  "Vocadito — CC BY 4.0. Bittner, Pasalo, Bosch, Meseguer-Brocal and Rubinstein: vocadito, a dataset of solo vocals with f0, note and lyric annotations, 2021.",
  "GuitarSet — CC BY 4.0. Xi, Bittner, Pauwels, Ye and Bello: GuitarSet, a dataset for guitar transcription, ISMIR 2018.",
  "Medley-solos-DB — CC BY 4.0. Lostanlen and Cella: Deep convolutional networks on the pitch spiral for musical instrument recognition, ISMIR 2016.",
];

export function NoticesDialog({ s }: { s: Studio }) {
  const { t } = useText();
  return (
    <Modal title={t("noticesTitle")} testId="notices-modal" closeLabel={t("close")} onClose={() => s.openDialog("notices", false)}>
      {NOTICES.map((n) => <p key={n} className="notice-item">{n}</p>)}
    </Modal>
  );
}

export function PendingDialog({ s, id, title, body, testId }: { s: Studio; id: "models" | "signin"; title: string; body: string; testId: string }) {
  const { t } = useText();
  return (
    <Modal title={title} testId={testId} closeLabel={t("close")} onClose={() => s.openDialog(id, false)}>
      <p>{body}</p>
    </Modal>
  );
}

export function GuideDialog({ s }: { s: Studio }) {
  const { t } = useText();
  const tab = s.guideTab;
  const close = () => s.openDialog("guide", false);
  const tabs = [t("guideTab1"), t("guideTab2"), t("guideTab3"), t("guideTab4")];
  const heads = [t("guideHead1"), t("guideHead2"), t("guideHead3"), t("guideHead4")];
  const texts = [t("guideText1"), t("guideText2"), t("guideText3"), t("guideText4")];
  const tries: [string, string, () => void][] = [
    ["▶", t("tryNoVocals"), () => {
      s.setMixer((m) => ({ ...m, gains: [0, 1, 1, 1], mutes: [true, false, false, false], solos: [false, false, false, false] }));
      close();
      void s.togglePlay();
    }],
    ["⚡", t("trySlow"), () => { s.setSpeed(0.75); close(); }],
    ["↻", t("tryLoop"), () => {
      s.setLoop((l) => ({ ...l, snapToBars: true, loopStartBar: 0, loopEndBar: Math.min(4, s.barCount), abEnabled: true }));
      s.setCountInBeats(2);
      close();
    }],
    ["✓", t("gotIt"), () => { close(); if (s.flags.desktopShell) void s.openLocalAudio(); }],
  ];
  const tryBtn = (tries[tab] ?? tries[0]) as [string, string, () => void];
  return (
    <Modal
      title={<><div className="fg-kicker mono">{`${t("guideKicker")}${tab + 1} / 04`}</div>{t("guideTitle")}</>}
      testId="field-guide-modal" cardClass="fg-modal" closeLabel={t("close")} onClose={close}
    >
      <div className="fg-tabs" role="tablist">
        {tabs.map((label, i) => (
          <button key={label} type="button" role="tab" aria-selected={tab === i} className={`fg-tab${tab === i ? " active" : ""}`} onClick={() => s.setGuideTab(i)}>
            <span className="fg-tab-num mono">{`0${i + 1}`}</span>
            <span className="fg-tab-label">{label}</span>
          </button>
        ))}
      </div>
      <div className="fg-stage">
        {tab === 0 ? (
          <div className="fg-mini-list">
            {[["VOCALS", "dim", 0], ["GUITAR", "solo", 80], ["BASS", "", 64]].map(([name, cls, w]) => (
              <div key={String(name)} className={`fg-mini-strip ${cls}`}>
                <span className="mono">{name}</span>
                <span className="fg-mini-track"><span className="fg-mini-fill" style={{ width: `${w}%` }} /><span className="fg-mini-cap" style={{ left: `${w}%` }} /></span>
                <span className="fg-badge mono">M</span><span className="fg-badge mono">S</span>
              </div>
            ))}
            <div className="fg-mini-foot mono">PAN L–C–R · 2× Reset</div>
          </div>
        ) : tab === 1 ? (
          <div className="fg-dual-oled">
            <div className="fg-oled-box"><div className="fg-oled-kicker mono">TEMPO / PITCH LOCKED</div><div className="fg-oled-val mono">0.75×</div><div className="fg-oled-sub mono">111 BPM · Zero pitch drift</div></div>
            <div className="fg-oled-box"><div className="fg-oled-kicker mono">KEY & CAPO / SPEED LOCKED</div><div className="fg-oled-val mono">−1 ST</div><div className="fg-oled-sub mono">Eb Tuning · Capo 1 · A4=440Hz</div></div>
          </div>
        ) : tab === 2 ? (
          <>
            <div className="fg-chord-row">
              {[["05", "Em9", "A", "in-ab"], ["06", "Cmaj7", "●", "in-ab now"], ["07", "Am7", "●", "in-ab"], ["08", "B7", "B", "in-ab"]].map(([bar, chord, tag, cls]) => (
                <div key={bar} className={`fg-chord-cell ${cls}`}><span className="mono">{`BAR ${bar} ${tag}`}</span><b className="mono">{chord}</b></div>
              ))}
            </div>
            <div className="fg-ab-bar mono"><span className="fg-ab-win">A ━━━ 4 BARS LOOP + COUNT-IN 1·2 ━━━ B</span></div>
          </>
        ) : (
          <>
            <div className="fg-flow-row">
              <div className="fg-flow-node"><b className="mono">MP3 / WAV / MP4</b><span>Local File / Video</span></div>
              <span className="fg-flow-arrow">→</span>
              <div className="fg-flow-node accent"><b className="mono">ON-DEVICE AI</b><span>0 Bytes Uploaded</span></div>
              <span className="fg-flow-arrow">→</span>
              <div className="fg-flow-node"><b className="mono">4 STEMS + CHORDS</b><span>Auto BPM & Key</span></div>
            </div>
            <div className="fg-kbd-grid">
              {[["Space", t("scPlay")], ["← / →", "Skip ±5s"], ["[ / ]", t("scSpeed")], ["↑ / ↓", t("scPitch")], ["I / O", t("scSetAB")], ["2× Click", "Reset Fader"]].map(([k, v]) => (
                <div key={k} className="fg-kbd-item"><span className="fg-keycap mono">{k}</span><span>{v}</span></div>
              ))}
            </div>
          </>
        )}
      </div>
      <div className="fg-caption">
        <h3>{heads[tab]}</h3>
        <p>{texts[tab]}</p>
      </div>
      <div className="fg-footer">
        <button type="button" className="hw-btn" disabled={tab === 0} onClick={() => s.setGuideTab(tab - 1)}>{`← ${t("prev")}`}</button>
        <button type="button" className="hw-btn latched" onClick={tryBtn[2]}>{`${tryBtn[0]} ${tryBtn[1]}`}</button>
        {tab < 3 ? (
          <button type="button" className="hw-btn" onClick={() => s.setGuideTab(tab + 1)}>{`${t("next")} →`}</button>
        ) : (
          <button type="button" className="hw-btn" onClick={close}>{t("startPracticing")}</button>
        )}
      </div>
    </Modal>
  );
}

export function FullChartDialog({ s, theory }: { s: Studio; theory: Theory }) {
  const { t, locale } = useText();
  const tk = s.activeTrack;
  const meter = meterLabel(s.meterOverride, tk.beatsPerBar);
  const n = theory.chords.length;
  let meta = `${t("keyWord")}: ${theory.keyName || "—"} · ${s.effectiveBpm} BPM · ${meter}`;
  if (theory.capo.fret > 0) meta += ` · ${t("capo")} ${theory.capo.fret}`;
  if (s.loop.abEnabled && s.loop.snapToBars) meta += ` · A–B: BARS ${s.loop.loopStartBar + 1}–${s.loop.loopEndBar}`;
  return (
    <Modal
      title={`${locale === "ja" ? tk.titleJa : tk.title} · ${t("fullChordChart")} (${n} ${t("barsUnit")})`}
      testId="full-chart-modal" cardClass="full-chart-modal" closeLabel={t("close")} onClose={() => s.openDialog("fullChart", false)}
    >
      <div className="full-chart-meta mono">{meta}</div>
      <button type="button" className="hw-btn latched" onClick={() => void s.togglePlay()}>{s.isPlaying ? t("pause") : t("play")}</button>
      <ChordCells
        chords={theory.chords} isLocal={s.isLocalTrack} loopOn={s.loop.abEnabled} loopStartBar={s.loop.loopStartBar}
        loopEndBar={s.loop.loopEndBar} beatsPerBar={tk.beatsPerBar} meter={meter} playing={s.isPlaying} telemetry={s.telemetry}
        onCell={(i) => { s.setSelectedBar(i); if (s.audioBooted) s.seekTo(Math.round(i * s.framesPerBar)); }}
        className="chord-grid full-chart-grid"
      />
      <div className="full-chart-foot mono"><span>{t("fullChartFoot")}</span><span>ESC</span></div>
    </Modal>
  );
}

export function BusyOverlay({ s }: { s: Studio }) {
  const { t } = useText();
  const b = s.busyTask;
  if (!b) return null;
  const pct = typeof b.percent === "number" ? Math.max(0, Math.min(100, b.percent)) : null;
  return (
    <div className="ovrin-busy-backdrop" data-testid="busy-modal" role="dialog" aria-modal="true" aria-busy="true">
      <div className="ovrin-busy-card">
        <div className="ovrin-busy-head"><span className="ovrin-busy-spinner" /><span className="ovrin-busy-title">{b.title}</span></div>
        <div className="ovrin-busy-detail">{b.detail}</div>
        <div className="ovrin-busy-track">
          <div className={`ovrin-busy-fill${pct === null ? " indeterminate" : ""}`} style={pct === null ? undefined : { width: `${pct}%` }} />
        </div>
        <div className="ovrin-busy-foot mono">
          <span className="ovrin-busy-pct">{pct === null ? t("processing") : `${Math.round(pct)}%`}</span>
          {b.cancellable ? <button type="button" className="hw-btn" data-testid="busy-modal-cancel" onClick={() => b.onCancel?.()}>{t("cancel")}</button> : null}
        </div>
      </div>
    </div>
  );
}

export function ToastView({ s }: { s: Studio }) {
  const toast = s.toast;
  if (!toast) return null;
  return (
    <div key={toast.id} className={`ovrin-floating-toast ${toast.tone}`} role="status" aria-live="polite" data-testid="floating-toast">
      <span className="ovrin-toast-led" />
      <span className="ovrin-toast-tag mono">{toast.tone === "ok" ? "OK" : "SYS"}</span>
      <span className="ovrin-toast-text">{toast.text}</span>
    </div>
  );
}
