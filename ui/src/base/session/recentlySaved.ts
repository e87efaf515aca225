// The saved mark beside a chapter just written: it shows for 1.5 s after the file's latest
// save, then goes.
import { useProjectStore } from "../stores/projectStore";

export const RECENTLY_SAVED_MS = 1500;

// One removal timer per file, so a second save restarts the file's 1.5 s.
const recentlySavedTimers = new Map<string, ReturnType<typeof setTimeout>>();

export function markRecentlySaved(file: string): void {
  useProjectStore.getState().addRecentlySaved(file);
  const previous = recentlySavedTimers.get(file);
  if (previous !== undefined) clearTimeout(previous);
  recentlySavedTimers.set(
    file,
    setTimeout(() => {
      recentlySavedTimers.delete(file);
      useProjectStore.getState().dropRecentlySaved(file);
    }, RECENTLY_SAVED_MS),
  );
}
