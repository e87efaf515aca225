// Reading every chapter of the open book for what a view looks for in its text (the revision
// panel's TODO markers). Unsaved chapters are saved first; a chapter held by the editor is read
// from the editor's text, the others from disk. What is found is stored only while the scanned
// book is still the open one, under that book's path; closing the book forgets it, and a scan
// begun before the book closed stores nothing, even when the same book has opened again.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { BackendApi } from "../backend";
import { flattenChapters } from "../stores/helpers";
import { chapterText, useProjectStore } from "../stores/projectStore";
import { saveAllDirty } from "./projectSession";
import { currentBook, isCurrentBook, onEveryBookClose } from "./bookSession";

export interface BookScanState<T> {
  /** The book `found` belongs to; null before a scan stored anything. */
  path: string | null;
  found: T[];
  scanning: boolean;
}

export interface BookScan<T> {
  useScan: UseBoundStore<StoreApi<BookScanState<T>>>;
  /** Scans the open book; a failed read rejects, and nothing is stored then. */
  run(): Promise<void>;
  /** What the scans found in the book at `path`; nothing for another book. */
  foundFor(state: BookScanState<T>, path: string): T[];
}

const NONE: never[] = [];

/** A scan of the whole book; `collect` gives what one chapter's text holds. */
export function bookScan<T>(collect: (file: string, title: string, text: string) => T[]): BookScan<T> {
  const useScan = create<BookScanState<T>>(() => ({ path: null, found: [], scanning: false }));
  let latest = 0;
  onEveryBookClose(() => {
    latest++;
    useScan.setState({ path: null, found: [], scanning: false });
  });

  const run = async (): Promise<void> => {
    const project = useProjectStore.getState().project;
    const book = currentBook();
    if (!project || !book) return;
    const path = project.path;
    const list = flattenChapters(project.structure);
    if (list.length === 0) {
      useScan.setState({ path, found: [] });
      return;
    }
    const mine = ++latest;
    useScan.setState({ scanning: true });
    try {
      await saveAllDirty();
      const found: T[] = [];
      for (const c of list) {
        const text = chapterText(c.file) ?? (await BackendApi.readChapter(path, c.file));
        found.push(...collect(c.file, c.title, text));
      }
      if (isCurrentBook(book) && mine === latest) useScan.setState({ path, found });
    } finally {
      if (mine === latest) useScan.setState({ scanning: false });
    }
  };

  const foundFor = (state: BookScanState<T>, path: string): T[] => (state.path === path ? state.found : (NONE as T[]));

  return { useScan, run, foundFor };
}
