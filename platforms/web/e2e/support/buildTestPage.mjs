// Builds the page with the loopback stand-ins as its web service and content host.
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { API_ORIGIN, TEST_DIST } from "./settings.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
execFileSync(process.execPath, [fileURLToPath(new URL("../../node_modules/vite/bin/vite.js", import.meta.url)), "build", "--logLevel", "warn"], {
  cwd: root,
  stdio: "inherit",
  env: { ...process.env, OVRIN_WEB_OUT_DIR: TEST_DIST, VITE_OVRIN_API_BASE: API_ORIGIN, VITE_OVRIN_CONTENT_BASE: API_ORIGIN },
});
