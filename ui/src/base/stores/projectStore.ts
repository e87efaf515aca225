import { create } from "zustand";
import type { CodexEntry, Project, ProjectSettings, WritingDayStats, WritingStats } from "../types";
import { EditorStateCache } from "./editorStateCache";
import { flattenChapters, localDateText } from "./helpers";
import { countWords } from "../textStats";

export type SaveState = "idle" | "saving" | "saved" | "error";

export interface ActiveSelection {
  file: string;
  from: number;
  to: number;
  text: string;
}

/** Text another view puts into a chapter: in place of its selection, or as a paragraph below it. */
export interface EditRequest {
  file: string;
  kind: "replace-selection" | "insert-below";
  text: string;
}

/** A range another view selects in a chapter (a find hit, a note's place). */
export interface SelectionRequest {
  file: string;
  from: number;
  to: number;
}

export const DEFAULT_PROJECT_SETTINGS: ProjectSettings = { goal_words: 500, lock_final_chapters: false };

export function emptyWritingStats(): WritingStats {
  return { days: {}, last_edited_chapter: null, last_edited_at: null };
}

export interface ProjectState {
  project: Project | null;
  settings: ProjectSettings;
  pendingContent: Record<string, string>;
  chapterReloadVersions: Record<string, number>;
  dirtyFiles: Set<string>;
  activeFile: string | null;
  openFiles: string[];
  chapterWordCounts: Record<string, number>;
  totalWordCount: number;
  activeSelection: ActiveSelection | null;
  writingStats: WritingStats;
  writingStatsDirtyAt: number | null;
  sessionStartedForDay: string | null;
  saveState: SaveState;
  lastSavedAt: number | null;
  pendingSelection: SelectionRequest | null;
  pendingEdit: EditRequest | null;
  codexEntries: CodexEntry[];
  recentlySaved: Set<string>;
  /**
   * The chapter the author opened to write in: the editor puts the caret in its text (at its
   * last place, or the end) once it shows it, then clears this.
   */
  editorFocusRequest: string | null;

  setProject: (next: Project | null) => void;
  setSettings: (settings: ProjectSettings) => void;
  setWritingStats: (stats: WritingStats) => void;
  setCodexEntries: (entries: CodexEntry[]) => void;
  setSaveState: (state: SaveState) => void;
  setActiveFile: (file: string | null) => void;
  registerPendingContent: (file: string, text: string) => void;
  consumePendingContent: (file: string) => string | undefined;
  discardChapterState: (file: string) => void;
  bumpChapterReloadVersion: (file: string) => void;
  updateChapterWords: (file: string, words: number) => void;
  /** Counts of chapters that have none yet, in one change; counted chapters keep theirs. */
  addUncountedChapterWords: (counts: Record<string, number>) => void;
  beginWritingSession: () => void;
  recordWritingProgress: (file: string, wordsBefore: number, wordsAfter: number) => void;
  markWritingStatsSaved: (changeTime?: number | null) => void;
  markDirty: (file: string) => void;
  clearDirty: (file: string) => void;
  bumpLastSavedAt: () => void;
  openChapterTab: (file: string) => void;
  closeChapterTab: (file: string) => void;
  /** Opens the chapter's tab and asks the editor for the caret in its text. */
  openChapterToWrite: (file: string) => void;
  clearEditorFocusRequest: () => void;
  requestSelection: (request: SelectionRequest | null) => void;
  requestEdit: (request: EditRequest | null) => void;
  setActiveSelection: (selection: ActiveSelection | null) => void;
  upsertCodexEntry: (entry: CodexEntry) => void;
  removeCodexEntry: (id: string) => void;
  /** Shows the saved mark of the file (the session takes it off again). */
  addRecentlySaved: (file: string) => void;
  dropRecentlySaved: (file: string) => void;
}

function closedProjectState() {
  return {
    project: null as Project | null,
    pendingContent: {} as Record<string, string>,
    chapterReloadVersions: {} as Record<string, number>,
    dirtyFiles: new Set<string>(),
    activeFile: null as string | null,
    openFiles: [] as string[],
    chapterWordCounts: {} as Record<string, number>,
    totalWordCount: 0,
    activeSelection: null as ActiveSelection | null,
    writingStats: emptyWritingStats(),
    writingStatsDirtyAt: null as number | null,
    sessionStartedForDay: null as string | null,
    saveState: "idle" as SaveState,
    lastSavedAt: null as number | null,
    codexEntries: [] as CodexEntry[],
    editorFocusRequest: null as string | null,
  };
}

export function initialProjectState() {
  return {
    ...closedProjectState(),
    settings: { ...DEFAULT_PROJECT_SETTINGS },
    pendingSelection: null as SelectionRequest | null,
    pendingEdit: null as EditRequest | null,
    recentlySaved: new Set<string>(),
  };
}

