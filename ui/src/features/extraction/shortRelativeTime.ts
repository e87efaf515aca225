import { translateFor } from "../../i18n/translate";

/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago" since the time text; a text that is no time as it is. */
export function shortRelativeTime(text: string, now: number = Date.now(), locale = "en"): string {
  const then = Date.parse(text);
  if (Number.isNaN(then)) return text;
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (seconds < 60) return translateFor(locale, "codex.extract.justNow");
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return translateFor(locale, "codex.extract.minutesAgo", { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return translateFor(locale, "codex.extract.hoursAgo", { count: hours });
  return translateFor(locale, "codex.extract.daysAgo", { count: Math.floor(hours / 24) });
}
