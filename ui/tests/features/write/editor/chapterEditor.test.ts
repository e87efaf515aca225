import { undo } from "@codemirror/commands";
import { EditorSelection } from "@codemirror/state";
import { openSearchPanel } from "@codemirror/search";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { saveAllDirty } from "../../../../src/base/session/projectSession";
import { useChapterLoadFailures } from "../../../../src/base/stores/chapterLoadFailures";
import { EditorStateCache } from "../../../../src/base/stores/editorStateCache";
import { useProjectStore } from "../../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../../src/base/stores/uiStore";
import type { ChapterNode } from "../../../../src/base/types";
import { mountChapterEditor, typographyVariables, type ChapterEditor, type EditRequest } from "../../../../src/features/write/editor/chapterEditor";
import { keptParagraphMarks } from "../../../../src/features/write/editor/extensions";
import { retryChapterLoad } from "../../../../src/features/write/editor/Editor";
import { FakeBridge, flush, installBridge } from "../../../support/fakeBridge";
import { chapter, project, resetStores } from "../../../support/reset";

const A = "chapters/001-a.md";
const B = "chapters/002-b.md";
const ps = () => useProjectStore.getState();

let bridge: FakeBridge;
let files: Record<string, string>;
let host: HTMLElement;
let mounted: { editor: ChapterEditor; unmount: () => void } | null;

function node(file: string, over: Partial<ChapterNode> = {}): ChapterNode {
  return { ...chapter(file, file === A ? "Arrival" : "Borders"), ...over };
}

async function openBook(nodes: ChapterNode[] = [node(A), node(B)], lock = false) {
  ps().setSettings({ goal_words: 500, lock_final_chapters: lock });
  ps().setProject(project("/books/novel", nodes));
  mounted = mountChapterEditor(host);
  await flush();
}

const view = () => mounted!.editor.view as EditorView;

/** Types as the keyboard does. */
function type(text: string) {
  const v = view();
  const pos = v.state.selection.main.head;
  v.dispatch({ changes: { from: pos, insert: text }, selection: EditorSelection.cursor(pos + text.length), userEvent: "input.type" });
}