function without<V>(map: Record<string, V>, key: string): Record<string, V> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function withoutItem<T>(set: Set<T>, item: T): Set<T> {
  if (!set.has(item)) return set;
  const next = new Set(set);
  next.delete(item);
  return next;
}

const collator = new Intl.Collator();

function dayRecord(stats: WritingStats, day: string, goal: number): WritingDayStats {
  const existing = stats.days[day];
  return existing ? { ...existing } : { words_written: 0, goal_words: goal, sessions: 0 };
}

export const useProjectStore = create<ProjectState>()((set, get) => ({
  ...initialProjectState(),

  setProject: (next) => {
    const open = get().project;
    if (next === null || next.path !== open?.path) EditorStateCache.dropAll();
    if (next === null) {
      set(closedProjectState());
      return;
    }
    if (open && next.path === open.path) {
      set({ project: next });
      return;
    }
    const first = flattenChapters(next.structure)[0]?.file ?? null;
    set({
      project: next,
      activeFile: first,
      openFiles: first === null ? [] : [first],
      pendingContent: {},
      dirtyFiles: new Set(),
      chapterWordCounts: {},
      totalWordCount: 0,
      activeSelection: null,
      writingStats: emptyWritingStats(),
      writingStatsDirtyAt: null,
      sessionStartedForDay: null,
      saveState: "idle",
      lastSavedAt: null,
      // A book opened is opened to write in: the caret goes into its first chapter.
      editorFocusRequest: first,
    });
  },
  setSettings: (settings) => set({ settings }),
  setWritingStats: (stats) => set({ writingStats: stats, writingStatsDirtyAt: null, sessionStartedForDay: null }),
  setCodexEntries: (entries) => set({ codexEntries: entries }),
  setSaveState: (saveState) => set((s) => (s.saveState === saveState ? s : { saveState })),
  setActiveFile: (file) => set((s) => (s.activeFile === file ? s : { activeFile: file })),

  registerPendingContent: (file, text) => set((s) => ({ pendingContent: { ...s.pendingContent, [file]: text } })),
  consumePendingContent: (file) => {
    const s = get();
    if (!(file in s.pendingContent)) return undefined;
    const text = s.pendingContent[file];
    set({ pendingContent: without(s.pendingContent, file) });
    return text;
  },
  discardChapterState: (file) => {
    EditorStateCache.drop(file);
    set((s) => {
      const words = s.chapterWordCounts[file];
      const selectionHere = s.activeSelection?.file === file;
      if (words === undefined && !(file in s.pendingContent) && !selectionHere) return s;
      return {
        chapterWordCounts: without(s.chapterWordCounts, file),
        totalWordCount: s.totalWordCount - (words ?? 0),
        pendingContent: without(s.pendingContent, file),
        activeSelection: selectionHere ? null : s.activeSelection,
      };
    });
  },
  bumpChapterReloadVersion: (file) =>
    set((s) => ({
      chapterReloadVersions: { ...s.chapterReloadVersions, [file]: (s.chapterReloadVersions[file] ?? 0) + 1 },
    })),
  updateChapterWords: (file, words) =>
    set((s) => {
      const before = s.chapterWordCounts[file];
      if (before === words) return s;
      return {
        chapterWordCounts: { ...s.chapterWordCounts, [file]: words },
        totalWordCount: s.totalWordCount + words - (before ?? 0),
      };
    }),
  addUncountedChapterWords: (counts) =>
    set((s) => {
      // One new map for the whole book's counts, built in place (no list of pairs between).
      let next: Record<string, number> | null = null;
      let total = s.totalWordCount;
      for (const file of Object.keys(counts)) {
        if (file in s.chapterWordCounts) continue;
        next ??= { ...s.chapterWordCounts };
        next[file] = counts[file];
        total += counts[file];
      }
      return next === null ? s : { chapterWordCounts: next, totalWordCount: total };
    }),

  beginWritingSession: () => {
    const s = get();
    const today = localDateText();
    if (s.sessionStartedForDay === today) return;
    const goal = s.settings.goal_words;
    const day = dayRecord(s.writingStats, today, goal);
    day.goal_words = goal;
    day.sessions += 1;
    set({
      writingStats: { ...s.writingStats, days: { ...s.writingStats.days, [today]: day } },
      writingStatsDirtyAt: Date.now(),
      sessionStartedForDay: today,
    });
  },
  recordWritingProgress: (file, wordsBefore, wordsAfter) => {
    const s = get();
    const now = Date.now();
    const today = localDateText(now);
    const gained = Math.max(0, wordsAfter - wordsBefore);
    const newDay = s.sessionStartedForDay !== today;
    const goal = s.settings.goal_words;
    const day = dayRecord(s.writingStats, today, goal);
    day.words_written += gained;
    day.goal_words = goal;
    if (newDay) day.sessions += 1;
    set({
      writingStats: {
        ...s.writingStats,
        days: { ...s.writingStats.days, [today]: day },
        last_edited_chapter: file,
        last_edited_at: new Date(now).toISOString(),
      },
      writingStatsDirtyAt: now,
      sessionStartedForDay: newDay ? today : s.sessionStartedForDay,
    });
  },
  markWritingStatsSaved: (changeTime) =>
    set((s) => {
      if (s.writingStatsDirtyAt === null) return s;
      if (changeTime === undefined || changeTime === null || s.writingStatsDirtyAt === changeTime) {
        return { writingStatsDirtyAt: null };
      }
      return s;
    }),

  markDirty: (file) => {
    EditorStateCache.bumpGeneration(file);
    set((s) => {
      if (s.dirtyFiles.has(file)) return s;
      const dirtyFiles = new Set(s.dirtyFiles);
      dirtyFiles.add(file);
      return { dirtyFiles, saveState: "idle" };
    });
  },
  clearDirty: (file) => set((s) => (s.dirtyFiles.has(file) ? { dirtyFiles: withoutItem(s.dirtyFiles, file) } : s)),
  bumpLastSavedAt: () => set({ lastSavedAt: Date.now(), saveState: "saved" }),

  openChapterTab: (file) =>
    set((s) => {
      if (s.openFiles.includes(file)) return s.activeFile === file ? s : { activeFile: file };
      return { openFiles: [...s.openFiles, file], activeFile: file };
    }),
  closeChapterTab: (file) => {
    const s = get();
    const index = s.openFiles.indexOf(file);
    if (index < 0) return;
    const openFiles = s.openFiles.filter((f) => f !== file);
    let activeFile = s.activeFile;
    if (s.activeFile === file) {
      activeFile = openFiles[index] ?? openFiles[index - 1] ?? openFiles[0] ?? null;
    }
    EditorStateCache.drop(file);
    // The chapter's count stays: the book's totals hold every chapter, open in a tab or not.
    // (A closed tab's text was saved first; a deleted chapter's count goes through
    // discardChapterState.)
    set({
      openFiles,
      activeFile,
      dirtyFiles: withoutItem(s.dirtyFiles, file),
      pendingContent: without(s.pendingContent, file),
      activeSelection: s.activeSelection?.file === file ? null : s.activeSelection,
    });
  },
  openChapterToWrite: (file) => {
    get().openChapterTab(file);
    set({ editorFocusRequest: file });
  },
  clearEditorFocusRequest: () => set((s) => (s.editorFocusRequest === null ? s : { editorFocusRequest: null })),
  requestSelection: (request) => set({ pendingSelection: request }),
  requestEdit: (request) => set({ pendingEdit: request }),
  setActiveSelection: (selection) =>
    set((s) => {
      const a = s.activeSelection;
      if (a === selection) return s;
      if (a && selection && a.file === selection.file && a.from === selection.from && a.to === selection.to && a.text === selection.text) {
        return s;
      }
      return { activeSelection: selection };
    }),
  upsertCodexEntry: (entry) =>
    set((s) => {
      const list = s.codexEntries.filter((e) => e.id !== entry.id);
      list.push(entry);
      list.sort((a, b) => collator.compare(a.name.toLowerCase(), b.name.toLowerCase()));
      return { codexEntries: list };
    }),
  removeCodexEntry: (id) =>
    set((s) => (s.codexEntries.some((e) => e.id === id) ? { codexEntries: s.codexEntries.filter((e) => e.id !== id) } : s)),
  addRecentlySaved: (file) =>
    set((s) => {
      const recentlySaved = new Set(s.recentlySaved);
      recentlySaved.add(file);
      return { recentlySaved };
    }),
  dropRecentlySaved: (file) =>
    set((s) => (s.recentlySaved.has(file) ? { recentlySaved: withoutItem(s.recentlySaved, file) } : s)),
}));

/** The chapter's current text: its editor state's text, else its pending text, else nothing. */
export function chapterText(file: string): string | undefined {
  const fromEditor = EditorStateCache.text(file);
  if (fromEditor !== undefined) return fromEditor;
  return useProjectStore.getState().pendingContent[file];
}

/** The words of the chapter's held text, as `countWords` of `chapterText` gives them. */
export function chapterWords(file: string): number | undefined {
  const fromEditor = EditorStateCache.words(file);
  if (fromEditor !== undefined) return fromEditor;
  const pending = useProjectStore.getState().pendingContent[file];
  return pending === undefined ? undefined : countWords(pending);
}
