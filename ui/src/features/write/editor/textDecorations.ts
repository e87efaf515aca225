// The decorations over the prose a chapter shows: callouts, dialogue, emphasis and thoughts,
// paragraph counts and wikilinks, each taken over the visible ranges only.
import { EditorState, type Range, type Text } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { countWords } from "../../../base/textStats";
import { useUiStore } from "../../../base/stores/uiStore";
import { eachParagraph, isBlank, widenToParagraphs, type TextRange } from "./paragraphs";
import {
  calloutMarks,
  dialogueMarks,
  emphasisAndThoughtMarks,
  paragraphCountLabel,
  wikilinkMarks,
  type EmphasisAndThoughts,
  type TextMark,
} from "./textMarks";
import { codexLookupFacet } from "./slots";
import { ParagraphMarks } from "./paragraphMarks";

// ---- Text decorations over the visible ranges --------------------------------------------------

export type { TextRange };

type Compute = (state: EditorState, ranges: readonly TextRange[]) => Range<Decoration>[];

function wholeLines(state: EditorState, ranges: readonly TextRange[]): TextRange[] {
  const out: TextRange[] = [];
  for (const r of ranges) {
    const from = state.doc.lineAt(r.from).from;
    const to = state.doc.lineAt(r.to).to;
    const last = out[out.length - 1];
    if (last && from <= last.to + 1) last.to = Math.max(last.to, to);
    else out.push({ from, to });
  }
  return out;
}

const markCache = new Map<string, Decoration>();
function mark(cls: string): Decoration {
  let d = markCache.get(cls);
  if (!d) {
    d = Decoration.mark({ class: cls });
    markCache.set(cls, d);
  }
  return d;
}

export const computeCallouts: Compute = (state, ranges) => {
  const out: Range<Decoration>[] = [];
  for (const r of wholeLines(state, ranges)) {
    const text = state.doc.sliceString(r.from, r.to);
    for (const c of calloutMarks(text.split("\n"), r.from)) {
      out.push(Decoration.line({ class: "cm-todo-callout" }).range(c.lineFrom));
      out.push(mark("cm-todo-prefix").range(c.prefix[0], c.prefix[1]));
      out.push(mark("cm-todo-label").range(c.label[0], c.label[1]));
      out.push(mark("cm-todo-colon").range(c.colon[0], c.colon[1]));
    }
  }
  return out;
};

// The hidden "> " of a callout is also taken out of the drawn text, as one atomic piece.
// Text that is only hidden by a style rule has no place on the page, and the view, asked
// where the line begins, finds nothing: a move up onto the line then passes it by, and a
// click or an arrow key can leave the caret inside the hidden characters.
const hiddenPrefix = Decoration.replace({});

export const computeCalloutPrefixes: Compute = (state, ranges) => {
  const out: Range<Decoration>[] = [];
  for (const r of wholeLines(state, ranges)) {
    const text = state.doc.sliceString(r.from, r.to);
    for (const c of calloutMarks(text.split("\n"), r.from)) {
      if (c.prefix[1] > c.prefix[0]) out.push(hiddenPrefix.range(c.prefix[0], c.prefix[1]));
    }
  }
  return out;
};

function fromMarks(fn: (text: string, offset: number) => { from: number; to: number; cls: string }[]): Compute {
  return (state, ranges) => {
    const out: Range<Decoration>[] = [];
    for (const r of ranges) {
      for (const m of fn(state.doc.sliceString(r.from, r.to), r.from)) {
        if (m.to > m.from) out.push(mark(m.cls).range(m.from, m.to));
      }
    }
    return out;
  };
}

export const computeDialogue = fromMarks(dialogueMarks);

// How far the Markdown parse of emphasis reaches beyond a visible range, in characters, to
// find the start and end of a paragraph the range cuts: emphasis may run over the lines of
// one paragraph, never past a blank line.
export const EMPHASIS_REACH = 2000;

/** The ranges widened to whole lines, then to whole paragraphs within `EMPHASIS_REACH`, merged. */
export function emphasisRanges(state: EditorState, ranges: readonly TextRange[]): TextRange[] {
  return widenToParagraphs(state, ranges, EMPHASIS_REACH);
}

// Emphasis never runs past a blank line, so each paragraph is parsed on its own and its marks
// kept under its text: a key typed in one paragraph parses that paragraph again, not the
// screen. A fenced code block is kept whole across its blank lines.
// Only the paragraphs of the last ranges worked out are kept: every key typed makes a new
// text of its paragraph, and a cache of every text seen would keep a copy of the paragraph
// per key.
let paragraphMarks = new Map<string, EmphasisAndThoughts>();

function marksOfParagraph(text: string, kept: Map<string, EmphasisAndThoughts>): EmphasisAndThoughts {
  let marks = kept.get(text) ?? paragraphMarks.get(text);
  if (!marks) marks = emphasisAndThoughtMarks(text, 0);
  kept.set(text, marks);
  return marks;
}

/** How many paragraphs' emphasis marks are kept. */
export function keptParagraphMarks(): number {
  return paragraphMarks.size;
}

function addShifted(into: TextMark[], marks: readonly TextMark[], offset: number) {
  for (const m of marks) into.push({ from: m.from + offset, to: m.to + offset, cls: m.cls });
}

// The emphasis and the thought plugins draw from the same marks: the last ones worked out,
// kept for the document and ranges they were made for.
let lastEmphasis: { doc: Text; key: string; marks: EmphasisAndThoughts } | null = null;

