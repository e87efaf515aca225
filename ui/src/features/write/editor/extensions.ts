// Everything an editor state of a chapter is built from: the base extensions in their fixed
// order, the decorations over the prose, the chapter header, and the three reconfigurable
// slots (behaviour, header metadata, codex look-up).
import { defaultKeymap, history, historyKeymap, redo } from "@codemirror/commands";
import { closeSearchPanel, findNext, openSearchPanel, searchKeymap } from "@codemirror/search";
import {
  Compartment,
  EditorSelection,
  EditorState,
  Facet,
  StateField,
  type Extension,
  type Range,
  type Text,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  drawSelection,
  keymap,
  type DecorationSet,
  type KeyBinding,
  type ViewUpdate,
} from "@codemirror/view";
import { countWords } from "../../../base/textStats";
import { useUiStore } from "../../../base/stores/uiStore";
import { translateFor } from "../../../i18n/translate";
import type { ChapterStatus } from "../../../base/types";
import type { TranslationKey } from "../../../i18n/en";
import { smartQuotesFilter, toggleBold, toggleItalic } from "./formatting";
import { keepFramesComing } from "../../../base/frameClock";
import { spellingUnderlines } from "./spelling";
import { eachParagraph, isBlank, widenToParagraphs, type TextRange } from "./paragraphs";
import { typedTextAsTransaction } from "./typedText";
import {
  calloutMarks,
  chapterEyebrow,
  dialogueMarks,
  emphasisAndThoughtMarks,
  paragraphCountLabel,
  wikilinkMarks,
  type CodexLinkLookup,
  type CodexLinkTarget,
  type EmphasisAndThoughts,
  type TextMark,
} from "./textMarks";

// ---- Slots -----------------------------------------------------------------------------------

export interface ChapterHeaderMeta {
  title: string;
  /** The interface language the header is drawn in. */
  locale?: string;
  status: ChapterStatus;
  index?: number;
  pov?: string;
  setting?: string;
  timeline?: string;
}

export interface BehaviourOptions {
  smartQuotes: boolean;
  typewriterScroll: boolean;
  readOnly: boolean;
  /** The interface language of the search panel's texts; English when none. */
  locale?: string;
}

export const behaviourSlot = new Compartment();
export const headerSlot = new Compartment();
export const lookupSlot = new Compartment();

export const headerMetaFacet = Facet.define<ChapterHeaderMeta | null, ChapterHeaderMeta | null>({
  combine: (values) => values[values.length - 1] ?? null,
});

const EMPTY_LOOKUP: CodexLinkLookup = new Map();
export const codexLookupFacet = Facet.define<CodexLinkLookup, CodexLinkLookup>({
  combine: (values) => values[values.length - 1] ?? EMPTY_LOOKUP,
});

/** Called when a resolved wikilink is pressed, with the entry it points at. */
export const wikilinkPressFacet = Facet.define<(target: CodexLinkTarget) => void, ((target: CodexLinkTarget) => void) | null>({
  combine: (values) => values[values.length - 1] ?? null,
});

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

function decorationPlugin(compute: Compute, alsoWhen?: (u: ViewUpdate) => boolean) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = Decoration.set(compute(view.state, view.visibleRanges), true);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged || (alsoWhen?.(u) ?? false)) {
          this.decorations = Decoration.set(compute(u.state, u.view.visibleRanges), true);
        }
      }
    },
    { decorations: (p) => p.decorations },
  );
}

const calloutPrefixes = decorationPlugin(computeCalloutPrefixes);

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

// ---- Chapter header ----------------------------------------------------------------------------

class ChapterHeaderWidget extends WidgetType {
  constructor(readonly meta: ChapterHeaderMeta) {
    super();
  }
  eq(other: ChapterHeaderWidget) {
    const a = this.meta;
    const b = other.meta;
    return (
      a.title === b.title &&
      a.locale === b.locale &&
      a.status === b.status &&
      a.index === b.index &&
      (a.pov ?? "") === (b.pov ?? "") &&
      (a.setting ?? "") === (b.setting ?? "") &&
      (a.timeline ?? "") === (b.timeline ?? "")
    );
  }
  toDOM() {
    const meta = this.meta;
    const root = document.createElement("div");
    root.className = "cm-chapter-header";
    root.setAttribute("contenteditable", "false");
    const locale = meta.locale ?? "en";
    const eyebrow = chapterEyebrow(meta.index, locale);
    if (eyebrow !== null) {
      const e = document.createElement("div");
      e.className = "cm-chapter-eyebrow";
      e.textContent = eyebrow;
      root.appendChild(e);
    }
    const h = document.createElement("h1");
    h.className = "cm-chapter-title";
    h.textContent = meta.title.trim() === "" ? translateFor(locale, "common.untitled") : meta.title;
    root.appendChild(h);
    const parts = [meta.pov, meta.setting, meta.timeline].map((p) => (p ?? "").trim()).filter((p) => p !== "");
    if (parts.length > 0) {
      const m = document.createElement("div");
      m.className = "cm-chapter-meta";
      m.textContent = parts.join(" · ");
      root.appendChild(m);
    }
    return root;
  }
  ignoreEvent() {
    return true;
  }
}

