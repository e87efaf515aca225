// Gives the keyboard to an element a command is about to show (an entry's first field once
// it has loaded), once no modal overlay holds the focus any more. A closing overlay hands the
// focus back to where it was as it goes; the element takes it from there, but not from an
// element the author has gone on to since. The function it gives stops the wait (a view that
// goes away before its element has the keyboard).
import { eachFrameUntil, overlayGone } from "./frameWait";

const MAX_FRAMES = 180;

export function focusWhenShown(selector: string): () => void {
  const stop = new AbortController();
  const gone = overlayGone();
  let returned: Element | null | undefined;
  const look = (): HTMLElement | "moved" | null => {
    if (returned === undefined && gone()) returned = document.activeElement;
    if (returned === undefined) return null;
    if (document.activeElement !== returned && document.activeElement !== document.body) return "moved";
    return document.querySelector<HTMLElement>(selector);
  };
  void eachFrameUntil(look, MAX_FRAMES, stop.signal).then((target) => {
    if (target instanceof HTMLElement) target.focus();
  });
  return () => stop.abort();
}
