// The saved mark beside a chapter just written: it shows for 1.5 s after the file's latest
// save, then goes.
import { useProjectStore } from "../stores/projectStore";
import { KeyedTimers } from "./keyedTimers";

export const RECENTLY_SAVED_MS = 1500;

// One removal timer per file, so a second save restarts the file's 1.5 s.
const recentlySavedTimers = new KeyedTimers<string>();

export function markRecentlySaved(file: string): void {
  useProjectStore.getState().addRecentlySaved(file);
  recentlySavedTimers.restart(file, RECENTLY_SAVED_MS, () => useProjectStore.getState().dropRecentlySaved(file));
}
