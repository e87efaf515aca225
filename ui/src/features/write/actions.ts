// The write views' commands to the back end. Every project reply is stored through
// adoptProject under the path the command was given, so that a reply arriving after another
// book was opened leaves that book alone.
import { BackendApi } from "../../base/backend";
import { listen } from "../../base/bridge";
import { adoptProject } from "../../base/session/adoptProject";
import { useProjectStore } from "../../base/stores/projectStore";
import type { ChapterStatus, CodexEntry, ExportReply, Project, SearchOptions, StructureNode } from "../../base/types";

/** Sends a new tree; the reply replaces the book's structure while that book is open. */
export async function reorderStructure(projectPath: string, next: StructureNode[]): Promise<void> {
  adoptProject(projectPath, await BackendApi.reorderStructure(projectPath, next));
}

/** Creates a chapter after another (or at the end); gives the new file and whether the reply was stored. */
export async function createChapter(
  projectPath: string,
  title: string,
  after: string | null,
): Promise<{ file: string; project: Project; stored: boolean }> {
  const reply = await BackendApi.createChapter(projectPath, title, after);
  return { file: reply.file, project: reply.project, stored: adoptProject(projectPath, reply.project) };
}

/** Creates a chapter without storing the reply: the caller moves it first. */
export async function createChapterUnstored(projectPath: string, title: string): Promise<{ file: string; project: Project }> {
  return BackendApi.createChapter(projectPath, title, null);
}

export async function renameChapter(projectPath: string, file: string, title: string): Promise<void> {
  adoptProject(projectPath, await BackendApi.renameChapter(projectPath, file, title));
}

export async function setChapterStatus(projectPath: string, file: string, status: ChapterStatus | string): Promise<void> {
  adoptProject(projectPath, await BackendApi.setChapterStatus(projectPath, file, status));
}

/** Moves a chapter to the trash; while its book is open, forgets its count and text and closes its tab. */
export async function deleteChapter(projectPath: string, file: string): Promise<void> {
  const reply = await BackendApi.deleteChapter(projectPath, file);
  if (!adoptProject(projectPath, reply)) return;
  const s = useProjectStore.getState();
  // The chapter's count and text go even when it has no tab.
  s.discardChapterState(file);
  s.closeChapterTab(file);
}

// ---- Export ----

/** Follows a long export's steps for one book; resolves to the stop function, or null. */
export function followExportProgress(projectPath: string, onPercent: (percent: number) => void): Promise<(() => void) | null> {
  return listen<{ projectPath: string; done: number; total: number }>("export-progress", (p) => {
    if (p.projectPath === projectPath && p.total > 0) onPercent(Math.floor((100 * p.done) / p.total));
  }).catch(() => null);
}

export const readChapter = (projectPath: string, file: string): Promise<string> => BackendApi.readChapter(projectPath, file);

export function exportRaw(projectPath: string, format: string, pageSize: string | null): Promise<ExportReply> {
  return BackendApi.exportProject(projectPath, format, pageSize);
}

export function compileManuscript(
  projectPath: string,
  format: string,
  options: Record<string, unknown>,
  pageSize: string | null,
): Promise<ExportReply> {
  return BackendApi.compileManuscript(projectPath, format, options, pageSize);
}

export const openExported = (path: string): Promise<unknown> => BackendApi.openPath(path);
export const revealExported = (path: string): Promise<unknown> => BackendApi.revealItemInDir(path);

// ---- Find and replace ----

export const searchProject = (projectPath: string, query: string, options: SearchOptions) =>
  BackendApi.searchProject(projectPath, query, options);
export const replaceProject = (...args: Parameters<typeof BackendApi.replaceProject>) => BackendApi.replaceProject(...args);
export const replaceOneMatch = (...args: Parameters<typeof BackendApi.replaceOneMatch>) => BackendApi.replaceOneMatch(...args);

// ---- Codex ----

/** Creates a codex entry and puts it in the store while its book is open. */
export async function createCodexEntry(projectPath: string, kind: string, name: string): Promise<CodexEntry> {
  const entry = await BackendApi.createCodexEntry(projectPath, kind, name);
  if (useProjectStore.getState().project?.path === projectPath) useProjectStore.getState().upsertCodexEntry(entry);
  return entry;
}
