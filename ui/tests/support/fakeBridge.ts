import type { TamselBridge } from "../../src/base/bridge";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

/**
 * A stand-in for the desktop program's bridge: commands answer from a table of handlers
 * (a missing one rejects like the back end does for an unknown name), events are emitted by
 * the test.
 */
export class FakeBridge implements TamselBridge {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** Answers every command without a handler of its own, when set. */
  fallback: Handler | null = null;

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  invoke(name: string, args: object): Promise<unknown> {
    const a = args as Record<string, unknown>;
    this.calls.push({ name, args: a });
    const h = this.handlers.get(name) ?? this.fallback;
    if (!h) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(h(a));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }
}

export function installBridge(): FakeBridge {
  const b = new FakeBridge();
  window.__TAMSEL__ = b;
  return b;
}

/** Lets pending promise callbacks run (several rounds, for chains of awaits). */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
