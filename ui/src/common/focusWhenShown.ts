// Gives the keyboard to an element a command is about to show (an entry's first field once
// it has loaded), once no modal overlay holds the focus any more: a closing overlay hands the
// focus back as it goes, so the element takes it a frame after the overlay has gone. Nothing
// is taken from an element the author has gone on to meanwhile.
const MAX_FRAMES = 180;

export function focusWhenShown(selector: string): void {
  let frames = 0;
  let quiet = false;
  const step = () => {
    const overlay = document.querySelector("[data-testid=modal-overlay]") !== null;
    const target = document.querySelector<HTMLElement>(selector);
    if ((overlay || !quiet || target === null) && frames++ < MAX_FRAMES) {
      quiet = !overlay;
      requestAnimationFrame(step);
      return;
    }
    const at = document.activeElement;
    if (target === null || (at !== null && at !== document.body)) return;
    target.focus({ preventScroll: false });
  };
  requestAnimationFrame(step);
}
