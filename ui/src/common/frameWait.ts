// Waits that look once a frame for the page to be ready for a step (an element shown, a modal
// overlay gone and the focus it handed back arrived), for the commands that give the keyboard
// to what they are about to show.

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Asks `look` once a frame, the first time a frame on, until it gives a value, at most
 * `maxFrames` times. Gives that value, or null when the frames ran out or `signal` stopped
 * the wait.
 */
export async function eachFrameUntil<T>(look: () => T | null, maxFrames: number, signal?: AbortSignal): Promise<T | null> {
  for (let frames = 0; frames < maxFrames; frames++) {
    await nextFrame();
    if (signal?.aborted) return null;
    const value = look();
    if (value !== null) return value;
  }
  return null;
}

/**
 * A look for `eachFrameUntil` that is true once no modal overlay has stood for two frames in
 * a row: a closing overlay hands the focus back as it goes, and by then it has arrived.
 */
export function overlayGone(): () => true | null {
  let quiet = 0;
  return () => {
    quiet = document.querySelector("[data-testid=modal-overlay]") !== null ? 0 : quiet + 1;
    return quiet >= 2 ? true : null;
  };
}

/** Waits the given number of frames. */
export async function frames(count: number): Promise<void> {
  for (let i = 0; i < count; i++) await nextFrame();
}
