// The open book's chapters on the page: own saves, running word counts, chapter texts, the
// save queue, the day's statistics and the autosave.
import { BackendApi } from "../backend";
import { errorText } from "../bridge";
import { chapterLoadFailed, useChapterLoadFailures } from "../stores/chapterLoadFailures";
import { EditorStateCache } from "../stores/editorStateCache";
import { chapterText, chapterWords, useProjectStore } from "../stores/projectStore";
import { useSettingsStore } from "../stores/settingsStore";
import { afterNextKey } from "../frameClock";
import type { WritingStats } from "../types";
import { countParagraphs, countWords, type TextStats } from "../textStats";
import { currentBook, isCurrentBook, type BookSession } from "./bookSession";
import { markRecentlySaved } from "./recentlySaved";
import { chapterTextHash } from "../textHash";

import { store, warn, toastFailure, WORD_COUNT_DELAY_MS, STATS_FLUSH_DELAY_MS, JUST_SAVED_MS, DEFAULT_AUTOSAVE_MS } from "./sessionShared";

// ---- Own saves -------------------------------------------------------------------------

export function recordOwnSave(file: string, book: BookSession | null = currentBook()) {
  if (isCurrentBook(book)) book.ownSaves.set(file, Date.now());
}

/** True within 5 s after the page itself saved the chapter. */
export function justSaved(file: string): boolean {
  const t = currentBook()?.ownSaves.get(file);
  return t !== undefined && Date.now() - t < JUST_SAVED_MS;
}

/**
 * The chapter's text as the page last took it from disk into the editor or wrote it there:
 * the text the author's edit is made from, which a save names as its base.
 */
export function knownText(file: string): string | undefined {
  return currentBook()?.knownTexts.get(file);
}

/** Notes the text the page just read from the chapter's file or wrote into it. */
export function rememberText(file: string, text: string, book: BookSession | null = currentBook()): void {
  if (isCurrentBook(book)) book.knownTexts.set(file, text);
}

// ---- Word counts -----------------------------------------------------------------------

export function cancelWordCount(file: string): void {
  currentBook()?.wordTimers.cancel(file);
}

/** Takes a chapter's new count into the running counts and today's statistics. */
export function recordWords(file: string, words: number): void {
  const s = store();
  const before = s.chapterWordCounts[file] ?? words;
  if (before !== words) s.recordWritingProgress(file, before, words);
  store().updateChapterWords(file, words);
}

/**
 * Takes the chapter's count now; its `TextStats`, or nothing when its text is not held. The
 * words are the running count; the characters and paragraphs are counted, from the text
 * as it is now, only when they are asked for, so the recount while typing stays cheap.
 */
export function flushWordCount(file: string): TextStats | undefined {
  cancelWordCount(file);
  const words = chapterWords(file);
  if (words === undefined) return undefined;
  recordWords(file, words);
  // Both are unchanging values: the editor's document and the held text.
  const doc = EditorStateCache.get(file)?.doc;
  const pending = store().pendingContent[file] ?? "";
  let rest: { characters: number; paragraphs: number } | undefined;
  const counted = () => {
    if (!rest) {
      const text = doc ? doc.toString() : pending;
      rest = { characters: text.length, paragraphs: countParagraphs(text) };
    }
    return rest;
  };
  return {
    words,
    get characters() {
      return counted().characters;
    },
    get paragraphs() {
      return counted().paragraphs;
    },
    estimated_reading_minutes: Math.ceil(words / 250),
  };
}

export function scheduleWordCount(file: string): void {
  currentBook()?.wordTimers.restart(file, WORD_COUNT_DELAY_MS, () => flushWordCount(file));
}

// ---- Chapter texts ---------------------------------------------------------------------

// Reads of a chapter under way are kept by the book's session: a second asker (the editor
// showing the chapter the opening is already reading) waits for the same read instead of
// sending another.

type ChapterRead = { text: string } | { error: unknown };

export function settleRead(read: Promise<string>): Promise<ChapterRead> {
  return read.then(
    (text) => ({ text }),
    (error: unknown) => ({ error }),
  );
}

/**
 * Holds the text a read gave for the editor, or the empty read-only text when it failed;
 * nothing when the book has changed or the chapter is already held.
 */
