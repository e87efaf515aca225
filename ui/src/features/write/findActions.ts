// The project-wide find and replace: its query, options and hits (which outlive the panel),
// the search, the jump to a hit and the replacements.
import { create } from "zustand";
import { errorText } from "../../base/bridge";
import { loadChapterText, rewriteChapters, saveAllDirty } from "../../base/session/projectSession";
import { setOutsideMark } from "../../base/stores/outsideMarks";
import { currentBook, isCurrentBook, onEveryBookClose, type BookSession } from "../../base/session/bookSession";
import { noteBackups } from "../../base/stores/snapshotOrigins";
import { flattenChapters } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { SearchHit, SearchOptions } from "../../base/types";
import { fileLabel, formatNumber, translate, translateCount } from "../../i18n/translate";
import { byteOffsetToPosition, HIT_PAGE, replacementWord, unchangedReport, utf8ByteLength } from "./findLogic";
import { readChapter, replaceOneMatch, replaceProject, searchProject } from "./actions";

/** A hit as the search gave it: the back end sends the text each hit matched (`matched`). */
export type FoundHit = SearchHit;

interface FindState {
  query: string;
  replacement: string;
  options: SearchOptions;
  hits: FoundHit[];
  limit: number;
  searching: boolean;
  replacing: boolean;
  error: string | null;
  report: string | null;
  /** The chapters the last replace left unchanged: a heading, then one line each. */
  unchanged: string[] | null;
  /** Counts the searches that have ended: the panel shows it, so a watcher sees each one end. */
  round: number;
}

const EMPTY: Omit<FindState, "round"> = {
  query: "",
  replacement: "",
  options: { case_sensitive: false, whole_word: false, regex: false },
  hits: [],
  limit: HIT_PAGE,
  searching: false,
  replacing: false,
  error: null,
  report: null,
  unchanged: null,
};

export const useFindStore = create<FindState>()(() => ({ ...EMPTY, round: 0 }));

export const find = () => useFindStore.getState();
export const setFind = (patch: Partial<FindState>) => useFindStore.setState(patch);

// The query, the replacement and the hits are the open book's: they go when it closes, and
// a search or a replace still under way then answers into nothing.
onEveryBookClose(() => {
  setFind({ ...EMPTY, round: find().round });
  if (useUiStore.getState().findReplaceOpen) useUiStore.getState().toggleFindReplace();
});

/** Sets the find state for the book `book` only while it is still the open one. */
function setFindFor(book: BookSession | null, patch: Partial<FindState>): void {
  if (isCurrentBook(book)) setFind(patch);
}
const locale = () => useUiStore.getState().locale;

export function chapterTitle(file: string): string {
  const chapter = flattenChapters(useProjectStore.getState().project?.structure).find((c) => c.file === file);
  return chapter?.title ?? file;
}

// A search that answers within this time changes the store once, with its hits: the panel
// shows its searching mark only for a search that takes longer.
export const SEARCHING_MARK_AFTER_MS = 120;
let running = 0;

/** True while a search of the panel runs (also before its searching mark shows). */
export const searchRunning = () => running > 0;

export async function runSearch(): Promise<void> {
  const project = useProjectStore.getState().project;
  const { query, options } = find();
  if (!project || query === "") {
    setFind({ hits: [], limit: HIT_PAGE });
    return;
  }
  // With nothing unsaved the request leaves at once; otherwise the unsaved text is written first.
  const search = () => searchProject(project.path, query, options);
  const pending =
    useProjectStore.getState().dirtyFiles.size === 0
      ? search()
      : saveAllDirty()
          .catch(() => {})
          .then(search);
  const book = currentBook();
  running += 1;
  const mark = setTimeout(() => setFindFor(book, { searching: true }), SEARCHING_MARK_AFTER_MS);
  // The hits are kept as the reply holds them: each carries the text it matched, so nothing
  // is copied and no chapter is read for it.
  let outcome: Partial<FindState>;
  try {
    outcome = { hits: await pending, limit: HIT_PAGE, error: null };
  } catch (err) {
    outcome = { error: errorText(err), hits: [] };
  }
  clearTimeout(mark);
  running -= 1;
  setFindFor(book, { ...outcome, searching: running > 0 && find().searching, round: find().round + 1 });
}

