// Commands that rewrite chapter files on the page's behalf (a replace in the book): every
// unsaved chapter is saved first, no save of the page runs between that and the new texts
// reaching the page, and a chapter the author typed in meanwhile keeps the typed words and
// takes the rewrite too. The chapters are read again afterwards, so the back end knows the
// page has seen the rewrite and the next save is not taken for one over another program's text.
import { BackendApi } from "../backend";
import { EditorStateCache } from "../stores/editorStateCache";
import { currentBook, isCurrentBook, type BookSession } from "./bookSession";
import { enqueue, savePass } from "./chapterWork";
import { takeDiskText } from "./diskText";
import { store, toastFailure, warn } from "./sessionShared";

function heldByPage(file: string): boolean {
  return EditorStateCache.has(file) || file in store().pendingContent;
}

/**
 * Runs `rewrite` between the page's saves, then brings the new text of every chapter that
 * `rewritten` names in its reply into the page. The reply (or the failure) of `rewrite` is
 * the result.
 */
export function rewriteChapters<R>(rewrite: () => Promise<R>, rewritten: (reply: R) => string[]): Promise<R> {
  return enqueue(async () => {
    await savePass(false);
    const book = currentBook();
    if (book) book.rewriting++;
    try {
      const reply = await rewrite();
      if (isCurrentBook(book)) await takeRewrites(book, rewritten(reply));
      return reply;
    } finally {
      if (book) book.rewriting--;
    }
  });
}

async function takeRewrites(book: BookSession, files: string[]): Promise<void> {
  const held = [...new Set(files)].filter(heldByPage);
  await Promise.all(
    held.map(async (file) => {
      let text: string;
      try {
        text = await BackendApi.readChapter(book.path, file);
      } catch (err) {
        warn("chapter", "failed to reload chapter", file, err);
        toastFailure("toast.reloadFailed", file, err);
        return;
      }
      if (isCurrentBook(book)) takeDiskText(file, text);
    }),
  );
}

/** True while a rewrite of chapter files runs for the open book. */
export function rewriteUnderWay(): boolean {
  return (currentBook()?.rewriting ?? 0) > 0;
}
