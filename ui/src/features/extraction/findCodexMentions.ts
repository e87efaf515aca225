// Finds the codex entries a chapter names without linking them: names and aliases as whole
// words, outside [[wikilinks]], counted per entry with a few previews.
import type { CodexEntry } from "../../base/types";

export interface MentionEvidence {
  matchedText: string;
  preview: string;
}

export interface CodexMention {
  entry: CodexEntry;
  matchedText: string;
  matchCount: number;
  evidence: MentionEvidence[];
}

const WIKILINK = /\[\[[^[\]\r\n]+(?:\|[^[\]\r\n]+)?\]\]/g;
const WORD_RUN = /[\p{L}\p{Nd}_]+/gu;
const LEADING_RUN = /^[\p{L}\p{Nd}_]+/u;
const PREVIEW_SPAN = 54;
const MAX_EVIDENCE = 3;

interface Term {
  text: string;
  /** The pattern's source: the words, white space between them, whole words only. */
  source: string;
  /** Sticky and case-insensitive, taken when the text first offers a place to try it. */
  pattern: RegExp | null;
  matches: number[]; // start, end pairs in text order
}

function codePointLength(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}

// Only the characters that have a meaning in a pattern: with the "u" flag any other escaped
// character ("\-" among them) makes the pattern invalid.
function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

/** Moves `count` code points back from `index`, never splitting a surrogate pair. */
function stepBack(text: string, index: number, count: number): number {
  let i = index;
  for (let k = 0; k < count && i > 0; k++) {
    i--;
    if (i > 0 && isLowSurrogate(text.charCodeAt(i)) && isHighSurrogate(text.charCodeAt(i - 1))) i--;
  }
  return i;
}

function stepForward(text: string, index: number, count: number): number {
  let i = index;
  for (let k = 0; k < count && i < text.length; k++) {
    i++;
    if (i < text.length && isLowSurrogate(text.charCodeAt(i)) && isHighSurrogate(text.charCodeAt(i - 1))) i++;
  }
  return i;
}

