import { after, before } from "node:test";
import { mkdirSync } from "node:fs";
import { launch } from "./browser.mjs";
import { startApiServer, startPageServer } from "./standIn.mjs";
import { API_PORT, SHOTS, TEST_DIST } from "./settings.mjs";

/** One browser, one page server and one web-service stand-in per test file. */
export function useHarness() {
  const h = { site: null, api: null, browser: null };
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    h.site = await startPageServer(TEST_DIST);
    h.api = await startApiServer(API_PORT);
    h.browser = await launch();
  });
  after(async () => {
    await h.browser?.close();
    await h.site?.close();
    await h.api?.close();
  });
  return h;
}

export async function waitFor(fn, { timeout = 5000, interval = 25 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`condition not met within ${timeout} ms (last: ${JSON.stringify(last)})`);
}