export function holdChapterText(
  projectPath: string,
  file: string,
  read: ChapterRead,
  book: BookSession | null = currentBook(),
): void {
  if ("error" in read) {
    warn("chapter", "failed to read chapter", file, read.error);
    toastFailure("toast.readFailed", file, read.error);
  }
  if (store().project?.path !== projectPath || !isCurrentBook(book)) return;
  if ("text" in read) {
    if (EditorStateCache.has(file) || file in store().pendingContent) return;
    rememberText(file, read.text, book);
    useChapterLoadFailures.getState().clearFailed(file);
    store().registerPendingContent(file, read.text);
    store().updateChapterWords(file, countWords(read.text));
    return;
  }
  // Held as empty text for the editor, which shows it read-only; never saved.
  useChapterLoadFailures.getState().markFailed(file, errorText(read.error));
  store().registerPendingContent(file, "");
  store().updateChapterWords(file, 0);
}

export async function holdChapterRead(
  projectPath: string,
  file: string,
  read: Promise<string>,
  book: BookSession | null = currentBook(),
): Promise<void> {
  holdChapterText(projectPath, file, await settleRead(read), book);
}

/** Registers a read of the chapter that is already under way; it is forgotten once done. */
export function trackChapterRead(projectPath: string, file: string, read: Promise<string>): Promise<void> {
  const book = currentBook();
  const held = holdChapterRead(projectPath, file, read, book).finally(() => {
    if (book?.reads.get(file) === held) book.reads.delete(file);
  });
  if (book?.path === projectPath) book.reads.set(file, held);
  return held;
}

export function loadChapterText(file: string): Promise<void> {
  const s = store();
  const project = s.project;
  const book = currentBook();
  if (!project || !book) return Promise.resolve();
  if (EditorStateCache.has(file) || file in s.pendingContent) return Promise.resolve();
  const running = book.reads.get(file);
  if (running) return running;
  return trackChapterRead(project.path, file, BackendApi.readChapter(project.path, file));
}

// ---- Saving ----------------------------------------------------------------------------

// Save passes run one after another, so an older pass can never write over a newer text.
let saveQueue: Promise<unknown> = Promise.resolve();

export function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = saveQueue.then(work, work);
  saveQueue = run.catch(() => {});
  return run;
}

/** Saves one file's current text. False when the chapter's text is not held (nothing saved). */
export async function saveOne(projectPath: string, file: string): Promise<boolean> {
  // A chapter that could not be read is held as empty text: saving it would wipe the file.
  if (chapterLoadFailed(file)) return false;
  // The words are those of the text sent. A save comes every second or so while the author
  // types; the editor's count is taken again only over the parts of the text that changed.
  const generation = EditorStateCache.generation(file);
  const text = chapterText(file);
  const words = chapterWords(file);
  cancelWordCount(file);
  if (text === undefined || words === undefined) return false;
  recordWords(file, words);
  const book = currentBook();
  // Only a text that went into the editor is the edit's base: a read for anything else (the
  // history, a scan, the dashboard) never makes another program's text count as seen.
  const base = isCurrentBook(book) ? book.knownTexts.get(file) : undefined;
  await BackendApi.saveChapter(projectPath, file, text, base === undefined ? undefined : chapterTextHash(base));
  if (!isCurrentBook(book) || book.path !== projectPath) return true;
  rememberText(file, text, book);
  recordOwnSave(file, book);
  const s = store();
  if (EditorStateCache.generation(file) === generation) s.clearDirty(file);
  markRecentlySaved(file);
  return true;
}

export async function savePass(tryEvery: boolean): Promise<void> {
  EditorStateCache.withPendingInput();
  const s = store();
  const project = s.project;
  if (!project || s.dirtyFiles.size === 0) return;
  s.setSaveState("saving");
  const files = [...s.dirtyFiles];
  let failed = false;
  let current: string | null = null;
  for (const file of files) {
    current = file;
    try {
      await saveOne(project.path, file);
    } catch (err) {
      failed = true;
      warn("chapter", "save failed", file, err);
      if (!tryEvery) {
        store().setSaveState("error");
        toastFailure("toast.saveFailed", current ?? "(unknown)", err);
        return;
      }
    }
  }
  if (failed) store().setSaveState("error");
  else store().bumpLastSavedAt();
}

/**
 * Saves every unsaved chapter in order; the first failure ends the pass and is shown. A
 * chapter whose text the page does not hold keeps its unsaved mark.
 */
