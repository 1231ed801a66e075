import { test } from "node:test";
import assert from "node:assert/strict";
import { calls, desktopPage, emit } from "./support/browser.mjs";
import { useHarness, waitFor } from "./support/harness.mjs";
import { goodCatalog } from "./support/standIn.mjs";
import { SHOTS } from "./support/settings.mjs";

const h = useHarness();
const RATE = 48000;
const TRACK_FRAMES = RATE * 16;
// jrock-em-148: 148 BPM in 4/4.
const P = (60 / 148) * 4 * RATE;

async function openStudio(config = {}) {
  h.api.state.mode = "good";
  h.api.state.catalog = goodCatalog();
  const page = await desktopPage(h.browser.context, config);
  await page.goto(`${h.site.origin}/`);
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  await waitFor(() => page.evaluate(() => window.__fakeHost.listenerCount("ovrin://menu-action") > 0));
  return page;
}

const cmds = async (page) => (await calls(page)).filter((c) => c.cmd.startsWith("cmd_"));
const since = async (page, n) => (await cmds(page)).slice(n);
const stopped = (frame = 0) => ({ playheadFrame: frame, totalFrames: TRACK_FRAMES, effectiveSpeed: 1, totalSemitones: 0, phase: 0, countInBeatsLeft: 0, completedLoops: 0, currentBarIndex: 0, currentBeatInBar: 0 });

async function loadByPlay(page) {
  await page.getByTestId("play-btn").click();
  await waitFor(async () => (await cmds(page)).some((c) => c.cmd === "cmd_set_playing"));
  await page.locator("footer").click(); // focus leaves the Play button, so Space reaches the studio
}

test("a double Play sends one demo-track load, then every parameter in order, then seek and play", async () => {
  const page = await openStudio({ answers: { cmd_load_bundled_track: { delay: 300, track: { totalFrames: TRACK_FRAMES } } } });
  const before = (await cmds(page)).length;
  await page.getByTestId("play-btn").click();
  await page.getByTestId("play-btn").click();
  await waitFor(async () => (await cmds(page)).some((c) => c.cmd === "cmd_set_playing"));
  await page.waitForTimeout(200);
  const log = await since(page, before);
  assert.equal(log.filter((c) => c.cmd === "cmd_load_bundled_track").length, 1);
  assert.deepEqual(log[0], { cmd: "cmd_load_bundled_track", args: { trackId: "jrock-em-148", title: "Shimokitazawa J-Rock Riff" } });
  const names = log.slice(1, 24).map((c) => c.cmd);
  assert.deepEqual(names, [
    "cmd_set_speed", "cmd_set_pitch", "cmd_set_formant",
    "cmd_set_stem_gain", "cmd_set_stem_gain", "cmd_set_stem_gain", "cmd_set_stem_gain",
    "cmd_set_stem_mute", "cmd_set_stem_mute", "cmd_set_stem_mute", "cmd_set_stem_mute",
    "cmd_set_stem_solo", "cmd_set_stem_solo", "cmd_set_stem_solo", "cmd_set_stem_solo",
    "cmd_set_stem_pan", "cmd_set_stem_pan", "cmd_set_stem_pan", "cmd_set_stem_pan",
    "cmd_set_click", "cmd_set_ab_loop", "cmd_set_speed_trainer", "cmd_seek",
  ]);
  assert.deepEqual(log[20].args, { enabled: false, gain: 0.78, bpm: 148, beatsPerBar: 4, downbeatOffset: 0 });
  assert.deepEqual(log[21].args, { enabled: false, startFrame: 0, endFrame: Math.round(4 * P), countInBeats: 0, crossfadeMs: 4 });
  assert.deepEqual(log[22].args, { enabled: false, stepRatio: 0.05, loopsPerStep: 2, maxSpeed: 1 });
  assert.deepEqual(log[23], { cmd: "cmd_seek", args: { frame: 0 } });
  assert.deepEqual(log[24], { cmd: "cmd_set_playing", args: { playing: true } });
  assert.match(await page.getByTestId("status-line").textContent(), /Bundled 4-stem studio track ready/);
  assert.equal(await page.getByTestId("play-btn").textContent(), "❚❚ Pause");
  await page.close();
});

