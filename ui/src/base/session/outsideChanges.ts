// Changes made by other programs: the folder watcher's events and a chapter changed elsewhere.
import { BackendApi } from "../backend";
import { listen } from "../bridge";
import { EditorStateCache } from "../stores/editorStateCache";
import { flattenChapters } from "../stores/helpers";
import { useUiStore } from "../stores/uiStore";
import { pushToast } from "./toasts";
import { translateFor } from "../../i18n/translate";
import type { ProjectFileChangedPayload } from "../types";

import { clearOutsideMark, clearOutsideMarks, setOutsideMark } from "../stores/outsideMarks";
import { store, warn, JUST_SAVED_MS } from "./sessionShared";
import { splitUnnamed } from "./openClose";
import { currentBook, isCurrentBook, onEveryBookClose, type BookSession } from "./bookSession";
import { enqueue, justSaved, saveChapterNow } from "./chapterWork";
import { reloadChapterFromDisk } from "./diskText";
import { rewriteUnderWay } from "./rewrites";
import { RECENTLY_SAVED_MS } from "./recentlySaved";

onEveryBookClose(clearOutsideMarks);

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
  const book = currentBook();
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
        if (!held || s.dirtyFiles.has(rel)) continue;
        // Just after the page's own save the change may be that save's: the file is looked at
        // again once the save is no longer just past.
        if (justSaved(rel) || s.recentlySaved.has(rel)) {
          if (book) lookAgainAfterOwnSave(book, rel);
        } else reload.add(rel);
      }
    }
  }
  // A rewrite of the page's own (a replace) brings its chapters in itself; other changes are
  // taken after it.
  const reloadNow = (file: string) =>
    rewriteUnderWay() ? enqueue(() => reloadChapterFromDisk(file)) : reloadChapterFromDisk(file);
  const work: Promise<unknown>[] = [...reload].map(reloadNow);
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
  EditorStateCache.withPendingInput();
  for (const file of gone) {
    if (store().dirtyFiles.has(file)) await saveChapterNow(file);
    if (store().dirtyFiles.has(file)) continue;
    store().closeChapterTab(file);
    const ui = useUiStore.getState();
    pushToast({ kind: "info", message: translateFor(ui.locale, "toast.chapterLeftTheBook"), detail: file });
  }
}

/**
 * Once the page's own save of the chapter is no longer just past, its file is read: a text
 * other than the one the page wrote was written by another program (or another copy of Tamsel)
 * after that save. The page then shows the file's text and marks the tab until the author
 * looks, instead of showing its own text as saved while the file holds another.
 */
export function lookAgainAfterOwnSave(book: BookSession, file: string): void {
  book.outsideTimers.restart(file, Math.max(JUST_SAVED_MS, RECENTLY_SAVED_MS) + 50, () => {
    if (!isCurrentBook(book)) return;
    if (justSaved(file) || store().recentlySaved.has(file)) {
      lookAgainAfterOwnSave(book, file);
      return;
    }
    void enqueue(async () => {
      // An unsaved chapter's save meets the other text itself, and the back end keeps it.
      if (!isCurrentBook(book) || store().dirtyFiles.has(file)) return;
      if (await reloadChapterFromDisk(file)) setOutsideMark(file, "taken");
    });
  });
}

/** What the back end says when a save found the chapter changed or removed by another program. */
export interface ChapterChangedElsewherePayload {
  projectPath?: string;
  path?: string;
  /**
   * Where the other program's text is now: "kept" in the history, "left" in `file` (it could
   * not be kept there), or "deleted" (the file was gone; the save made it again with the
   * author's text). Absent means "kept".
   */
  outcome?: "kept" | "left" | "deleted";
  file?: string;
  /** The snapshot that holds the other program's text; none when it could not be kept. */
  stamp?: string | null;
}

/**
 * A save met a chapter that another program (or another copy of Tamsel) had changed or
 * removed: the author is told where that program's text is now (the history, or the file
 * that holds it), or that the file came back with the author's words only.
 */
export function handleChapterChangedElsewhere(payload: ChapterChangedElsewherePayload): void {
  const project = store().project;
  if (!project || payload?.projectPath !== project.path) return;
  const rel = typeof payload.path === "string" ? projectRelative(project.path, payload.path) : null;
  const outcome = payload.outcome ?? "kept";
  if (rel && outcome === "kept") setOutsideMark(rel, "kept", typeof payload.stamp === "string" ? payload.stamp : null);
  const ui = useUiStore.getState();
  const title = rel ? chapterTitleOf(rel) : undefined;
  if (outcome === "left") {
    // It stays until the author has read where the text is.
    pushToast({
      kind: "error",
      message: translateFor(ui.locale, "toast.chapterChangedElsewhereLeft"),
      detail: [title, typeof payload.file === "string" ? payload.file : undefined].filter(Boolean).join(": ") });
    return;
  }
  pushToast({
    kind: "info",
    message: translateFor(ui.locale, outcome === "deleted" ? "toast.chapterDeletedElsewhere" : "toast.chapterChangedElsewhere"),
    detail: title });
}

/**
 * The author looks at a marked chapter: it is shown with its history beside it (the text
 * another program wrote, or the page's own, is there), and the mark goes.
 */
export function showChapterHistory(file: string): void {
  clearOutsideMark(file);
  store().openChapterTab(file);
  const ui = useUiStore.getState();
  ui.setWorkspaceMode("write");
  ui.setWriteLens("edit");
  if (!ui.aiPanelOpen) ui.toggleAiPanel();
  ui.setRightPanelTab("history");
}

export function chapterTitleOf(rel: string): string {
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

