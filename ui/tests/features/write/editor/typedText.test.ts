import { undo } from "@codemirror/commands";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createChapterState } from "../../../../src/features/write/editor/extensions";

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
});

function editor(doc: string, anchor: number, head = anchor, extra = [] as Parameters<typeof createChapterState>[2]) {
  const slots = { behaviour: { smartQuotes: true, typewriterScroll: false, readOnly: false }, header: null, lookup: new Map() };
  const state = createChapterState(doc, slots, extra);
  const view = new EditorView({ state: state.update({ selection: EditorSelection.single(anchor, head) }).state, parent: document.body });
  views.push(view);
  return view;
}

function beforeInput(view: EditorView, init: InputEventInit): InputEvent {
  const event = new InputEvent("beforeinput", { bubbles: true, cancelable: true, ...init });
  view.contentDOM.dispatchEvent(event);
  return event;
}

describe("typed text", () => {
  it.each([
    // doc, selection, typed, expected doc, expected caret
    ["one two", [3, 3], "x", "onex two", 4],
    ["one two", [4, 7], "Z", "one Z", 5], // a selection is replaced
    ["say ", [4, 4], '"', "say \u201C", 5], // smart quotes still see a typed key
    ["end", [3, 3], "\u00e9", "end\u00e9", 4],
    ["one two", [3, 3], " ", "one  two", 4], // the space too: the underlines are the editor's own
  ] as const)("%j with %j typed %j gives %j", (doc, [a, h], typed, want, caret) => {
    const view = editor(doc, a, h);
    const event = beforeInput(view, { inputType: "insertText", data: typed });
    expect(event.defaultPrevented).toBe(true);
    expect(view.state.doc.toString()).toBe(want);
    expect(view.state.selection.main.head).toBe(caret);
    // The element shows the new text at once, and one undo takes the key back.
    expect(view.contentDOM.textContent).toContain(want.trim());
    undo(view);
    expect(view.state.doc.toString()).toBe(doc);
  });

  it("lets the input handlers take the key first", () => {
    const seen: [number, number, string][] = [];
    const handler = EditorView.inputHandler.of((view, from, to, text) => {
      seen.push([from, to, text]);
      view.dispatch({ changes: { from, to, insert: text.toUpperCase() }, selection: { anchor: from + text.length } });
      return true;
    });
    const view = editor("ab", 1, 1, [handler]);
    expect(beforeInput(view, { inputType: "insertText", data: "q" }).defaultPrevented).toBe(true);
    expect(seen).toEqual([[1, 1, "q"]]);
    expect(view.state.doc.toString()).toBe("aQb");
  });

  it("leaves composition, other kinds of input and read-only chapters to the usual path", () => {
    const view = editor("text", 4);
    for (const init of [
      { inputType: "insertCompositionText", data: "e", isComposing: true },
      { inputType: "insertText", data: "e", isComposing: true },
      { inputType: "insertReplacementText", data: "word" },
      { inputType: "insertFromPaste", data: "pasted" },
      { inputType: "deleteContentBackward" },
      { inputType: "insertText", data: "" },
    ]) {
      expect(beforeInput(view, init).defaultPrevented, init.inputType).toBe(false);
    }
    expect(view.state.doc.toString()).toBe("text");
    // Once a composition has started, even a plain insertion is left to it.
    view.contentDOM.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    expect(view.compositionStarted).toBe(true);
    expect(beforeInput(view, { inputType: "insertText", data: "e" }).defaultPrevented).toBe(false);
    view.contentDOM.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
    const locked = new EditorView({
      state: createChapterState("final", {
        behaviour: { smartQuotes: true, typewriterScroll: false, readOnly: true }, header: null, lookup: new Map(),
      }),
      parent: document.body,
    });
    views.push(locked);
    expect(beforeInput(locked, { inputType: "insertText", data: "x" }).defaultPrevented).toBe(false);
    expect(locked.state.doc.toString()).toBe("final");
  });
});

describe("a right press in the text", () => {
  // jsdom lays nothing out: the press lands where posAtCoords says.
  function press(view: EditorView, pos: number, button = 2) {
    vi.spyOn(view, "posAtCoords").mockReturnValue(pos);
    view.contentDOM.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button, clientX: 1, clientY: 1 }));
  }

  it.each([
    ["selects the word under it, for the spelling menu", "Thsi wrod here", [0, 0], 6, 2, [5, 9]],
    ["keeps a selection it falls in", "Thsi wrod here", [0, 9], 6, 2, [0, 9]],
    ["leaves the caret between words", "one  two", [0, 0], 4, 2, [0, 0]],
  ] as const)("%s", (_name, doc, [a, h], pos, button, [from, to]) => {
    const view = editor(doc, a, h);
    press(view, pos, button);
    const main = view.state.selection.main;
    expect([main.from, main.to]).toEqual([from, to]);
  });
});