test("a refused demo track falls back to the built-in groove with the offline message", async () => {
  const page = await openStudio({ answers: { cmd_load_bundled_track: { error: "Bundled track 'jrock-em-148' not found in desktop resources" } } });
  await loadByPlay(page);
  const log = await cmds(page);
  const i = log.findIndex((c) => c.cmd === "cmd_load_bundled_track");
  assert.deepEqual(log[i + 1], { cmd: "cmd_load_builtin_groove", args: { trackId: "jrock-em-148" } });
  assert.equal(await page.getByTestId("status-line").textContent(), "Offline mode: loaded built-in local backing groove.");
  await page.close();
});

test("Space while the telemetry still says stopped keeps Pause for 450 ms, then follows it", async () => {
  const page = await openStudio();
  await loadByPlay(page);
  await page.waitForTimeout(600);
  await emit(page, "ovrin://telemetry", stopped());
  await page.getByTestId("play-btn").filter({ hasText: "Play" }).waitFor();
  const n = (await cmds(page)).length;
  await page.keyboard.press("Space");
  await emit(page, "ovrin://telemetry", stopped());
  assert.equal(await page.getByTestId("play-btn").textContent(), "❚❚ Pause");
  assert.deepEqual((await since(page, n))[0], { cmd: "cmd_set_playing", args: { playing: true } });
  await page.waitForTimeout(300);
  await emit(page, "ovrin://telemetry", stopped());
  assert.equal(await page.getByTestId("play-btn").textContent(), "❚❚ Pause", "still inside the hold");
  await page.waitForTimeout(250);
  await emit(page, "ovrin://telemetry", stopped());
  await page.getByTestId("play-btn").filter({ hasText: "▶ Play" }).waitFor({ timeout: 1000 });
  await page.close();
});

test("typing a in the catalogue search sends no seek and loads nothing", async () => {
  const page = await openStudio();
  await loadByPlay(page);
  const n = (await cmds(page)).length;
  await page.getByTestId("open-catalog-btn").click();
  await page.getByTestId("catalog-search-input").type("a");
  await page.waitForTimeout(200);
  assert.equal(await page.getByTestId("catalog-search-input").inputValue(), "a");
  const log = await since(page, n);
  assert.ok(!log.some((c) => c.cmd === "cmd_seek" || c.cmd.startsWith("cmd_load")), JSON.stringify(log));
  await page.keyboard.press("Escape");
  await page.keyboard.press("a");
  await waitFor(async () => (await since(page, n)).some((c) => c.cmd === "cmd_seek"));
  await page.close();
});

test("a pointer drag of the B handle sends the loop end of the bar it lands on", async () => {
  const page = await openStudio({ answers: { cmd_load_bundled_track: { track: { totalFrames: TRACK_FRAMES } } } });
  await loadByPlay(page);
  await page.getByTestId("ab-toggle-btn").click();
  const ruler = await page.locator(".tape-ruler").boundingBox();
  const handle = await page.getByTestId("handle-b").boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (const f of [0.5, 0.6, 0.7, 0.75]) await page.mouse.move(ruler.x + ruler.width * f, ruler.y + ruler.height / 2, { steps: 3 });
  await page.mouse.up();
  await page.waitForTimeout(200);
  const bars = Math.max(8, Math.round(TRACK_FRAMES / P));
  const endBar = Math.round(0.75 * bars);
  const loops = (await cmds(page)).filter((c) => c.cmd === "cmd_set_ab_loop");
  assert.deepEqual(loops.at(-1).args, { enabled: true, startFrame: 0, endFrame: Math.round(endBar * P), countInBeats: 0, crossfadeMs: 4 });
  assert.match(await page.locator(".loop-deck-head").textContent(), new RegExp(`BARS 1–${endBar} / ${bars}`));
  await page.close();
});

