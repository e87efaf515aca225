// The saved mark beside a chapter just written: it shows for 1.5 s after the file's latest
// save, then goes. The marks and their timers belong to the open book: closing it takes them
// all off.
import { useProjectStore } from "../stores/projectStore";
import { currentBook, onEveryBookClose } from "./bookSession";

export const RECENTLY_SAVED_MS = 1500;

onEveryBookClose(() => {
  if (useProjectStore.getState().recentlySaved.size > 0) useProjectStore.setState({ recentlySaved: new Set() });
});

export function markRecentlySaved(file: string): void {
  const book = currentBook();
  if (!book) return;
  useProjectStore.getState().addRecentlySaved(file);
  // One removal timer per file, so a second save restarts the file's 1.5 s.
  book.savedMarkTimers.restart(file, RECENTLY_SAVED_MS, () => useProjectStore.getState().dropRecentlySaved(file));
}
