// The plan views' commands. Each sends one command for the book at `path` and, where the reply
// is the book's project, stores it through the session only while that book is still open.
// Failures are thrown for the view to show.
import { BackendApi } from "../../base/backend";
import { adoptProject } from "../../base/session/adoptProject";
import { useProjectStore } from "../../base/stores/projectStore";
import type { ChapterStatus, CodexEntry, Project, StructureNode } from "../../base/types";
import type { ProjectCollection } from "./corkboard";

async function adopting(path: string, reply: Promise<Project>): Promise<Project> {
  const project = await reply;
  adoptProject(path, project);
  return project;
}

// ---- Chapters and the corkboard --------------------------------------------------------------

export const saveCorkboardLayout = (path: string, layout: object) => adopting(path, BackendApi.updateCorkboardLayout(path, layout));
export const saveCollections = (path: string, list: ProjectCollection[]) =>
  adopting(path, BackendApi.updateProjectCollections(path, list));
export const renameChapter = (path: string, file: string, title: string) => adopting(path, BackendApi.renameChapter(path, file, title));
export const deleteChapter = (path: string, file: string) => adopting(path, BackendApi.deleteChapter(path, file));
export const setChapterStatus = (path: string, file: string, status: ChapterStatus) =>
  adopting(path, BackendApi.setChapterStatus(path, file, status));
export const reorderStructure = (path: string, structure: StructureNode[]) =>
  adopting(path, BackendApi.reorderStructure(path, structure));
export const updateChapterMetadata = (path: string, file: string, patch: object) =>
  adopting(path, BackendApi.updateChapterMetadata(path, file, patch));
export const chooseBeatsFramework = (path: string, id: string) =>
  adopting(path, BackendApi.updateProjectMetadata(path, { beatsFramework: id }));

export async function createChapter(path: string, title: string, after: string | null): Promise<{ project: Project; file: string }> {
  const created = await BackendApi.createChapter(path, title, after);
  adoptProject(path, created.project);
  return created;
}

// ---- Threads: every change is followed by a fresh read of the project ---------------------------

/** Runs a thread command, then reads the project again and stores it; the command's reply is returned. */
export async function changeThreads<T>(path: string, run: (path: string) => Promise<T>): Promise<T> {
  const reply = await run(path);
  await adopting(path, BackendApi.openProject(path));
  return reply;
}

export const threadCommands = {
  rename: (old: string, next: string) => (path: string) => BackendApi.renameThread(path, old, next),
  merge: (source: string, target: string) => (path: string) => BackendApi.mergeThreads(path, source, target),
  clearDef: (name: string) => (path: string) => BackendApi.deleteThreadDef(path, name),
  remove: (name: string) => (path: string) => BackendApi.deleteThread(path, name),
  saveDef: (def: object) => (path: string) => BackendApi.upsertThreadDef(path, def),
  acceptAll: (files: string[], name: string) => (path: string) => BackendApi.applyThreadSuggestionsBulk(path, files, [name]),
  dismissAll: (files: string[], name: string) => (path: string) => BackendApi.dismissThreadSuggestionsBulk(path, files, [name]),
  accept: (file: string, name: string) => (path: string) => BackendApi.applyThreadSuggestions(path, file, [name]),
  dismiss: (file: string, name: string) => (path: string) => BackendApi.dismissThreadSuggestions(path, file, [name]),
};

// ---- Codex ------------------------------------------------------------------------------------

export const listCodexEntries = (path: string): Promise<CodexEntry[]> => BackendApi.listCodexEntries(path);

export async function createCodexEntry(path: string, kind: string, name: string): Promise<CodexEntry> {
  const entry = await BackendApi.createCodexEntry(path, kind, name);
  useProjectStore.getState().upsertCodexEntry(entry);
  return entry;
}

export async function deleteCodexEntry(path: string, id: string): Promise<void> {
  await BackendApi.deleteCodexEntry(path, id);
  useProjectStore.getState().removeCodexEntry(id);
}

// ---- Reading chapters -------------------------------------------------------------------------

export const readChapter = (path: string, file: string) => BackendApi.readChapter(path, file);
