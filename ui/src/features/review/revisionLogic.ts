// The revision panel's figures and texts that do not depend on the view.
import type { FlatChapter } from "../../base/stores/helpers";
import { pluralCategory, translateCount, translateFor, type KeyAfter } from "../../i18n/translate";

export interface Annotation {
  id: string;
  from: number;
  to: number;
  quote: string;
  body: string;
  done: boolean;
  created: string;
}

export interface TodoMarker {
  file: string;
  title: string;
  line: number;
  text: string;
}

export const QUOTE_UNITS = 240;

/** The chapter's annotation records (anything without an id left out). */
export function annotationsOf(raw: readonly unknown[] | undefined): Annotation[] {
  const out: Annotation[] = [];
  for (const item of raw ?? []) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== "string") continue;
    out.push({
      id: r.id,
      from: typeof r.from === "number" ? r.from : 0,
      to: typeof r.to === "number" ? r.to : 0,
      quote: typeof r.quote === "string" ? r.quote : "",
      body: typeof r.body === "string" ? r.body : "",
      done: r.done === true,
      created: typeof r.created === "string" ? r.created : "",
    });
  }
  return out;
}

/** The first 240 UTF-16 units of a selection, one fewer when the cut would split a surrogate pair. */
export function noteQuote(text: string): string {
  if (text.length <= QUOTE_UNITS) return text;
  const last = text.charCodeAt(QUOTE_UNITS - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? QUOTE_UNITS - 1 : QUOTE_UNITS;
  return text.slice(0, end);
}

/** A new annotation's id: "ann-" and the time in milliseconds in base 36. */
export function annotationId(now: number): string {
  return `ann-${now.toString(36)}`;
}

/** How long ago a time was, in the panel's short form; an unparsable time gives "". */
export function noteAge(created: string, now: number = Date.now(), locale = "en"): string {
  const then = Date.parse(created);
  if (Number.isNaN(then)) return "";
  const ago = (key: KeyAfter<"revision.age.">, count: number) => translateFor(locale, `revision.age.${key}`, { count });
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 45) return translateFor(locale, "revision.age.justNow");
  const m = Math.floor(s / 60);
  if (m < 60) return ago("minutes", m);
  const h = Math.floor(m / 60);
  if (h < 24) return ago("hours", h);
  const d = Math.floor(h / 24);
  if (d < 7) return translateCount(locale, "revision.age.days", d);
  const w = Math.floor(d / 7);
  if (w < 5) return ago("weeks", w);
  const mo = Math.floor(d / 30);
  if (mo < 12) return ago("months", mo);
  return ago("years", Math.floor(d / 365));
}

// A marker word written in capitals and followed by white space ("NOTE check the date"), or
// in any case followed by a colon or a hyphen, white space allowed before it ("note: this",
// "fixme - later"). A lower-case word before a space is prose: "a single note that rolled".
const MARKER_IN_CAPITALS = /\b(?:TODO|FIXME|NOTE)\b\s/;
const MARKER_BEFORE_MARK = /\b(?:TODO|FIXME|NOTE)\b\s*[:-]/i;
const MARKER_WORD = /\b(TODO|FIXME|NOTE)\b/i;

/** Whether a line carries a TODO, FIXME or NOTE marker. */
export function isTodoMarkerLine(line: string): boolean {
  return MARKER_IN_CAPITALS.test(line) || MARKER_BEFORE_MARK.test(line);
}

/** The marker lines of one chapter's text, 1-based, trimmed. */
export function todoMarkers(file: string, title: string, text: string): TodoMarker[] {
  const out: TodoMarker[] = [];
  text.split(/\r?\n/).forEach((line, i) => {
    if (isTodoMarkerLine(line)) out.push({ file, title, line: i + 1, text: line.trim() });
  });
  return out;
}

/** The marker's tag: the first marker word in its text, upper-cased; "TODO" when none. */
export function todoTag(text: string): string {
  const m = MARKER_WORD.exec(text);
  return m ? m[1].toUpperCase() : "TODO";
}

/** Minutes of reading: none under 100 words, else a quarter-thousand words a minute, rounded up. */
export function readingMinutes(words: number): number {
  return words < 100 ? 0 : Math.ceil(words / 250);
}

const UK_TIMES = { one: "раз", few: "рази", many: "разів", other: "разів" } as const;

/** "time"/"times", in Ukrainian its three forms; in every other language its one and many. */
export function timesWord(locale: string, count: number): string {
  if (locale === "uk") return UK_TIMES[pluralCategory("uk", count)];
  return translateFor(locale, count === 1 ? "revision.timeOne" : "revision.timeMany");
}

/** The 1-based line of a position in a text; null when the position lies outside it. */
export function lineOfPosition(text: string, pos: number): number | null {
  if (!Number.isInteger(pos) || pos < 0 || pos > text.length) return null;
  let line = 1;
  let at = text.indexOf("\n");
  while (at >= 0 && at < pos) {
    line++;
    at = text.indexOf("\n", at + 1);
  }
  return line;
}

export interface ManuscriptFigures {
  chapters: Record<"draft" | "revised" | "final", number>;
  words: Record<"draft" | "revised" | "final", number>;
  needsWork: number;
  openNotes: number;
  total: number;
  progress: number;
}

export function manuscriptFigures(
  chapters: readonly FlatChapter[],
  wordCounts: Readonly<Record<string, number>>,
  target: number | null | undefined,
): ManuscriptFigures {
  const f: ManuscriptFigures = {
    chapters: { draft: 0, revised: 0, final: 0 },
    words: { draft: 0, revised: 0, final: 0 },
    needsWork: 0,
    openNotes: 0,
    total: 0,
    progress: 0,
  };
  for (const c of chapters) {
    const status = c.status === "revised" || c.status === "final" ? c.status : "draft";
    const words = wordCounts[c.file] ?? 0;
    f.chapters[status]++;
    f.words[status] += words;
    f.total += words;
    if (c.needs_work) f.needsWork++;
    f.openNotes += annotationsOf(c.annotations).filter((a) => !a.done).length;
  }
  if (typeof target === "number" && target > 0) f.progress = Math.min(1, f.total / target);
  return f;
}

/** The order of the marginalia: notes newest first, then the TODO markers by line. */
export function sortNotesNewestFirst<T extends { created: string }>(notes: readonly T[]): T[] {
  const time = (n: T) => {
    const v = Date.parse(n.created);
    return Number.isNaN(v) ? -Infinity : v;
  };
  return [...notes].sort((a, b) => time(b) - time(a));
}

/** "> " before every line of a selection, then a blank line: the assistant's quotation. */
export function quoteForAssistant(text: string): string {
  return `> ${text.replace(/\n/g, "\n> ")}\n\n`;
}