function setStatus(file: string, status: ChapterNode["status"]) {
  const p = ps().project!;
  ps().setProject({ ...p, structure: p.structure.map((n) => (n.type === "chapter" && n.file === file ? { ...n, status } : n)) });
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  useChapterLoadFailures.getState().clearAll();
  bridge = installBridge();
  files = { [`/books/novel/${A}`]: "First text.", [`/books/novel/${B}`]: "Second text." };
  bridge.on("read_chapter", (a) => {
    const text = files[a.path as string];
    if (text === undefined) throw "No such file or directory";
    return text;
  });
  bridge.on("save_chapter", (a) => {
    files[a.path as string] = a.content as string;
    return a.path;
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  mounted = null;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  mounted?.unmount();
  host.remove();
});

describe("opening a chapter to write in", () => {
  const hasFocus = () => view().hasFocus;
  const caret = () => view().state.selection.main.head;

  it("an opened book puts the caret at the end of its first chapter's text", async () => {
    await openBook();
    expect(hasFocus()).toBe(true);
    expect(caret()).toBe("First text.".length);
    expect(ps().editorFocusRequest).toBeNull();
  });

  it("a chapter opened again takes the caret back to the place the author left it", async () => {
    await openBook();
    view().dispatch({ selection: EditorSelection.cursor(5) });
    ps().openChapterToWrite(B);
    await flush();
    expect([ps().activeFile, hasFocus(), caret()]).toEqual([B, true, "Second text.".length]);
    view().contentDOM.blur();
    ps().openChapterToWrite(A);
    await flush();
    expect([ps().activeFile, hasFocus(), caret()]).toEqual([A, true, 5]);
  });

  it("the active chapter opened again takes the focus back; a tab opened by other views leaves it", async () => {
    await openBook();
    const elsewhere = document.createElement("input");
    document.body.appendChild(elsewhere);
    elsewhere.focus();
    ps().openChapterTab(B);
    await flush();
    expect(document.activeElement).toBe(elsewhere);
    ps().openChapterToWrite(B);
    await flush();
    expect(hasFocus()).toBe(true);
    elsewhere.remove();
  });

  it("waits while a modal overlay is open, then takes the focus", async () => {
    await openBook();
    const overlay = document.createElement("div");
    overlay.dataset.testid = "modal-overlay";
    document.body.appendChild(overlay);
    view().contentDOM.blur();
    ps().openChapterToWrite(B);
    await flush();
    expect(hasFocus()).toBe(false);
    expect(ps().editorFocusRequest).toBe(B);
    overlay.remove();
    // The frame also lets the editor measure itself, which needs text boxes jsdom lacks.
    const proto = Range.prototype as unknown as { getClientRects?: () => unknown };
    const had = proto.getClientRects;
    proto.getClientRects ??= () => [];
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    if (had === undefined) delete proto.getClientRects;
    await flush();
    expect(hasFocus()).toBe(true);
  });
});

describe("view lifecycle", () => {
  it("loads the active chapter, marks typing unsaved and saves curly quotes", async () => {
    await openBook();
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    expect(view().state.doc.toString()).toBe("First text.");
    view().dispatch({ selection: EditorSelection.cursor(11) });
    type(" ");
    type('"');
    type("Hi");
    type('"');
    expect(ps().dirtyFiles.has(A)).toBe(true);
    await saveAllDirty();
    expect(files[`/books/novel/${A}`]).toBe("First text. \u201CHi\u201D");
  });

  it("keeps text, cursor and history of a chapter across a switch", async () => {
    await openBook();
    view().dispatch({ selection: EditorSelection.cursor(5) });
    type("X");
    ps().openChapterTab(B);
    await flush();
    expect(view().state.doc.toString()).toBe("Second text.");
    ps().setActiveFile(A);
    await flush();
    expect(view().state.doc.toString()).toBe("FirstX text.");
    expect(view().state.selection.main.head).toBe(6);
    expect(bridge.callsOf("read_chapter")).toHaveLength(2);
  });

  it("publishes the selection only when it holds text", async () => {
    await openBook();
    view().dispatch({ selection: EditorSelection.range(0, 5) });
    expect(ps().activeSelection).toEqual({ file: A, from: 0, to: 5, text: "First" });
    view().dispatch({ selection: EditorSelection.cursor(2) });
    expect(ps().activeSelection).toBeNull();
  });

  it("rebuilds from the fresh text on a reload", async () => {
    await openBook();
    ps().discardChapterState(A);
    ps().registerPendingContent(A, "From disk.");
    ps().bumpChapterReloadVersion(A);
    await flush();
    expect(view().state.doc.toString()).toBe("From disk.");
    expect(EditorStateCache.text(A)).toBe("From disk.");
  });

  it("shows the header from the structure and sets the typography variables", async () => {
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, font_size: 20, line_height: "loose" } });
    await openBook([node(A, { pov: "Anna", timeline: " Day 1 " })]);
    expect(host.querySelector(".cm-chapter-eyebrow")?.textContent).toBe("Chapter One");
    expect(host.querySelector(".cm-chapter-title")?.textContent).toBe("Arrival");
    expect(host.querySelector(".cm-chapter-meta")?.textContent).toBe("Anna · Day 1");
    expect(host.style.getPropertyValue("--tamsel-font-size")).toBe("20px");
    expect(host.style.getPropertyValue("--tamsel-line-height")).toBe("1.95");
  });

  it("a language chosen while a chapter is open draws its header and search panel in that language", async () => {
    await openBook();
    ps().openChapterTab(B);
    await flush();
    openSearchPanel(view());
    const shown = () => [host.querySelector(".cm-chapter-eyebrow")?.textContent, host.querySelector(".cm-search input[name=search]")?.getAttribute("placeholder")];
    expect(shown()).toEqual(["Chapter Two", "Find"]);
    useUiStore.getState().setLocale("de");
    await flush();
    expect(shown()).toEqual(["Kapitel Zwei", "Suchen"]);
  });
});

