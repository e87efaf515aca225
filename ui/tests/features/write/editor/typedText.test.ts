import { undo } from "@codemirror/commands";
import { EditorSelection, StateEffect, Transaction } from "@codemirror/state";
import { isolateHistory } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../../../src/base/stores/editorStateCache";
import { createChapterState } from "../../../../src/features/write/editor/extensions";
import { HOLD_AT_MOST_MS } from "../../../../src/features/write/editor/typedText";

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

// The frames the page would draw, run when the test says, and the page's clock, which moves
// only when the test says (a flush costs what the test's layout costs).
let frames: Map<number, FrameRequestCallback>;
let clock: number;
function frame() {
  const due = [...frames];
  frames.clear();
  for (const [, run] of due) run(performance.now());
}
/** `ms` pass: the clock moves on and the timers due meanwhile run. */
function pass(ms: number) {
  clock += ms;
  vi.advanceTimersByTime(ms);
}
/** Every layout the view is made to do costs `ms`. */
function layoutCosts(view: EditorView, ms: number) {
  vi.spyOn(view, "coordsAtPos").mockImplementation(() => {
    clock += ms;
    return null;
  });
}
beforeEach(() => {
  clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  frames = new Map();
  let next = 0;
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => {
    frames.set(++next, run);
    return next;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** The keys as the engine sends them when typed: each its own insertion. */
function typeKeys(view: EditorView, text: string) {
  for (const data of text) {
    view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: data }));
    expect(beforeInput(view, { inputType: "insertText", data }).defaultPrevented).toBe(true);
  }
}

/** The text's transactions from now on: their user events. */
function transactions(view: EditorView): string[] {
  const seen: string[] = [];
  view.dispatch({ effects: StateEffect.appendConfig.of(EditorView.updateListener.of((u) => {
    for (const tr of u.transactions) if (tr.docChanged) seen.push(tr.annotation(Transaction.userEvent) ?? "");
  })) });
  return seen;
}

