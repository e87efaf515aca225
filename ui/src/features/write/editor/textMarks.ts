// The marks the editor draws over the prose, computed from plain text so that they can be
// worked out for just the part of a chapter on screen. Every function takes the text of one
// range and the document offset where that text starts, and returns document positions.
import { parser as markdownParser, type MarkdownConfig } from "@lezer/markdown";
import { translate, translateCount } from "../../../i18n/translate";
import type { TranslationKey } from "../../../i18n/en";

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

export function dialogueMarks(text: string, offset: number): TextMark[] {
  return allMatches(DIALOGUE, text, offset, "cm-dialogue");
}

// Emphasis is found by the Markdown parser, so that asterisks and underscores pair by
// CommonMark's delimiter rules as any Markdown reader pairs them: "**bell** rang and *still*"
// is one bold and one italic span, and a scene break such as "* * *" is a rule, not emphasis.
// Wikilinks are added as inline elements of their own, so that nothing inside them is emphasis.
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;
const NEWLINE = 10;
const ASTERISK = 42;

const wikilinkSpans: MarkdownConfig = {
  defineNodes: [{ name: "Wikilink" }],
  parseInline: [
    {
      name: "Wikilink",
      before: "Link",
      parse(cx, next, pos) {
        if (next !== OPEN_BRACKET || cx.char(pos + 1) !== OPEN_BRACKET) return -1;
        for (let i = pos + 2; i < cx.end; i++) {
          const c = cx.char(i);
          if (c === NEWLINE) return -1;
          if (c === CLOSE_BRACKET) return cx.char(i + 1) === CLOSE_BRACKET ? cx.addElement(cx.elt("Wikilink", pos, i + 2)) : -1;
        }
        return -1;
      },
    },
  ],
};

// The chapter's Markdown with wikilinks, as the emphasis and the spelling read it.
export const emphasisParser = markdownParser.configure([wikilinkSpans]);

export interface EmphasisAndThoughts {
  /** Markers (escapes' backslashes too), bold and italic text, sorted by start, then end. */
  emphasis: TextMark[];
  /** Single-asterisk emphasis, marked whole with its asterisks. */
  thoughts: TextMark[];
}

function byStartThenEnd(a: { from: number; to: number }, b: { from: number; to: number }) {
  return a.from - b.from || a.to - b.to;
}

/** Bold, italic and thought marks of a piece of Markdown that starts at `offset`. */
export function emphasisAndThoughtMarks(text: string, offset: number): EmphasisAndThoughts {
  const emphasis: TextMark[] = [];
  const thoughts: TextMark[] = [];
  if (text.indexOf("*") < 0 && text.indexOf("_") < 0 && text.indexOf("\\") < 0) return { emphasis, thoughts };
  emphasisParser.parse(text).iterate({
    enter(node) {
      const name = node.type.name;
      // The backslash of an escape ("\*", "\_", "\#") is a mark like the others: the
      // character after it is the author's own.
      if (name === "Escape") {
        emphasis.push({ from: offset + node.from, to: offset + node.from + 1, cls: "cm-md-marker" });
        return;
      }
      if (name !== "Emphasis" && name !== "StrongEmphasis") return;
      const size = name === "StrongEmphasis" ? 2 : 1;
      const from = offset + node.from;
      const to = offset + node.to;
      emphasis.push({ from, to: from + size, cls: "cm-md-marker" });
      emphasis.push({ from: from + size, to: to - size, cls: size === 2 ? "cm-md-bold" : "cm-md-italic" });
      emphasis.push({ from: to - size, to, cls: "cm-md-marker" });
      if (size === 1 && text.charCodeAt(node.from) === ASTERISK) thoughts.push({ from, to, cls: "cm-thought" });
    },
  });
  return { emphasis: emphasis.sort(byStartThenEnd), thoughts: thoughts.sort(byStartThenEnd) };
}

/** Bold and italic markers; nothing inside inline code or a wikilink is emphasis. */
export function emphasisMarks(text: string, offset: number): TextMark[] {
  return emphasisAndThoughtMarks(text, offset).emphasis;
}

/** Thoughts: text in single asterisks, as the Markdown reader pairs them. */
export function thoughtMarks(text: string, offset: number): TextMark[] {
  return emphasisAndThoughtMarks(text, offset).thoughts;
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

/**
 * The "Chapter" eyebrow in the interface language: the number in words up to twelve (each
 * language's own, "editor.numberWord.N"), digits from there on.
 */
export function chapterEyebrow(index: number | undefined, locale = "en"): string | null {
  if (index === undefined || !Number.isFinite(index) || index < 1) return null;
  const number = index <= 12 ? translate(locale, `editor.numberWord.${index}` as TranslationKey) : String(index);
  return translate(locale, "editor.chapterEyebrow", { number });
}

/** The word count drawn after a paragraph: " · 12 words". */
export function paragraphCountLabel(count: number, locale = "en"): string {
  return translateCount(locale, "editor.paragraphWords", count, { count: String(count) });
}
