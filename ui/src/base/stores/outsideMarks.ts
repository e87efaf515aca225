import { create } from "zustand";

// Chapters whose file another program (or another copy of Tamsel) wrote while this page had
// them open, marked on their tabs until the author looks at them:
//   "kept": a save of the page replaced the other program's text, which is kept in the
//           chapter's history;
//   "taken": the other program wrote after the page's last save, and the page now shows
//           the file's text (the page's own is in the history when the other was Tamsel).
export type OutsideMark = "kept" | "taken";

interface OutsideMarksState {
  marks: Record<string, OutsideMark>;
}

export const useOutsideMarks = create<OutsideMarksState>()(() => ({ marks: {} }));

export function setOutsideMark(file: string, mark: OutsideMark): void {
  useOutsideMarks.setState((s) => (s.marks[file] === mark ? s : { marks: { ...s.marks, [file]: mark } }));
}

export function clearOutsideMark(file: string): void {
  useOutsideMarks.setState((s) => {
    if (!(file in s.marks)) return s;
    const marks = { ...s.marks };
    delete marks[file];
    return { marks };
  });
}

export function clearOutsideMarks(): void {
  useOutsideMarks.setState((s) => (Object.keys(s.marks).length === 0 ? s : { marks: {} }));
}