function isHighSurrogate(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLowSurrogate(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff;
}

/** 54 characters either side of the match, white space collapsed, "..." where the window is cut. */
export function mentionPreview(text: string, start: number, end: number): string {
  const from = stepBack(text, start, PREVIEW_SPAN);
  const to = stepForward(text, end, PREVIEW_SPAN);
  const body = text.slice(from, to).replace(/\s+/gu, " ").trim();
  return `${from > 0 ? "..." : ""}${body}${to < text.length ? "..." : ""}`;
}

function termKey(term: string, locale: string | undefined): string {
  return term.split(/\s+/u).filter(Boolean).join(" ").toLocaleLowerCase(locale);
}

// Equal for any two runs that match each other case-insensitively (Kelvin sign and k, final
// and medial sigma, long s and s); a few unequal runs share a key too, and the pattern decides.
function foldKey(run: string): string {
  return ASCII.test(run) ? run.toUpperCase() : run.toLowerCase().toUpperCase();
}

const ASCII = /^[\x00-\x7f]*$/;

/** The folded first run of word characters, when the term begins with one. */
function leadingRun(term: string): string | null {
  const m = LEADING_RUN.exec(term);
  return m ? foldKey(m[0]) : null;
}

function buildTerms(entry: CodexEntry, locale: string | undefined): Term[] {
  const seen = new Set<string>();
  const terms: Term[] = [];
  for (const raw of [entry.name, ...(entry.aliases ?? [])]) {
    if (typeof raw !== "string") continue;
    const text = raw.trim();
    if (codePointLength(text) < 2) continue;
    const key = termKey(text, locale);
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    const words = text.split(/\s+/u).filter(Boolean).map(escapeRegExp);
    const source = `(?<![\\p{L}\\p{Nd}_])${words.join("\\s+")}(?![\\p{L}\\p{Nd}_])`;
    terms.push({ text, source, pattern: null, matches: [] });
  }
  // Longest first; equal lengths keep the name before the aliases.
  return terms
    .map((t, i) => ({ t, i, n: codePointLength(t.text) }))
    .sort((a, b) => b.n - a.n || a.i - b.i)
    .map((x) => x.t);
}

// The compiled patterns, kept from one search to the next: the mentions are looked for again
// every time the chapter's words are counted while the author types, and compiling each
// matched term's pattern anew cost more than the search itself. A sticky pattern's only state
// is its lastIndex, which every use sets first.
const PATTERNS = new Map<string, RegExp>();
const MAX_PATTERNS = 10_000;

function patternFor(source: string): RegExp {
  let pattern = PATTERNS.get(source);
  if (pattern === undefined) {
    if (PATTERNS.size >= MAX_PATTERNS) PATTERNS.clear();
    pattern = new RegExp(source, "iuy");
    PATTERNS.set(source, pattern);
  }
  return pattern;
}

function collect(term: Term, text: string, start: number): void {
  const last = term.matches.length;
  // Matches of one term never overlap each other, as a left-to-right search finds them.
  if (last > 0 && start < term.matches[last - 1]) return;
  term.pattern ??= patternFor(term.source);
  term.pattern.lastIndex = start;
  const m = term.pattern.exec(text);
  if (m) term.matches.push(start, start + m[0].length);
}

function overlapsAny(ranges: number[], start: number, end: number): boolean {
  for (let i = 0; i < ranges.length; i += 2) if (start < ranges[i + 1] && ranges[i] < end) return true;
  return false;
}

/**
 * The unlinked, unignored entries (notes never) that the text mentions, most mentioned first,
 * then by name.
 */
export function findCodexMentions(
  text: string,
  entries: readonly CodexEntry[],
  linkedIds: readonly string[] = [],
  ignoredIds: readonly string[] = [],
  locale?: string,
): CodexMention[] {
  if (text.trim() === "" || entries.length === 0) return [];

  const links: number[] = [];
  for (const m of text.matchAll(WIKILINK)) links.push(m.index, m.index + m[0].length);

  const skipped = new Set([...linkedIds, ...ignoredIds]);
  const perEntry: { entry: CodexEntry; terms: Term[] }[] = [];
  // Terms indexed by the lower-cased run of word characters they begin with: only text words
  // equal to it can start a match, so one pass over the text's words finds every candidate.
  const byRun = new Map<string, Term[]>();
  const unindexed: Term[] = [];
  for (const entry of entries) {
    if (entry.kind === "note" || skipped.has(entry.id)) continue;
    const terms = buildTerms(entry, locale);
    if (terms.length === 0) continue;
    perEntry.push({ entry, terms });
    for (const term of terms) {
      const run = leadingRun(term.text);
      if (run === null) {
        unindexed.push(term);
        continue;
      }
      const list = byRun.get(run);
      if (list) list.push(term);
      else byRun.set(run, [term]);
    }
  }
  if (perEntry.length === 0) return [];

  if (byRun.size > 0) {
    for (const m of text.matchAll(WORD_RUN)) {
      const terms = byRun.get(foldKey(m[0]));
      if (terms) for (const term of terms) collect(term, text, m.index);
    }
  }
  for (const term of unindexed) {
    // A term that begins with punctuation is searched for on its own.
    const search = new RegExp(term.source, "giu");
    for (const m of text.matchAll(search)) term.matches.push(m.index, m.index + m[0].length);
  }

  const results: CodexMention[] = [];
  for (const { entry, terms } of perEntry) {
    const kept: number[] = [];
    let matchedText = "";
    const evidence: MentionEvidence[] = [];
    for (const term of terms) {
      const ms = term.matches;
      for (let i = 0; i < ms.length; i += 2) {
        const start = ms[i];
        const end = ms[i + 1];
        if (overlapsAny(links, start, end) || overlapsAny(kept, start, end)) continue;
        if (kept.length === 0) matchedText = term.text;
        kept.push(start, end);
        if (evidence.length < MAX_EVIDENCE) {
          evidence.push({ matchedText: text.slice(start, end), preview: mentionPreview(text, start, end) });
        }
      }
    }
    if (kept.length > 0) results.push({ entry, matchedText, matchCount: kept.length / 2, evidence });
  }
  const collator = new Intl.Collator(locale);
  results.sort((a, b) => b.matchCount - a.matchCount || collator.compare(a.entry.name, b.entry.name));
  return results;
}