describe("typed text", () => {
  it.each([
    // doc, selection, typed, expected doc, expected caret
    ["one two", [3, 3], "x", "onex two", 4],
    ["one two", [4, 7], "Z", "one Z", 5], // a selection is replaced
    ["say ", [4, 4], '"', "say \u201C", 5], // smart quotes still see a typed key
    ["end", [3, 3], "\u00e9", "end\u00e9", 4],
    ["one two", [3, 3], " ", "one  two", 4], // the space too: the underlines are the editor's own
    ["one two", [3, 3], "xyz", "onexyz two", 6], // keys of one frame
    ["say ", [4, 4], '"Hi," I\'d', "say \u201CHi,\u201D I\u2019d", 13], // each quote after the key before it
    ["one two", [4, 7], "Zed", "one Zed", 7],
  ] as const)("%j with %j typed %j gives %j", (doc, [a, h], typed, want, caret) => {
    const view = editor(doc, a, h);
    typeKeys(view, typed);
    // The keys wait for the frame, then go in together.
    expect(view.state.doc.toString()).toBe(doc);
    const seen = transactions(view);
    frame();
    expect(seen).toEqual(["input.type"]);
    expect(view.state.doc.toString()).toBe(want);
    expect(view.state.selection.main.head).toBe(caret);
    // The element shows the new text at once, and one undo takes the keys back.
    expect(view.contentDOM.textContent).toContain(want.trim());
    undo(view);
    expect(view.state.doc.toString()).toBe(doc);
  });

  it("takes back with one undo the keys of several frames typed without a pause, as it did key by key", () => {
    const view = editor("ab", 1);
    typeKeys(view, "xy");
    frame();
    typeKeys(view, "z");
    frame();
    expect(view.state.doc.toString()).toBe("axyzb");
    undo(view);
    expect(view.state.doc.toString()).toBe("ab");
  });

  it.each([
    // the last flush's layout, the keys typed this long after it, held this long after that (0: to the frame)
    ["after a slow flush, until as long has passed", 50, 0, 50],
    ["typed a while after a slow flush, for the rest of its time", 50, 20, 30],
    ["after a very slow flush, no longer than the cap", 200, 0, HOLD_AT_MOST_MS],
    ["after a flush within a frame, not at all", 5, 0, 0],
    ["after a slow flush longer ago than it cost, not at all", 50, 60, 0],
    ["after a pause, not at all", 50, 100, 0],
  ] as const)("holds the keys %s, then puts them in together", (_name, layout, after, held) => {
    const view = editor("ab", 1);
    layoutCosts(view, layout);
    typeKeys(view, "x");
    frame();
    expect(view.state.doc.toString()).toBe("axb");
    pass(after);
    typeKeys(view, "yz");
    const seen = transactions(view);
    frame();
    if (held > 0) {
      expect(view.state.doc.toString()).toBe("axb");
      pass(held - 1);
      typeKeys(view, "w");
      frame();
      expect(view.state.doc.toString()).toBe("axb");
      pass(1);
    }
    expect(seen).toEqual(["input.type"]);
    expect(view.state.doc.toString()).toBe(held > 0 ? "axyzwb" : "axyzb");
    expect(view.state.selection.main.head).toBe(held > 0 ? 5 : 4);
  });

  it("lets the input handlers take each key first, in order", () => {
    const seen: [number, number, string][] = [];
    const handler = EditorView.inputHandler.of((view, from, to, text) => {
      seen.push([from, to, text]);
      if (text !== "q") return false;
      view.dispatch({ changes: { from, to, insert: text.toUpperCase() }, selection: { anchor: from + text.length } });
      return true;
    });
    const view = editor("ab", 1, 1, [handler]);
    typeKeys(view, "pqr");
    frame();
    expect(seen).toEqual([[1, 1, "p"], [2, 2, "q"], [3, 3, "r"]]);
    expect(view.state.doc.toString()).toBe("apQrb");
  });

  const key = (init: KeyboardEventInit) => (view: EditorView) =>
    view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  const on = (type: string, target: (view: EditorView) => EventTarget = (v) => v.contentDOM) => (view: EditorView) =>
    target(view).dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
  it.each(([
    // What reaches the editor after "xy" is typed into "ab" at 1, and the text then.
    ["Backspace", key({ key: "Backspace" }), "axb"],
    ["Enter", key({ key: "Enter" }), "axy\nb"],
    ["an arrow", key({ key: "ArrowLeft" }), "axyb"],
    ["undo", key({ key: "z", ctrlKey: true }), "ab"],
    ["Tab", key({ key: "Tab" }), "axyb"],
    ["Escape", key({ key: "Escape" }), "axyb"],
    ["a shortcut of the page", key({ key: "s", ctrlKey: true }), "axyb"],
    ["a pointer press", (v: EditorView) => v.contentDOM.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })), "axyb"],
    ["a pointer down", on("pointerdown"), "axyb"],
    ["a composition", (v: EditorView) => v.contentDOM.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true })), "axyb"],
    ["a paste", on("paste"), "axyb"],
    ["a cut", on("cut"), "axyb"],
    ["a drop", on("drop"), "axyb"],
    ["a deletion", (v: EditorView) => beforeInput(v, { inputType: "deleteContentBackward" }), "axyb"],
    ["a spelling replacement", (v: EditorView) => beforeInput(v, { inputType: "insertReplacementText", data: "w" }), "axyb"],
    ["the focus leaving", on("focusout"), "axyb"],
    ["the page hidden", on("pagehide", () => window), "axyb"],
    ["the page left", on("beforeunload", () => window), "axyb"],
    ["a read of the held text", () => EditorStateCache.text("any"), "axyb"],
    ["a look at what is unsaved", () => EditorStateCache.withPendingInput(), "axyb"],
  ] as const).flatMap(([name, then, want]) => [[name, false, then, want], [name, true, then, want]] as const))(
    "%s puts the keys typed before it in first (held by a timer: %s)", (_name, held, then, want) => {
    const view = editor(held ? "b" : "ab", held ? 0 : 1);
    if (held) {
      // A slow flush just before: the next keys wait for a timer, not the frame.
      layoutCosts(view, 50);
      typeKeys(view, "a");
      frame();
      view.dispatch({ annotations: isolateHistory.of("full") });
    }
    // Whatever the page does with the event sees the keys in the text.
    let seenByPage: string | null = null;
    const look = () => (seenByPage ??= view.state.doc.toString());
    // A handler of the page's own, first of all on the way down.
    for (const type of ["keydown", "mousedown", "pointerdown"]) window.addEventListener(type, look, true);
    try {
      typeKeys(view, "xy");
      if (held) {
        // Held past the frame.
        frame();
        expect(view.state.doc.toString()).toBe("ab");
      }
      seenByPage = null;
      then(view);
    } finally {
      for (const type of ["keydown", "mousedown", "pointerdown"]) window.removeEventListener(type, look, true);
    }
    expect(view.state.doc.toString()).toBe(want);
    // A key or a press is seen by the page with the keys typed before it in the text.
    if (seenByPage !== null) expect(seenByPage).toBe("axyb");
    frame();
    pass(HOLD_AT_MOST_MS);
    expect(view.state.doc.toString()).toBe(want);
  });

  it("puts the keys in at once while the page is hidden (no frame comes)", () => {
    const view = editor("ab", 1);
    let visibility: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    typeKeys(view, "x");
    expect(view.state.doc.toString()).toBe("axb");
    // Hidden with keys waiting: they go in as it is hidden.
    visibility = "visible";
    typeKeys(view, "y");
    expect(view.state.doc.toString()).toBe("axb");
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(view.state.doc.toString()).toBe("axyb");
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
