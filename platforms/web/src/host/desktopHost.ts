// The desktop program injects one global host object before the page's scripts run.
export const HOST_GLOBAL = "__OVRIN__";
// A host layer's own bookkeeping object; its presence alone marks the desktop shell.
export const HOST_INTERNAL_GLOBAL = "__OVRIN_INTERNALS__";
export const HOST_SCHEME = "ovrin:";
export const HOST_LOCAL_NAME = "localhost";

export interface HostEvent<T = unknown> {
  event?: string;
  payload: T;
}

export type Unlisten = () => void;

export interface DesktopHost {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The handler gets the event's payload, or an event record carrying it as `payload`. */
  listen?<T = unknown>(event: string, handler: (e: HostEvent<T> | T) => void): Promise<Unlisten> | Unlisten;
}

/** The payload of an event, whichever of the two handler forms the host uses. */
export function eventPayload<T>(e: HostEvent<T> | T): T {
  if (e !== null && typeof e === "object" && Object.prototype.hasOwnProperty.call(e, "payload")) return (e as HostEvent<T>).payload;
  return e as T;
}

/** The page's origin; a custom scheme that the browser reports as an opaque "null" is rebuilt from the address. */
export function pageOrigin(): string {
  if (typeof window === "undefined") return "";
  const loc = window.location;
  return loc.origin && loc.origin !== "null" ? loc.origin : `${loc.protocol}//${loc.host}`;
}

function globalObject(name: string): unknown {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as Record<string, unknown>)[name];
}

export function getDesktopHost(): DesktopHost | null {
  const host = globalObject(HOST_GLOBAL) as Partial<DesktopHost> | undefined;
  if (host && typeof host === "object" && typeof host.invoke === "function") return host as DesktopHost;
  return null;
}

export function hasHostGlobals(): boolean {
  return globalObject(HOST_GLOBAL) !== undefined || globalObject(HOST_INTERNAL_GLOBAL) !== undefined;
}

/** Opens an address in the system browser through the desktop host; elsewhere in a new tab. */
export function openExternalUrl(url: string): void {
  const host = getDesktopHost();
  if (host) {
    host.invoke("cmd_open_external_url", { url }).catch(() => undefined);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
