// The desktop program injects one global host object before the page's scripts run.
export const HOST_GLOBAL = "__OVRIN_HOST__";
// The host layer's own bookkeeping object; its presence alone marks the desktop shell.
export const HOST_INTERNAL_GLOBAL = "__OVRIN_HOST_INTERNALS__";
export const HOST_SCHEME = "ovrin:";
export const HOST_LOCAL_NAME = "localhost";

export interface HostEvent<T = unknown> {
  event?: string;
  payload: T;
}

export type Unlisten = () => void;

export interface DesktopHost {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen?<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten> | Unlisten;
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
