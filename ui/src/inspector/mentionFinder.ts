// joins findCodexMentions at merge
// A stand-in with the mention finder's signature and results, until the shared finder is
// joined in; the revision panel's suggested links read it.
import type { CodexEntry } from "../app/types";

export interface CodexMentionEvidence {
  matchedText: string;
  preview: string;
}

export interface CodexMention {
  entry: CodexEntry;
  matchedText: string;
  matchCount: number;
  evidence: CodexMentionEvidence[];
}

const WIKILINK = /\[\[[^[\]\n]+(?:\|[^[\]\n]+)?\]\]/g;
const WORD_CHAR = /[\p{L}\p{N}_]/u;

function escape(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function preview(text: string, start: number, end: number): string {
  const from = Math.max(0, start - 54);
  const to = Math.min(text.length, end + 54);
  const body = text.slice(from, to).replace(/\s+/g, " ").trim();
  return `${from > 0 ? "..." : ""}${body}${to < text.length ? "..." : ""}`;
}

export function findCodexMentions(
  text: string,
  entries: readonly CodexEntry[],
  linkedIds: readonly string[] = [],
  ignoredIds: readonly string[] = [],
): CodexMention[] {
  if (text.trim() === "" || entries.length === 0) return [];
  const links: [number, number][] = [];
  for (const m of text.matchAll(WIKILINK)) links.push([m.index, m.index + m[0].length]);
  const out: CodexMention[] = [];
  for (const entry of entries) {
    if (entry.kind === "note" || linkedIds.includes(entry.id) || ignoredIds.includes(entry.id)) continue;
    const keys = new Set<string>();
    const terms: { term: string; words: string[] }[] = [];
    for (const raw of [entry.name, ...(entry.aliases ?? [])]) {
      const term = raw.trim();
      if ([...term].length < 2) continue;
      const words = term.split(/\s+/).filter((w) => w !== "");
      const key = words.join(" ").toLocaleLowerCase();
      if (key === "" || keys.has(key)) continue;
      keys.add(key);
      terms.push({ term, words });
    }
    terms.sort((a, b) => b.term.length - a.term.length);
    const kept: [number, number][] = [];
    const row: CodexMention = { entry, matchedText: "", matchCount: 0, evidence: [] };
    for (const { term, words } of terms) {
      const re = new RegExp(words.map(escape).join("\\s+"), "giu");
      for (const m of text.matchAll(re)) {
        const start = m.index;
        const end = start + m[0].length;
        const before = start > 0 ? String.fromCodePoint(text.codePointAt(start - 1) ?? 0) : "";
        const after = end < text.length ? String.fromCodePoint(text.codePointAt(end) ?? 0) : "";
        if ((before && WORD_CHAR.test(before)) || (after && WORD_CHAR.test(after))) continue;
        const overlaps = (r: [number, number]) => start < r[1] && end > r[0];
        if (links.some(overlaps) || kept.some(overlaps)) continue;
        kept.push([start, end]);
        if (row.matchCount === 0) row.matchedText = term;
        row.matchCount++;
        if (row.evidence.length < 3) row.evidence.push({ matchedText: m[0], preview: preview(text, start, end) });
      }
    }
    if (row.matchCount > 0) out.push(row);
  }
  const collator = new Intl.Collator();
  out.sort((a, b) => b.matchCount - a.matchCount || collator.compare(a.entry.name, b.entry.name));
  return out;
}
