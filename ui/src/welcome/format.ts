// Small labels of the welcome screen.
import { formatNumber } from "../i18n/translate";

/** How long ago a time text was, in the interface language; empty for an empty or unreadable text. */
export function relativeTime(text: string | null | undefined, locale: string, now: number = Date.now()): string {
  if (!text) return "";
  const t = Date.parse(text);
  if (Number.isNaN(t)) return "";
  const m = Math.floor((now - t) / 60000);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  const w = Math.floor(d / 7);
  const uk = locale === "uk";
  if (m < 1) return uk ? "щойно" : "just now";
  if (m < 60) return uk ? `${m} хв тому` : `${m} min ago`;
  if (h < 24) return uk ? `${h} год тому` : `${h}h ago`;
  if (d < 2) return uk ? "учора" : "yesterday";
  if (d < 7) return uk ? `${d} дн тому` : `${d} days ago`;
  if (d < 30) return uk ? `${w} тиж тому` : `${w} week${w === 1 ? "" : "s"} ago`;
  return new Date(t).toLocaleDateString(uk ? "uk-UA" : undefined);
}

/** 12345 → "12k", 1234 → "1.2k", 999 → "999" (in the locale's digits). */
export function compactWordCount(n: number, locale: string): string {
  if (n >= 10000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return formatNumber(locale, n);
}

/** The folder name a title becomes: lower case, runs outside a-z and 0-9 as "-", "untitled" when nothing is left. */
export function folderSlug(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? "untitled" : slug;
}
