import { test } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./support/harness.mjs";
import { SHOTS } from "./support/settings.mjs";

const h = useHarness();

async function browserPage(path) {
  const page = await h.browser.context.newPage();
  await page.goto(`${h.site.origin}${path}`);
  await page.getByTestId("wasm-status").filter({ hasText: /READY/ }).waitFor();
  return page;
}

test("in a browser the page has the site header and no window chrome, and audio fails plainly", async () => {
  const page = await browserPage("/studio");
  assert.equal(await page.getByTestId("desktop-titlebar").count(), 0);
  assert.equal(await page.getByTestId("desktop-statusbar").count(), 0);
  assert.equal(await page.locator(".hw-header").count(), 1);
  assert.equal(await page.getByTestId("wasm-status").textContent(), "READY · PRESS PLAY");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("desktop-app")), false);
  await page.getByTestId("play-btn").click();
  await page.getByTestId("status-line").filter({ hasText: "Audio startup error: The browser audio engine is not in this build" }).waitFor();
  await page.screenshot({ path: `${SHOTS}browser-studio.png`, fullPage: true });
  await page.close();
});

test("a practice route sets its defaults, and a language switch keeps them", async () => {
  const page = await browserPage("/pitch-changer");
  assert.match(await page.locator(".score-track-title").textContent(), /Texas Blues Shuffle in A/);
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "-1 ST");
  assert.equal(await page.title(), "Online Pitch Changer & Chord Transposer (±50 Cents) — Ovrin");
  await page.getByTestId("lang-zh").click();
  assert.equal(new URL(page.url()).pathname, "/zh/pitch-changer");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-Hans");
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "-1 ST");
  await page.getByRole("button", { name: "人声分离" }).click();
  assert.equal(new URL(page.url()).pathname, "/zh/vocal-remover");
  assert.match(await page.locator(".score-track-title").textContent(), /Midnight Neo-Soul Groove/);
  assert.equal(await page.getByTestId("pitch-readout").textContent(), "0 ST");
  assert.match(await page.locator(".stem-strip").first().getAttribute("class"), /muted/);
  await page.locator(".quickstart-strip .hw-btn").click();
  await page.reload();
  await page.getByTestId("wasm-status").filter({ hasText: /就绪|READY/ }).waitFor();
  assert.equal(await page.getByTestId("quickstart-strip").count(), 0);
  await page.close();
});
