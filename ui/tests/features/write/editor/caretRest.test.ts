import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CARET_REST_CLASS, CARET_REST_MS } from "../../../../src/features/write/editor/caretRest";
import { createChapterState } from "../../../../src/features/write/editor/extensions";

const views: EditorView[] = [];
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  vi.useRealTimers();
});

function editor() {
  const slots = { behaviour: { smartQuotes: true, typewriterScroll: false, readOnly: false }, header: null, lookup: new Map() };
  const view = new EditorView({ state: createChapterState("one two three", slots, []), parent: document.body });
  views.push(view);
  return view;
}

const resting = (view: EditorView) =>
  view.scrollDOM.querySelector(":scope > .cm-cursorLayer")?.classList.contains(CARET_REST_CLASS);

describe("the caret's rest", () => {
  it("blinks after the last move, rests after the pause, and wakes on the next move", () => {
    const view = editor();
    expect(resting(view)).toBe(false);
    vi.advanceTimersByTime(CARET_REST_MS - 100);
    view.dispatch({ selection: EditorSelection.cursor(3) });
    vi.advanceTimersByTime(CARET_REST_MS - 100);
    expect(resting(view)).toBe(false);
    vi.advanceTimersByTime(200);
    expect(resting(view)).toBe(true);
    view.dispatch({ changes: { from: 0, insert: "x" } });
    expect(resting(view)).toBe(false);
  });

  it("rests while the window is not the active one and wakes when it is again", () => {
    const view = editor();
    window.dispatchEvent(new Event("blur"));
    expect(resting(view)).toBe(true);
    window.dispatchEvent(new Event("focus"));
    expect(resting(view)).toBe(false);
    view.destroy();
    views.splice(0);
    // A destroyed editor leaves no listener or timer behind.
    expect(vi.getTimerCount()).toBe(0);
  });
});
