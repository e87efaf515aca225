// Editor states of the chapters opened since the project was opened (text, selection and
// undo history of the editor component), and each file's edit generation: a count raised on
// every change of a chapter's text, never lowered, never cleared.

/** The least an editor state must offer the cache: its text. */
export interface CachedEditorState {
  doc: { toString(): string };
}

const states = new Map<string, CachedEditorState>();
const generations = new Map<string, number>();

export const EditorStateCache = {
  has: (file: string) => states.has(file),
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
  bumpGeneration: (file: string): number => {
    const next = (generations.get(file) ?? 0) + 1;
    generations.set(file, next);
    return next;
  },
  generation: (file: string): number => generations.get(file) ?? 0,
};
