import { useMemo } from "react";
import { homeRouteFor, studioRouteFor, studioRoutesOf } from "../i18n/routes";
import { repeatChords, soundingKeyPc } from "../music/voicing";
import { MIX_PRESETS } from "../state/mixer";
import { BusyOverlay, AboutDialog, CatalogDialog, FullChartDialog, GuideDialog, NoticesDialog, PendingDialog, ToastView } from "./Dialogs";
import { SourceBar, StatusBar, TitleBar, LanguageSwitch } from "./Frame";
import { DspRack, MixerConsole, ShortcutPlate, TransportDeck, UtilityRow } from "./RackAndConsole";
import { ScoreScreen, type Theory } from "./ScorePanel";
import { TextContext } from "./textContext";
import { useStudio, type Studio } from "./useStudio";

function useTheory(s: Studio): Theory {
  const c = s.controller;
  const ready = s.engineReady && c !== null;
  const tk = s.activeTrack;
  const pc = soundingKeyPc(tk.keyPc, s.semitones);
  return useMemo(() => {
    const keyName = ready ? c.getKeyName(pc, tk.isMinor) : "";
    const tuningHint = ready ? c.getTuningHint(s.semitones) : "Standard (E)";
    const capo = ready ? c.suggestCapo(pc, tk.isMinor) : { fret: 0, shape: "C" };
    const transposed = ready ? tk.chords.map((ch) => c.transposeChord(ch, s.semitones, pc, tk.isMinor)) : [...tk.chords];
    return { keyName, tuningHint, capo, chords: repeatChords(transposed, s.isLocalTrack, s.lengthFrames, s.barCount) };
  }, [ready, c, pc, tk.isMinor, tk.chords, s.semitones, s.isLocalTrack, s.lengthFrames, s.barCount]);
}

function BrowserHeader({ s }: { s: Studio }) {
  const { t } = s.text;
  return (
    <header className="hw-header">
      <div className="hw-brand">
        <img className="desktop-tb-icon" src="/assets/ovrin-icon.jpg" alt="" />
        <span className="mono">OVRIN </span>
        {s.locale === "ja" ? <span className="katakana-pill">オヴリン</span> : null}
        <span className="hw-tagline mono">{t("headerTagline")}</span>
      </div>
      <div className="header-actions">
        <button type="button" className="hw-btn" data-testid="offline-btn" onClick={() => s.openDialog("models")}>{t("offlineAi")}</button>
        <button type="button" className="hw-btn" onClick={() => s.openDialog("guide")}>{t("guideBrowser")}</button>
        <LanguageSwitch s={s} compact={false} />
        <button type="button" className="hw-btn" data-testid="theme-toggle-btn" onClick={() => s.setTheme(s.theme === "dayStudio" ? "nightRehearsal" : "dayStudio")}>
          {s.theme === "dayStudio" ? t("themeNightBrowser") : t("themeDayBrowser")}
        </button>
        <button type="button" className="hw-btn" data-testid="header-signin-btn" onClick={() => s.openDialog("signin")}>{t("signIn")}</button>
      </div>
    </header>
  );
}

function BrowserRouteStrip({ s }: { s: Studio }) {
  const { t } = s.text;
  const routes = studioRoutesOf(s.locale);
  const status = s.isPlaying ? t("statusPlayingLocal") : s.audioBooted ? t("statusReadyLocal") : s.engineReady ? t("statusReadyPress") : t("statusLoading");
  return (
    <>
      <nav className="route-nav" aria-label="Ovrin Practice Modes">
        <button type="button" className={`route-chip${s.route.pageKind === "home" ? " active" : ""}`} data-testid="nav-home-chip" onClick={() => s.navigateTo(homeRouteFor(s.locale), true)}>
          {s.text.lt("Overview", "概要", "概览")}
        </button>
        {routes.map((r) => (
          <button key={r.path} type="button" className={`route-chip${r.path === s.route.path ? " active" : ""}`} onClick={() => s.navigateTo(r, false)}>
            {r.navLabel}
          </button>
        ))}
      </nav>
      <section className="route-hero">
        <div>
          <h1>{s.route.pageKind === "studio" ? s.route.h1 : studioRouteFor(s.locale).h1}</h1>
          <p>{s.route.pageKind === "studio" ? s.route.subtitle : studioRouteFor(s.locale).subtitle}</p>
        </div>
        <span className="engine-status-pill mono" data-testid="wasm-status">{status}</span>
      </section>
      {!s.quickstartDismissed ? (
        <div className="quickstart-strip" data-testid="quickstart-strip">
          <b>{t("quickStart")}</b>
          <span>{`${s.text.lt("1. Press Play & try ", "1. 再生して試す: ", "1. 按播放并试试 ")}"${s.text.tr(MIX_PRESETS[1]!.label)}" / "${s.text.tr(MIX_PRESETS[2]!.label)}"`}</span>
          <span>{s.text.lt("2. Open your own MP3 / video to split 4 stems offline", "2. 手持ちの MP3・動画を開いて端末内で4パートに分離", "2. 打开自己的 MP3 / 视频，离线拆分四轨")}</span>
          <span>{s.text.lt("3. Slow down solos or turn on A–B Loop for hard bars", "3. ソロをスローにするか、難しい小節を AB リピート", "3. 慢放独奏，或为难段打开 A–B 循环")}</span>
          <button type="button" className="hw-btn" onClick={s.dismissQuickstart}>{t("gotItClose")}</button>
        </div>
      ) : null}
    </>
  );
}

export function StudioApp() {
  const s = useStudio();
  const theory = useTheory(s);
  const desktop = s.flags.desktopShell;
  const t = s.text.t;
  return (
    <TextContext.Provider value={s.text}>
      <div className={`app-shell${desktop ? " desktop-shell" : ""}`}>
        {desktop ? <TitleBar s={s} keyName={theory.keyName} /> : <BrowserHeader s={s} />}
        {desktop ? null : <BrowserRouteStrip s={s} />}
        <SourceBar s={s} />
        <main className="studio-chassis">
          <section className="panel-card studio-left">
            <ScoreScreen s={s} theory={theory} />
            <DspRack s={s} />
          </section>
          <section className="panel-card studio-right">
            <MixerConsole s={s} />
            <TransportDeck s={s} />
            <UtilityRow s={s} />
            {s.statusText ? <div className="toast-bar mono" data-testid="status-line">{s.statusText}</div> : null}
            <ShortcutPlate />
          </section>
        </main>
        {desktop ? <StatusBar s={s} /> : null}
        {s.dialogs.catalog ? <CatalogDialog s={s} /> : null}
        {s.dialogs.guide ? <GuideDialog s={s} /> : null}
        {s.dialogs.about ? <AboutDialog s={s} /> : null}
        {s.dialogs.notices ? <NoticesDialog s={s} /> : null}
        {s.dialogs.models ? <PendingDialog s={s} id="models" title={t("modelsTitle")} body={t("modelsPending")} testId="offline-modal" /> : null}
        {s.dialogs.signin ? <PendingDialog s={s} id="signin" title={t("signIn")} body={t("signInPending")} testId="signin-modal" /> : null}
        {s.dialogs.fullChart && theory.chords.length > 0 ? <FullChartDialog s={s} theory={theory} /> : null}
        <ToastView s={s} />
        <BusyOverlay s={s} />
      </div>
    </TextContext.Provider>
  );
}
