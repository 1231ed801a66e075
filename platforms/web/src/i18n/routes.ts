export type Locale = "en" | "ja" | "zh";
export type FocusSection = "home" | "studio" | "vocal" | "speed" | "pitch" | "backing";

export interface PageRoute {
  path: string;
  locale: Locale;
  pageKind: "home" | "studio";
  navLabel: string;
  h1: string;
  subtitle: string;
  docTitle: string;
  metaDescription: string;
  defaultTrackId: string;
  defaultSpeed: number;
  defaultSemitones: number;
  defaultMuteVocals: boolean;
  defaultAbLoop: boolean;
  defaultCountIn: number;
  focusSection: FocusSection;
}

type Row = Omit<PageRoute, "defaultAbLoop" | "defaultCountIn">;

const row = (r: Row): PageRoute => ({ ...r, defaultAbLoop: false, defaultCountIn: 0 });

// Order matters: lookups take the first match and the navigation lists studio rows in this order.
export const ROUTES: readonly PageRoute[] = [
  row({
    path: "/", locale: "en", pageKind: "home", focusSection: "home", defaultTrackId: "jrock-em-148",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "Home",
    h1: "Slow down, isolate & master any song. 100% offline.",
    subtitle: "Zero-pitch-drift speed changer, ±12 ST & ±50 ct pitch lock, on-device 4-stem AI separation, and bar-snapped A–B loops. Zero uploads, zero login.",
    docTitle: "Ovrin — Offline Music Speed & Pitch Changer, 4-Stem AI & Practice Studio",
    metaDescription: "Slow down songs without pitch drift, transpose by semitones & ±50 cents, isolate 4 stems on-device, and loop riffs locally on Web, Mac, Windows, iOS & Android. Zero upload, zero login.",
  }),
  row({
    path: "/studio", locale: "en", pageKind: "studio", focusSection: "studio", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "Studio",
    h1: "Ovrin Practice Studio",
    subtitle: "Slow down solos without pitch drift, shift keys & ±50 cents, isolate 4 stems, and loop sections locally. Zero uploads.",
    docTitle: "Ovrin Studio — Free Offline Music Speed Changer & 4-Stem Mixer",
    metaDescription: "Open the full Ovrin offline practice workbench right in your browser. Zero uploads, zero login — speed, pitch, ±50 cents, 4-stem AI separation, and 50 backing tracks.",
  }),
  row({
    path: "/vocal-remover", locale: "en", pageKind: "studio", focusSection: "vocal", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "Vocal Remover",
    h1: "Free Offline Vocal Remover",
    subtitle: "Mute vocals or solo instruments locally on your device. Your audio files are never uploaded to any server.",
    docTitle: "Free Offline Vocal Remover & Stem Mixer — Ovrin",
    metaDescription: "Remove vocals from any local song or practice track directly on your device with zero server uploads and zero login.",
  }),
  row({
    path: "/music-speed-changer", locale: "en", pageKind: "studio", focusSection: "speed", defaultTrackId: "jrock-em-148",
    defaultSpeed: 0.75, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "Speed Changer",
    h1: "Music Speed Changer (Zero Pitch Drift)",
    subtitle: "Slow down fast guitar solos to 0.50× with strobe-accurate pitch lock, 2-beat Count-In, and automatic +5% Speed Trainer.",
    docTitle: "Music Speed Changer & A-B Audio Looper — Ovrin",
    metaDescription: "Slow down songs without changing pitch locally on your device with seamless A-B looping and Count-In.",
  }),
  row({
    path: "/pitch-changer", locale: "en", pageKind: "studio", focusSection: "pitch", defaultTrackId: "blues-a-108",
    defaultSpeed: 1, defaultSemitones: -1, defaultMuteVocals: false, navLabel: "Pitch & Key",
    h1: "Pitch Changer & Key Transposer (±12 ST + ±50 Cents)",
    subtitle: "Transpose half-step-down rock tracks without retuning your guitar, or fine-tune ±50 cents for vintage 432/445 Hz records.",
    docTitle: "Online Pitch Changer & Chord Transposer (±50 Cents) — Ovrin",
    metaDescription: "Transpose any song key by semitones and ±50 cents locally with automatic key-aware chords and Capo hints.",
  }),
  row({
    path: "/guitar-backing-tracks", locale: "en", pageKind: "studio", focusSection: "backing", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "Backing Tracks",
    h1: "Multitrack Guitar Backing Tracks",
    subtitle: "Mute guitar, bass, or drums in real time, transpose to any key, and share 1-tap practice loop links with students or bandmates.",
    docTitle: "Multitrack Guitar Backing Tracks (Mute Stems & Transpose) — Ovrin",
    metaDescription: "Jam immediately with clean 4-stem backing grooves. Mute guitar or drums, enable Click Track, and transpose chords live.",
  }),
  row({
    path: "/ja", locale: "ja", pageKind: "home", focusSection: "home", defaultTrackId: "jrock-em-148",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "ホーム",
    h1: "音程そのまま、4パート分離。完全オフライン耳コピスタジオ。",
    subtitle: "音声の外部アップロード不要・登録不要。0.25×〜2.00× スロー再生、±12半音・±50セント微調整、端末内 AI 4パート分離、カウントイン付き AB リピートが Web・Mac・Windows・スマホで完結。",
    docTitle: "Ovrin (オヴリン) — 完全オフライン耳コピ・AI 4パート分離・速度＆キー変更スタジオ",
    metaDescription: "音声ファイルのアップロード不要・登録不要。音程を保った速度変更、半音＆±50セント移調、端末内AI 4パート分離、ABリピート練習が完結する完全オフライン音楽スタジオ。",
  }),
  row({
    path: "/ja/studio", locale: "ja", pageKind: "studio", focusSection: "studio", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "スタジオ",
    h1: "Ovrin 耳コピ練習スタジオ",
    subtitle: "音程を変えずにソロをスロー再生、キーは半音と±50セントで調整、4パートに分けて苦手な小節だけをループ。音声は端末の外に出ません。",
    docTitle: "Ovrin スタジオ — 無料オフライン耳コピ・速度変更・4パートミキサー",
    metaDescription: "ブラウザでそのまま使える Ovrin の耳コピ練習スタジオ。アップロード不要・登録不要で、速度・キー・±50セント・AI 4パート分離・伴奏トラックがそろいます。",
  }),
  row({
    path: "/ja/vocal-remover", locale: "ja", pageKind: "studio", focusSection: "vocal", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "ボーカル抽出",
    h1: "オフラインでボーカルを消す・抜き出す",
    subtitle: "歌だけを消して伴奏で練習、楽器だけを単独で聴いて耳コピ。すべて端末内で処理し、音声をサーバーへ送りません。",
    docTitle: "無料オフライン ボーカル除去・パート抽出 — Ovrin",
    metaDescription: "手元の曲や練習トラックからボーカルを端末内で除去。アップロード不要・登録不要で、ギターやベースの耳コピに集中できます。",
  }),
  row({
    path: "/ja/mimikopi", locale: "ja", pageKind: "studio", focusSection: "speed", defaultTrackId: "jrock-em-148",
    defaultSpeed: 0.7, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "耳コピ ABリピート",
    h1: "耳コピ用スロー再生と AB リピート",
    subtitle: "速いギターソロも音程そのままで 0.50× まで落とし、カウントイン付きの AB リピートと +5% ステップアップで少しずつ原曲テンポへ。",
    docTitle: "耳コピ スロー再生・AB リピート練習 — Ovrin (オヴリン)",
    metaDescription: "音程を変えずにテンポを落とし、苦手な小節をカウントイン付きで AB リピート。端末内だけで完結する耳コピ練習ツール。",
  }),
  row({
    path: "/ja/key-changer", locale: "ja", pageKind: "studio", focusSection: "pitch", defaultTrackId: "jrock-em-148",
    defaultSpeed: 1, defaultSemitones: -1, defaultMuteVocals: false, navLabel: "キー変更",
    h1: "キー変更・半音下げチューニング対応",
    subtitle: "半音下げの曲もチューニングを変えずに練習、±50セントで古い音源のピッチにも合わせられます。コードとカポ位置も自動表示。",
    docTitle: "キー変更・移調とコード自動表示 (±50セント) — Ovrin",
    metaDescription: "曲のキーを半音単位と±50セントで端末内で変更。移調後のコード名とカポ位置を自動で表示します。",
  }),
  row({
    path: "/ja/backing-tracks", locale: "ja", pageKind: "studio", focusSection: "backing", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "伴奏トラック",
    h1: "マルチトラック伴奏でセッション練習",
    subtitle: "ギター・ベース・ドラムをその場でミュート、好きなキーに移調して、練習ループのリンクを仲間や生徒と共有。",
    docTitle: "マルチトラック伴奏トラック (パート消音・移調) — Ovrin",
    metaDescription: "4パートの伴奏グルーヴですぐにセッション。ギターやドラムを消して、クリックを鳴らし、コードを見ながら移調できます。",
  }),
  row({
    path: "/zh", locale: "zh", pageKind: "home", focusSection: "home", defaultTrackId: "jrock-em-148",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "首页",
    h1: "变速不变调，本地 AI 拆四轨。完全离线的练琴工作台。",
    subtitle: "免登录 · 音频零上传。在浏览器、Mac、Windows、iOS 和 Android 本地完成 0.25×–2.00× 无漂移慢放、±12 半音与 ±50 音分微调、端侧 AI 四轨人声乐器分离及 A–B 循环扒谱。",
    docTitle: "Ovrin — 完全离线音乐练琴工作台、本地 AI 四轨人声分离与变速变调",
    metaDescription: "无需注册登录，音频 100% 本地离线处理绝不上传。支持 0.25–2.00 倍变速不变调、±12 半音与 ±50 音分微调、端侧 AI 四轨分离与 50 首多轨专业伴奏。",
  }),
  row({
    path: "/zh/studio", locale: "zh", pageKind: "studio", focusSection: "studio", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "练琴工作台",
    h1: "Ovrin 练琴工作台",
    subtitle: "慢放独奏不跑调，升降调并以 ±50 音分微调，拆分四轨，本地循环难段。音频零上传。",
    docTitle: "Ovrin 工作台 — 免费离线变速不变调与四轨混音",
    metaDescription: "在浏览器中打开完整的 Ovrin 离线练琴工作台。免登录、零上传：变速、升降调、±50 音分、AI 四轨分离与多轨伴奏。",
  }),
  row({
    path: "/zh/vocal-remover", locale: "zh", pageKind: "studio", focusSection: "vocal", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "人声分离",
    h1: "免费离线人声分离",
    subtitle: "在本机静音人声或单独聆听乐器，适合扒谱与乐队排练。音频文件绝不上传服务器。",
    docTitle: "免费离线人声消除与分轨混音 — Ovrin",
    metaDescription: "在本机直接去除任意歌曲或练习曲的人声，零上传、免登录，专注扒谱与伴奏练习。",
  }),
  row({
    path: "/zh/speed-changer", locale: "zh", pageKind: "studio", focusSection: "speed", defaultTrackId: "jrock-em-148",
    defaultSpeed: 0.75, defaultSemitones: 0, defaultMuteVocals: false, navLabel: "变速扒谱",
    h1: "变速不变调扒谱",
    subtitle: "把快速吉他独奏放慢到 0.50× 且音高不变，配合两拍预备拍与 +5% 渐进加速，逐步回到原速。",
    docTitle: "变速不变调与 A-B 循环扒谱 — Ovrin",
    metaDescription: "在本机放慢歌曲而不改变音高，无缝 A-B 循环并带预备拍，扒谱练琴更高效。",
  }),
  row({
    path: "/zh/pitch-changer", locale: "zh", pageKind: "studio", focusSection: "pitch", defaultTrackId: "blues-a-108",
    defaultSpeed: 1, defaultSemitones: -1, defaultMuteVocals: false, navLabel: "升降调",
    h1: "升降调与和弦移调 (±12 半音 + ±50 音分)",
    subtitle: "降半音的摇滚曲无需重新调弦即可练习，或以 ±50 音分对准老唱片的 432/445 Hz 音高。",
    docTitle: "在线升降调与和弦移调 (±50 音分) — Ovrin",
    metaDescription: "在本机按半音与 ±50 音分为任意歌曲移调，自动显示随调号变化的和弦与变调夹提示。",
  }),
  row({
    path: "/zh/backing-tracks", locale: "zh", pageKind: "studio", focusSection: "backing", defaultTrackId: "neosoul-cm-88",
    defaultSpeed: 1, defaultSemitones: 0, defaultMuteVocals: true, navLabel: "多轨伴奏",
    h1: "多轨吉他伴奏",
    subtitle: "实时静音吉他、贝斯或鼓组，移到任意调，一键把练习循环链接分享给学生或乐队成员。",
    docTitle: "多轨吉他伴奏 (分轨静音与移调) — Ovrin",
    metaDescription: "用干净的四轨伴奏律动立即开练。静音吉他或鼓组，打开节拍器，实时移调和弦。",
  }),
];

