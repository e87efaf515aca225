// The project store as the marks beside the text read it: unsaved and saved marks, the save
// state, word counts.
//
// A key can change these. The first key after a save marks the chapter unsaved again, and a
// store's change otherwise redraws its views within the key's own work. While the author
// types, these views are told of a change in the task after it instead, so the key's own
// work ends sooner, and the views are still drawn before the frame that shows the letter.
// The store itself changes at once: saving and closing read it as it stands.
import { useSyncExternalStore } from "react";
import { msUntilTypingPauses } from "../frameClock";
import { useProjectStore, type ProjectState } from "../stores/projectStore";

const listeners = new Set<() => void>();
let stopListening: (() => void) | null = null;
let queued = false;

function tell(): void {
  queued = false;
  for (const listener of [...listeners]) listener();
}

/** Calls `listener` after each change of the project store; while the author types, in the
 * task after the change (several changes then make one call). Gives the unsubscribe. */
export function subscribeBetweenKeys(listener: () => void): () => void {
  listeners.add(listener);
  stopListening ??= useProjectStore.subscribe(() => {
    if (msUntilTypingPauses() === 0) {
      tell();
      return;
    }
    if (queued) return;
    queued = true;
    setTimeout(tell, 0);
  });
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && stopListening) {
      stopListening();
      stopListening = null;
    }
  };
}

/** A value of the project store, as `useProjectStore(selector)`; while the author types, it
 * follows a change in the task after the change. `selector` gives a flag, a count or one of
 * the store's own values, never a new object. */
export function useProjectStoreBetweenKeys<T>(selector: (s: ProjectState) => T): T {
  return useSyncExternalStore(subscribeBetweenKeys, () => selector(useProjectStore.getState()));
}
