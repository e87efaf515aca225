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
  /** The snapshot holding the other program's text, of a "kept" mark that names one. */
  stamps: Record<string, string>;
  /** The snapshot the History panel selects when it next shows that chapter. */
  historyStamp: { file: string; stamp: string } | null;
}

export const useOutsideMarks = create<OutsideMarksState>()(() => ({ marks: {}, stamps: {}, historyStamp: null }));

export function setOutsideMark(file: string, mark: OutsideMark, stamp?: string | null): void {
  useOutsideMarks.setState((s) => {
    const stamps = { ...s.stamps };
    if (stamp) stamps[file] = stamp;
    else delete stamps[file];
    return { marks: { ...s.marks, [file]: mark }, stamps };
  });
}

/** Takes a chapter's mark away; the snapshot it named is the one its history opens at. */
export function clearOutsideMark(file: string): void {
  useOutsideMarks.setState((s) => {
    if (!(file in s.marks)) return s;
    const marks = { ...s.marks };
    delete marks[file];
    const stamps = { ...s.stamps };
    const stamp = stamps[file];
    delete stamps[file];
    return { marks, stamps, historyStamp: stamp ? { file, stamp } : s.historyStamp };
  });
}

/** The snapshot the History panel is to select for `file`, once (none when none is asked). */
export function takeHistoryStamp(file: string): string | null {
  const asked = useOutsideMarks.getState().historyStamp;
  if (!asked || asked.file !== file) return null;
  useOutsideMarks.setState({ historyStamp: null });
  return asked.stamp;
}

export function clearOutsideMarks(): void {
  useOutsideMarks.setState((s) =>
    Object.keys(s.marks).length === 0 && s.historyStamp === null ? s : { marks: {}, stamps: {}, historyStamp: null },
  );
}
