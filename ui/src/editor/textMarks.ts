// The marks the editor draws over the prose, computed from plain text so that they can be
// worked out for just the part of a chapter on screen. Every function takes the text of one
// range and the document offset where that text starts, and returns document positions.

export interface TextMark {
  from: number;
  to: number;
  cls: string;
}

export interface CalloutMarks {
  lineFrom: number;
  prefix: [number, number];
  label: [number, number];
  colon: [number, number];
}

const CALLOUT = /^(\s*)>\s+(TODO|FIXME|NOTE)(:)\s*/i;

/** Callouts of whole lines: `lines` are the texts of consecutive lines, the first starting at `offset`. */
export function calloutMarks(lines: readonly string[], offset: number): CalloutMarks[] {
  const out: CalloutMarks[] = [];
  let pos = offset;
  for (const line of lines) {
    const m = CALLOUT.exec(line);
    if (m) {
      const indent = m[1].length;
      // ">" with the white space after it: everything before the keyword.
      const prefixLen = m[0].indexOf(m[2], indent) - indent;
      const prefixFrom = pos + indent;
      const labelFrom = prefixFrom + prefixLen;
      const colonFrom = labelFrom + m[2].length;
      out.push({
        lineFrom: pos,
        prefix: [prefixFrom, labelFrom],
        label: [labelFrom, colonFrom],
        colon: [colonFrom, colonFrom + 1],
      });
    }
    pos += line.length + 1;
  }
  return out;
}

function allMatches(re: RegExp, text: string, offset: number, cls: string): TextMark[] {
  const out: TextMark[] = [];
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0].length === 0) {
      re.lastIndex++;
      continue;
    }
    out.push({ from: offset + m.index, to: offset + m.index + m[0].length, cls });
  }
  return out;
}

const DIALOGUE = /(["\u201C])([^"\u201C\u201D\n]*)([\u201D"])/g;
const THOUGHT = /\*([^*\n]+?)\*/g;

export function dialogueMarks(text: string, offset: number): TextMark[] {
  return allMatches(DIALOGUE, text, offset, "cm-dialogue");
}

export function thoughtMarks(text: string, offset: number): TextMark[] {
  return allMatches(THOUGHT, text, offset, "cm-thought");
}

const CODE_SPAN = /`[^`\n]*`/g;
const WIKILINK_SPAN = /\[\[[^\]\n]*\]\]/g;
const BOLD = /(\*\*|__)(?=\S)([\s\S]+?)(?<=\S)\1/g;
const ITALIC_STAR = /(\*)(?=\S)([^*\n]+?)(?<=\S)\*/g;
const ITALIC_UNDERSCORE = /(?<![A-Za-z0-9_])(_)(?=\S)([^_\n]+?)(?<=\S)_(?![A-Za-z0-9_])/g;

type Span = [number, number];

function spans(re: RegExp, text: string): Span[] {
  const out: Span[] = [];
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) out.push([m.index, m.index + m[0].length]);
  return out;
}

function byStartThenEnd(a: { from: number; to: number }, b: { from: number; to: number }) {
  return a.from - b.from || a.to - b.to;
}

/**
 * Bold and italic markers. Inline code and wikilinks are protected: emphasis lying inside
 * them is not drawn; a bold span protects itself, so italics are looked for only between.
 */
export function emphasisMarks(text: string, offset: number): TextMark[] {
  const marks: TextMark[] = [];
  const guarded: Span[] = [...spans(CODE_SPAN, text), ...spans(WIKILINK_SPAN, text)];
  const inside = (from: number, to: number) => guarded.some(([a, b]) => from >= a && to <= b);

  BOLD.lastIndex = 0;
  for (let m = BOLD.exec(text); m; m = BOLD.exec(text)) {
    const from = m.index;
    const to = from + m[0].length;
    if (inside(from, to)) continue;
    marks.push({ from: offset + from, to: offset + from + 2, cls: "cm-md-marker" });
    marks.push({ from: offset + from + 2, to: offset + to - 2, cls: "cm-md-bold" });
    marks.push({ from: offset + to - 2, to: offset + to, cls: "cm-md-marker" });
    guarded.push([from, to]);
  }

  // The gaps between the protected ranges, merged.
  const sorted = [...guarded].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const gaps: Span[] = [];
  let cursor = 0;
  for (const [a, b] of sorted) {
    if (a > cursor) gaps.push([cursor, a]);
    cursor = Math.max(cursor, b);
  }
  if (cursor < text.length) gaps.push([cursor, text.length]);

  for (const [a, b] of gaps) {
    const gap = text.slice(a, b);
    for (const re of [ITALIC_STAR, ITALIC_UNDERSCORE]) {
      re.lastIndex = 0;
      for (let m = re.exec(gap); m; m = re.exec(gap)) {
        const from = offset + a + m.index;
        const to = from + m[0].length;
        marks.push({ from, to: from + 1, cls: "cm-md-marker" });
        marks.push({ from: from + 1, to: to - 1, cls: "cm-md-italic" });
        marks.push({ from: to - 1, to, cls: "cm-md-marker" });
      }
    }
  }
  return marks.sort(byStartThenEnd);
}

export interface CodexLinkTarget {
  id: string;
  kind: string;
}

export type CodexLinkLookup = ReadonlyMap<string, CodexLinkTarget>;

export interface WikilinkMark {
  from: number;
  to: number;
  target: CodexLinkTarget | null;
}

const WIKILINK = /\[\[([^[\]\n|]+)(?:\|([^[\]\n]+))?\]\]/g;

export function wikilinkMarks(text: string, offset: number, lookup: CodexLinkLookup): WikilinkMark[] {
  const out: WikilinkMark[] = [];
  WIKILINK.lastIndex = 0;
  for (let m = WIKILINK.exec(text); m; m = WIKILINK.exec(text)) {
    const key = m[1].trim().toLowerCase();
    out.push({ from: offset + m.index, to: offset + m.index + m[0].length, target: lookup.get(key) ?? null });
  }
  return out;
}

/**
 * The codex look-up of link targets: every entry's name first (a later entry with the same
 * name replaces an earlier one), then aliases, each only where no name or earlier alias has
 * claimed the key.
 */
export function buildCodexLinkLookup(
  entries: readonly { id: string; kind: string; name: string; aliases?: readonly string[] }[],
): Map<string, CodexLinkTarget> {
  const map = new Map<string, CodexLinkTarget>();
  for (const e of entries) {
    const key = (e.name ?? "").trim().toLowerCase();
    if (key !== "") map.set(key, { id: e.id, kind: e.kind });
  }
  for (const e of entries) {
    for (const alias of e.aliases ?? []) {
      if (typeof alias !== "string") continue;
      const key = alias.trim().toLowerCase();
      if (key !== "" && !map.has(key)) map.set(key, { id: e.id, kind: e.kind });
    }
  }
  return map;
}

/** "Chapter" eyebrow numbers: words up to twelve, digits from there on. */
const NUMBER_WORDS = ["One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"];

export function chapterEyebrow(index: number | undefined): string | null {
  if (index === undefined || !Number.isFinite(index) || index < 1) return null;
  return `Chapter ${index <= 12 ? NUMBER_WORDS[index - 1] : String(index)}`;
}

export function paragraphCountLabel(count: number): string {
  return ` · ${count} ${count === 1 ? "word" : "words"}`;
}
