import { create } from "zustand";

export type NewsSeverity = "info" | "important" | "critical";

export interface NewsTranslation {
  title: string;
  body: string;
  action_label?: string;
}

export interface NewsEvent {
  id: string;
  sequence: number;
  published_at: string;
  expires_at?: string;
  severity: NewsSeverity;
  translations: Record<string, NewsTranslation>;
  action?: { url: string };
}

/** The reply of check_news and acknowledge_news. */
export interface NewsReply {
  events: NewsEvent[];
  stale: boolean;
}

export interface NewsState {
  events: NewsEvent[];
  loaded: boolean;
  modalEventId: string | null;
  snoozedCriticalIds: string[];
  acknowledgeError: string | null;
  applyCheck: (reply: NewsReply) => void;
  applyAcknowledgement: (reply: NewsReply) => void;
  snoozeCritical: (id: string) => void;
  setAcknowledgeError: (text: string | null) => void;
}

export function initialNewsState() {
  return {
    events: [] as NewsEvent[],
    loaded: false,
    modalEventId: null as string | null,
    snoozedCriticalIds: [] as string[],
    acknowledgeError: null as string | null,
  };
}

function bySequence(events: NewsEvent[]): NewsEvent[] {
  return [...events].sort((a, b) => a.sequence - b.sequence);
}

function firstCritical(events: NewsEvent[], skip: (e: NewsEvent) => boolean): string | null {
  return events.find((e) => e.severity === "critical" && !skip(e))?.id ?? null;
}

export const useNewsStore = create<NewsState>()((set) => ({
  ...initialNewsState(),
  applyCheck: (reply) =>
    set((s) => {
      const events = bySequence(reply.events);
      const snoozed = new Set(s.snoozedCriticalIds);
      let modalEventId: string | null;
      if (s.modalEventId !== null && events.some((e) => e.id === s.modalEventId && e.severity === "critical")) {
        modalEventId = s.modalEventId;
      } else if (s.loaded) {
        // Later replies: only a critical announcement that is new in this reply pops up.
        const previous = new Set(s.events.map((e) => e.id));
        modalEventId = firstCritical(events, (e) => previous.has(e.id) || snoozed.has(e.id));
      } else {
        modalEventId = firstCritical(events, (e) => snoozed.has(e.id));
      }
      return { events, modalEventId, loaded: true, acknowledgeError: null };
    }),
  applyAcknowledgement: (reply) =>
    set((s) => {
      const events = bySequence(reply.events);
      const snoozed = new Set(s.snoozedCriticalIds);
      return {
        events,
        modalEventId: firstCritical(events, (e) => snoozed.has(e.id)),
        loaded: true,
        acknowledgeError: null,
      };
    }),
  snoozeCritical: (id) =>
    set((s) => ({
      snoozedCriticalIds: s.snoozedCriticalIds.includes(id) ? s.snoozedCriticalIds : [...s.snoozedCriticalIds, id],
      modalEventId: s.modalEventId === id ? null : s.modalEventId,
    })),
  setAcknowledgeError: (text) => set({ acknowledgeError: text }),
}));

/** The announcement's texts in the interface language, else in English. */
export function newsTranslation(event: NewsEvent, locale: string): NewsTranslation {
  return event.translations[locale] ?? event.translations.en;
}