export function saveAllDirty(): Promise<void> {
  return enqueue(() => savePass(false));
}

/** The close handshake's pass: every unsaved chapter is tried, each failure logged. */
export function saveAllDirtyTryingEvery(): Promise<void> {
  return enqueue(() => savePass(true));
}

/** Saves one chapter now; resolves to the failure's text, or null when nothing failed. */
export function saveChapterNow(file: string): Promise<string | null> {
  return enqueue(async () => {
    const project = store().project;
    if (!project) return null;
    const held = EditorStateCache.has(file) || file in store().pendingContent;
    if (!held || chapterLoadFailed(file)) {
      flushWordCount(file);
      return null;
    }
    store().setSaveState("saving");
    try {
      await saveOne(project.path, file);
      store().bumpLastSavedAt();
      return null;
    } catch (err) {
      store().setSaveState("error");
      warn("chapter", "save failed", file, err);
      toastFailure("toast.saveFailed", file, err);
      return errorText(err);
    }
  });
}

export async function closeTabSaving(file: string): Promise<void> {
  EditorStateCache.withPendingInput();
  if (store().dirtyFiles.has(file)) await saveChapterNow(file);
  if (store().dirtyFiles.has(file)) return;
  store().closeChapterTab(file);
}

// ---- Writing statistics -----------------------------------------------------------------

export async function writeStats(projectPath: string, stats: WritingStats, changeTime: number): Promise<void> {
  try {
    await BackendApi.writeWritingStats(projectPath, stats);
    if (store().project?.path === projectPath) store().markWritingStatsSaved(changeTime);
  } catch (err) {
    warn("stats", "failed to persist writing stats", err);
  }
}

export async function flushWritingStats(): Promise<void> {
  const s = store();
  if (!s.project || s.writingStatsDirtyAt === null) return;
  await writeStats(s.project.path, s.writingStats, s.writingStatsDirtyAt);
}

/** Writes the statistics 900 ms after their last change while a project is open. */
export function startStatsFlushLoop(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    const s = store();
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (!s.project || s.writingStatsDirtyAt === null) return;
    const path = s.project.path;
    const stats = s.writingStats;
    const changeTime = s.writingStatsDirtyAt;
    timer = setTimeout(() => {
      timer = undefined;
      void writeStats(path, stats, changeTime);
    }, STATS_FLUSH_DELAY_MS);
  };
  const unsubscribe = useProjectStore.subscribe((s, prev) => {
    if (
      s.project?.path !== prev.project?.path ||
      s.writingStatsDirtyAt !== prev.writingStatsDirtyAt ||
      s.writingStats !== prev.writingStats
    ) {
      arm();
    }
  });
  arm();
  return () => {
    unsubscribe();
    if (timer !== undefined) clearTimeout(timer);
  };
}

// ---- Autosave ---------------------------------------------------------------------------

export function autosaveDelay(): number {
  const ms = useSettingsStore.getState().settings.auto_save_ms;
  return typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_AUTOSAVE_MS;
}

/**
 * Saves the unsaved chapters `auto_save_ms` after the set of unsaved chapters last changed;
 * typing in a chapter that is already unsaved does not delay the save.
 */
export function startAutosaveLoop(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const arm = () => {
    cancel();
    if (stopped) return;
    timer = setTimeout(async () => {
      timer = undefined;
      // Sending a long chapter takes the thread for milliseconds (its text serialized for the
      // back end): while the author types, it goes in the gap after a key, not into one.
      await afterNextKey();
      await saveAllDirty();
      if (!stopped && store().dirtyFiles.size > 0 && timer === undefined) arm();
    }, autosaveDelay());
  };
  const unsubscribe = useProjectStore.subscribe((s, prev) => {
    if (s.dirtyFiles !== prev.dirtyFiles && s.dirtyFiles.size > 0) arm();
  });
  if (store().dirtyFiles.size > 0) arm();
  const onUnload = () => {
    void saveAllDirty();
  };
  window.addEventListener("beforeunload", onUnload);
  return () => {
    stopped = true;
    unsubscribe();
    cancel();
    window.removeEventListener("beforeunload", onUnload);
  };
}


/** For tests: forget the page-wide state of this module. */
export function resetChapterWorkForTests(): void {
  saveQueue = Promise.resolve();
}
