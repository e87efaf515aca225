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

export const EditorStateCache = {
  has: (file: string) => states.has(file),
  /** How many chapters' states are held. */
  size: () => states.size,
  get: (file: string) => states.get(file),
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
    const s = states.get(file);
    return s ? s.doc.toString() : undefined;
  },
  /** The words of the held text, counted again only where it changed since the last count. */
  words: (file: string): number | undefined => {
    const s = states.get(file);
    if (!s) return undefined;
    return isLineTree(s.doc) ? countTreeWords(s.doc) : countWords(s.doc.toString());
  },
  bumpGeneration: (file: string): number => {
    const next = (generations.get(file) ?? 0) + 1;
    generations.set(file, next);
    return next;
  },
  generation: (file: string): number => generations.get(file) ?? 0,
};
