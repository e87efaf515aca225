/** True when the target is a text field: an input for text, a text area, an editable element or the editor. */
export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA") return true;
  if (tag === "INPUT") {
    const type = ((el as HTMLInputElement).type || "text").toLowerCase();
    return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(type);
  }
  if (el.isContentEditable || el.closest("[contenteditable='true'], [contenteditable='']")) return true;
  return el.closest(".cm-editor") !== null;
}
