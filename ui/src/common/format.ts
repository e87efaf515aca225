// Small labels shared by the views: the welcome screen's times and counts, snapshot stamps.
import { isSupportedLocale, numberTag } from "../i18n/locales";
import { formatNumber, translateCount, translateFor } from "../i18n/translate";

/** How long ago a time text was, in the interface language; empty for an empty or unreadable text. */
export function relativeTime(text: string | null | undefined, locale: string, now: number = Date.now()): string {
  if (!text) return "";
  const t = Date.parse(text);
  if (Number.isNaN(t)) return "";
  const m = Math.floor((now - t) / 60000);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  const w = Math.floor(d / 7);
  if (m < 1) return translateFor(locale, "common.justNow");
  if (m < 60) return translateCount(locale, "common.minutesAgo", m);
  if (h < 24) return translateCount(locale, "common.hoursAgo", h);
  if (d < 2) return translateFor(locale, "common.yesterday");
  if (d < 7) return translateCount(locale, "common.daysAgo", d);
  if (d < 30) return translateCount(locale, "common.weeksAgo", w);
  // English keeps the system's own date format; every other language writes its own.
  return new Date(t).toLocaleDateString(isSupportedLocale(locale) && locale !== "en" ? numberTag(locale) : undefined);
}

/** 12345 → "12k", 1234 → "1.2k", 999 → "999" (in the locale's digits). */
export function compactWordCount(n: number, locale: string): string {
  if (n >= 10000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return formatNumber(locale, n);
}

/** Folder names made from titles are cut to this many bytes (all of them ASCII). */
export const MAX_SLUG_BYTES = 200;

/**
 * The folder name a title becomes, exactly as the back end makes it: ASCII letters
 * lower-cased and digits kept; every run of anything else (each non-ASCII character
 * included, whatever its case) one "-", none leading or trailing; at most 200 bytes;
 * "untitled" when nothing is left. Only ASCII letters change case, so "İ" or the Kelvin
 * sign never turn into Latin letters the back end would not write.
 */
export function folderSlug(title: string): string {
  let out = "";
  let lastDash = false;
  for (const ch of title) {
    const c = ch.codePointAt(0) ?? 0;
    if ((c >= 0x61 && c <= 0x7a) || (c >= 0x30 && c <= 0x39)) {
      out += ch;
      lastDash = false;
    } else if (c >= 0x41 && c <= 0x5a) {
      out += String.fromCharCode(c + 0x20);
      lastDash = false;
    } else if (out !== "" && !lastDash) {
      out += "-";
      lastDash = true;
    }
  }
  out = out.slice(0, MAX_SLUG_BYTES).replace(/-+$/, "");
  return out === "" ? "untitled" : out;
}

// A snapshot stamp "YYYYMMDD-HHMMSS"; a later snapshot of the same second carries "-NN" after the time.
export const SNAPSHOT_STAMP = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(?:-(\d{2}))?$/;

/** A snapshot stamp as "YYYY-MM-DD HH:MM" (one of a later snapshot of the second the same); any other text unchanged. */
export function stampLabel(stamp: string): string {
  const m = SNAPSHOT_STAMP.exec(stamp);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : stamp;
}
