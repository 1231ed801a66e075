import { HOST_SCHEME, getDesktopHost, hasHostGlobals } from "./desktopHost";

// Deployment settings, overridable at build time for tests and staging builds.
const env = import.meta.env as Record<string, string | undefined>;
export const DEFAULT_API_ORIGIN = env.VITE_OVRIN_API_BASE ?? "https://api.ovrin.app";
export const CONTENT_BASE = (env.VITE_OVRIN_CONTENT_BASE ?? "https://cdn.ovrin.app").replace(/\/$/, "");
export const SITE_ORIGIN = env.VITE_OVRIN_SITE_ORIGIN ?? "https://ovrin.app";
export const PAGE_VERSION = "1.0.3";
export const WASM_VERSION_TAG = "1.0.4-countin";

export interface HostFlags {
  desktopHost: boolean;
  desktopShell: boolean;
  localPreview: boolean;
}

export function readHostFlags(loc: { protocol: string; hostname: string }): HostFlags {
  // The local host name is "localhost" under the app's own scheme only, so the scheme decides.
  const desktopHost = loc.protocol === HOST_SCHEME || hasHostGlobals();
  const desktopShell = hasHostGlobals() || getDesktopHost() !== null;
  const localPreview = !desktopHost && (loc.hostname === "localhost" || loc.hostname === "127.0.0.1");
  return { desktopHost, desktopShell, localPreview };
}

export function apiBaseFor(flags: HostFlags): string {
  return flags.localPreview ? "" : DEFAULT_API_ORIGIN.replace(/\/$/, "");
}
