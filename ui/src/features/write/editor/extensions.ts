// Everything an editor state of a chapter is built from: the base extensions in their fixed
// order, the decorations over the prose, the chapter header, and the three reconfigurable
// slots (behaviour, header metadata, codex look-up); the slots and the decorations have files
// of their own.
import { defaultKeymap, history, historyKeymap, redo } from "@codemirror/commands";
import { closeSearchPanel, findNext, openSearchPanel, searchKeymap } from "@codemirror/search";
import { EditorSelection, EditorState, StateField, type Extension } from "@codemirror/state";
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
import { useUiStore } from "../../../base/stores/uiStore";
import { translateFor } from "../../../i18n/translate";
import type { TranslationKey } from "../../../i18n/en";
import { smartQuotesFilter, toggleBold, toggleItalic } from "./formatting";
import { keepFramesComing } from "../../../base/frameClock";
import { spellingUnderlines } from "./spelling";
import { typedTextAsTransaction } from "./typedText";
import { caretRest } from "./caretRest";
import { chapterEyebrow, type CodexLinkLookup } from "./textMarks";
import {
  behaviourSlot,
  codexLookupFacet,
  headerMetaFacet,
  headerSlot,
  lookupSlot,
  wikilinkPressFacet,
  type BehaviourOptions,
  type ChapterHeaderMeta,
} from "./slots";
import {
  calloutPrefixes,
  computeCallouts,
  computeDialogue,
  computeEmphasis,
  computeParagraphCounts,
  computeThoughts,
  computeWikilinks,
  decorationPlugin,
  wholeParagraphs,
} from "./textDecorations";

export * from "./slots";
export * from "./textDecorations";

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
    caretRest,
    EditorView.lineWrapping,
    keymap.of([...formatKeys, ...defaultKeymap, ...historyKeys, ...searchKeys]),
    chapterHeaderField,
    caretScrollMargins,
    decorationPlugin(computeCallouts),
    calloutPrefixes,
    EditorView.atomicRanges.of((view) => view.plugin(calloutPrefixes)?.marks.decorations ?? Decoration.none),
    decorationPlugin(computeDialogue),
    decorationPlugin(computeEmphasis),
    decorationPlugin(computeThoughts),
    decorationPlugin(computeParagraphCounts, undefined, wholeParagraphs),
    decorationPlugin(computeWikilinks, (u) => u.startState.facet(codexLookupFacet) !== u.state.facet(codexLookupFacet)),
    wikilinkPresses,
    EditorState.allowMultipleSelections.of(true),
    spellingUnderlines(),
    // The text's name for a screen reader, in the interface language of the moment. The web
    // view's checker is off in the text: the underlines are the editor's own.
    // The text is the scroller's tab stop (a scrolling box must hold one).
    EditorView.contentAttributes.of(() => ({ spellcheck: "false", tabindex: "0", "aria-label": translateFor(useUiStore.getState().locale, "editor.textLabel") })),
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