function emphasisOf(state: EditorState, ranges: readonly TextRange[]): EmphasisAndThoughts {
  const widened = emphasisRanges(state, ranges);
  const key = widened.map((r) => `${r.from}:${r.to}`).join(",");
  if (lastEmphasis && lastEmphasis.doc === state.doc && lastEmphasis.key === key) return lastEmphasis.marks;
  const doc = state.doc;
  const marks: EmphasisAndThoughts = { emphasis: [], thoughts: [] };
  const kept = new Map<string, EmphasisAndThoughts>();
  const flush = (from: number, to: number) => {
    if (from < 0 || to <= from) return;
    const found = marksOfParagraph(doc.sliceString(from, to), kept);
    addShifted(marks.emphasis, found.emphasis, from);
    addShifted(marks.thoughts, found.thoughts, from);
  };
  eachParagraph(doc, widened, flush);
  paragraphMarks = kept;
  lastEmphasis = { doc, key, marks };
  return marks;
}

function decorate(marks: readonly { from: number; to: number; cls: string }[]): Range<Decoration>[] {
  const out: Range<Decoration>[] = [];
  for (const m of marks) if (m.to > m.from) out.push(mark(m.cls).range(m.from, m.to));
  return out;
}

export const computeThoughts: Compute = (state, ranges) => decorate(emphasisOf(state, ranges).thoughts);
export const computeEmphasis: Compute = (state, ranges) => decorate(emphasisOf(state, ranges).emphasis);

class ParagraphCountWidget extends WidgetType {
  constructor(
    readonly count: number,
    readonly locale: string,
  ) {
    super();
  }
  eq(other: ParagraphCountWidget) {
    return other.count === this.count && other.locale === this.locale;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-paragraph-count";
    span.setAttribute("aria-hidden", "true");
    span.textContent = paragraphCountLabel(this.count, this.locale);
    return span;
  }
  ignoreEvent() {
    return true;
  }
}

/** Line-number ranges of the paragraphs touched by the ranges, each widened to whole paragraphs. */
export function paragraphLineRanges(state: EditorState, ranges: readonly TextRange[]): [number, number][] {
  const doc = state.doc;
  const out: [number, number][] = [];
  for (const r of ranges) {
    let first = doc.lineAt(r.from).number;
    let last = doc.lineAt(r.to).number;
    while (first > 1 && !isBlank(doc.line(first - 1).text)) first--;
    while (last < doc.lines && !isBlank(doc.line(last + 1).text)) last++;
    const prev = out[out.length - 1];
    if (prev && first <= prev[1] + 1) prev[1] = Math.max(prev[1], last);
    else out.push([first, last]);
  }
  return out;
}

/** The ranges widened to whole paragraphs, however long: a paragraph's count is drawn at its end. */
export function wholeParagraphs(state: EditorState, ranges: readonly TextRange[]): TextRange[] {
  return paragraphLineRanges(state, ranges).map(([first, last]) => ({ from: state.doc.line(first).from, to: state.doc.line(last).to }));
}

export const computeParagraphCounts: Compute = (state, ranges) => {
  const doc = state.doc;
  const locale = useUiStore.getState().locale;
  const out: Range<Decoration>[] = [];
  for (const [first, last] of paragraphLineRanges(state, ranges)) {
    let lines: string[] = [];
    const close = (lineNo: number) => {
      if (lines.length === 0) return;
      const count = countWords(lines.join(" "));
      if (count > 0) {
        out.push(Decoration.widget({ widget: new ParagraphCountWidget(count, locale), side: 1 }).range(doc.line(lineNo).to));
      }
      lines = [];
    };
    for (let n = first; n <= last; n++) {
      const text = doc.line(n).text;
      if (isBlank(text)) close(n - 1);
      else lines.push(text);
    }
    close(last);
  }
  return out;
};

export const computeWikilinks: Compute = (state, ranges) => {
  const lookup = state.facet(codexLookupFacet);
  const out: Range<Decoration>[] = [];
  for (const r of ranges) {
    for (const w of wikilinkMarks(state.doc.sliceString(r.from, r.to), r.from, lookup)) {
      const deco = w.target
        ? Decoration.mark({ class: "cm-wikilink", attributes: { "data-codex-id": w.target.id } })
        : mark("cm-wikilink-unresolved");
      out.push(deco.range(w.from, w.to));
    }
  }
  return out;
};

/**
 * A plugin drawing the marks `compute` works out, paragraph by paragraph as the text changes;
 * `alsoWhen` works them all out anew, and `widen` gives the paragraphs a change reads again
 * when they reach beyond the ones around it (a count drawn at a paragraph's end).
 */
export function decorationPlugin(
  compute: Compute,
  alsoWhen?: (u: ViewUpdate) => boolean,
  widen?: (state: EditorState, ranges: readonly TextRange[]) => TextRange[],
) {
  return ViewPlugin.fromClass(
    class {
      readonly marks: ParagraphMarks;
      constructor(view: EditorView) {
        this.marks = new ParagraphMarks(compute, view, widen);
      }
      update(u: ViewUpdate) {
        this.marks.update(u, alsoWhen?.(u) ?? false);
      }
    },
    { decorations: (p) => p.marks.decorations },
  );
}

export const calloutPrefixes = decorationPlugin(computeCalloutPrefixes);

/** All text decorations of a state over the given ranges (the whole text when none are given). */
export function textDecorations(state: EditorState, ranges?: readonly TextRange[]): DecorationSet {
  const r = ranges ?? [{ from: 0, to: state.doc.length }];
  return Decoration.set(
    [computeCallouts, computeDialogue, computeEmphasis, computeThoughts, computeParagraphCounts, computeWikilinks].flatMap((c) =>
      c(state, r),
    ),
    true,
  );
}
