import { test } from "node:test";
import assert from "node:assert/strict";
import { calls, desktopPage, emit, launch } from "./support/browser.mjs";
import { useHarness, waitFor } from "./support/harness.mjs";
import { SHOTS } from "./support/settings.mjs";

const h = useHarness();

async function openStudio(config = {}, mode = "good") {
  h.api.state.mode = mode;
  const page = await desktopPage(h.browser.context, config);
  await page.goto(`${h.site.origin}/`);
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  return page;
}

test("the desktop boot asks for the runtime, then subscribes the three events", async () => {
  const page = await openStudio();
  await waitFor(async () => (await calls(page)).length >= 4);
  const log = (await calls(page)).map((c) => c.cmd);
  assert.deepEqual(log.slice(0, 4), ["cmd_get_runtime_info", "listen:ovrin://telemetry", "listen:ovrin://file-opened", "listen:ovrin://menu-action"]);
  assert.ok(!log.some((c) => /cmd_(key_name|transpose_chord|tuning_hint|suggest_capo|get_telemetry)/.test(c)), "theory stays on the page");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("desktop-app")), true);
  assert.match(await page.getByTestId("wasm-status").textContent(), /READY · 48\.0 kHz/);
  await page.close();
});

test("the menu item open_catalog toggles the catalogue drawer and app_about opens About", async () => {
  const page = await openStudio();
  await waitFor(() => page.evaluate(() => window.__fakeHost.listenerCount("ovrin://menu-action") > 0));
  await emit(page, "ovrin://menu-action", "open_catalog");
  await page.getByTestId("catalog-drawer").waitFor();
  await emit(page, "ovrin://menu-action", "open_catalog");
  await page.getByTestId("catalog-drawer").waitFor({ state: "detached" });
  await emit(page, "ovrin://menu-action", "app_about");
  const about = page.getByTestId("about-modal");
  await about.waitFor();
  assert.match(await about.textContent(), /About Ovrin/);
  assert.match(await about.textContent(), /linux · x86_64 · 48\.0 kHz/);
  assert.match(await about.textContent(), /Test Sink/);
  await emit(page, "ovrin://menu-action", "something_else");
  await page.keyboard.press("Escape");
  await about.waitFor({ state: "detached" });
  await page.close();
});

test("a theme choice survives a reload", async () => {
  const page = await openStudio();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.ovrinTheme), "dayStudio");
  await page.getByTestId("theme-toggle-btn").click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.ovrinTheme), "nightRehearsal");
  assert.equal(await page.evaluate(() => localStorage.getItem("ovrin_theme_v2")), "nightRehearsal");
  await page.reload();
  await page.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.ovrinTheme), "nightRehearsal");
  assert.equal(await page.getByTestId("theme-toggle-btn").textContent(), "Day");
  await page.getByTestId("theme-toggle-btn").click();
  await page.close();
});

test("a second toast lasts its own 2,600 ms", async () => {
  // The fake clock belongs to the whole browser context, so this test has a browser of its own.
  const own = await launch();
  const p = await desktopPage(own.context);
  await p.clock.install();
  await p.goto(`${h.site.origin}/`);
  await p.getByTestId("wasm-status").filter({ hasText: "READY" }).waitFor();
  // Frozen from here on: only runFor moves the page's clock.
  await p.clock.pauseAt(await p.evaluate(() => Date.now() + 1000));
  const reset = p.getByRole("button", { name: "Reset Mix" });
  await reset.click();
  assert.equal(await p.getByTestId("floating-toast").count(), 1);
  await p.clock.runFor(2000);
  await reset.click();
  await p.clock.runFor(2000);
  assert.equal(await p.getByTestId("floating-toast").count(), 1, "the second toast is still up 4 s after the first");
  await p.clock.runFor(599);
  assert.equal(await p.getByTestId("floating-toast").count(), 1);
  await p.clock.runFor(2);
  await p.getByTestId("floating-toast").waitFor({ state: "detached" });
  await own.close();
});