function headerDecorations(state: EditorState): DecorationSet {
  const meta = state.facet(headerMetaFacet);
  if (!meta || meta.title.trim() === "") return Decoration.none;
  return Decoration.set([Decoration.widget({ widget: new ChapterHeaderWidget(meta), block: true, side: -1 }).range(0)]);
}

export const chapterHeaderField = StateField.define<DecorationSet>({
  create: headerDecorations,
  update(value, tr) {
    if (tr.startState.facet(headerMetaFacet) !== tr.state.facet(headerMetaFacet)) return headerDecorations(tr.state);
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// ---- Scrolling the caret into sight ------------------------------------------------------

// The caret is kept two lines away from the top and bottom edges when the view scrolls it
// into sight. The line a vertical move goes to is then on the page: the view can only
// guess positions in lines it has not drawn, and its guess lands lines away.
export const caretScrollMargins = EditorView.scrollMargins.of((view) => {
  const m = Math.round(view.defaultLineHeight * 2);
  return { top: m, bottom: m };
});

// ---- Wikilink presses -----------------------------------------------------------------------

const wikilinkPresses = EditorView.domEventHandlers({
  mousedown(event, view) {
    const target = event.target instanceof Element ? event.target.closest("[data-codex-id]") : null;
    if (!target) return false;
    const id = target.getAttribute("data-codex-id");
    if (!id) return false;
    event.preventDefault();
    const lookup = view.state.facet(codexLookupFacet);
    let kind = "";
    for (const t of lookup.values()) if (t.id === id) kind = t.kind;
    view.state.facet(wikilinkPressFacet)?.({ id, kind });
    return true;
  },
});

// ---- Typewriter scrolling -------------------------------------------------------------------

export const TYPEWRITER_THRESHOLD = 0.18;

const typewriterScroll = ViewPlugin.fromClass(
  class {
    // The view outlives its chapters: a scroll asked for in the chapter shown before is dropped.
    private gone = false;
    destroy() {
      this.gone = true;
    }
    update(u: ViewUpdate) {
      if (!u.docChanged) return;
      const view = u.view;
      view.requestMeasure({
        read: () => {
          const head = view.state.selection.main.head;
          const caret = view.coordsAtPos(head);
          const area = view.scrollDOM.getBoundingClientRect();
          if (!caret || area.height <= 0) return null;
          const caretCentre = (caret.top + caret.bottom) / 2;
          const areaCentre = area.top + area.height / 2;
          return Math.abs(caretCentre - areaCentre) >= TYPEWRITER_THRESHOLD * area.height ? head : null;
        },
        write: (head) => {
          if (head === null) return;
          // A separate step after the update that asked for it.
          queueMicrotask(() => {
            if (this.gone) return;
            try {
              view.dispatch({ effects: EditorView.scrollIntoView(head, { y: "center" }) });
            } catch {
              // The view may be gone; the caret simply stays where it is.
            }
          });
        },
      });
    }
  },
);

// The texts of the editor's own search panel, by the phrase the panel asks for.
const SEARCH_PHRASES: Record<string, TranslationKey> = {
  Find: "editor.search.find",
  Replace: "editor.search.replace",
  next: "editor.search.next",
  previous: "editor.search.previous",
  all: "editor.search.all",
  "match case": "editor.search.matchCase",
  regexp: "editor.search.regexp",
  "by word": "editor.search.byWord",
  replace: "editor.search.replaceOne",
  "replace all": "editor.search.replaceAll",
  close: "editor.search.close",
  "current match": "editor.search.currentMatch",
  "on line": "editor.search.onLine",
  "replaced match on line $": "editor.search.replacedOnLine",
  "replaced $ matches": "editor.search.replacedCount",
};

/** The search panel's phrases in the language; none (the panel's English) for English. */
export function searchPhrases(locale: string): Record<string, string> | null {
  if (locale === "en") return null;
  const out: Record<string, string> = {};
  for (const [phrase, key] of Object.entries(SEARCH_PHRASES)) out[phrase] = translateFor(locale, key);
  return out;
}

export function behaviourExtensions(o: BehaviourOptions): Extension {
  const out: Extension[] = [];
  const phrases = searchPhrases(o.locale ?? "en");
  if (phrases) out.push(EditorState.phrases.of(phrases));
  if (o.smartQuotes) out.push(smartQuotesFilter);
  if (o.typewriterScroll) out.push(typewriterScroll);
  if (o.readOnly) out.push(EditorState.readOnly.of(true), EditorView.editable.of(false));
  return out;
}

// ---- Base extensions ------------------------------------------------------------------------

const formatKeys: KeyBinding[] = [
  { key: "Mod-b", run: (view) => toggleBold(view) },
  { key: "Mod-i", run: (view) => toggleItalic(view) },
];

// Redo is Mod-y and also Mod-Shift-z, the redo key of the Linux desktop.
const historyKeys: KeyBinding[] = [
  ...historyKeymap.filter((b) => b.key === "Mod-z"),
  { key: "Mod-y", run: redo, preventDefault: true },
  { key: "Mod-Shift-z", run: redo, preventDefault: true },
];

const searchKeys: KeyBinding[] = [
  { key: "Mod-f", run: openSearchPanel, scope: "editor search-panel" },
  { key: "F3", run: findNext, scope: "editor search-panel", preventDefault: true },
  { key: "Mod-g", run: findNext, scope: "editor search-panel", preventDefault: true },
  { key: "Escape", run: closeSearchPanel, scope: "editor search-panel" },
];

// The search keymap's own bindings are not used; only the four above.
void searchKeymap;

export interface SlotValues {
  behaviour: BehaviourOptions;
  header: ChapterHeaderMeta | null;
  lookup: CodexLinkLookup;
}

// A key in the editor keeps the display's frames coming while the author types.
const framesWhileTyping = EditorView.domEventHandlers({
  keydown: () => {
    keepFramesComing();
    return false;
  },
});

/**
 * A right press on a word selects it, unless it falls inside the selection: the web view's
 * menu then offers its spelling guesses, "Ignore Spelling" and "Learn Spelling" for that word
 * (it enables them only for a selected misspelling, which is underlined and checked by the web
 * view's checker too), and a guess replaces the word.
 */
export const wordUnderRightPress = EditorView.domEventHandlers({
  mousedown: (event, view) => {
    if (event.button !== 2) return false;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
    if (pos === null) return false;
    const main = view.state.selection.main;
    if (!main.empty && main.from <= pos && pos <= main.to) return false;
    const word = view.state.wordAt(pos);
    if (word === null) return false;
    // The press's own default would put the caret at the pointer again: it is kept from
    // happening (the menu still opens), and the focus is given as the press would give it.
    view.dispatch({ selection: EditorSelection.range(word.from, word.to) });
    if (!view.hasFocus) view.focus();
    return true;
  },
});

export function baseExtensions(): Extension[] {
  return [
    framesWhileTyping,
    wordUnderRightPress,
    typedTextAsTransaction,
    history(),
    drawSelection(),
    EditorView.lineWrapping,
    keymap.of([...formatKeys, ...defaultKeymap, ...historyKeys, ...searchKeys]),
    chapterHeaderField,
    caretScrollMargins,
    decorationPlugin(computeCallouts),
    calloutPrefixes,
    EditorView.atomicRanges.of((view) => view.plugin(calloutPrefixes)?.decorations ?? Decoration.none),
    decorationPlugin(computeDialogue),
    decorationPlugin(computeEmphasis),
    decorationPlugin(computeThoughts),
    decorationPlugin(computeParagraphCounts),
    decorationPlugin(computeWikilinks, (u) => u.startState.facet(codexLookupFacet) !== u.state.facet(codexLookupFacet)),
    wikilinkPresses,
    EditorState.allowMultipleSelections.of(true),
    spellingUnderlines(),
    // The text's name for a screen reader, in the interface language of the moment. The web
    // view's checker is off in the text: the underlines are the editor's own.
    EditorView.contentAttributes.of(() => ({ spellcheck: "false", "aria-label": translateFor(useUiStore.getState().locale, "editor.textLabel") })),
  ];
}

/** A new chapter state: base extensions, the three slots filled, and any extra (listeners). */
export function createChapterState(doc: string, slots: SlotValues, extra: Extension[] = []): EditorState {
  return EditorState.create({
    doc,
    extensions: [
      ...baseExtensions(),
      behaviourSlot.of(behaviourExtensions(slots.behaviour)),
      headerSlot.of(headerMetaFacet.of(slots.header)),
      lookupSlot.of(codexLookupFacet.of(slots.lookup)),
      ...extra,
    ],
  });
}
