// The page's own state of the open book, held by one object made when a book opens and
// disposed when it closes (or another book takes its place): the times of the page's own
// saves, each chapter's text as the page last read or wrote it, the chapter reads under way,
// the word-count, saved-mark and outside-change timers, and whatever a module ties to the book's life. A
// book opened again, even from the same folder, gets a new object: nothing of the one
// before reaches it.
import { useProjectStore } from "../stores/projectStore";
import { KeyedTimers } from "./keyedTimers";

export class BookSession {
  /** When the page last finished saving each chapter (ms since the epoch). */
  readonly ownSaves = new Map<string, number>();
  /** Each chapter's text as the page last read it from disk or wrote it there. */
  readonly knownTexts = new Map<string, string>();
  /** Chapter reads under way: a second asker waits for the same read. */
  readonly reads = new Map<string, Promise<void>>();
  /** At most one pending recount per chapter. */
  readonly wordTimers = new KeyedTimers<string>();
  /** The timers that take each chapter's saved mark off again. */
  readonly savedMarkTimers = new KeyedTimers<string>();
  /**
   * Per chapter, the look again at its file once the page's own save is no longer just past:
   * a change seen meanwhile may be that save's or another program's.
   */
  readonly outsideTimers = new KeyedTimers<string>();
  /** Rewrites of chapter files on the page's behalf under way (a replace). */
  rewriting = 0;
  private readonly cleanups: (() => void)[] = [];
  private open = true;

  constructor(readonly path: string) {}

  /** True until the book closes; work begun for it stops touching the page after. */
  get alive(): boolean {
    return this.open;
  }

  /** Runs `cleanup` when the book closes (at once when it has closed already). */
  onClose(cleanup: () => void): void {
    if (this.open) this.cleanups.push(cleanup);
    else cleanup();
  }

  dispose(): void {
    if (!this.open) return;
    this.open = false;
    this.wordTimers.cancelAll();
    this.savedMarkTimers.cancelAll();
    this.outsideTimers.cancelAll();
    this.ownSaves.clear();
    this.knownTexts.clear();
    this.reads.clear();
    for (const cleanup of this.cleanups.splice(0)) {
      try {
        cleanup();
      } catch (err) {
        console.warn("[Tamsel:project] cleanup after closing the book failed", err);
      }
    }
  }
}

// What every book's closing clears (the page-wide stores of per-book marks, the scans).
const everyClose = new Set<() => void>();

/** Runs `cleanup` whenever a book closes; gives back the function that stops it. */
export function onEveryBookClose(cleanup: () => void): () => void {
  everyClose.add(cleanup);
  return () => everyClose.delete(cleanup);
}

let current: BookSession | null = null;

function follow(path: string | null): void {
  if (current && current.path === path) return;
  const closing = current;
  current = path === null ? null : new BookSession(path);
  if (closing) {
    closing.dispose();
    for (const cleanup of [...everyClose]) cleanup();
  }
}

// The store says which book is open: a book set or cleared there starts or ends its session
// in the same change, before any later work looks at it.
useProjectStore.subscribe((s, prev) => {
  if (s.project?.path !== prev.project?.path) follow(s.project?.path ?? null);
});

/** The open book's session; null while no book is open. */
export function currentBook(): BookSession | null {
  const path = useProjectStore.getState().project?.path ?? null;
  if ((current?.path ?? null) !== path) follow(path);
  return current;
}

/** True while `book` is the open book's session. */
export function isCurrentBook(book: BookSession | null): book is BookSession {
  return book !== null && book === currentBook() && book.alive;
}
