// The page's side of working on an open book: opening and closing, chapter texts, unsaved
// marks and saves, the running word counts and the day's statistics, changes made by other
// programs, and the close handshake's answer. Its parts are in the modules re-exported here.
import { BackendApi } from "../backend";
import { listen } from "../bridge";
import { shell } from "../shell";
import { subscribeBetweenKeys } from "./betweenKeys";

import { store, warn } from "./sessionShared";
import { flushWritingStats, resetChapterWorkForTests, saveAllDirtyTryingEvery } from "./chapterWork";

export * from "./sessionShared";
export * from "./chapterWork";
export * from "./diskText";
export * from "./rewrites";
export * from "./openClose";
export * from "./outsideChanges";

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

/** For tests: forget the page-wide state of the session's modules. */
export function resetSessionForTests(): void {
  resetChapterWorkForTests();
  closeListenerRegistered = false;
}
