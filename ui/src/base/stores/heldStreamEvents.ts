// Stream events whose id nobody has bound yet, held until a reply or a text operation binds
// the id (its command's reply can come after the first events).

export type HeldEvent =
  | { kind: "chunk"; delta: string }
  | { kind: "tool-call"; call: { id: string; name: string; arguments: string } }
  | { kind: "tool-result"; callId: string; output: unknown }
  | { kind: "end" }
  | { kind: "error"; message: string };

export const HOLD_MAX_AGE_MS = 30_000;
export const HOLD_MAX_IDS = 16;

// id → first arrival and the events in order. A Map keeps insertion order, so the first entry
// is the oldest.
const pendingStreamEvents = new Map<string, { at: number; events: HeldEvent[] }>();

/** Holds an event for an id nobody has bound: old entries go first, then the oldest beyond 16. */
export function holdStreamEvent(id: string, event: HeldEvent, now = Date.now()): void {
  for (const [key, entry] of pendingStreamEvents) {
    if (now - entry.at > HOLD_MAX_AGE_MS) pendingStreamEvents.delete(key);
  }
  while (pendingStreamEvents.size > HOLD_MAX_IDS) {
    const oldest = pendingStreamEvents.keys().next().value as string;
    pendingStreamEvents.delete(oldest);
  }
  const entry = pendingStreamEvents.get(id);
  if (entry) entry.events.push(event);
  else pendingStreamEvents.set(id, { at: now, events: [event] });
}

/** Removes and hands back the events held for the id, in arrival order. */
export function takeHeldEvents(id: string): HeldEvent[] {
  const entry = pendingStreamEvents.get(id);
  if (!entry) return [];
  pendingStreamEvents.delete(id);
  return entry.events;
}

export function heldStreamIds(): string[] {
  return [...pendingStreamEvents.keys()];
}

export function clearHeldStreamEvents(): void {
  pendingStreamEvents.clear();
}