test("key 1 saves a bank and recalls it; Shift+1 and a right-click clear it; a bank survives a reload", async () => {
  const page = await openStudio();
  await loadByPlay(page);
  const bank = page.getByTestId("mem-bank-1");
  await page.keyboard.press("1");
  await page.locator(".mem-bank-btn.saved").first().waitFor();
  assert.match(await page.getByTestId("status-line").textContent(), /^Saved M1: Bars 1–4 @ 1\.00×$/);
  await page.keyboard.press("]");
  await page.keyboard.press("]");
  assert.equal(await page.getByTestId("speed-readout").textContent(), "1.10×");
  await page.keyboard.press("1");
  assert.equal(await page.getByTestId("speed-readout").textContent(), "1.00×");
  assert.match(await page.getByTestId("status-line").textContent(), /^Recalled M1: 1\.00× · \+0 ST$/);
  await page.keyboard.press("Shift+Digit1");
  assert.equal(await bank.getAttribute("class"), "mem-bank-btn");
  assert.equal(await page.getByTestId("status-line").textContent(), "Cleared Memory M1");
  await page.keyboard.press("Numpad1");
  assert.match(await bank.getAttribute("class"), /saved/);
  await bank.click({ button: "right" });
  assert.equal(await bank.getAttribute("class"), "mem-bank-btn");
  await page.keyboard.press("1");
  await page.reload();
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  assert.match(await page.getByTestId("mem-bank-1").getAttribute("class"), /saved/);
  assert.match(await page.evaluate(() => localStorage.getItem("ovrin_mem_banks_v1")), /"jrock-em-148":\[\{"loopStartBar":0/);
  await page.getByTestId("mem-bank-1").click({ modifiers: ["Shift"] });
  await page.close();
});

test("a cancelled remote load that lands natively makes the next Play reload the shown track", async () => {
  const page = await openStudio({ answers: { cmd_load_remote_stem_urls: { delay: 1200, track: { totalFrames: TRACK_FRAMES } } } });
  await loadByPlay(page);
  await page.getByTestId("open-catalog-btn").click();
  await page.getByTestId("catalog-item-surf-e-160").click();
  await page.getByTestId("busy-modal-cancel").click();
  assert.equal(await page.getByTestId("status-line").textContent(), "Track load cancelled.");
  await waitFor(async () => (await cmds(page)).some((c) => c.cmd === "cmd_load_remote_stem_urls"));
  await page.waitForTimeout(1400); // the host finishes the cancelled load and holds that track now
  assert.match(await page.locator(".score-track-title").textContent(), /Shimokitazawa/);
  const n = (await cmds(page)).length;
  await page.getByTestId("play-btn").click();
  await waitFor(async () => (await since(page, n)).some((c) => c.cmd === "cmd_set_playing"));
  const log = await since(page, n);
  assert.deepEqual(log[0], { cmd: "cmd_load_bundled_track", args: { trackId: "jrock-em-148", title: "Shimokitazawa J-Rock Riff" } });
  await page.close();
});

test("a meter override survives re-picking the same track: label, grid and click agree", async () => {
  const page = await openStudio();
  await loadByPlay(page);
  await page.getByTestId("meter-toggle-btn").click();
  await page.getByTestId("meter-opt-3-4").click();
  assert.equal(await page.getByTestId("meter-toggle-btn").textContent(), "3/4 ▾");
  await waitFor(async () => (await cmds(page)).filter((c) => c.cmd === "cmd_set_click").at(-1).args.beatsPerBar === 3);
  const n = (await cmds(page)).length;
  await page.getByTestId("quick-pick-jrock-em-148").click();
  await waitFor(async () => (await since(page, n)).some((c) => c.cmd === "cmd_set_speed_trainer"));
  await page.waitForTimeout(200);
  const clicks = (await since(page, n)).filter((c) => c.cmd === "cmd_set_click");
  assert.ok(clicks.length > 0);
  for (const c of clicks) assert.equal(c.args.beatsPerBar, 3);
  assert.equal(await page.getByTestId("meter-toggle-btn").textContent(), "3/4 ▾");
  assert.equal(await page.locator(".bar-cell").first().locator(".beat-pip").count(), 3);
  await page.close();
});

test("catalogue numbers out of range never reach the screen or the engine", async () => {
  h.api.state.catalog = { tracks: [{ id: "odd-track", title: "Odd Numbers", bpm: -90, beatsPerBar: 3.5, bars: 7.5, keyPc: 14 }, { id: "../../x", title: "Bad id" }] };
  const page = await desktopPage(h.browser.context);
  await page.goto(`${h.site.origin}/`);
  await page.getByTestId("open-catalog-btn").filter({ hasText: "Catalog (9)" }).waitFor();
  await page.getByTestId("open-catalog-btn").click();
  const item = page.getByTestId("catalog-item-odd-track");
  assert.equal(await item.locator(".catalog-track-meta").textContent(), "Studio Groove · 120 BPM");
  await item.click();
  await waitFor(async () => (await cmds(page)).some((c) => c.cmd === "cmd_set_click"));
  const click = (await cmds(page)).find((c) => c.cmd === "cmd_set_click");
  assert.deepEqual([click.args.bpm, click.args.beatsPerBar], [120, 4]);
  assert.doesNotMatch(await page.locator("body").textContent(), /NaN/);
  await page.screenshot({ path: `${SHOTS}catalogue-odd-track.png` });
  h.api.state.catalog = goodCatalog();
  await page.close();
});

test("screenshots of a loaded, looping studio with the fretboard and the catalogue", async () => {
  const page = await openStudio();
  await loadByPlay(page);
  await page.getByTestId("ab-toggle-btn").click();
  await page.getByTestId("countin-btn").click();
  await page.getByTestId("fretboard-toggle-btn").click();
  await emit(page, "ovrin://telemetry", { ...stopped(2 * P + 100), phase: 1, currentBarIndex: 2, currentBeatInBar: 1 });
  await page.waitForTimeout(200);
  await page.screenshot({ path: `${SHOTS}studio-playing-fretboard.png` });
  await emit(page, "ovrin://telemetry", { ...stopped(0), phase: 2, countInBeatsLeft: 2 });
  await page.waitForTimeout(100);
  await page.screenshot({ path: `${SHOTS}studio-count-in.png` });
  await page.getByTestId("open-catalog-btn").click();
  await page.screenshot({ path: `${SHOTS}catalogue.png` });
  await page.close();
});

test("export sends the practice mix request with its file name and reports the saved path", async () => {
  const page = await openStudio({ answers: { cmd_export_wav: { delay: 200, value: { saved: true, path: "/home/u/ovrin-jrock-em-148-0.75x-m2st.wav", frames: 1000, sampleRate: RATE } } } });
  await loadByPlay(page);
  await page.getByRole("button", { name: "0.75×" }).click();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.getByTestId("stem-presets").getByRole("button", { name: "No Vocals" }).click();
  await page.getByTestId("export-wav-btn").click();
  await page.getByTestId("busy-modal").waitFor();
  assert.equal(await page.getByTestId("export-wav-btn").textContent(), "...");
  await page.getByTestId("busy-modal").waitFor({ state: "detached" });
  const req = (await cmds(page)).find((c) => c.cmd === "cmd_export_wav").args.req;
  assert.deepEqual(req, {
    speed: 0.75, semitones: -2, cents: 0, formant: false, gains: [0, 1, 1, 1], mutes: [true, false, false, false],
    solos: [false, false, false, false], pans: [0, 0, 0, 0], startFrame: 0, suggestedName: "ovrin-jrock-em-148-0.75x-m2st.wav",
  });
  assert.equal(await page.getByTestId("status-line").textContent(), "Saved 16-bit practice WAV: /home/u/ovrin-jrock-em-148-0.75x-m2st.wav");
  const review = (await cmds(page)).find((c) => c.cmd === "cmd_record_review_delivery");
  assert.deepEqual(review.args, { exit: "export_wav", artifactId: "ovrin-jrock-em-148-0.75x-m2st.wav" });
  await page.close();
});

test("the File menu's open item loads a local file; a cancelled dialog leaves the track", async () => {
  const analysis = { bpm: 96.4, beats_per_bar: 4, key_pc: 2, is_minor: 1, key_name: "D Minor", bars: 24, chords: ["Dm", "N.C."] };
  const page = await openStudio({ answers: { cmd_pick_and_load_audio: { value: { totalFrames: RATE * 60, sampleRate: RATE, durationSec: 60, title: "take 3.flac", isLocalFile: true, analysis } } } });
  await emit(page, "ovrin://menu-action", "file_open");
  await page.locator(".score-track-title").filter({ hasText: "take 3.flac" }).waitFor();
  assert.equal(await page.getByTestId("status-line").textContent(), "Loaded & analyzed locally (96 BPM · D Minor · 60.0s, 100% offline)");
  assert.match(await page.getByTestId("floating-toast").textContent(), /Loaded & analyzed locally/);
  assert.equal(await page.locator(".bar-cell").count(), 2, "a local file's chords are never repeated");
  await page.close();

  const cancelled = await openStudio({ answers: { cmd_pick_and_load_audio: { value: null } } });
  await cancelled.getByTestId("import-local-btn").click();
  await waitFor(async () => (await cmds(cancelled)).some((c) => c.cmd === "cmd_pick_and_load_audio"));
  await cancelled.waitForTimeout(200);
  assert.equal(await cancelled.getByTestId("status-line").count(), 0);
  assert.match(await cancelled.locator(".score-track-title").textContent(), /Shimokitazawa/);
  await cancelled.close();
});

test("a dropped file's event adopts the local track with its status text", async () => {
  const page = await openStudio();
  await emit(page, "ovrin://file-opened", { totalFrames: RATE * 30, sampleRate: RATE, durationSec: 30, title: "voice memo.m4a", isLocalFile: true, analysis: { bpm: 45 } });
  await page.locator(".score-track-title").filter({ hasText: "voice memo.m4a" }).waitFor();
  assert.equal(await page.getByTestId("status-line").textContent(), "Loaded & analyzed locally (120 BPM · — · 30.0s)");
  assert.equal(await page.getByTestId("local-file-deck").locator(".local-file-deck-title").textContent(), "LOCAL AUDIO MODE · INSTANT 4-PART PREVIEW");
  assert.equal(await page.locator(".desktop-tb-track-name").textContent(), "voice memo.m4a");
  await page.close();
});

test("Ctrl+K toggles the catalogue, a busy overlay holds the keys, and the full chart opens for a long grid", async () => {
  const page = await openStudio({ answers: { cmd_load_remote_stem_urls: { delay: 800, track: { totalFrames: TRACK_FRAMES } } } });
  await page.keyboard.press("Control+k");
  await page.getByTestId("catalog-drawer").waitFor();
  await page.keyboard.press("Control+k");
  await page.getByTestId("catalog-drawer").waitFor({ state: "detached" });
  await page.getByTestId("open-catalog-btn").click();
  await page.getByTestId("catalog-item-surf-e-160").click();
  await page.getByTestId("busy-modal").waitFor();
  const n = (await cmds(page)).length;
  await page.keyboard.press("Control+k");
  await page.keyboard.press("Space");
  assert.equal(await page.getByTestId("catalog-drawer").count(), 0);
  assert.ok(!(await since(page, n)).some((c) => c.cmd === "cmd_set_playing"));
  await page.getByTestId("busy-modal").waitFor({ state: "detached" });
  assert.match(await page.locator(".score-track-title").textContent(), /Pacific Surf Stomp/);
  await page.getByTestId("quick-pick-blues-a-108").click();
  await page.locator(".score-track-title").filter({ hasText: "Texas Blues" }).waitFor();
  await page.getByTestId("full-chart-open-btn").waitFor();
  assert.equal(await page.locator(".chord-grid .bar-cell").count(), 12);
  await page.getByTestId("full-chart-open-btn").click();
  assert.match(await page.getByTestId("full-chart-modal").textContent(), /Texas Blues Shuffle in A · Full Chord Chart \(12 Bars\)/);
  await page.keyboard.press("Escape");
  await page.getByTestId("full-chart-modal").waitFor({ state: "detached" });
  await page.close();
});

test("leaving a track keeps its speed and key; coming back restores them, an out-of-range memory does not", async () => {
  const page = await openStudio();
  await page.evaluate(() => localStorage.setItem("ovrin_track_usage_v1", JSON.stringify({ "blues-a-108": { speed: 2.5, semitones: 3 } })));
  await page.reload();
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  await loadByPlay(page);
  await page.getByRole("button", { name: "0.75×" }).click();
  await page.keyboard.press("ArrowUp");
  await page.getByTestId("quick-pick-blues-a-108").click();
  await page.locator(".score-track-title").filter({ hasText: "Texas Blues" }).waitFor();
  await waitFor(async () => (await page.getByTestId("speed-readout").textContent()) === "1.00×");
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "+3 ST", "a stored 2.5× is refused, +3 ST is kept");
  await page.getByTestId("quick-pick-jrock-em-148").click();
  await page.locator(".score-track-title").filter({ hasText: "Shimokitazawa" }).waitFor();
  await waitFor(async () => (await page.getByTestId("speed-readout").textContent()) === "0.75×");
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "+1 ST");
  const usage = JSON.parse(await page.evaluate(() => localStorage.getItem("ovrin_track_usage_v1")));
  assert.deepEqual([usage["jrock-em-148"].playCount, usage["blues-a-108"].playCount], [2, 1]);
  assert.equal(await page.locator('link[rel="canonical"]').getAttribute("href"), "https://ovrin.app/");
  await page.close();
});

test("the reference tone sounds at the cents' frequency and stops; A4 presets mark themselves", async () => {
  const page = await openStudio();
  await page.getByRole("button", { name: "432 Hz" }).click();
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "0 ST");
  assert.match(await page.locator(".a4-preset-btn.active").textContent(), /432 Hz/);
  const tone = page.getByTestId("ref-tone-btn");
  assert.equal(await tone.textContent(), "REF 431.9Hz");
  await tone.click();
  assert.match(await tone.getAttribute("class"), /active/);
  assert.equal(await tone.locator(".hw-led-dot.lit-green").count(), 1);
  await tone.click();
  assert.doesNotMatch(await tone.getAttribute("class"), /active/);
  await page.close();
});
