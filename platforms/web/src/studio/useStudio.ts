import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AudioController, type LoadedTrackInfo, type TransportTelemetry } from "../audio/AudioController";
import { errorText, isAbortError } from "../audio/withTimeout";
import { apiBaseFor, CONTENT_BASE, readHostFlags, SITE_ORIGIN, type HostFlags } from "../host/settings";
import { canonicalUrl, documentLanguage, routeForPath, switchLocale, type Locale, type PageRoute } from "../i18n/routes";
import { TEXTS } from "../i18n/texts";
import {
  DEMO_TRACK_IDS, LOCAL_GENRE, isLocalTrackId, makeBuiltInTracks, makeLocalTrack, mergeCatalog,
  type ListFilter, type StudioTrack, type TempoFilter,
} from "../state/catalog";
import { buildExportRequest } from "../state/exportRequest";
import { stepSpeed } from "../state/format";
import {
  barCount as computeBarCount, clampLoopBars, setPointHere as setPointHereLoop, displayFramesPerBar, engineFramesPerBar, loadLoopFrames,
  loopFrames, seekFrameForLoopStart, trainerCeiling, type LoopState,
} from "../state/loop";
import { initialMixer, setPan, type MixerState } from "../state/mixer";
import {
  browserStore, readMemoryBanks, readQuickstartDismissed, readTheme, readTrackUsage, writeQuickstartDismissed,
  writeMemoryBanks, writeTheme, writeTrackUsage, type MemoryBankSlot, type MemoryBanks,
  type ThemeId, type TrackUsageMap,
} from "../state/storage";
import { TelemetryStore, initialTelemetry } from "../state/telemetryStore";
import { makeTextTools, type TextTools } from "./textContext";
import { useReferenceTone } from "./useReferenceTone";
import { focusKindOf, handleStudioKey, type StudioKeyActions } from "./keyboard";

export interface Toast {
  id: number;
  text: string;
  tone: "ok" | "info";
}

export interface BusyTask {
  title: string;
  detail: string;
  percent?: number;
  cancellable: boolean;
  onCancel?: () => void;
  seq: number;
}

export type DialogId = "catalog" | "guide" | "notices" | "models" | "about" | "signin" | "fullChart";

const TOAST_MS = 2600;
const PLAY_HOLD_MS = 450;
const LOAD_PLAY_HOLD_MS = 500;
const CLICK_GAIN = 0.78;

/** Gain, mute, solo and pan of all four stems, sent to the engine in that order. */
function pushStems(c: AudioController, mixer: MixerState, pans: readonly number[]): void {
  for (let i = 0; i < 4; i++) c.setStemGain(i, mixer.gains[i] ?? 1);
  for (let i = 0; i < 4; i++) c.setStemMute(i, mixer.mutes[i] ?? false);
  for (let i = 0; i < 4; i++) c.setStemSolo(i, mixer.solos[i] ?? false);
  for (let i = 0; i < 4; i++) c.setStemPan(i, pans[i] ?? 0);
}

function documentLocaleText(): (en: string, ja: string, zh: string) => string {
  const lang = typeof document !== "undefined" ? document.documentElement.lang : "en";
  return (en, ja, zh) => (lang.startsWith("ja") ? ja : lang.startsWith("zh") ? zh : en);
}

function builtInById(tracks: readonly StudioTrack[], id: string): StudioTrack {
  return tracks.find((t) => t.id === id) ?? (tracks[0] as StudioTrack);
}