function first(predicate: (r: PageRoute) => boolean): PageRoute {
  return ROUTES.find(predicate) ?? (ROUTES[0] as PageRoute);
}

export function routeForPath(path: string): PageRoute {
  let p = path.replace(/\/+$/, "");
  if (p === "") p = "/";
  const exact = ROUTES.find((r) => r.path === p);
  if (exact) return exact;
  if (p === "/ja" || p.startsWith("/ja/")) return first((r) => r.path === "/ja");
  if (p === "/zh" || p.startsWith("/zh/")) return first((r) => r.path === "/zh");
  return ROUTES[0] as PageRoute;
}

export function studioRouteFor(locale: Locale): PageRoute {
  return first((r) => r.locale === locale && r.focusSection === "studio");
}

export function homeRouteFor(locale: Locale): PageRoute {
  return first((r) => r.locale === locale && r.pageKind === "home");
}

export function studioRoutesOf(locale: Locale): PageRoute[] {
  return ROUTES.filter((r) => r.locale === locale && r.pageKind === "studio");
}

export function switchLocale(route: PageRoute, locale: Locale): PageRoute {
  if (route.locale === locale) return route;
  return ROUTES.find((r) => r.locale === locale && r.focusSection === route.focusSection) ?? homeRouteFor(locale);
}

export function routeForFocus(locale: Locale, focus: FocusSection): PageRoute {
  return ROUTES.find((r) => r.locale === locale && r.focusSection === focus) ?? studioRouteFor(locale);
}

export function documentLanguage(locale: Locale): string {
  return locale === "zh" ? "zh-Hans" : locale;
}

export function canonicalUrl(siteOrigin: string, route: PageRoute): string {
  return siteOrigin + (route.path === "/" ? "/" : route.path);
}
