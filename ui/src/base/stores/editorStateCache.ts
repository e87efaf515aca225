import { countTreeWords, countWords, type LineTree } from "../textStats";

// Editor states of the chapters opened since the project was opened (text, selection and
// undo history of the editor component), and each file's edit generation: a count raised on
// every change of a chapter's text, never lowered, never cleared.

/** The least an editor state must offer the cache: its text (the editor's is a tree of lines). */
export interface CachedEditorState {
  doc: { toString(): string } | (LineTree & { toString(): string });
}

const isLineTree = (doc: CachedEditorState["doc"]): doc is LineTree & { toString(): string } =>
  "children" in doc && "iterLines" in doc;

const states = new Map<string, CachedEditorState>();
const generations = new Map<string, number>();

// Input an editor has taken but not yet made a transaction of (typed keys gathered until
// the next frame): whoever reads a held state has it put in first, so a save, a count or a
// search sees every key typed.
const pendingInput = new Set<() => void>();
const withPendingInput = () => {
  for (const flush of pendingInput) flush();
};

export const EditorStateCache = {
  has: (file: string) => {
    withPendingInput();
    return states.has(file);
  },
  /** How many chapters' states are held. */
  size: () => states.size,
  get: (file: string) => {
    withPendingInput();
    return states.get(file);
  },
  set: (file: string, state: CachedEditorState) => {
    states.set(file, state);
  },
  drop: (file: string) => {
    states.delete(file);
  },
  dropAll: () => {
    states.clear();
  },
  text: (file: string): string | undefined => {
    withPendingInput();
    const s = states.get(file);
    return s ? s.doc.toString() : undefined;
  },
  /** The words of the held text, counted again only where it changed since the last count. */
  words: (file: string): number | undefined => {
    withPendingInput();
    const s = states.get(file);
    if (!s) return undefined;
    return isLineTree(s.doc) ? countTreeWords(s.doc) : countWords(s.doc.toString());
  },
  /** Puts in the input the editors have taken and not yet applied (before a look at what is unsaved). */
  withPendingInput,
  /** Runs `flush` before every read of a held state, until the returned function is called. */
  flushBeforeReads: (flush: () => void): (() => void) => {
    pendingInput.add(flush);
    return () => pendingInput.delete(flush);
  },
  bumpGeneration: (file: string): number => {
    const next = (generations.get(file) ?? 0) + 1;
    generations.set(file, next);
    return next;
  },
  generation: (file: string): number => generations.get(file) ?? 0,
};
