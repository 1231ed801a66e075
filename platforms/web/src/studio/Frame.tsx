import { PAGE_VERSION } from "../host/settings";
import type { Locale } from "../i18n/routes";
import { quickPicks } from "../state/catalog";
import { kHz } from "../state/format";
import { useText } from "./textContext";
import type { Studio } from "./useStudio";

const isMac = (): boolean => {
  const nav = typeof navigator !== "undefined" ? navigator : null;
  const platform = (nav as { platform?: string } | null)?.platform || nav?.userAgent || "";
  return /mac/i.test(platform);
};

export const DRAG_REGION = { "data-ovrin-drag-region": "" };

export function LanguageSwitch({ s, compact }: { s: Studio; compact: boolean }) {
  const langs: [Locale, string][] = [["en", "EN"], ["ja", "日本語"], ["zh", "中文"]];
  return (
    <div className={`lang-switch-group${compact ? " desktop-compact" : ""}`} role="group" aria-label="Language switcher">
      {langs.map(([code, label]) => (
        <button
          key={code}
          type="button"
          className={`lang-switch-btn${s.locale === code ? " active" : ""}`}
          data-testid={`lang-${code}`}
          onClick={() => s.switchLanguage(code)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function TitleBar({ s, keyName }: { s: Studio; keyName: string }) {
  const { t, locale } = useText();
  const tk = s.activeTrack;
  const ledClass = s.isPlaying ? " playing" : s.engineReady ? " ready" : "";
  const state = s.isPlaying ? t("enginePlaying") : s.engineReady ? t("engineReady") : t("engineInit");
  const version = s.controller?.getDesktopRuntimeInfo()?.version ?? PAGE_VERSION;
  const mac = isMac();
  return (
    <header className="desktop-titlebar" data-testid="desktop-titlebar" {...DRAG_REGION}>
      <div className="desktop-tb-left" {...DRAG_REGION}>
        <img className="desktop-tb-icon" src="/assets/ovrin-icon.jpg" alt="" draggable={false} />
        <span className="desktop-tb-brand mono">{locale === "ja" ? "OVRIN オヴリン" : "OVRIN"}</span>
        <span className="desktop-tb-engine mono" data-testid="wasm-status">
          <span className={`desktop-tb-led${ledClass}`} />
          {`${state} · ${kHz(s.rate)} kHz`}
        </span>
      </div>
      <div className="desktop-tb-center" {...DRAG_REGION}>
        <button
          type="button"
          className="desktop-tb-track-pill mono"
          data-testid="desktop-titlebar-track-btn"
          title={`${t("catalogTip")} (${mac ? "⌘K" : "Ctrl+K"})`}
          onClick={() => s.toggleDialog("catalog")}
        >
          <span className="desktop-tb-track-name">{s.localFileTitle ?? (locale === "ja" ? tk.titleJa : tk.title)}</span>
          <span className="desktop-tb-track-meta">{`${keyName || "—"} · ${s.effectiveBpm} BPM · ${s.displaySpeed.toFixed(2)}×`}</span>
          <span className="desktop-tb-kbd">{mac ? "⌘K" : "Ctrl+K"}</span>
        </button>
      </div>
      <div className="desktop-tb-right">
        <button type="button" className="desktop-tb-btn" data-testid="desktop-check-updates-btn" title={`Ovrin Desktop v${version} — ${t("updatesTip")}`} disabled>
          {t("updates")}
        </button>
        <button type="button" className="desktop-tb-btn" data-testid="offline-btn" onClick={() => s.openDialog("models")}>
          <span className="status-dot" />
          {t("offlineAi")}
        </button>
        <button type="button" className="desktop-tb-btn" onClick={() => { s.setGuideTab(0); s.openDialog("guide"); }}>
          {t("guideDesktop")}
        </button>
        <LanguageSwitch s={s} compact />
        <button
          type="button"
          className="desktop-tb-btn"
          data-testid="theme-toggle-btn"
          title={s.theme === "dayStudio" ? t("themeTipToNight") : t("themeTipToDay")}
          onClick={() => s.setTheme(s.theme === "dayStudio" ? "nightRehearsal" : "dayStudio")}
        >
          {s.theme === "dayStudio" ? t("themeNight") : t("themeDay")}
        </button>
        <button type="button" className="desktop-tb-btn" data-testid="header-signin-btn" onClick={() => s.openDialog("signin")}>
          {t("signIn")}
        </button>
      </div>
    </header>
  );
}

export function SourceBar({ s }: { s: Studio }) {
  const { t, locale } = useText();
  const mac = isMac();
  const picks = quickPicks(s.catalogTracks, s.trackUsage);
  return (
    <div className={`catalog-trigger-bar${s.flags.desktopShell ? " desktop-source-bar" : ""}`}>
      {s.flags.desktopShell ? (
        <button type="button" className="upload-label" data-testid="import-local-btn" onClick={() => void s.openLocalAudio()}>
          {t("openAudio")}
          <span className="desktop-btn-kbd mono">{mac ? "⌘O" : "Ctrl+O"}</span>
        </button>
      ) : (
        <button type="button" className="upload-label" data-testid="import-local-btn" disabled title={t("notInThisBuild")}>
          {t("importAudio")}
        </button>
      )}
      <button type="button" className="catalog-browse-btn" data-testid="open-catalog-btn" onClick={() => s.toggleDialog("catalog")}>
        {s.flags.desktopShell ? `${t("catalog")} (${s.catalogTracks.length})` : `${t("studioCatalog")} (${s.catalogTracks.length} ${t("tracksWord")})`}
      </button>
      <div className="quick-tracks-scroll">
        {picks.map((tk) => (
          <button
            key={tk.id}
            type="button"
            className={`source-btn${tk.id === s.activeTrack.id && !s.localFileTitle ? " active" : ""}`}
            data-testid={`quick-pick-${tk.id}`}
            onClick={() => void s.loadTrack(tk, s.isPlaying)}
          >
            {locale === "ja" ? tk.titleJa : `${tk.title} (${tk.bpm} BPM)`}
          </button>
        ))}
      </div>
    </div>
  );
}

export function StatusBar({ s }: { s: Studio }) {
  const { t } = useText();
  const version = s.controller?.getDesktopRuntimeInfo()?.version ?? PAGE_VERSION;
  return (
    <footer className="desktop-statusbar mono" data-testid="desktop-statusbar">
      <div className="desktop-sb-left">
        <span className={`desktop-tb-led${s.isPlaying ? " playing" : s.engineReady ? " ready" : ""}`} />
        {`${t("offlineEngine")} · ${kHz(s.rate)} kHz · ${t("bytesUploaded")}`}
      </div>
      <div className="desktop-sb-center">{t("sbCenter")}</div>
      <div className="desktop-sb-right">
        {`AI: ${t("onDemand")}`}
        <span className="desktop-sb-sep">·</span>
        <button type="button" className="desktop-sb-link" onClick={() => s.openDialog("notices")}>{t("notices")}</button>
        <span className="desktop-sb-sep">·</span>
        <span>{`v${version}`}</span>
      </div>
    </footer>
  );
}
