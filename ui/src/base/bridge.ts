// The desktop program injects `window.__TAMSEL__` before the page's script runs. Every
// back-end command and shell operation goes through `invoke`; a failed call rejects with
// the error's display text as a bare string.

export type Unlisten = () => void;

export interface TamselBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __TAMSEL__?: TamselBridge;
  }
}

const NO_BRIDGE = "the desktop bridge is not available";

function bridge(): TamselBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TAMSEL__;
}

export function invoke<T = unknown>(name: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.listen(event, handler as (payload: unknown) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The text of a rejected call: the bridge's bare string, or an exception's message. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && "message" in err && typeof err.message === "string") {
    return err.message;
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}
