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
import { RangeSet, RangeValue, StateEffect, type EditorState, type Extension, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { invoke, listen } from "../../../base/bridge";
import { eachParagraph, widenToParagraphs } from "./paragraphs";
import { AT_ONCE_LIMIT, ParagraphMarks, paragraphAround } from "./paragraphMarks";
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

// A word not judged yet, where it stands in the text, until the checker's answer is in.
class PendingWord extends RangeValue {
  constructor(readonly word: string) {
    super();
  }
  eq(other: RangeValue): boolean {
    return other instanceof PendingWord && other.word === this.word;
  }
}

/**
 * The underlines, drawn from `verdicts` (the back end's by default). They are worked out
 * paragraph by paragraph as the text changes (see ParagraphMarks); the words not judged yet
 * are kept where they stand, and an answer of the checker judges just those.
 */
export function spellingUnderlines(verdicts: () => SpellingVerdicts = programVerdicts): Extension {
  return ViewPlugin.fromClass(
    class {
      readonly marks: ParagraphMarks;
      readonly verdicts: SpellingVerdicts;
      // Where the author is typing: the word there is not judged until they leave it.
      typingAt: number | null = null;
      private pending: RangeSet<PendingWord> = RangeSet.empty;

      constructor(readonly view: EditorView) {
        this.verdicts = verdicts();
        this.verdicts.attach(view);
        this.marks = new ParagraphMarks((state, ranges) => this.compute(state, ranges), view);
      }

      get decorations(): DecorationSet {
        return this.marks.decorations;
      }

      update(u: ViewUpdate) {
        const refreshed = u.transactions.some((tr) => tr.effects.some((e) => e.is(spellingChanged)));
        const before = this.typingAt;
        if (u.docChanged) this.pending = this.pending.map(u.changes);
        if (u.docChanged && isTyping(u)) this.typingAt = u.state.selection.main.head;
        else if (u.docChanged && this.typingAt !== null) this.typingAt = u.changes.mapPos(this.typingAt);
        if (u.selectionSet && !(u.docChanged && isTyping(u))) {
          const head = u.state.selection.main;
          if (this.typingAt === null || !head.empty || u.state.wordAt(head.head)?.from !== u.state.wordAt(this.typingAt)?.from)
            this.typingAt = null;
        }
        this.marks.update(u);
        const at = this.typingAt;
        // The word being typed loses its underline at once.
        if (at !== null) this.marks.decorations = this.marks.decorations.update({ filter: (from, to) => !(from <= at && at <= to), filterFrom: at, filterTo: at });
        // The word left is judged: its paragraph is read again.
        // (A change reads its own paragraphs again, with the word left in them.)
        const left = u.docChanged ? null : before;
        if (left !== null && (at === null || u.state.wordAt(left)?.from !== u.state.wordAt(at)?.from)) {
          const paragraph = paragraphAround(u.state, left);
          if (paragraph.to - paragraph.from <= AT_ONCE_LIMIT) this.marks.redo(u.state, [paragraph]);
          else this.marks.redoLater(u.view, [paragraph]);
        }
        if (refreshed) this.judgePending(u.state);
      }

      /** The words the checker has answered for: underlined or not; the words now right lose their underlines. */
      private judgePending(state: EditorState) {
        const at = this.typingAt;
        const add: Range<Decoration>[] = [];
        const known: [number, number][] = [];
        for (const cursor = this.pending.iter(); cursor.value; cursor.next()) {
          const v = this.verdicts.verdict(cursor.value.word);
          if (v === undefined) continue;
          known.push([cursor.from, cursor.to]);
          if (v && !(at !== null && cursor.from <= at && at <= cursor.to)) add.push(misspelledMark.range(cursor.from, cursor.to));
        }
        if (known.length > 0) {
          const gone = new Set(known.map(([f, t]) => `${f}:${t}`));
          this.pending = this.pending.update({ filter: (f, t) => !gone.has(`${f}:${t}`) });
        }
        this.marks.decorations = this.marks.decorations.update({
          filter: (from, to) => this.verdicts.verdict(state.sliceDoc(from, to)) !== false,
          add,
          sort: true,
        });
      }

      compute(state: EditorState, ranges: readonly { from: number; to: number }[]): Range<Decoration>[] {
        const words = wordsInRanges(state, ranges);
        const at = this.typingAt;
        const out: Range<Decoration>[] = [];
        const unknown: Range<PendingWord>[] = [];
        for (const w of words) {
          if (at !== null && w.from <= at && at <= w.to) continue;
          const v = this.verdicts.verdict(w.word);
          if (v === undefined) unknown.push(new PendingWord(w.word).range(w.from, w.to));
          else if (v) out.push(misspelledMark.range(w.from, w.to));
        }
        this.pending = this.pending.update({
          filter: (from, to) => !ranges.some((r) => from <= r.to && to >= r.from),
          filterFrom: ranges[0]?.from ?? 0,
          filterTo: ranges[ranges.length - 1]?.to ?? 0,
          add: unknown,
          sort: true,
        });
        if (unknown.length > 0) this.verdicts.ask(unknown.map((r) => r.value.word));
        return out;
      }

      destroy() {
        this.verdicts.detach(this.view);
      }
    },
    { decorations: (p) => p.decorations },
  );
}
