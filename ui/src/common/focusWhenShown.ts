// Gives the keyboard to an element a command is about to show (an entry's first field once
// it has loaded), once no modal overlay holds the focus any more. A closing overlay hands the
// focus back to where it was as it goes; the element takes it from there, but not from an
// element the author has gone on to since.
const MAX_FRAMES = 180;

export function focusWhenShown(selector: string): void {
  let frames = 0;
  let quiet = 0;
  let returned: Element | null | undefined;
  const step = () => {
    const overlay = document.querySelector("[data-testid=modal-overlay]") !== null;
    quiet = overlay ? 0 : quiet + 1;
    // Two frames after the overlay went, the focus it handed back has arrived.
    if (quiet === 2 && returned === undefined) returned = document.activeElement;
    const target = document.querySelector<HTMLElement>(selector);
    if (returned !== undefined && document.activeElement !== returned && document.activeElement !== document.body) return;
    if (returned === undefined || target === null) {
      if (frames++ < MAX_FRAMES) requestAnimationFrame(step);
      return;
    }
    target.focus();
  };
  requestAnimationFrame(step);
}
