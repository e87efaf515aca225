// The page's side of working on an open book: opening and closing, chapter texts, unsaved
// marks and saves, the running word counts and the day's statistics, changes made by other
// programs, and the close handshake's answer.
import { BackendApi } from "../backend";
import { errorText, listen } from "../bridge";
import { shell } from "../shell";
import { chapterLoadFailed, useChapterLoadFailures } from "../stores/chapterLoadFailures";
import { subscribeBetweenKeys } from "../stores/betweenKeys";
import { EditorStateCache } from "../stores/editorStateCache";
import { flattenChapters } from "../stores/helpers";
import { chapterText, chapterWords, DEFAULT_PROJECT_SETTINGS, emptyWritingStats, useProjectStore } from "../stores/projectStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useUiStore } from "../stores/uiStore";
import { translateFor } from "../../i18n/translate";
import { afterNextKey } from "../frameClock";
import type { Project, ProjectFileChangedPayload, WritingStats } from "../types";
import { countWords } from "./textStats";
import { adoptProject } from "./adoptProject";

export const WORD_COUNT_DELAY_MS = 250;
export const STATS_FLUSH_DELAY_MS = 900;
export const JUST_SAVED_MS = 5000;
export const DEFAULT_AUTOSAVE_MS = 800;
export const PANELS_HELD_AT_MOST_MS = 250;

const store = () => useProjectStore.getState();

function warn(area: string, text: string, ...details: unknown[]) {
  console.warn(`[Tamsel:${area}] ${text}`, ...details);
}

/** An error toast whose detail names the file and the error's text. */
export function toastFailure(messageKey: string, file: string, err: unknown): void {
  const ui = useUiStore.getState();
  ui.pushToast({
    kind: "error",
    message: translateFor(ui.locale, messageKey),
    detail: `${file}: ${errorText(err)}`,
  });
}

// ---- Own saves -------------------------------------------------------------------------

const ownSaveTimes = new Map<string, number>();

function recordOwnSave(file: string) {
  ownSaveTimes.set(file, Date.now());
}

/** True within 5 s after the page itself saved the chapter. */
export function justSaved(file: string): boolean {
  const t = ownSaveTimes.get(file);
  return t !== undefined && Date.now() - t < JUST_SAVED_MS;
}

// ---- Word counts -----------------------------------------------------------------------

const wordTimers = new Map<string, ReturnType<typeof setTimeout>>();

function cancelWordCount(file: string): void {
  const timer = wordTimers.get(file);
  if (timer !== undefined) {
    clearTimeout(timer);
    wordTimers.delete(file);
  }
}

/** Takes a chapter's new count into the running counts and today's statistics. */
function recordWords(file: string, words: number): void {
  const s = store();
  const before = s.chapterWordCounts[file] ?? words;
  if (before !== words) s.recordWritingProgress(file, before, words);
  store().updateChapterWords(file, words);
}

/** Takes the chapter's count now; its words, or nothing when its text is not held. */
export function flushWordCount(file: string): number | undefined {
  cancelWordCount(file);
  const words = chapterWords(file);
  if (words === undefined) return undefined;
  recordWords(file, words);
  return words;
}

export function scheduleWordCount(file: string): void {
  const timer = wordTimers.get(file);
  if (timer !== undefined) clearTimeout(timer);
  wordTimers.set(
    file,
    setTimeout(() => {
      wordTimers.delete(file);
      flushWordCount(file);
    }, WORD_COUNT_DELAY_MS),
  );
}

// ---- Chapter texts ---------------------------------------------------------------------

// Reads of a chapter under way, by project and file: a second asker (the editor showing the
// chapter the opening is already reading) waits for the same read instead of sending another.
const chapterReads = new Map<string, Promise<void>>();

const readKey = (projectPath: string, file: string) => `${projectPath}\u0000${file}`;

type ChapterRead = { text: string } | { error: unknown };

function settleRead(read: Promise<string>): Promise<ChapterRead> {
  return read.then(
    (text) => ({ text }),
    (error: unknown) => ({ error }),
  );
}

/**
 * Holds the text a read gave for the editor, or the empty read-only text when it failed;
 * nothing when the book has changed or the chapter is already held.
 */
