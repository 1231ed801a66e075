// Debian's chromium driven by playwright-core, with a fresh profile per launch.
import { chromium } from "playwright-core";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";

export function chromiumPath() {
  if (process.env.OVRIN_CHROMIUM) return process.env.OVRIN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH; set OVRIN_CHROMIUM to its executable");
}

const FLAGS = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
];

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "ovrin-chromium-"));
  const args = [...FLAGS];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args,
    viewport: { width: 1340, height: 840 },
    ignoreDefaultArgs: ["--enable-automation"],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const FAKE_HOST = readFileSync(new URL("./fakeHost.js", import.meta.url), "utf8");

/** A new page with the fake desktop host installed before any page script. */
export async function desktopPage(context, config = {}) {
  const page = await context.newPage();
  await page.addInitScript(`window.__fakeHostConfig = ${JSON.stringify(config)};\n${FAKE_HOST}`);
  page.on("pageerror", (e) => console.error("page error:", e.message));
  return page;
}

export const calls = (page) => page.evaluate(() => window.__fakeHost.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeHost.emit(e, p), [event, payload]);
