// The caret blinks while the writer works and rests, drawn steady, once nothing has moved it
// for a while (as the desktop's own text fields do) or while the window is not the active
// one: every blink redraws the window, and a book left open would keep it drawing forever.
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";

/** How long the caret blinks after the last key, click or focus. */
export const CARET_REST_MS = 10_000;
/** The class of the editor's caret layer while the caret rests. */
export const CARET_REST_CLASS = "cm-caret-rest";

export const caretRest = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null;
    private resting = false;
    private readonly onBlur = () => this.rest();
    private readonly onFocus = () => this.wake();

    constructor(private readonly view: EditorView) {
      window.addEventListener("blur", this.onBlur);
      window.addEventListener("focus", this.onFocus);
      this.wake();
    }

    update(update: ViewUpdate) {
      if (update.docChanged || update.selectionSet || update.focusChanged) this.wake();
    }

    private layer(): HTMLElement | null {
      return this.view.scrollDOM.querySelector<HTMLElement>(":scope > .cm-cursorLayer");
    }

    private wake() {
      // Only a resting caret's layer is touched: a key costs the layer no restyle.
      if (this.resting) {
        this.resting = false;
        this.layer()?.classList.remove(CARET_REST_CLASS);
      }
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = setTimeout(() => this.rest(), CARET_REST_MS);
    }

    private rest() {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.resting = true;
      this.layer()?.classList.add(CARET_REST_CLASS);
    }

    destroy() {
      if (this.timer !== null) clearTimeout(this.timer);
      window.removeEventListener("blur", this.onBlur);
      window.removeEventListener("focus", this.onFocus);
    }
  },
);