test("the catalogue shows 9 with a good answer and the 8 built-ins otherwise", async () => {
  for (const [mode, count] of [["good", 9], ["500", 8], ["nonjson", 8], ["empty", 8]]) {
    const page = await openStudio({}, mode);
    if (count === 9) await page.getByTestId("open-catalog-btn").filter({ hasText: "Catalog (9)" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId("open-catalog-btn").textContent(), `Catalog (${count})`, mode);
    await page.close();
  }
  h.api.state.mode = "slow";
  h.api.state.slowMs = 5500;
  const page = await openStudio({}, "slow");
  await page.waitForTimeout(6000);
  assert.equal(await page.getByTestId("open-catalog-btn").textContent(), "Catalog (8)", "an answer after 4.5 s is dropped");
  await page.close();
  h.api.state.mode = "good";
});

test("the catalogue filters: blues over the eight built-ins shows 2 / 8", async () => {
  const page = await openStudio({}, "500");
  await page.getByTestId("open-catalog-btn").click();
  await page.getByTestId("catalog-search-input").fill("blues");
  const title = await page.getByTestId("catalog-drawer").locator(".hw-modal-title").textContent();
  assert.match(title, /\(2 \/ 8\)/);
  await page.close();
});

const shot = async (page, name) => page.screenshot({ path: `${SHOTS}${name}.png` });

test("screenshots in both themes, three locales and two window sizes", async () => {
  const page = await openStudio();
  for (const [w, hgt] of [[1340, 840], [1020, 680]]) {
    await page.setViewportSize({ width: w, height: hgt });
    for (const theme of ["dayStudio", "nightRehearsal"]) {
      for (const lang of ["en", "ja", "zh"]) {
        await page.getByTestId(`lang-${lang}`).click();
        await page.evaluate((t) => {
          localStorage.setItem("ovrin_theme_v2", t);
          document.documentElement.setAttribute("data-ovrin-theme", t);
        }, theme);
        await page.waitForTimeout(150);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth || document.documentElement.scrollHeight > window.innerHeight);
        assert.equal(overflow, false, `${w}x${hgt} ${theme} ${lang}: the window never scrolls as a whole`);
        await shot(page, `studio-${w}x${hgt}-${theme}-${lang}`);
      }
    }
  }
  await page.getByTestId("lang-en").click();
  await page.close();
});

test("the guide walks its four tabs and its try buttons act; dialogs in Japanese", async () => {
  const page = await openStudio();
  await page.getByTestId("lang-ja").click();
  await page.getByRole("button", { name: "ガイド" }).click();
  const guide = page.getByTestId("field-guide-modal");
  await guide.waitFor();
  await shot(page, "guide-ja");
  assert.match(await guide.textContent(), /OVRIN フィールドマニュアル · 01 \/ 04/);
  await guide.getByRole("button", { name: /次へ/ }).click();
  assert.match(await guide.textContent(), /02 \/ 04/);
  await guide.getByRole("button", { name: /0\.75× スローを試す/ }).click();
  await guide.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("speed-readout").textContent(), "0.75×");
  await emit(page, "ovrin://menu-action", "app_about");
  await page.getByTestId("about-modal").waitFor();
  await shot(page, "about-ja");
  await page.getByTestId("about-modal").getByRole("button", { name: "オープンソースライセンス" }).click();
  await page.getByTestId("notices-modal").waitFor();
  assert.match(await page.getByTestId("notices-modal").textContent(), /Signalsmith Stretch/);
  await page.keyboard.press("Escape");
  await page.getByTestId("lang-en").click();
  await page.close();
});

test("a core module that cannot be fetched is reported, and loads fail with that error", async () => {
  const page = await desktopPage(h.browser.context);
  await page.route("**/wasm/ovrin_core_wasm.wasm*", (route) => route.fulfill({ status: 404, body: "" }));
  await page.goto(`${h.site.origin}/`);
  const status = page.getByTestId("status-line");
  await status.filter({ hasText: "Audio engine failed to initialize: Failed to fetch WASM assets (200 / 404)" }).waitFor();
  assert.match(await page.getByTestId("wasm-status").textContent(), /^INIT · /);
  assert.equal(await page.getByTestId("tuning-badge").textContent(), "Standard (E)");
  assert.equal(await page.getByTestId("key-readout").textContent(), "—");
  await page.getByTestId("play-btn").click();
  await status.filter({ hasText: "Audio startup error: Failed to fetch WASM assets (200 / 404)" }).waitFor();
  assert.ok(!(await calls(page)).some((c) => c.cmd.startsWith("cmd_load")), "no track load without the core module");
  await page.close();
});
