// Chapters whose text could not be read. Such a chapter is held as empty text only so that
// the editor has something to show; it is shown read-only and never saved, so the file that
// could not be read is never replaced by that empty text.
import { create } from "zustand";
import { useProjectStore } from "./projectStore";

export interface ChapterLoadFailuresState {
  /** Error text of the last failed read, by project-relative file. */
  failed: Record<string, string>;
  markFailed: (file: string, error: string) => void;
  clearFailed: (file: string) => void;
  clearAll: () => void;
}

export const useChapterLoadFailures = create<ChapterLoadFailuresState>()((set) => ({
  failed: {},
  markFailed: (file, error) => set((s) => ({ failed: { ...s.failed, [file]: error } })),
  clearFailed: (file) =>
    set((s) => {
      if (!(file in s.failed)) return s;
      const failed = { ...s.failed };
      delete failed[file];
      return { failed };
    }),
  clearAll: () => set((s) => (Object.keys(s.failed).length === 0 ? s : { failed: {} })),
}));

export function chapterLoadFailed(file: string): boolean {
  return file in useChapterLoadFailures.getState().failed;
}

// A failure belongs to the project it happened in.
useProjectStore.subscribe((s, prev) => {
  if (s.project?.path !== prev.project?.path) useChapterLoadFailures.getState().clearAll();
});