export async function goToHit(hit: SearchHit): Promise<void> {
  const s = useProjectStore.getState();
  s.openChapterTab(hit.file);
  s.setActiveFile(hit.file);
  let text = chapterText(hit.file);
  if (text === undefined) {
    await loadChapterText(hit.file);
    text = chapterText(hit.file);
  }
  if (text === undefined) return;
  useProjectStore.getState().requestSelection({
    file: hit.file,
    from: byteOffsetToPosition(text, hit.match_start),
    to: byteOffsetToPosition(text, hit.match_end),
  });
}

/** Replaces every hit, or every hit in one chapter, after the page's confirmation box. */
export async function replaceAll(file: string | null): Promise<void> {
  const project = useProjectStore.getState().project;
  const { query, replacement, options, hits, replacing } = find();
  if (!project || query === "" || replacing) return;
  const code = locale();
  const book = currentBook();
  const question =
    file === null
      ? translateCount(code, "find.confirmProject", hits.length, { query })
      : translate(code, "find.confirmFile", { query, title: chapterTitle(file) });
  if (!window.confirm(question)) return;
  setFind({ replacing: true, error: null, report: null, unchanged: null });
  try {
    // The unsaved chapters are saved first, and a chapter typed in meanwhile keeps the words
    // typed and takes the replacements too.
    const started = new Date();
    const report = await rewriteChapters(
      () =>
        replaceProject(project.path, query, replacement, options, file === null ? { kind: "all" } : { kind: "files", files: [file] }),
      (r) => r.per_file.map(([f]) => f),
    );
    // Each changed chapter's old text was kept as a snapshot first.
    noteBackups(project.path, report.per_file.map(([f]) => f), "replace", started, new Date());
    // A chapter another program wrote to meanwhile is marked on its tab, which opens the
    // snapshot holding that program's text; a book left meanwhile keeps no marks.
    if (isCurrentBook(book)) for (const c of report.changed_elsewhere ?? []) setOutsideMark(c.file, "kept", c.stamp);
    setFindFor(book, {
      report: translate(code, "find.report", {
        replacements: formatNumber(code, report.replacements),
        replacementWord: replacementWord(code, report.replacements),
        files: formatNumber(code, report.files_changed),
        fileWord: fileLabel(code, report.files_changed),
      }),
      unchanged: unchangedReport(code, report.unchanged, chapterTitle, report.changed_elsewhere),
    });
    await runSearch();
  } catch (err) {
    setFindFor(book, { error: errorText(err) });
  } finally {
    setFindFor(book, { replacing: false });
  }
}

/** Replaces one hit: the back end checks that the text there is still what the search found. */
export async function replaceOne(hit: FoundHit): Promise<void> {
  const project = useProjectStore.getState().project;
  const { replacement, replacing } = find();
  if (!project || replacing) return;
  const code = locale();
  const book = currentBook();
  setFind({ replacing: true, error: null, report: null, unchanged: null });
  try {
    const replaced = await rewriteChapters(
      async () => {
        const text = await readChapter(project.path, hit.file);
        if (hit.match_end > utf8ByteLength(text)) return false;
        const expected =
          hit.matched ?? text.slice(byteOffsetToPosition(text, hit.match_start), byteOffsetToPosition(text, hit.match_end));
        const started = new Date();
        await replaceOneMatch(project.path, hit.file, hit.match_start, hit.match_end, expected, replacement);
        noteBackups(project.path, [hit.file], "replace", started, new Date());
        return true;
      },
      (done) => (done ? [hit.file] : []),
    );
    if (!replaced) {
      await runSearch();
      setFindFor(book, { error: translate(code, "find.offsetError") });
      return;
    }
    await runSearch();
    setFindFor(book, { report: translate(code, "find.oneReport", { title: chapterTitle(hit.file) }) });
  } catch (err) {
    setFindFor(book, { error: errorText(err) });
  } finally {
    setFindFor(book, { replacing: false });
  }
}