describe("keys typed and not yet drawn", () => {
  // Typed keys wait for the next frame to go in; none of these lets a frame come first.
  function typeKeys(text: string) {
    const v = mounted!.editor.view as EditorView;
    for (const data of text) {
      const event = new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText", data });
      v.contentDOM.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
  }

  const typed = "First \u201Cyes\u201D text.";
  it.each([
    ["saved", typed, async () => {
      await saveAllDirty();
      return files[`/books/novel/${A}`];
    }],
    ["kept across a chapter switch", typed, async () => {
      ps().openChapterTab(B);
      await flush();
      return EditorStateCache.text(A);
    }],
    ["ahead of an edit request", "First \u201Cyes\u201D\n\nNew. text.", async () => {
      ps().requestEdit({ file: A, kind: "insert-below", text: "New." });
      return EditorStateCache.text(A);
    }],
  ] as const)("are %s", async (_name, want, then) => {
    await openBook();
    const v = mounted!.editor.view as EditorView;
    v.dispatch({ selection: EditorSelection.cursor(5) });
    typeKeys(' "yes"');
    expect(await then()).toBe(want);
  });
});

describe("one view for the editor's life", () => {
  const text = () => view().state.doc.toString();
  const selection = () => [view().state.selection.main.anchor, view().state.selection.main.head];
  const show = async (file: string) => {
    ps().openChapterTab(file);
    await flush();
  };

  it("switches chapters in the same view and element, each with its own text, selection and undo history", async () => {
    await openBook();
    const first = view();
    const dom = first.dom;
    view().dispatch({ selection: EditorSelection.cursor(5) });
    type("X");
    view().dispatch({ selection: EditorSelection.range(1, 3) });
    await show(B);
    expect(view()).toBe(first);
    expect(view().dom).toBe(dom);
    expect(host.querySelectorAll(".cm-editor")).toHaveLength(1);
    expect(text()).toBe("Second text.");
    view().dispatch({ selection: EditorSelection.cursor(0) });
    type("Y");
    type("Z");
    view().dispatch({ selection: EditorSelection.range(4, 2) });
    await show(A);
    expect([view(), view().dom, text(), selection()]).toEqual([first, dom, "FirstX text.", [1, 3]]);
    undo(view());
    expect(text()).toBe("First text.");
    // A's undo did not reach into B's history, and B's is whole.
    await show(B);
    expect([text(), selection()]).toEqual(["YZSecond text.", [4, 2]]);
    undo(view());
    expect(text()).toBe("Second text.");
    expect(undo(view())).toBe(false);
    expect(view()).toBe(first);
  });

  it("brings each chapter back to its place on screen; a chapter not seen before starts at its top", async () => {
    await openBook();
    const places = new Map<string, ReturnType<EditorView["scrollSnapshot"]>>();
    const placeOf = (file: string) => {
      if (!places.has(file)) places.set(file, EditorView.scrollIntoView(0, { y: "start" }) as ReturnType<EditorView["scrollSnapshot"]>);
      return places.get(file)!;
    };
    const v = view();
    vi.spyOn(v, "scrollSnapshot").mockImplementation(() => placeOf(ps().activeFile === A ? B : A));
    const dispatched: unknown[] = [];
    const dispatch = v.dispatch.bind(v);
    vi.spyOn(v, "dispatch").mockImplementation(((...requests: Parameters<EditorView["dispatch"]>) => {
      for (const request of requests) if (request && typeof request === "object" && "effects" in request) dispatched.push(request.effects);
      return dispatch(...(requests as [never]));
    }) as EditorView["dispatch"]);
    v.scrollDOM.scrollTop = 40;
    await show(B);
    // Taken when A was left (the mock answers for the chapter being left: A).
    expect(v.scrollSnapshot).toHaveBeenCalledTimes(1);
    expect(dispatched).not.toContain(placeOf(A));
    expect(v.scrollDOM.scrollTop).toBe(0);
    await show(A);
    expect(dispatched).toContain(placeOf(A));
    ps().setActiveFile(B);
    await flush();
    expect(dispatched).toContain(placeOf(B));
  });

  it("hides the view while no chapter is shown and shows the same view again", async () => {
    await openBook();
    const first = view();
    ps().setProject(null);
    await flush();
    expect(mounted!.editor.view).toBeNull();
    expect(host.querySelector(".cm-editor")).toBeNull();
    expect(first.state.doc.length).toBe(0);
    ps().setProject(project("/books/novel", [node(A), node(B)]));
    await flush();
    expect(view()).toBe(first);
    expect(host.querySelectorAll(".cm-editor")).toHaveLength(1);
    expect(text()).toBe("First text.");
  });

  it("keeps no copy per typed key: one state per open chapter, and the marks of the paragraphs shown", async () => {
    files[`/books/novel/${A}`] = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} is *here*.`).join("\n\n");
    await openBook();
    await show(B);
    await show(A);
    view().dispatch({ selection: EditorSelection.cursor(view().state.doc.line(1).to) });
    const paragraphs = keptParagraphMarks();
    for (let i = 0; i < 500; i++) type(i % 5 === 4 ? " " : "a");
    expect(EditorStateCache.size()).toBe(2);
    expect(EditorStateCache.get(A)).toBe(view().state);
    expect(keptParagraphMarks()).toBeLessThanOrEqual(Math.max(paragraphs, 30));
    await saveAllDirty();
    expect(EditorStateCache.size()).toBe(2);
  });
});

describe("states that are gone stay gone", () => {
  it("does not bring back the state of a closed tab or of a closed project", async () => {
    await openBook();
    ps().openChapterTab(B);
    await flush();
    ps().closeChapterTab(B);
    await flush();
    expect(EditorStateCache.has(B)).toBe(false);
    ps().setProject(null);
    await flush();
    expect(mounted!.editor.view).toBeNull();
    expect(EditorStateCache.has(A)).toBe(false);
  });
});

describe("final-chapter lock", () => {
  it("locks the open chapter at once when it becomes final, and unlocks it again", async () => {
    await openBook(undefined, true);
    expect(view().state.readOnly).toBe(false);
    setStatus(A, "final");
    expect(view().state.readOnly).toBe(true);
    expect(view().contentDOM.getAttribute("contenteditable")).toBe("false");
    setStatus(A, "draft");
    expect(view().state.readOnly).toBe(false);
  });

  it("does not lock when the project setting is off", async () => {
    await openBook([node(A, { status: "final" })], false);
    expect(view().state.readOnly).toBe(false);
  });

  it("refuses an edit request on a locked final chapter, clears it and says so", async () => {
    await openBook([node(A, { status: "final" })], true);
    ps().requestEdit({ file: A, kind: "replace-selection", text: "AI text" });
    expect(view().state.doc.toString()).toBe("First text.");
    expect(ps().pendingEdit).toBeNull();
    expect(ps().dirtyFiles.size).toBe(0);
    const toasts = useUiStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0].kind).toBe("info");
  });
});

describe("edit and selection requests", () => {
  it("inserts below at the cursor, not at the paragraph end, and clears the request", async () => {
    await openBook();
    view().dispatch({ selection: EditorSelection.cursor(5) });
    ps().requestEdit({ file: A, kind: "insert-below", text: "New." });
    expect(view().state.doc.toString()).toBe("First\n\nNew. text.");
    expect(view().state.selection.main.head).toBe(11);
    expect(ps().pendingEdit).toBeNull();
    expect(ps().dirtyFiles.has(A)).toBe(true);
  });

  it("replaces the selection", async () => {
    await openBook();
    view().dispatch({ selection: EditorSelection.range(0, 5) });
    ps().requestEdit({ file: A, kind: "replace-selection", text: "Last" });
    expect(view().state.doc.toString()).toBe("Last text.");
  });

  it.each<[string, string, [number, number], string, string, number]>([
    ["a triple-clicked paragraph keeps the break it ended on", "One.\n\nTwo.\n\nThree.", [6, 12], "New two.", "One.\n\nNew two.\n\nThree.", 14],
    ["a paragraph selected to its next line's start", "One.\nTwo.\nThree.", [5, 10], "New.", "One.\nNew.\nThree.", 9],
    ["a reply's own trailing break is not doubled", "One.\n\nTwo.", [0, 6], "Uno.\n", "Uno.\n\nTwo.", 4],
    ["a selection inside a paragraph is replaced as it is", "One two.\n\nThree.", [0, 3], "Six", "Six two.\n\nThree.", 3],
    ["the last paragraph, with no break after it", "One.\n\nTwo.", [6, 10], "New.", "One.\n\nNew.", 10],
  ])("replace selection: %s", async (_name, text, [from, to], reply, expected, caret) => {
    files[`/books/novel/${A}`] = text;
    await openBook();
    view().dispatch({ selection: EditorSelection.range(from, to) });
    ps().requestEdit({ file: A, kind: "replace-selection", text: reply });
    expect(view().state.doc.toString()).toBe(expected);
    expect(view().state.selection.main.head).toBe(caret);
  });

  it("keeps a request for another chapter until that chapter is shown", async () => {
    await openBook();
    ps().requestEdit({ file: B, kind: "replace-selection", text: "Hello " });
    expect(ps().pendingEdit).not.toBeNull();
    ps().openChapterTab(B);
    await flush();
    expect(view().state.doc.toString()).toBe("Hello Second text.");
    expect(ps().pendingEdit).toBeNull();
  });

  it.each<[EditRequest["kind"], EditorSelection, string, string]>([
    ["replace-selection", EditorSelection.single(1, 6), "input.replace", "xNew. text."],
    ["insert-below", EditorSelection.single(6), "input.insert", "xFirst\n\nNew. text."],
  ])("a %s request is one step of its own that one undo takes back", async (kind, selection, event, after) => {
    await openBook();
    view().dispatch({ selection: EditorSelection.cursor(0) });
    type("x");
    view().dispatch({ selection });
    const sent = vi.spyOn(view(), "dispatch");
    ps().requestEdit({ file: A, kind, text: "New." });
    expect(sent.mock.calls.map(([request]) => (request as { userEvent?: string }).userEvent)).toEqual([event]);
    expect(view().state.doc.toString()).toBe(after);
    undo(view());
    expect(view().state.doc.toString()).toBe("xFirst text.");
  });

  it("selects a requested range as a selection of its own", async () => {
    await openBook();
    const sent = vi.spyOn(view(), "dispatch");
    ps().requestSelection({ file: A, from: 6, to: 10 });
    expect(sent.mock.calls.map(([request]) => (request as { userEvent?: string }).userEvent)).toEqual(["select"]);
    expect(view().state.sliceDoc(view().state.selection.main.from, view().state.selection.main.to)).toBe("text");
  });

  it("clamps a selection request to the text", async () => {
    await openBook();
    ps().requestSelection({ file: A, from: -3, to: 500 });
    const sel = view().state.selection.main;
    expect([sel.from, sel.to]).toEqual([0, 11]);
    expect(ps().pendingSelection).toBeNull();
  });
});

describe("a chapter that could not be read", () => {
  it("is read-only, never saved, and editable after a successful retry", async () => {
    delete files[`/books/novel/${A}`];
    await openBook();
    expect(useChapterLoadFailures.getState().failed[A]).toBe("No such file or directory");
    expect(view().state.readOnly).toBe(true);
    // An edit from another view is refused as well.
    ps().requestEdit({ file: A, kind: "replace-selection", text: "x" });
    expect(view().state.doc.toString()).toBe("");
    // Even a forced unsaved mark does not write the empty text over the file.
    ps().markDirty(A);
    await saveAllDirty();
    expect(bridge.callsOf("save_chapter")).toHaveLength(0);

    files[`/books/novel/${A}`] = "Recovered.";
    await retryChapterLoad(A);
    await flush();
    expect(useChapterLoadFailures.getState().failed[A]).toBeUndefined();
    expect(view().state.doc.toString()).toBe("Recovered.");
    expect(view().state.readOnly).toBe(false);
  });
});

describe("wikilink presses", () => {
  it("switch to the edit lens, open the inspector and peek at the entry", async () => {
    ps().setCodexEntries([{ id: "c-anna", kind: "character", name: "Anna", aliases: [] }]);
    files[`/books/novel/${A}`] = "Meet [[Anna]] today.";
    useUiStore.setState({ writeLens: "focus", aiPanelOpen: false });
    await openBook([node(A, { status: "final" })], true);
    const link = host.querySelector("[data-codex-id]") as HTMLElement;
    expect(link.textContent).toBe("[[Anna]]");
    link.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    const ui = useUiStore.getState();
    expect([ui.writeLens, ui.aiPanelOpen, ui.codexPeekId]).toEqual(["edit", true, "c-anna"]);
  });

  it("re-resolves when the codex entries change", async () => {
    files[`/books/novel/${A}`] = "Meet [[Boris]].";
    await openBook();
    expect(host.querySelector(".cm-wikilink-unresolved")).not.toBeNull();
    ps().setCodexEntries([{ id: "b", kind: "character", name: "boris", aliases: [] }]);
    expect(host.querySelector(".cm-wikilink")?.getAttribute("data-codex-id")).toBe("b");
  });
});

describe("typography variables", () => {
  it.each([
    [{ editor_font_family: "nope", paragraph_spacing: "odd", line_height: "odd", text_align: "x" }, '"Literata", "Lora", Georgia, serif', "0.4em", "1.7", "left"],
    [{ editor_font_family: "inter", paragraph_spacing: "none", line_height: "tight", text_align: "justify" }, '"Inter", system-ui, sans-serif', "0", "1.5", "justify"],
  ])("maps %j", (over, font, spacing, lh, align) => {
    const v = typographyVariables({ ...useSettingsStore.getState().settings, ...over });
    expect([v["--tamsel-editor-font"], v["--tamsel-paragraph-spacing"], v["--tamsel-line-height"], v["--tamsel-text-align"]]).toEqual([
      font,
      spacing,
      lh,
      align,
    ]);
  });
});
