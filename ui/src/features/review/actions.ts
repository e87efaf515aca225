// The commands of the review views (revision desk, history, codex entry editor). Project
// replies go into the store through adoptProject, so a reply for a book closed meanwhile is
// dropped.
import { noteBackups } from "../../base/stores/snapshotOrigins";
import { BackendApi } from "../../base/backend";
import { adoptProject } from "../../base/session/adoptProject";
import { bookScan } from "../../base/session/bookScan";
import { saveChapterNow } from "../../base/session/projectSession";
import { useProjectStore } from "../../base/stores/projectStore";
import type { CodexEntry } from "../../base/types";
import { todoMarkers } from "./revisionLogic";
import { holdAnew } from "../../base/session/diskText";

// ---- Revision desk ----------------------------------------------------------------------

/** The TODO markers of the whole book, read again on request. */
export const todoScan = bookScan(todoMarkers);

/** Writes a metadata patch of one chapter and stores the project reply. */
export async function updateChapterMetadata(path: string, file: string, patch: Record<string, unknown>): Promise<void> {
  adoptProject(path, await BackendApi.updateChapterMetadata(path, file, patch));
}

/** Sets a chapter's status and stores the project reply. */
export async function setChapterStatus(path: string, file: string, status: string): Promise<void> {
  adoptProject(path, await BackendApi.setChapterStatus(path, file, status));
}

export function applyThreadSuggestion(path: string, file: string, name: string): Promise<unknown> {
  return BackendApi.applyThreadSuggestions(path, file, [name]);
}

export function dismissThreadSuggestion(path: string, file: string, name: string): Promise<unknown> {
  return BackendApi.dismissThreadSuggestions(path, file, [name]);
}

/** Creates a codex entry and puts it into the store's list. */
export async function createCodexEntry(path: string, kind: string, name: string): Promise<CodexEntry> {
  const entry = await BackendApi.createCodexEntry(path, kind, name);
  useProjectStore.getState().upsertCodexEntry(entry);
  return entry;
}

// ---- History ----------------------------------------------------------------------------

export interface SnapshotInfo {
  stamp: string;
  iso: string;
  words: number;
  bytes: number;
}

/** The chapter's snapshots, newest first, and its text on disk. */
export async function loadHistory(path: string, file: string): Promise<[SnapshotInfo[], string]> {
  const [snaps, text] = await Promise.all([BackendApi.listSnapshots(path, file), BackendApi.readChapter(path, file)]);
  return [snaps as SnapshotInfo[], text];
}

export async function listSnapshots(path: string, file: string): Promise<SnapshotInfo[]> {
  return (await BackendApi.listSnapshots(path, file)) as SnapshotInfo[];
}

export function readChapterFile(path: string, file: string): Promise<string> {
  return BackendApi.readChapter(path, file);
}

export function readSnapshot(path: string, file: string, stamp: string): Promise<string> {
  return BackendApi.readSnapshot(path, file, stamp);
}

export type RestoreOutcome =
  | { kind: "saveFailed"; error: string }
  | { kind: "closed" }
  | { kind: "restored"; snapshots: SnapshotInfo[]; text: string };

/**
 * Restores a snapshot: the text being typed is saved first, so it becomes a snapshot of its
 * own; the restored text replaces the held one while the book is still open.
 */
export async function restoreSnapshot(path: string, file: string, stamp: string): Promise<RestoreOutcome> {
  const saveError = await saveChapterNow(file);
  if (saveError !== null) return { kind: "saveFailed", error: saveError };
  const started = new Date();
  const restoredText = await BackendApi.restoreSnapshot(path, file, stamp);
  // The back end kept the chapter's text as a snapshot before writing over it.
  noteBackups(path, [file], "restore", started, new Date());
  if (useProjectStore.getState().project?.path !== path) return { kind: "closed" };
  holdAnew(file, restoredText);
  const [snapshots, text] = await loadHistory(path, file);
  return { kind: "restored", snapshots, text };
}

// ---- Codex entry editor -----------------------------------------------------------------

export interface CodexEntryFields {
  name: string;
  aliases: string[];
  tags: string[];
}

/** Saves an entry's fields and body and puts the reply into the store's list while its book is open. */
export async function saveCodexEntry(path: string, id: string, fields: CodexEntryFields, body: string): Promise<CodexEntry | null> {
  const entry = await BackendApi.updateCodexEntry(path, id, fields, body);
  if (useProjectStore.getState().project?.path !== path) return null;
  useProjectStore.getState().upsertCodexEntry(entry);
  return entry;
}

export function readCodexEntry(path: string, id: string): Promise<CodexEntry> {
  return BackendApi.readCodexEntry(path, id);
}
