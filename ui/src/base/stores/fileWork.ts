// Chapter reads and saves that have been running for over a second: the status bar shows
// them with a progress mark until they end.
import { create } from "zustand";

export type FileWorkKind = "read" | "save";

export interface FileWork {
  id: number;
  kind: FileWorkKind;
  /** The chapter's file, as the page names it. */
  file: string;
}

interface FileWorkState {
  slow: FileWork[];
}

export const useFileWork = create<FileWorkState>()(() => ({ slow: [] }));