export function useStudio() {
  const store = useMemo(browserStore, []);
  const flags = useMemo<HostFlags>(() => readHostFlags(window.location), []);
  const apiBase = useMemo(() => apiBaseFor(flags), [flags]);
  const builtIns = useMemo(() => makeBuiltInTracks(CONTENT_BASE), []);
  const startRoute = useMemo(() => routeForPath(window.location.pathname), []);

  const [route, setRoute] = useState<PageRoute>(startRoute);
  const locale: Locale = route.locale;
  const text: TextTools = useMemo(() => makeTextTools(locale), [locale]);
  const [theme, setThemeState] = useState<ThemeId>(() => readTheme(store));
  const [engineReady, setEngineReady] = useState(false);
  const [audioBooted, setAudioBooted] = useState(false);
  const [loadRevision, setLoadRevision] = useState(0);
  const [trackFrames, setTrackFrames] = useState(0);
  const [statusText, setStatusText] = useState("");
  const [activeTrack, setActiveTrack] = useState<StudioTrack>(() => ({ ...builtInById(builtIns, startRoute.defaultTrackId) }));
  const [localFileTitle, setLocalFileTitle] = useState<string | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [speed, setSpeed] = useState(startRoute.defaultSpeed);
  const [semitones, setSemitones] = useState(startRoute.defaultSemitones);
  const [cents, setCents] = useState(0);
  const [formantPreserve, setFormantPreserve] = useState(false);
  const [mixer, setMixer] = useState<MixerState>(() => initialMixer(startRoute.defaultMuteVocals));
  const [clickEnabled, setClickEnabled] = useState(false);
  const [loop, setLoop] = useState<LoopState>({
    abEnabled: startRoute.defaultAbLoop, snapToBars: true, loopStartBar: 0, loopEndBar: 4, freeLoopStartFrac: 0, freeLoopEndFrac: 0.5,
  });
  const [countInBeats, setCountInBeats] = useState(startRoute.defaultCountIn);
  const [trainerEnabled, setTrainerEnabled] = useState(false);
  const [memoryBanks, setMemoryBanks] = useState<MemoryBanks>(() => readMemoryBanks(store));
  const [trackUsage, setTrackUsage] = useState<TrackUsageMap>(() => readTrackUsage(store));
  const [catalogTracks, setCatalogTracks] = useState<StudioTrack[]>(builtIns);
  const [meterOverride, setMeterOverride] = useState<string | null>(null);
  const [manualCapo, setManualCapo] = useState<number | null>(null);
  const [selectedBar, setSelectedBar] = useState<number | null>(null);
  const [fretboardOpen, setFretboardOpen] = useState(false);
  const [chordFollowPaused, setChordFollowPaused] = useState(false);
  const [meterMenuOpen, setMeterMenuOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [busyTask, setBusyTask] = useState<BusyTask | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [dialogs, setDialogs] = useState<Record<DialogId, boolean>>({
    catalog: false, guide: false, notices: false, models: false, about: false, signin: false, fullChart: false,
  });
  const [guideTab, setGuideTab] = useState(0);
  const [catalogSearch, setCatalogSearch] = useState("");
  const [genreFilter, setGenreFilter] = useState("all");
  const [listFilter, setListFilter] = useState<ListFilter>("all");
  const [tempoFilter, setTempoFilter] = useState<TempoFilter>("all");
  const [quickstartDismissed, setQuickstartDismissed] = useState(() => readQuickstartDismissed(store));
  const dismissQuickstart = useCallback(() => {
    setQuickstartDismissed(true);
    writeQuickstartDismissed(store);
  }, [store]);
  const [phase, setPhase] = useState(0);
  const [effectiveSpeed, setEffectiveSpeed] = useState(startRoute.defaultSpeed);

  const telemetry = useMemo(() => new TelemetryStore(initialTelemetry(startRoute.defaultSpeed, startRoute.defaultSemitones)), [startRoute]);
  const controllerRef = useRef<AudioController | null>(null);
  const loadGeneration = useRef(0);
  const loadingTrackId = useRef<string | null>(null);
  const activeTrackId = useRef<string>(activeTrack.id);
  const loadAbort = useRef<AbortController | null>(null);
  const nativeLoadGeneration = useRef(0);
  const playingHoldUntil = useRef(0);
  const isPlayingRef = useRef(false);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const busySeq = useRef(0);
  const unmounted = useRef(false);

  isPlayingRef.current = isPlaying;

  // ---- shared functions ----

  const showToast = useCallback((textValue: string, tone: "ok" | "info" = "ok") => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToast({ id: Date.now(), text: textValue, tone });
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);

  const showBusy = useCallback((task: Omit<BusyTask, "seq">): number => {
    busySeq.current += 1;
    const seq = busySeq.current;
    setBusyTask({ ...task, seq });
    return seq;
  }, []);

  const hideBusy = useCallback((seq: number) => {
    setBusyTask((b) => (b && b.seq === seq ? null : b));
  }, []);

  const openDialog = useCallback((id: DialogId, open = true) => setDialogs((d) => ({ ...d, [id]: open })), []);
  const toggleDialog = useCallback((id: DialogId) => setDialogs((d) => ({ ...d, [id]: !d[id] })), []);

  // Computed from the previous value and stored in the same step, so quick updates never lose one another.
  const persisted = <T,>(set: (fn: (prev: T) => T) => void, write: (v: T) => void) => (fn: (prev: T) => T) =>
    set((prev) => {
      const next = fn(prev);
      write(next);
      return next;
    });
  const updateUsage = useMemo(() => persisted<TrackUsageMap>(setTrackUsage, (v) => writeTrackUsage(store, v)), [store]);
  const updateBanks = useMemo(() => persisted<MemoryBanks>(setMemoryBanks, (v) => writeMemoryBanks(store, v)), [store]);

  const setTheme = useCallback(
    (next: ThemeId) => {
      setThemeState(next);
      writeTheme(store, next);
    },
    [store],
  );

  // ---- derived values ----

  const controller = controllerRef.current;
  const rate = controller?.getSampleRate() ?? 44100;
  const isLocalTrack = isLocalTrackId(activeTrack.id);
  const playingForDisplay = isPlaying;
  const displaySpeed = trainerEnabled && playingForDisplay && Number.isFinite(effectiveSpeed) && effectiveSpeed > 0 ? effectiveSpeed : speed;
  const effectiveBpm = Math.round(activeTrack.bpm * displaySpeed);
  const lengthFrames = trackFrames > 0 ? trackFrames : audioBooted ? telemetry.get().totalFrames : 0;
  const framesPerBar = displayFramesPerBar(activeTrack.bpm, activeTrack.beatsPerBar, rate);
  const barCount = computeBarCount(activeTrack.bars, lengthFrames, framesPerBar);

  // The loop never reaches past the last bar.
  useEffect(() => {
    if (barCount > 0 && loop.loopEndBar > barCount) {
      const c = clampLoopBars(loop.loopStartBar, loop.loopEndBar, barCount);
      setLoop((l) => ({ ...l, loopStartBar: c.start, loopEndBar: c.end }));
    }
  }, [barCount, loop.loopEndBar, loop.loopStartBar]);

  // ---- theme and document head ----

  useEffect(() => {
    document.documentElement.setAttribute("data-ovrin-theme", theme);
  }, [theme]);

  useEffect(() => {
    document.documentElement.lang = documentLanguage(route.locale);
    document.title = route.docTitle;
    document.querySelector('meta[name="description"]')?.setAttribute("content", route.metaDescription);
    const canonical = canonicalUrl(SITE_ORIGIN, route);
    document.querySelector('link[rel="canonical"]')?.setAttribute("href", canonical);
    document.querySelector('meta[property="og:url"]')?.setAttribute("content", canonical);
  }, [route]);

  // ---- track loading ----

  const stale = (g: number, signal?: AbortSignal): boolean => loadGeneration.current !== g || unmounted.current || Boolean(signal?.aborted);

  /** A native load that lands after the page gave up on it leaves the engine holding another track. */
  const noteAbandonedNativeLoad = (g: number) => {
    if (nativeLoadGeneration.current === g) {
      setAudioBooted(false);
      setIsPlaying(false);
    }
  };

  const pushAllParameters = (
    c: AudioController,
    track: StudioTrack,
    s: { speed: number; semitones: number; cents: number; pans: number[] },
    a: number,
    b: number,
  ) => {
    c.setSpeed(s.speed);
    c.setPitch(s.semitones, s.cents);
    c.setFormantPreserve(formantPreserve);
    pushStems(c, mixer, s.pans);
    c.setClick(clickEnabled, CLICK_GAIN, track.bpm, track.beatsPerBar, 0);
    c.setAbLoop(loop.abEnabled, a, b, countInBeats, 4);
    c.setSpeedTrainer(trainerEnabled, 0.05, 2, 1);
  };

  const loadTrack = async (trackIn: StudioTrack, autoplay: boolean): Promise<void> => {
    const c = controllerRef.current;
    if (!c) return;
    if (loadingTrackId.current === trackIn.id && autoplay) return;
    const g = loadGeneration.current + 1;
    loadGeneration.current = g;
    loadingTrackId.current = trackIn.id;
    loadAbort.current?.abort();
    const abort = new AbortController();
    loadAbort.current = abort;
    const lt = text.lt;
    // The page works on its own copy, so a meter choice never changes the catalogue record.
    const track: StudioTrack = { ...trackIn, chords: [...trackIn.chords] };
    try {
      const r = await c.ensureAudioStarted();
      if (stale(g)) return;
      let frames = 0;
      let status = "";
      const groove = async () => {
        nativeLoadGeneration.current = g;
        const res = await c.loadBuiltinGrooveNative(track.id);
        if (stale(g)) {
          noteAbandonedNativeLoad(g);
          return null;
        }
        return res;
      };
      const offlineText = lt("Offline mode: loaded built-in local backing groove.", "オフラインモード: 内蔵のローカル伴奏グルーヴを読み込みました。", "离线模式：已加载内置本地伴奏律动。");
      if (c.isDesktopApp() && DEMO_TRACK_IDS.has(track.id)) {
        try {
          nativeLoadGeneration.current = g;
          const res = await c.loadBundledTrackNative(track.id, track.title);
          if (stale(g)) {
            noteAbandonedNativeLoad(g);
            return;
          }
          frames = res.totalFrames;
          status = lt("Bundled 4-stem studio track ready (100% offline local playback).", "内蔵スタジオ4パート音源の準備完了（完全オフライン・ローカル再生）", "内置四轨工作台音源已就绪（100% 离线本地播放）。");
        } catch {
          if (stale(g)) return;
          const res = await groove();
          if (!res) return;
          frames = res.totalFrames;
          status = offlineText;
        }
      } else if (track.r2StemUrls && track.r2StemUrls.length > 0) {
        const seq = showBusy({
          title: lt("Loading Studio 4-Stem Track", "スタジオ4パート音源を読み込み中", "正在加载工作台四轨音源"),
          detail: lt(`Fetching & decoding 4 synchronized stems for "${track.title}"...`, `「${track.titleJa}」の同期4パートを取得・デコード中...`, `正在获取并解码“${track.title}”的四条同步音轨...`),
          cancellable: true,
          onCancel: () => {
            abort.abort();
            hideBusy(seq);
            setStatusText(lt("Track load cancelled.", "読み込みをキャンセルしました。", "已取消加载。"));
          },
        });
        setStatusText(lt(`Loading studio 4-stem track (${track.title})...`, `スタジオ4パート音源を読み込み中 (${track.titleJa})...`, `正在加载工作台四轨音源（${track.title}）...`));
        try {
          nativeLoadGeneration.current = g;
          const res = await c.loadRemoteStemUrls(track.r2StemUrls, abort.signal);
          if (stale(g, abort.signal)) {
            noteAbandonedNativeLoad(g);
            return;
          }
          frames = res.totalFrames;
          status = lt("Studio 4-stem track ready (processed locally on your device).", "スタジオ4パート音源の準備完了（端末内で処理）。", "工作台四轨音源已就绪（在本机处理）。");
        } catch (e) {
          if (stale(g, abort.signal)) {
            // An abort after the answer means the host holds that track although the page dropped it.
            if (isAbortError(e)) noteAbandonedNativeLoad(g);
            return;
          }
          const res = await groove();
          if (!res) return;
          frames = res.totalFrames;
          status = offlineText;
        } finally {
          hideBusy(seq);
        }
      } else {
        const res = await groove();
        if (!res) return;
        frames = res.totalFrames;
      }

      const changed = activeTrackId.current !== track.id;
      const previous = activeTrackId.current;
      activeTrackId.current = track.id;
      let next = { speed, semitones, cents, pans: [...mixer.pans] };
      const now = Date.now();
      if (changed) {
        const u = trackUsage[track.id];
        next = {
          speed: typeof u?.speed === "number" && u.speed >= 0.25 && u.speed <= 2 ? u.speed : 1,
          semitones: typeof u?.semitones === "number" && u.semitones >= -12 && u.semitones <= 12 ? u.semitones : 0,
          cents: typeof u?.cents === "number" && u.cents >= -50 && u.cents <= 50 ? u.cents : 0,
          pans: [0, 0, 0, 0],
        };
        const before = { speed, semitones, cents };
        updateUsage((prev) => {
          const out = { ...prev };
          if (previous) out[previous] = { ...out[previous], ...before };
          const cur = out[track.id] ?? {};
          out[track.id] = { ...cur, playCount: (cur.playCount ?? 0) + 1, lastPlayedAt: now };
          return out;
        });
        setSpeed(next.speed);
        setSemitones(next.semitones);
        setCents(next.cents);
        setMixer((m) => ({ ...m, pans: [0, 0, 0, 0] }));
        setMeterOverride(null);
        setManualCapo(null);
      } else {
        updateUsage((prev) => {
          const cur = prev[track.id] ?? {};
          if ((cur.playCount ?? 0) !== 0) return prev;
          return { ...prev, [track.id]: { ...cur, playCount: 1, lastPlayedAt: now } };
        });
        if (meterOverride) {
          const beats = METER_BEATS[meterOverride];
          if (beats) track.beatsPerBar = beats;
        }
      }
      const p = engineFramesPerBar(track.bpm, track.beatsPerBar, r);
      const n = Math.max(track.bars, frames > 0 ? Math.round(frames / p) : track.bars);
      let start: number;
      let end: number;
      if (changed) {
        start = 0;
        end = Math.min(4, n);
      } else {
        start = Math.min(Math.max(0, n - 1), loop.loopStartBar);
        end = Math.min(n, Math.max(start + 1, loop.loopEndBar));
      }
      setLocalFileTitle(null);
      setActiveTrack(track);
      setTrackFrames(frames);
      setLoop((l) => ({ ...l, loopStartBar: start, loopEndBar: end }));
      setAudioBooted(true);
      setLoadRevision((v) => v + 1);
      if (status) setStatusText(status);
      const { a, b } = loadLoopFrames(start, end, frames, p);
      pushAllParameters(c, track, next, a, b);
      if (autoplay) {
        playingHoldUntil.current = Date.now() + LOAD_PLAY_HOLD_MS;
        c.seek(loop.abEnabled ? a : 0);
        c.setPlaying(true);
        setIsPlaying(true);
        if (c.isDesktopApp()) await c.flushDesktopCommands();
      }
    } catch (e) {
      if (!stale(g, abort.signal)) {
        setStatusText(text.lt("Audio startup error: ", "オーディオ起動エラー: ", "音频启动错误：") + errorText(e));
      }
    } finally {
      if (loadGeneration.current === g) loadingTrackId.current = null;
    }
  };

  const adoptLocal = (info: LoadedTrackInfo, genre: string): StudioTrack => {
    const track = makeLocalTrack(info.title, info.durationSec, info.analysis, genre);
    activeTrackId.current = track.id;
    setMeterOverride(null);
    setManualCapo(null);
    setLocalFileTitle(info.title);
    setActiveTrack(track);
    setTrackFrames(info.totalFrames);
    setLoop((l) => ({ ...l, loopStartBar: 0, loopEndBar: Math.min(4, track.bars) }));
    setAudioBooted(true);
    setLoadRevision((v) => v + 1);
    return track;
  };

  const localSummary = (track: StudioTrack, info: LoadedTrackInfo): string =>
    `${track.bpm} BPM · ${info.analysis?.key_name || "—"} · ${info.durationSec.toFixed(1)}s`;

  const openLocalAudio = async (): Promise<void> => {
    const c = controllerRef.current;
    if (!c || !c.isDesktopApp()) return;
    const g = loadGeneration.current + 1;
    loadGeneration.current = g;
    loadingTrackId.current = null;
    loadAbort.current?.abort();
    const lt = text.lt;
    setStatusText(lt("Select a local audio file...", "ローカル音声ファイルを選んでください...", "请选择本地音频文件..."));
    const seq = showBusy({
      title: lt("Opening & Analyzing Local Audio", "ローカル音声を開いて解析中", "正在打开并分析本地音频"),
      detail: lt(
        "Choose an audio file in the system dialog. Decoding and automatic BPM, key & chord detection run 100% locally.",
        "システムのダイアログで音声ファイルを選んでください。デコードと BPM・キー・コードの自動検出はすべて端末内で行われます。",
        "请在系统对话框中选择音频文件。解码以及 BPM、调性与和弦的自动识别 100% 在本机完成。",
      ),
      cancellable: false,
    });
    try {
      const info = await c.openLocalFileNative();
      if (!info) {
        if (loadGeneration.current === g) setStatusText("");
        return;
      }
      nativeLoadGeneration.current = g;
      if (stale(g)) return;
      const track = adoptLocal(info, lt(...LOCAL_GENRE));
      const msg = lt("Loaded & analyzed locally (", "端末内で読み込み・解析しました (", "已在本机加载并分析（") + localSummary(track, info) + lt(", 100% offline)", "、完全オフライン)", "，100% 离线）");
      setStatusText(msg);
      showToast(msg, "ok");
    } catch (e) {
      if (!stale(g)) setStatusText(lt("Could not decode file: ", "ファイルをデコードできませんでした: ", "无法解码文件：") + errorText(e));
    } finally {
      hideBusy(seq);
    }
  };

  const onFileOpened = (info: LoadedTrackInfo) => {
    loadGeneration.current += 1;
    nativeLoadGeneration.current = loadGeneration.current;
    loadingTrackId.current = null;
    loadAbort.current?.abort();
    const lt = documentLocaleText();
    const track = adoptLocal(info, lt(...LOCAL_GENRE));
    setStatusText(lt("Loaded & analyzed locally (", "端末内で読み込み・解析しました (", "已在本机加载并分析（") + localSummary(track, info) + lt(")", ")", "）"));
  };

  // ---- transport ----

  const togglePlay = async (): Promise<void> => {
    const c = controllerRef.current;
    if (!c) return;
    try {
      if (!audioBooted) {
        await loadTrack(activeTrack, true);
        return;
      }
      const next = !isPlayingRef.current;
      playingHoldUntil.current = next ? Date.now() + PLAY_HOLD_MS : 0;
      c.setPlaying(next);
      setIsPlaying(next);
    } catch (e) {
      setStatusText(text.lt("Playback error: ", "再生エラー: ", "播放错误：") + errorText(e));
    }
  };

  const seekTo = (frame: number) => controllerRef.current?.seek(frame);

  const skipSeconds = (s: number) => {
    const c = controllerRef.current;
    if (!c) return;
    const r = c.getSampleRate() || 44100;
    const t = telemetry.get();
    const l = t.totalFrames > 0 ? t.totalFrames : trackFrames;
    c.seek(Math.max(0, Math.min(l > 0 ? l - 1 : Number.MAX_SAFE_INTEGER, Math.round(t.playheadFrame + s * r))));
  };

  const skipButton = (s: number) => {
    const c = controllerRef.current;
    if (!c || !audioBooted) return;
    const t = telemetry.get();
    const l = trackFrames > 0 ? trackFrames : t.totalFrames;
    if (s < 0) c.seek(Math.max(0, Math.round(t.playheadFrame + s * rate)));
    else if (l > 0) c.seek(Math.min(l - 1, Math.round(t.playheadFrame + s * rate)));
  };

  const jumpPointA = async () => {
    try {
      if (!audioBooted) {
        await loadTrack(activeTrack, true);
        return;
      }
      controllerRef.current?.seek(seekFrameForLoopStart(loop, activeTrack.bpm, activeTrack.beatsPerBar, rate, lengthFrames));
    } catch (e) {
      setStatusText(text.lt("Seek error: ", "シークエラー: ", "跳转错误：") + errorText(e));
    }
  };

  // ---- export ----

  const exportMix = async (): Promise<void> => {
    const c = controllerRef.current;
    if (!c) return;
    setExporting(true);
    const lt = text.lt;
    let seq = 0;
    try {
      if (!audioBooted) await loadTrack(activeTrack, false);
      seq = showBusy({
        title: lt("Rendering Lossless Practice WAV", "ロスレス練習 WAV を書き出し中", "正在渲染无损练习 WAV"),
        detail: lt(
          "Rendering your exact speed, pitch & 4-stem mixer settings into a lossless 16-bit WAV locally...",
          "現在の速度・キー・4パートミキサーの設定を、端末内でロスレス 16-bit WAV に書き出しています...",
          "正在本机把当前的速度、音高与四轨混音设置渲染为无损 16-bit WAV...",
        ),
        cancellable: false,
      });
      const t = telemetry.get();
      const inputs = {
        trackId: activeTrack.id, bpm: activeTrack.bpm, beatsPerBar: activeTrack.beatsPerBar, rate: c.getSampleRate(),
        lengthFrames: trackFrames > 0 ? trackFrames : t.totalFrames, speed, semitones, cents, formantPreserve, mixer, loop,
        trainerEnabled, playing: isPlayingRef.current, effectiveSpeed: t.effectiveSpeed,
      };
      const req = buildExportRequest(inputs, true);
      if (!c.isDesktopApp()) throw new Error(text.t("notInThisBuild"));
      const res = await c.exportWavNative(req);
      if (res.saved) {
        setStatusText(lt("Saved 16-bit practice WAV: ", "WAVファイルを保存しました: ", "已保存 16-bit 无损练习 WAV：") + (res.path || req.suggestedName || ""));
        c.recordDesktopPositiveDelivery("export_wav", req.suggestedName ?? "");
      }
    } catch (e) {
      setStatusText(lt("Export error: ", "書き出しエラー: ", "导出错误：") + errorText(e));
    } finally {
      if (seq) hideBusy(seq);
      setExporting(false);
    }
  };

  // ---- loop and banks ----

  const memBank = (index: number, clear: boolean) => {
    const slots = memoryBanks[activeTrack.id];
    const v = Array.isArray(slots) ? (slots[index] ?? null) : null;
    const n = index + 1;
    const lt = text.lt;
    const writeSlot = (slot: MemoryBankSlot | null) =>
      updateBanks((prev) => {
        const cur = Array.isArray(prev[activeTrack.id]) ? [...(prev[activeTrack.id] as (MemoryBankSlot | null)[])] : [null, null, null, null];
        while (cur.length < 4) cur.push(null);
        cur[index] = slot;
        return { ...prev, [activeTrack.id]: cur };
      });
    if (clear && v) {
      writeSlot(null);
      setStatusText(lt(`Cleared Memory M${n}`, `メモリー M${n} を消去しました`, `已清除记忆 M${n}`));
      return;
    }
    if (v) {
      setLoop({
        snapToBars: Boolean(v.snapToBars), loopStartBar: v.loopStartBar, loopEndBar: v.loopEndBar,
        freeLoopStartFrac: v.freeLoopStartFrac, freeLoopEndFrac: v.freeLoopEndFrac, abEnabled: Boolean(v.abEnabled),
      });
      setSpeed(v.speed);
      setSemitones(v.semitones);
      setCents(v.cents);
      if (audioBooted) {
        const t = telemetry.get();
        const total = t.totalFrames > 0 ? t.totalFrames : trackFrames;
        const frame = v.snapToBars
          ? Math.round(v.loopStartBar * engineFramesPerBar(activeTrack.bpm, activeTrack.beatsPerBar, rate))
          : Math.round(v.freeLoopStartFrac * total);
        controllerRef.current?.seek(Math.max(0, frame));
      }
      const msg = `${lt("Recalled", "呼び出し", "已调出")} M${n}: ${v.speed.toFixed(2)}× · ${v.semitones >= 0 ? "+" : ""}${v.semitones} ST`;
      setStatusText(msg);
      showToast(msg, "info");
      return;
    }
    writeSlot({
      loopStartBar: loop.loopStartBar, loopEndBar: loop.loopEndBar, freeLoopStartFrac: loop.freeLoopStartFrac,
      freeLoopEndFrac: loop.freeLoopEndFrac, snapToBars: loop.snapToBars, abEnabled: true, speed, semitones, cents,
    });
    const msg = `${lt("Saved", "保存", "已保存")} M${n}: ${lt("Bars", "小節", "小节")} ${loop.loopStartBar + 1}–${loop.loopEndBar} @ ${speed.toFixed(2)}×`;
    setStatusText(msg);
    showToast(msg, "ok");
  };

  // ---- mixer extras and the reference tone ----

  const changePan = (stem: number, pan: number) => {
    setMixer((m) => setPan(m, stem, pan));
    if (audioBooted) controllerRef.current?.setStemPan(stem, pan);
  };

  const resetMix = () => {
    setSpeed(1);
    setSemitones(0);
    setCents(0);
    setMixer((m) => ({ ...initialMixer(false), pans: m.pans.map(() => 0) as MixerState["pans"] }));
    if (audioBooted) for (let i = 0; i < 4; i++) controllerRef.current?.setStemPan(i, 0);
    showToast(text.lt("Mix, speed & pitch reset to default", "ミックス・速度・キーを初期値に戻しました", "混音、速度与音高已恢复默认"), "info");
  };

  const { refToneOn, toggleRefTone } = useReferenceTone(cents);

  // ---- engine parameter effects ----

  useEffect(() => {
    if (!audioBooted) return;
    controllerRef.current?.setSpeed(speed);
  }, [speed, audioBooted, loadRevision]);

  useEffect(() => {
    const c = controllerRef.current;
    if (!audioBooted || !c) return;
    c.setPitch(semitones, cents);
    c.setFormantPreserve(formantPreserve);
    pushStems(c, mixer, mixer.pans);
    c.setClick(clickEnabled, CLICK_GAIN, activeTrack.bpm, activeTrack.beatsPerBar, 0);
    c.setSpeedTrainer(trainerEnabled, 0.05, 2, trainerCeiling(speed));
    // The ceiling follows the speed at the time this group is sent; speed alone is not a trigger.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [semitones, cents, formantPreserve, mixer, clickEnabled, trainerEnabled, audioBooted, loadRevision, activeTrack]);

  useEffect(() => {
    const c = controllerRef.current;
    if (!audioBooted || !c) return;
    const v = trackFrames > 0 ? trackFrames : telemetry.get().totalFrames;
    const { a, b } = loopFrames(loop, v, activeTrack.bpm, activeTrack.beatsPerBar, c.getSampleRate());
    c.setAbLoop(loop.abEnabled, a, b, countInBeats, 4);
  }, [loop, countInBeats, audioBooted, loadRevision, trackFrames, activeTrack, telemetry]);

  // ---- start-up and tear-down ----

  const menuBag = useRef({ openAbout: () => {}, checkUpdates: () => {}, openAudio: () => {}, exportWav: () => {}, openCatalog: () => {} });
  menuBag.current = {
    openAbout: () => openDialog("about"),
    checkUpdates: () => undefined,
    openAudio: () => void openLocalAudio(),
    exportWav: () => void exportMix(),
    openCatalog: () => toggleDialog("catalog"),
  };
  const fileOpenedRef = useRef(onFileOpened);
  fileOpenedRef.current = onFileOpened;

  useEffect(() => {
    unmounted.current = false;
    const c = controllerRef.current ?? new AudioController();
    controllerRef.current = c;
    const lt = documentLocaleText();
    c.initMainTheory().then(
      () => {
        if (!unmounted.current) setEngineReady(true);
      },
      (e: unknown) => {
        if (!unmounted.current) setStatusText(lt(...TEXTS.engineInitFailed) + errorText(e));
      },
    );
    const offTelemetry = c.onTelemetry((t: TransportTelemetry) => {
      telemetry.set(t);
      setPhase(t.phase);
      setEffectiveSpeed(t.effectiveSpeed);
      if (t.phase !== 0) {
        playingHoldUntil.current = 0;
        setIsPlaying(true);
      } else if (Date.now() >= playingHoldUntil.current) {
        setIsPlaying(false);
      }
    });
    const offMenu = c.onDesktopMenuAction((id) => {
      const bag = menuBag.current;
      if (id === "app_about") bag.openAbout();
      else if (id === "app_check_updates") bag.checkUpdates();
      else if (id === "file_open") bag.openAudio();
      else if (id === "file_export") bag.exportWav();
      else if (id === "open_catalog") bag.openCatalog();
    });
    const offFile = c.onNativeFileOpened((info) => fileOpenedRef.current(info));

    if (apiBase) {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), 4500);
      fetch(`${apiBase}/api/catalog`, { mode: "cors", credentials: "omit", signal: abort.signal })
        .then(async (res) => {
          if (!res.ok) return;
          const doc = (await res.json()) as unknown;
          const merged = mergeCatalog(doc, builtIns, CONTENT_BASE);
          if (merged && !unmounted.current) setCatalogTracks(merged);
        })
        .catch(() => undefined)
        .finally(() => clearTimeout(timer));
    }
    return () => {
      unmounted.current = true;
      loadAbort.current?.abort();
      offTelemetry();
      offMenu();
      offFile();
      c.dispose();
      controllerRef.current = null;
    };
  }, [apiBase, builtIns, telemetry]);

  // Re-renders when the controller appears, so the rate and readiness read from it are current.
  const [, forceRender] = useState(0);
  useEffect(() => forceRender((v) => v + 1), [engineReady]);

  // ---- keyboard ----

  const anyModalOpen = Object.values(dialogs).some(Boolean);
  const busyBlocking = busyTask !== null;
  const keyBag = useRef<StudioKeyActions | null>(null);
  keyBag.current = {
    togglePlay: () => void togglePlay(),
    jumpPointA: () => void jumpPointA(),
    setPointHere: (which) => {
      const t = telemetry.get();
      const total = trackFrames > 0 ? trackFrames : t.totalFrames;
      setLoop((l) => setPointHereLoop(l, which, t.playheadFrame, total, activeTrack.bars, engineFramesPerBar(activeTrack.bpm, activeTrack.beatsPerBar, rate)));
    },
    skipSeconds,
    memBank,
    anyModalOpen,
    busyBlocking,
    closeAll: () => {
      setDialogs((d) => ({ ...d, catalog: false, guide: false, notices: false, models: false, about: false, signin: false, fullChart: false }));
      setMeterMenuOpen(false);
    },
    toggleCatalog: () => toggleDialog("catalog"),
    stepSpeed: (d) => setSpeed((v) => stepSpeed(v, d)),
    stepSemitones: (d) => setSemitones((v) => Math.min(12, Math.max(-12, v + d))),
    toggleLoop: () => setLoop((l) => ({ ...l, abEnabled: !l.abEnabled })),
  };

  // One listener for the page's life; it reads the current actions from the bag.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const actions = keyBag.current;
      if (actions && handleStudioKey({ ...pickKeyFields(e), focus: focusKindOf(e.target) }, actions)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The web view's own context menu stays only where text is edited.
  useEffect(() => {
    if (!flags.desktopShell) return;
    const onMenu = (e: MouseEvent) => {
      const el = e.target instanceof HTMLElement ? e.target : null;
      if (el && (el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA")) return;
      e.preventDefault();
    };
    window.addEventListener("contextmenu", onMenu);
    return () => window.removeEventListener("contextmenu", onMenu);
  }, [flags.desktopShell]);

  // ---- navigation ----

  const navigateTo = (next: PageRoute, keepTrack: boolean) => {
    window.history.pushState(null, "", next.path);
    setRoute(next);
    if (keepTrack) return;
    setSpeed(next.defaultSpeed);
    setSemitones(next.defaultSemitones);
    setMixer((m) => ({ ...m, mutes: [next.defaultMuteVocals, false, false, false], solos: [false, false, false, false] }));
    setLoop((l) => ({ ...l, abEnabled: next.defaultAbLoop }));
    setCountInBeats(next.defaultCountIn);
    const track = builtInById(builtIns, next.defaultTrackId);
    if (audioBooted && track.id !== activeTrack.id) {
      void loadTrack(track, isPlayingRef.current);
    } else if (track.id !== activeTrack.id) {
      activeTrackId.current = track.id;
      setLocalFileTitle(null);
      setLoop((l) => ({ ...l, loopStartBar: 0, loopEndBar: Math.min(4, track.bars) }));
      setActiveTrack({ ...track });
    }
  };

  const switchLanguage = (code: Locale) => navigateTo(switchLocale(route, code), true);

  useEffect(() => {
    const onPop = () => setRoute(routeForPath(window.location.pathname));
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);

  return {
    flags, route, locale, text, theme, setTheme, engineReady, audioBooted, trackFrames,
    statusText, activeTrack, setActiveTrack, localFileTitle, isPlaying, speed, setSpeed, semitones,
    setSemitones, cents, setCents, formantPreserve, setFormantPreserve, mixer, setMixer, clickEnabled, setClickEnabled,
    loop, setLoop, countInBeats, setCountInBeats, trainerEnabled, setTrainerEnabled, memoryBanks, trackUsage,
    updateUsage, catalogTracks, meterOverride, setMeterOverride, manualCapo, setManualCapo, selectedBar, setSelectedBar,
    fretboardOpen, setFretboardOpen, chordFollowPaused, setChordFollowPaused, meterMenuOpen, setMeterMenuOpen, exporting,
    busyTask, toast, showToast, dialogs, openDialog, toggleDialog, guideTab, setGuideTab, catalogSearch, setCatalogSearch,
    genreFilter, setGenreFilter, listFilter, setListFilter, tempoFilter, setTempoFilter, quickstartDismissed, phase,
    telemetry, controller: controllerRef.current, rate, isLocalTrack, displaySpeed, effectiveBpm, lengthFrames,
    framesPerBar, barCount, loadTrack, openLocalAudio, togglePlay, seekTo, skipSeconds, skipButton, jumpPointA, exportMix,
    memBank, switchLanguage, navigateTo, dismissQuickstart, anyModalOpen, busyBlocking, changePan, resetMix, refToneOn, toggleRefTone,
  };
}

export type Studio = ReturnType<typeof useStudio>;

const METER_BEATS: Record<string, number> = { "4/4": 4, "3/4": 3, "6/8": 6, "2/4": 2, "5/4": 5, "7/8": 7, "12/8": 4 };

const pickKeyFields = (e: KeyboardEvent) => ({
  key: e.key, code: e.code, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey,
});
