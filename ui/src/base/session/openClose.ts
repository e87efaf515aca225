// Opening and closing a book.
import { BackendApi } from "../backend";
import { flattenChapters } from "../stores/helpers";
import { chapterText, DEFAULT_PROJECT_SETTINGS, emptyWritingStats } from "../stores/projectStore";
import { useUiStore } from "../stores/uiStore";
import { pushToast } from "./toasts";
import { translateFor } from "../../i18n/translate";
import type { Project } from "../types";
import { adoptProject } from "./adoptProject";
import { currentBook, isCurrentBook } from "./bookSession";

import { store, warn, PANELS_HELD_AT_MOST_MS } from "./sessionShared";
import { holdChapterText, settleRead, saveAllDirty, flushWritingStats, loadChapterText } from "./chapterWork";

// ---- Opening and closing ------------------------------------------------------------------

export async function migrateLegacyNotes(path: string): Promise<void> {
  const project = store().project;
  const notes = project?.notes ?? "";
  if (!project || notes.trim() === "") return;
  try {
    const created = await BackendApi.createCodexEntry(path, "note", "Working Notes");
    const updated = await BackendApi.updateCodexEntry(path, created.id, {}, notes);
    store().upsertCodexEntry(updated);
    const reply = await BackendApi.updateProjectMetadata(path, { notes: "" });
    adoptProject(path, reply);
    console.info("[Tamsel:project] migrated legacy project notes into codex entry", created.id);
  } catch (err) {
    warn("project", "failed to migrate legacy project notes", err);
  }
}

/**
 * Lets the held panels be drawn once the next frame has been (in a task after it), or after
 * a short while at the latest: a window that is not shown draws no frames.
 */
export function releasePanelsAfterNextFrame(): void {
  afterNextFrame(() => useUiStore.getState().setPanelsHeld(false));
}

/** Runs `then` in a task after the next frame, or after a short while at the latest. */
export function afterNextFrame(then: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    then();
  };
  const latest = setTimeout(once, PANELS_HELD_AT_MOST_MS);
  const afterFrame = () =>
    setTimeout(() => {
      clearTimeout(latest);
      once();
    }, 0);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(afterFrame);
  else afterFrame();
}

/** The open reply's list of chapter files no structure entry names, apart from the book. */
export function splitUnnamed(reply: Project): { project: Project; unnamed: string[] } {
  const { unnamed_files: unnamed, ...project } = reply as Project & { unnamed_files?: unknown };
  return {
    project: project as Project,
    unnamed: Array.isArray(unnamed) ? unnamed.filter((f): f is string => typeof f === "string") : [] };
}

/** Tells the author of chapter files in the book's folder that no structure entry names. */
export function tellUnnamedFiles(unnamed: string[]): void {
  if (unnamed.length === 0) return;
  const ui = useUiStore.getState();
  pushToast({
    kind: "info",
    message: translateFor(ui.locale, "toast.unnamedChapterFiles"),
    detail: unnamed.join(", ") });
}

export async function openProjectSession(path: string): Promise<void> {
  const { project: opened, unnamed } = splitUnnamed(await BackendApi.openProject(path));
  const project: Project = { ...opened, path: opened.path ?? path };
  // The reads the opening needs are asked for at once, in this order, and each answer is
  // used as it comes: none depends on another, and the back end answers them one after
  // another without a round trip of the page between them. The first chapter is read
  // beside the rest and held in the same step that sets the book up, so that the first
  // drawing of the workspace already shows its text; the panels around the editor wait
  // for that frame. The watcher starts only after the notes migration, whose own writes
  // would otherwise come back as changes to take in.
  const settingsRead = BackendApi.readSettings(path).catch((err) => {
    warn("project", "failed to load settings, using defaults", err);
    return { ...DEFAULT_PROJECT_SETTINGS };
  });
  const statsRead = BackendApi.readWritingStats(path).catch((err) => {
    warn("project", "failed to load writing stats, using defaults", err);
    return emptyWritingStats();
  });
  const touched = BackendApi.touchProject(path).catch(() => {
    // Only the recent-projects order is affected.
  });
  const codexRead = BackendApi.listCodexEntries(path).catch((err) => {
    warn("project", "failed to load codex entries", err);
    return null;
  });
  const first = flattenChapters(project.structure)[0];
  const firstRead = first ? settleRead(BackendApi.readChapter(project.path, first.file)) : null;
  const [settings, stats, firstText] = await Promise.all([settingsRead, statsRead, firstRead]);
  const s = store();
  s.setSettings(settings);
  useUiStore.getState().setPanelsHeld(true);
  try {
    s.setProject(project);
    store().setWritingStats(stats);
    store().beginWritingSession();
    if (first && firstText) holdChapterText(project.path, first.file, firstText);
  } finally {
    releasePanelsAfterNextFrame();
  }
  tellUnnamedFiles(unnamed);
  const entries = await codexRead;
  if (entries !== null) store().setCodexEntries(entries);
  await migrateLegacyNotes(path);
  await touched;
  // A book opened meanwhile in place of this one keeps its own watcher.
  if (store().project?.path !== project.path) return;
  const book = currentBook();
  await BackendApi.watchProject(path).catch((err) => {
    warn("project", "watcher failed to start", err);
  });
  // A structure that changed since the reply (a chapter added at the top) is read as before.
  const nowFirst = flattenChapters(store().project?.structure)[0];
  if (nowFirst && nowFirst.file !== first?.file) await loadChapterText(nowFirst.file);
  // The book's totals count every chapter from the start, not only those opened so far;
  // a session closed before the frame (the same book opened again) leaves it to the next.
  afterNextFrame(() => {
    if (isCurrentBook(book)) void countBookWords(project.path);
  });
}

/**
 * Takes the words of every chapter that has no count yet from the back end, which counts
 * them all in one reply with the page's own rule, and adds them in one change; no chapter
 * is read for it. A chapter that was opened or counted meanwhile keeps its own count; one
 * that cannot be read stays uncounted, and its error shows when it is opened.
 */
export async function countBookWords(projectPath: string): Promise<void> {
  const project = store().project;
  if (!project || project.path !== projectPath) return;
  let counted: Record<string, number>;
  try {
    counted = await BackendApi.countChapterWords(projectPath);
  } catch (err) {
    warn("project", "failed to count the book's words", err);
    return;
  }
  if (store().project?.path !== projectPath) return;
  const wanted = new Set(flattenChapters(store().project?.structure).map((c) => c.file));
  const counts: Record<string, number> = {};
  const given = counted ?? {};
  for (const file of Object.keys(given)) {
    const words = given[file];
    if (wanted.has(file) && typeof words === "number" && chapterText(file) === undefined) counts[file] = words;
  }
  store().addUncountedChapterWords(counts);
}

export async function closeProjectSession(): Promise<void> {
  const path = store().project?.path ?? null;
  await saveAllDirty().catch(() => {});
  await flushWritingStats().catch(() => {});
  await BackendApi.stopWatching().catch(() => {});
  // The recent list's word count is taken again from the saved chapters.
  if (path !== null) await BackendApi.touchProject(path).catch(() => {});
  store().setProject(null);
}

