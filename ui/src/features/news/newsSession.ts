// The news side effects: the checks (shared while one runs), their schedule, the
// acknowledgement and opening an announcement's link.
import { BackendApi } from "../../base/backend";
import { shell } from "../../base/shell";
import { useNewsStore, type NewsReply } from "./newsStore";

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 21_600_000;

let running: Promise<void> | null = null;

/** One check_news call applied to the store; while one runs, that same one is handed back. */
export function checkNewsOnce(): Promise<void> {
  if (running) return running;
  running = (async () => {
    try {
      const reply = (await BackendApi.checkNews()) as NewsReply;
      useNewsStore.getState().applyCheck(reply);
    } catch (err) {
      console.warn("[tamsel] news check failed", err);
    } finally {
      running = null;
    }
  })();
  return running;
}

/** One check shortly after start, then one every six hours; the returned function stops both. */
export function scheduleNewsChecks(): () => void {
  const first = setTimeout(() => void checkNewsOnce(), FIRST_CHECK_DELAY_MS);
  const every = setInterval(() => void checkNewsOnce(), CHECK_INTERVAL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}

export async function acknowledgeNewsEvent(id: string): Promise<void> {
  const store = useNewsStore.getState();
  store.setAcknowledgeError(null);
  try {
    const reply = (await BackendApi.acknowledgeNews(id)) as NewsReply;
    useNewsStore.getState().applyAcknowledgement(reply);
  } catch (err) {
    useNewsStore.getState().setAcknowledgeError(typeof err === "string" ? err : String(err));
  }
}

/**
 * Hands the opener the link as the URL parser serialises it, and only an https one; the
 * raw text never reaches the opener.
 */
export function openNewsAction(raw: string): void {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return;
  }
  if (url.protocol !== "https:") return;
  shell.openUrl(url.href).catch((err) => console.warn("[tamsel] could not open the news link", err));
}

export function resetNewsSessionForTests(): void {
  running = null;
}