function holdChapterText(projectPath: string, file: string, read: ChapterRead): void {
  if ("error" in read) {
    warn("chapter", "failed to read chapter", file, read.error);
    toastFailure("toast.readFailed", file, read.error);
  }
  if (store().project?.path !== projectPath) return;
  if ("text" in read) {
    if (EditorStateCache.has(file) || file in store().pendingContent) return;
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

async function holdChapterRead(projectPath: string, file: string, read: Promise<string>): Promise<void> {
  holdChapterText(projectPath, file, await settleRead(read));
}

/** Registers a read of the chapter that is already under way; it is forgotten once done. */
function trackChapterRead(projectPath: string, file: string, read: Promise<string>): Promise<void> {
  const key = readKey(projectPath, file);
  const held = holdChapterRead(projectPath, file, read).finally(() => {
    if (chapterReads.get(key) === held) chapterReads.delete(key);
  });
  chapterReads.set(key, held);
  return held;
}

export function loadChapterText(file: string): Promise<void> {
  const s = store();
  const project = s.project;
  if (!project) return Promise.resolve();
  if (EditorStateCache.has(file) || file in s.pendingContent) return Promise.resolve();
  const running = chapterReads.get(readKey(project.path, file));
  if (running) return running;
  return trackChapterRead(project.path, file, BackendApi.readChapter(project.path, file));
}

export async function reloadChapterFromDisk(file: string): Promise<void> {
  const project = store().project;
  if (!project || store().dirtyFiles.has(file)) return;
  try {
    const text = await BackendApi.readChapter(project.path, file);
    const s = store();
    if (s.project?.path !== project.path) return;
    if (s.dirtyFiles.has(file)) return;
    if (text === chapterText(file)) return;
    s.discardChapterState(file);
    useChapterLoadFailures.getState().clearFailed(file);
    store().registerPendingContent(file, text);
    store().updateChapterWords(file, countWords(text));
    store().bumpChapterReloadVersion(file);
  } catch (err) {
    warn("chapter", "failed to reload chapter", file, err);
    toastFailure("toast.reloadFailed", file, err);
  }
}

// ---- Saving ----------------------------------------------------------------------------

// Save passes run one after another, so an older pass can never write over a newer text.
let saveQueue: Promise<unknown> = Promise.resolve();

function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = saveQueue.then(work, work);
  saveQueue = run.catch(() => {});
  return run;
}

/** Saves one file's current text. False when the chapter's text is not held (nothing saved). */
async function saveOne(projectPath: string, file: string): Promise<boolean> {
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
  await BackendApi.saveChapter(projectPath, file, text);
  recordOwnSave(file);
  const s = store();
  if (EditorStateCache.generation(file) === generation) s.clearDirty(file);
  s.markRecentlySaved(file);
  return true;
}

async function savePass(tryEvery: boolean): Promise<void> {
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
  if (store().dirtyFiles.has(file)) await saveChapterNow(file);
  if (store().dirtyFiles.has(file)) return;
  store().closeChapterTab(file);
}

// ---- Writing statistics -----------------------------------------------------------------

async function writeStats(projectPath: string, stats: WritingStats, changeTime: number): Promise<void> {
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

function autosaveDelay(): number {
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
function releasePanelsAfterNextFrame(): void {
  afterNextFrame(() => useUiStore.getState().setPanelsHeld(false));
}

/** Runs `then` in a task after the next frame, or after a short while at the latest. */
function afterNextFrame(then: () => void): void {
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
function splitUnnamed(reply: Project): { project: Project; unnamed: string[] } {
  const { unnamed_files: unnamed, ...project } = reply as Project & { unnamed_files?: unknown };
  return {
    project: project as Project,
    unnamed: Array.isArray(unnamed) ? unnamed.filter((f): f is string => typeof f === "string") : [],
  };
}

/** Tells the author of chapter files in the book's folder that no structure entry names. */
function tellUnnamedFiles(unnamed: string[]): void {
  if (unnamed.length === 0) return;
  const ui = useUiStore.getState();
  ui.pushToast({
    kind: "info",
    message: translateFor(ui.locale, "toast.unnamedChapterFiles"),
    detail: unnamed.join(", "),
  });
}

export async function openProjectSession(path: string): Promise<void> {
  const { project: opened, unnamed } = splitUnnamed(await BackendApi.openProject(path));
  const project: Project = { ...opened, path: opened.path ?? path };
  // Everything the opening needs is asked for at once, in this order, and each answer is
  // used as it comes: none depends on another, and the back end answers them one after
  // another without a round trip of the page between them. The first chapter is read
  // beside the rest and held in the same step that sets the book up, so that the first
  // drawing of the workspace already shows its text; the panels around the editor wait
  // for that frame.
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
  const watching = BackendApi.watchProject(path).catch((err) => {
    warn("project", "watcher failed to start", err);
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
  await watching;
  await touched;
  // A structure that changed since the reply (a chapter added at the top) is read as before.
  const nowFirst = flattenChapters(store().project?.structure)[0];
  if (nowFirst && nowFirst.file !== first?.file) await loadChapterText(nowFirst.file);
  // The book's totals count every chapter from the start, not only those opened so far.
  afterNextFrame(() => void countBookWords(project.path));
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
  for (const [file, words] of Object.entries(counted ?? {})) {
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

// ---- Changes made by other programs -------------------------------------------------------

/** The project-relative form of a path inside the project, or null for a path outside it. */
export function projectRelative(projectPath: string, path: string): string | null {
  if (!path.startsWith(projectPath)) return null;
  let rest = path.slice(projectPath.length);
  const rootEndsWithSeparator = projectPath.endsWith("/") || projectPath.endsWith("\\");
  if (!rootEndsWithSeparator && rest !== "" && rest[0] !== "/" && rest[0] !== "\\") return null;
  if (rest.startsWith("/") || rest.startsWith("\\")) rest = rest.slice(1);
  return rest.replace(/\\/g, "/");
}

export async function handleProjectFileChanged(payload: ProjectFileChangedPayload): Promise<void> {
  const s = store();
  const project = s.project;
  if (!project) return;
  let projectChanged = false;
  let codexChanged = false;
  const reload = new Set<string>();
  for (const change of payload?.changes ?? []) {
    for (const path of change?.paths ?? []) {
      if (typeof path !== "string") continue;
      const rel = projectRelative(project.path, path);
      if (rel === null) continue;
      if (rel === "project.json") projectChanged = true;
      else if (rel.startsWith(".tamsel/codex/")) codexChanged = true;
      else if (rel.startsWith("chapters/")) {
        // A chapter held only as loaded text (as the reader leaves them) is reloaded too, so a
        // later tab never shows, then saves, the old text.
        const held = EditorStateCache.has(rel) || s.openFiles.includes(rel) || rel in s.pendingContent;
        if (held && !s.dirtyFiles.has(rel) && !justSaved(rel) && !s.recentlySaved.has(rel)) reload.add(rel);
      }
    }
  }
  const work: Promise<unknown>[] = [...reload].map((file) => reloadChapterFromDisk(file));
  if (projectChanged) {
    work.push(
      BackendApi.openProject(project.path).then(
        (reply) => {
          const open = store().project;
          if (!open || open.path !== project.path) return;
          const { project: fresh } = splitUnnamed(reply);
          const next = { ...fresh, path: fresh.path ?? open.path };
          if (JSON.stringify(next) !== JSON.stringify(open)) {
            store().setProject(next);
            return closeTabsNoLongerInTheBook();
          }
        },
        (err) => warn("watcher", "failed to reload project.json", err),
      ),
    );
  }
  if (codexChanged) {
    work.push(
      BackendApi.listCodexEntries(project.path).then(
        (entries) => {
          const now = store();
          if (now.project?.path !== project.path) return;
          if (JSON.stringify(entries) !== JSON.stringify(now.codexEntries)) now.setCodexEntries(entries);
        },
        (err) => warn("watcher", "failed to refresh codex entries", err),
      ),
    );
  }
  await Promise.all(work);
}

/**
 * After the structure changed outside (an older project.json came back), a tab whose
 * chapter the structure no longer names would keep saving into a file nothing names: its
 * text is saved once more where it is (nothing typed is lost), the tab is closed, and the
 * author is told which file keeps it.
 */
export async function closeTabsNoLongerInTheBook(): Promise<void> {
  const s = store();
  if (!s.project) return;
  const named = new Set(flattenChapters(s.project.structure).map((c) => c.file));
  const gone = s.openFiles.filter((file) => !named.has(file));
  for (const file of gone) {
    if (store().dirtyFiles.has(file)) await saveChapterNow(file);
    if (store().dirtyFiles.has(file)) continue;
    store().closeChapterTab(file);
    const ui = useUiStore.getState();
    ui.pushToast({ kind: "info", message: translateFor(ui.locale, "toast.chapterLeftTheBook"), detail: file });
  }
}

/** What the back end says when a save found the chapter changed by another program. */
export interface ChapterChangedElsewherePayload {
  projectPath?: string;
  path?: string;
}

/**
 * A save replaced a chapter that another program (or another copy of Tamsel) had changed:
 * its text was kept in the history first, and the author is told so.
 */
export function handleChapterChangedElsewhere(payload: ChapterChangedElsewherePayload): void {
  const project = store().project;
  if (!project || payload?.projectPath !== project.path) return;
  const rel = typeof payload.path === "string" ? projectRelative(project.path, payload.path) : null;
  const ui = useUiStore.getState();
  ui.pushToast({
    kind: "info",
    message: translateFor(ui.locale, "toast.chapterChangedElsewhere"),
    detail: rel ? chapterTitleOf(rel) : undefined,
  });
}

function chapterTitleOf(rel: string): string {
  return flattenChapters(store().project?.structure).find((c) => c.file === rel)?.title ?? rel;
}

export function startExternalChangeListener(): () => void {
  const unlistens: (() => void)[] = [];
  let stopped = false;
  const keep = (u: () => void) => {
    if (stopped) u();
    else unlistens.push(u);
  };
  listen<ProjectFileChangedPayload>("project-file-changed", (payload) => {
    void handleProjectFileChanged(payload);
  }).then(keep, (err) => warn("watcher", "failed to listen for file changes", err));
  listen<ChapterChangedElsewherePayload>("chapter-changed-elsewhere", handleChapterChangedElsewhere).then(
    keep,
    (err) => warn("watcher", "failed to listen for chapters changed elsewhere", err),
  );
  return () => {
    stopped = true;
    for (const u of unlistens) u();
  };
}

// ---- Window title --------------------------------------------------------------------------

export function windowTitle(bookTitle: string | undefined, unsavedCount: number): string {
  if (!bookTitle) return "Tamsel";
  return `Tamsel — ${bookTitle}${unsavedCount > 0 ? " •" : ""}`;
}

export function startWindowTitleSync(): () => void {
  let last: string | null = null;
  const apply = () => {
    const s = store();
    const title = windowTitle(s.project?.title, s.dirtyFiles.size);
    if (title === last) return;
    last = title;
    document.title = title;
    try {
      shell.setTitle(title).catch(() => {});
    } catch {
      // The window keeps its title.
    }
  };
  apply();
  // The title carries the unsaved mark, which the first key after a save brings back: its
  // update goes to the back end between keys.
  return subscribeBetweenKeys(apply);
}

// ---- Close handshake -------------------------------------------------------------------------

/**
 * The answer to the back end's close request: every unsaved chapter is tried (one failing
 * save does not keep the others from being saved), then the statistics, then the recent
 * list's count, then the close is confirmed in every case.
 */
export async function answerCloseRequest(): Promise<void> {
  try {
    await saveAllDirtyTryingEvery();
  } catch (err) {
    warn("chapter", "save before close failed", err);
  }
  try {
    await flushWritingStats();
  } catch {
    // Logged by the write itself.
  }
  // The recent list's word count is taken again from the chapters just saved, as when the
  // book is closed from its window.
  const path = store().project?.path ?? null;
  if (path !== null) await BackendApi.touchProject(path).catch(() => {});
  try {
    await BackendApi.confirmClose();
  } catch {
    // The back end closes the window on its own after its grace period.
  }
}

let closeListenerRegistered = false;

export function registerCloseListener(): void {
  if (closeListenerRegistered) return;
  closeListenerRegistered = true;
  listen("app-close-requested", () => {
    void answerCloseRequest();
  }).catch((err) => {
    closeListenerRegistered = false;
    warn("app", "failed to listen for close requests", err);
  });
}

/** For tests: forget the page-wide state of this module. */
export function resetSessionForTests(): void {
  for (const t of wordTimers.values()) clearTimeout(t);
  wordTimers.clear();
  ownSaveTimes.clear();
  saveQueue = Promise.resolve();
  chapterReads.clear();
  closeListenerRegistered = false;
}
