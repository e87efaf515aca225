// Bringing a chapter's new text on disk (a replace's result, another program's save) into the
// text the page holds, without losing what the author typed meanwhile: the changes from the
// text the page last knew on disk to the new one are laid over the author's own changes since
// then, and reach the shown editor as a change of its text (its caret and undo history stay).
import { diff } from "@codemirror/merge";
import { ChangeSet, EditorState } from "@codemirror/state";
import { BackendApi } from "../backend";
import { chapterLoadFailed, useChapterLoadFailures } from "../stores/chapterLoadFailures";
import { EditorStateCache } from "../stores/editorStateCache";
import { chapterText } from "../stores/projectStore";
import { countWords } from "../textStats";
import { currentBook, isCurrentBook } from "./bookSession";
import { cancelWordCount, flushWordCount, rememberText } from "./chapterWork";
import { store, toastFailure, warn } from "./sessionShared";

// Beyond this the diff gives up on detail (a coarser change still keeps every typed word,
// though a replacement next to them may take them along), the same way on every machine.
const DIFF_LIMITS = { scanLimit: 20000 };

/** The changes that turn `from` into `to`. */
export function changesBetween(from: string, to: string): ChangeSet {
  const parts = diff(from, to, DIFF_LIMITS).map((c) => ({ from: c.fromA, to: c.toA, insert: to.slice(c.fromB, c.toB) }));
  return ChangeSet.of(parts, from.length);
}

/**
 * The changes to make in `ours` so that it holds both its own changes from `base` and those
 * that `theirs` made from `base`. Where both changed the same place, the author's text stays
 * and the other's insertion comes before it.
 */
export function theirChangesOverOurs(base: string, ours: string, theirs: string): ChangeSet {
  return changesBetween(base, theirs).map(changesBetween(base, ours));
}

/** `ours` with the changes `theirs` made from `base` laid over it. */
export function mergeTexts(base: string, ours: string, theirs: string): string {
  return theirChangesOverOurs(base, ours, theirs).apply(EditorState.create({ doc: ours }).doc).toString();
}

/** The chapter the editor shows and the way to change its text. */
export interface ShownChapter {
  file(): string | null;
  apply(changes: ChangeSet): void;
}

let shown: ShownChapter | null = null;

/** The editor tells which chapter it shows; gives back the function that stops it. */
export function showChaptersThrough(editor: ShownChapter): () => void {
  shown = editor;
  return () => {
    if (shown === editor) shown = null;
  };
}

export type DiskTextTaken = "not held" | "same" | "taken" | "merged" | "kept";

/**
 * Takes `disk`, the chapter's text on disk now, as the text the page knows there, and brings
 * it into the held text: all of it when the chapter has no unsaved changes, else laid over the
 * changes made since the page last knew the file. A chapter with unsaved changes and no known
 * earlier text keeps them as they are ("kept").
 */
export function takeDiskText(file: string, disk: string): DiskTextTaken {
  const book = currentBook();
  if (!book) return "not held";
  const known = book.knownTexts.get(file);
  const ours = chapterText(file);
  rememberText(file, disk, book);
  if (ours === undefined) return "not held";
  const s = store();
  if (chapterLoadFailed(file)) {
    // Held empty and read-only because it could not be read: the text read now replaces it.
    holdAnew(file, disk);
    return "taken";
  }
  if (ours === disk) {
    s.clearDirty(file);
    return "same";
  }
  const unsaved = s.dirtyFiles.has(file);
  if (unsaved && known === undefined) return "kept";
  const merging = unsaved && known !== ours;
  const changes = merging ? theirChangesOverOurs(known as string, ours, disk) : changesBetween(ours, disk);
  // The words typed so far count as written; the other text's words do not.
  flushWordCount(file);
  const result = applyToHeld(file, changes, ours);
  cancelWordCount(file);
  store().updateChapterWords(file, countWords(result));
  if (result === disk) store().clearDirty(file);
  else store().markDirty(file);
  return merging ? "merged" : "taken";
}

function applyToHeld(file: string, changes: ChangeSet, ours: string): string {
  const result = changes.apply(EditorState.create({ doc: ours }).doc).toString();
  if (shown && shown.file() === file) {
    shown.apply(changes);
    return chapterText(file) ?? result;
  }
  const state = EditorStateCache.get(file);
  if (state instanceof EditorState) {
    EditorStateCache.set(file, state.update({ changes }).state);
    return result;
  }
  const s = store();
  if (state !== undefined) {
    // A state of no editor of ours: the editor builds its state from the text anew.
    s.discardChapterState(file);
    s.registerPendingContent(file, result);
    s.bumpChapterReloadVersion(file);
    return result;
  }
  s.registerPendingContent(file, result);
  return result;
}

/**
 * Holds `text` as the chapter's text in place of its editor state, which is built anew, and
 * drops its unsaved mark (a text the back end just wrote, whatever the editor held).
 */
export function holdAnew(file: string, text: string): void {
  // It is on disk as the page now holds it: the base of the author's next edit.
  rememberText(file, text);
  const s = store();
  s.discardChapterState(file);
  useChapterLoadFailures.getState().clearFailed(file);
  s.clearDirty(file);
  s.registerPendingContent(file, text);
  // The text on disk as the page now knows it.
  rememberText(file, text);
  s.updateChapterWords(file, countWords(text));
  s.bumpChapterReloadVersion(file);
}

/**
 * Replaces the held text of a chapter without unsaved changes by its text on disk; the editor
 * showing it is built anew from that text. True when the held text changed. A chapter typed
 * in while the file was read takes the text on disk under what was typed instead: the back end
 * counts a text read as seen, so the next save would otherwise overwrite it unseen.
 */
export async function reloadChapterFromDisk(file: string): Promise<boolean> {
  const project = store().project;
  const book = currentBook();
  EditorStateCache.withPendingInput();
  if (!project || store().dirtyFiles.has(file)) return false;
  try {
    const text = await BackendApi.readChapter(project.path, file);
    const s = store();
    if (s.project?.path !== project.path || !isCurrentBook(book)) return false;
    if (s.dirtyFiles.has(file)) {
      if (text === book.knownTexts.get(file)) return false;
      const taken = takeDiskText(file, text);
      return taken === "taken" || taken === "merged";
    }
    rememberText(file, text, book);
    if (text === chapterText(file)) return false;
    holdAnew(file, text);
    return true;
  } catch (err) {
    warn("chapter", "failed to reload chapter", file, err);
    toastFailure("toast.reloadFailed", file, err);
    return false;
  }
}
