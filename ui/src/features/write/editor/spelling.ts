// Misspelled words of the chapter, underlined. The words come from the prose only: the
// Markdown marks (heading marks, emphasis asterisks and underscores, quote and list marks),
// link targets and addresses, code, HTML and comments are left out. The back end checks
// them with the same dictionaries and the same personal word list as the web view, so the
// text on screen is underlined whether it was typed now or opened from the file.
//
// The web view's own checker is off in the text (it marks only what the engine itself types,
// and loses its marks whenever the editor draws a line anew); an underlined word turns it on
// for itself alone, so that a right press on it (which selects it) gets the web view's menu
// with its guesses, Ignore Spelling and Learn Spelling. When the author takes one of those,
// the shell tells the page, and the word is taken as right here too.
import { StateEffect, type EditorState, type Extension, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { invoke, listen } from "../../../base/bridge";
import { eachParagraph, widenToParagraphs } from "./paragraphs";
import { emphasisParser } from "./textMarks";

export interface SpellWord {
  from: number;
  to: number;
  word: string;
}

// Nodes of the Markdown tree whose text is not the author's prose.
const SKIPPED = new Set([
  "InlineCode",
  "FencedCode",
  "CodeBlock",
  "URL",
  "Autolink",
  "HTMLTag",
  "HTMLBlock",
  "Comment",
  "CommentBlock",
  "ProcessingInstruction",
  "ProcessingInstructionBlock",
  "LinkReference",
  "LinkLabel",
  "LinkTitle",
  "Wikilink",
  "Entity",
  "Escape",
  "HeaderMark",
  "EmphasisMark",
  "QuoteMark",
  "ListMark",
  "LinkMark",
  "CodeMark",
  "TaskMarker",
]);

// Addresses written out in the prose: links the Markdown reader does not take as links.
const BARE_ADDRESS = /\b(?:[a-z][a-z0-9+.-]*:\/\/|www\.|mailto:)[^\s<>]+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+/gi;
// A word: letters (with their marks), digits and underscores, with apostrophes inside it
// ("don't", "o’clock"). Words with digits or underscores are names of things, not prose;
// scripts written without spaces between words are not taken apart here and left alone.
const WORD = /[\p{L}\p{M}\p{N}_]+(?:['\u2019][\p{L}\p{M}\p{N}_]+)*/gu;
const LETTER = /\p{L}/u;
const NOT_PROSE = /[\p{N}_]|[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;
const EDGE = /^_+|_+$/g;

function addWords(text: string, from: number, to: number, offset: number, out: SpellWord[]) {
  if (to <= from) return;
  const piece = text.slice(from, to);
  WORD.lastIndex = 0;
  for (let m = WORD.exec(piece); m; m = WORD.exec(piece)) {
    const word = m[0].replace(EDGE, "");
    if (word === "" || !LETTER.test(word) || NOT_PROSE.test(word)) continue;
    const start = from + m.index + m[0].indexOf(word);
    out.push({ from: offset + start, to: offset + start + word.length, word });
  }
}

/** The words to check in a piece of Markdown that starts at `offset`, in order. */
export function spellableWords(text: string, offset = 0): SpellWord[] {
  const skipped: [number, number][] = [];
  emphasisParser.parse(text).iterate({
    enter(node) {
      if (!SKIPPED.has(node.type.name)) return true;
      skipped.push([node.from, node.to]);
      return false;
    },
  });
  BARE_ADDRESS.lastIndex = 0;
  for (let m = BARE_ADDRESS.exec(text); m; m = BARE_ADDRESS.exec(text)) skipped.push([m.index, m.index + m[0].length]);
  skipped.sort((a, b) => a[0] - b[0]);
  const out: SpellWord[] = [];
  let at = 0;
  for (const [from, to] of skipped) {
    if (from > at) addWords(text, at, from, offset, out);
    at = Math.max(at, to);
  }
  addWords(text, at, text.length, offset, out);
  return out;
}

// ---- The words on screen -----------------------------------------------------------------

// Each paragraph (fenced code kept whole across its blank lines) is read on its own and its
// words kept under its text, as the emphasis is. Only the paragraphs of the last ranges read
// are kept: every key typed makes a new text of its paragraph, and keeping every text seen
// would keep a copy of the paragraph and of its words per key.
let paragraphWords = new Map<string, SpellWord[]>();

function wordsOfParagraph(text: string, kept: Map<string, SpellWord[]>): SpellWord[] {
  let words = kept.get(text) ?? paragraphWords.get(text);
  if (!words) words = spellableWords(text);
  kept.set(text, words);
  return words;
}

/** How many paragraphs' words are kept. */
export function keptParagraphWords(): number {
  return paragraphWords.size;
}

// How far the reading reaches past a range, in characters, to the ends of the paragraphs
// the range cuts.
const REACH = 2000;

/** The words to check in the paragraphs that the ranges touch. */
export function wordsInRanges(state: EditorState, ranges: readonly { from: number; to: number }[]): SpellWord[] {
  const doc = state.doc;
  const out: SpellWord[] = [];
  const kept = new Map<string, SpellWord[]>();
  eachParagraph(doc, widenToParagraphs(state, ranges, REACH), (from, to) => {
    for (const w of wordsOfParagraph(doc.sliceString(from, to), kept)) out.push({ from: w.from + from, to: w.to + from, word: w.word });
  });
  paragraphWords = kept;
  return out;
}

// ---- The checker ------------------------------------------------------------------------------

/** Asks for the misspelled ones of some words. */
export type SpellCheck = (words: string[]) => Promise<string[]>;
/** Tells the checker that a word is right for the rest of the run. */
export type SpellAccept = (word: string) => Promise<unknown>;

const BATCH = 2000;
const VERDICT_LIMIT = 50000;

/** What is known of the words' spelling, shared by every editor of the page. */
export class SpellingVerdicts {
  private readonly misspelled = new Map<string, boolean>();
  private readonly asked = new Set<string>();
  private readonly views = new Set<EditorView>();

  constructor(
    private readonly check: SpellCheck,
    private readonly accept: SpellAccept,
  ) {}

  /** True: misspelled; false: right; undefined: not known yet. */
  verdict(word: string): boolean | undefined {
    return this.misspelled.get(word);
  }

  attach(view: EditorView) {
    this.views.add(view);
  }

  detach(view: EditorView) {
    this.views.delete(view);
  }

  /** Asks for the words not known yet; the editors draw again once the answer is in. */
  ask(words: Iterable<string>) {
    const wanted: string[] = [];
    for (const w of words) {
      if (this.misspelled.has(w) || this.asked.has(w)) continue;
      this.asked.add(w);
      wanted.push(w);
    }
    for (let i = 0; i < wanted.length; i += BATCH) {
      const batch = wanted.slice(i, i + BATCH);
      void this.check(batch)
        .then(
          (wrong) => {
            const set = new Set(wrong);
            this.record(batch, (w) => set.has(w));
          },
          // No checker: nothing is underlined.
          () => this.record(batch, () => false),
        )
        .then(() => this.redraw());
    }
  }

  /** The word is right from now on: the menu's Ignore Spelling or Learn Spelling. */
  acceptWord(word: string) {
    this.misspelled.set(word, false);
    this.redraw();
    return this.accept(word).catch(() => undefined);
  }

  /** The word the author has selected in a focused editor, if it is one word. */
  selectedWord(): string | null {
    for (const view of this.views) {
      if (!view.hasFocus) continue;
      const sel = view.state.selection.main;
      const text = view.state.sliceDoc(sel.from, sel.to).trim();
      return text !== "" && !/\s/.test(text) ? text : null;
    }
    return null;
  }

  private record(words: readonly string[], wrong: (w: string) => boolean) {
    if (this.misspelled.size > VERDICT_LIMIT) this.misspelled.clear();
    for (const w of words) {
      this.asked.delete(w);
      this.misspelled.set(w, wrong(w));
    }
  }

  private redraw() {
    for (const view of this.views) view.dispatch({ effects: spellingChanged.of(null) });
  }
}

const spellingChanged = StateEffect.define<null>();

let pageVerdicts: SpellingVerdicts | null = null;

/** The page's verdicts, asked of the back end; the shell's word of an accepted word is heard once. */
export function programVerdicts(): SpellingVerdicts {
  if (!pageVerdicts) {
    const verdicts = new SpellingVerdicts(
      (words) => invoke<string[]>("spelling_check", { words }),
      (word) => invoke("spelling_accept", { word }),
    );
    pageVerdicts = verdicts;
    listen("spelling-accepted", () => {
      const word = verdicts.selectedWord();
      if (word !== null) void verdicts.acceptWord(word);
    }).catch(() => undefined);
  }
  return pageVerdicts;
}

const misspelledMark = Decoration.mark({ class: "cm-misspelled", attributes: { spellcheck: "true" } });

function isTyping(u: ViewUpdate): boolean {
  return u.transactions.some((tr) => tr.isUserEvent("input.type") || tr.isUserEvent("delete"));
}

const WORD_CHARACTERS = /^[\p{L}\p{M}\p{N}_]+$/u;

/**
 * True when the update only types letters into the word being typed (the view and the rest
 * of the text staying as they are): the other words keep their verdicts and only move, and
 * the word being typed is not judged, so the underlines are the old ones moved with the text.
 */
function onlyTypesIntoWord(u: ViewUpdate): boolean {
  if (!u.docChanged || u.viewportChanged || u.transactions.length !== 1) return false;
  const tr = u.transactions[0];
  if (!tr.isUserEvent("input.type") || tr.effects.length > 0) return false;
  let letters = true;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    if (toA !== fromA || !WORD_CHARACTERS.test(inserted.toString())) letters = false;
  });
  return letters;
}

/** The underlines, drawn from `verdicts` (the back end's by default). */
export function spellingUnderlines(verdicts: () => SpellingVerdicts = programVerdicts): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      readonly verdicts: SpellingVerdicts;
      // Where the author is typing: the word there is not judged until they leave it.
      typingAt: number | null = null;
      // The words read again after a key that only moved the underlines: after the frame
      // that shows the key, so that the key's own work stays small.
      private later: { frame: number; timer: ReturnType<typeof setTimeout> | undefined } | null = null;

      constructor(readonly view: EditorView) {
        this.verdicts = verdicts();
        this.verdicts.attach(view);
        this.decorations = this.compute();
      }

      update(u: ViewUpdate) {
        const refreshed = u.transactions.some((tr) => tr.effects.some((e) => e.is(spellingChanged)));
        if (u.docChanged && isTyping(u)) this.typingAt = u.state.selection.main.head;
        else if (u.docChanged && this.typingAt !== null) this.typingAt = u.changes.mapPos(this.typingAt);
        if (u.selectionSet && !(u.docChanged && isTyping(u))) {
          const head = u.state.selection.main;
          if (this.typingAt === null || !head.empty || u.state.wordAt(head.head)?.from !== u.state.wordAt(this.typingAt)?.from)
            this.typingAt = null;
        }
        if (!refreshed && this.typingAt !== null && onlyTypesIntoWord(u)) {
          const at = this.typingAt;
          this.decorations = this.decorations.map(u.changes).update({ filter: (from, to) => !(from <= at && at <= to), filterFrom: at, filterTo: at });
          this.computeLater();
          return;
        }
        if (u.docChanged || u.viewportChanged || u.selectionSet || refreshed) {
          this.cancelLater();
          this.decorations = this.compute();
        }
      }

      private computeLater() {
        if (this.later) return;
        const later: { frame: number; timer: ReturnType<typeof setTimeout> | undefined } = { frame: 0, timer: undefined };
        this.later = later;
        later.frame = requestAnimationFrame(() => {
          later.timer = setTimeout(() => {
            if (this.later !== later) return;
            this.later = null;
            this.view.dispatch({ effects: spellingChanged.of(null) });
          }, 0);
        });
      }

      private cancelLater() {
        if (!this.later) return;
        cancelAnimationFrame(this.later.frame);
        clearTimeout(this.later.timer);
        this.later = null;
      }

      compute(): DecorationSet {
        const words = wordsInRanges(this.view.state, this.view.visibleRanges);
        const at = this.typingAt;
        const ranges: Range<Decoration>[] = [];
        const unknown: string[] = [];
        for (const w of words) {
          if (at !== null && w.from <= at && at <= w.to) continue;
          const v = this.verdicts.verdict(w.word);
          if (v === undefined) unknown.push(w.word);
          else if (v) ranges.push(misspelledMark.range(w.from, w.to));
        }
        if (unknown.length > 0) this.verdicts.ask(unknown);
        return Decoration.set(ranges, true);
      }

      destroy() {
        this.cancelLater();
        this.verdicts.detach(this.view);
      }
    },
    { decorations: (p) => p.decorations },
  );
}
