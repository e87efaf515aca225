import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { Project, StructureNode } from "../../../src/base/types";
import { resolvePrompt } from "../../../src/base/session/dialogs";
import { markRecentlySaved } from "../../../src/base/session/recentlySaved";
import { PromptModal } from "../../../src/common/PromptModal";
import { COLLAPSED_PARTS_PREFIX, readCollapsedParts, Sidebar } from "../../../src/features/write/Sidebar";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

const PATH = "/books/novel";
const ps = () => useProjectStore.getState();
const ui = () => useUiStore.getState();
let bridge: FakeBridge;
let dialogs: { message: string; title: unknown }[];
let answer: string;

function book(structure: StructureNode[], extra: Partial<Project> = {}) {
  ps().setProject(project(PATH, structure, extra));
}

function draw() {
  return render(
    <>
      <Sidebar />
      <PromptModal />
    </>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  dialogs = [];
  answer = "Ok";
  bridge.on("plugin:dialog|message", (a) => {
    dialogs.push({ message: a.message as string, title: a.title });
    return answer;
  });
  bridge.on("save_chapter", (a) => a.path);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  resolvePrompt(null);
  cleanup();
});

describe("Sidebar", () => {
  it("new chapter after this: the prompt's texts, the command's arguments, the new tab", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), chapter("b.md", "Two")]);
    bridge.on("create_chapter", (a) => ({
      project: project(PATH, [chapter("a.md", "One"), chapter("n.md", a.title as string), chapter("b.md", "Two")]),
      file: "n.md",
    }));
    draw();
    fireEvent.contextMenu(screen.getByText("One"));
    await user.click(screen.getByRole("menuitem", { name: "New chapter after this..." }));
    expect(screen.getByText("New chapter")).toBeInTheDocument();
    const field = screen.getByPlaceholderText("Chapter title...") as HTMLInputElement;
    expect(field.value).toBe("Untitled");
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "Create" })).toBeInTheDocument();
    await user.clear(field);
    await user.type(field, "  Fresh  {Enter}");
    await flush();
    expect(bridge.callsOf("create_chapter").map((c) => c.args)).toEqual([{ projectPath: PATH, title: "Fresh", after: "a.md" }]);
    expect(ps().activeFile).toBe("n.md");
    expect(ps().project?.path).toBe(PATH);
  });

  it("Enter in the inline field creates exactly one chapter after the active one", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One")]);
    bridge.on("create_chapter", () => ({ project: project(PATH, [chapter("a.md", "One"), chapter("n.md", "N")]), file: "n.md" }));
    draw();
    await user.click(screen.getByRole("button", { name: "Create" }));
    await user.click(screen.getByRole("menuitem", { name: "New chapter..." }));
    await user.type(screen.getByPlaceholderText("Chapter title..."), "N{Enter}");
    await flush();
    expect(screen.queryByPlaceholderText("Chapter title...")).toBeNull();
    expect(bridge.callsOf("create_chapter").map((c) => c.args.after)).toEqual(["a.md"]);
  });

  it("delete asks in the native box and forgets the chapter's count even without a tab", async () => {
    const user = userEvent.setup();
    book([chapter("chapters/a.md", "One"), chapter("chapters/b.md", "Two")]);
    ps().updateChapterWords("chapters/b.md", 40);
    bridge.on("delete_chapter", () => project(PATH, [chapter("chapters/a.md", "One")]));
    draw();
    fireEvent.contextMenu(screen.getByText("Two"));
    await user.click(screen.getByRole("menuitem", { name: "Delete..." }));
    await flush();
    expect(dialogs).toEqual([{ message: 'Move "b.md" to trash?', title: "Delete..." }]);
    expect(bridge.callsOf("delete_chapter")[0].args).toEqual({ projectPath: PATH, file: "chapters/b.md" });
    expect(ps().totalWordCount).toBe(0);
    expect(screen.queryByText("Two")).toBeNull();
  });

  it("a declined delete calls nothing", async () => {
    const user = userEvent.setup();
    answer = "Cancel";
    book([chapter("a.md", "One")]);
    draw();
    fireEvent.contextMenu(screen.getByText("One"));
    await user.click(screen.getByRole("menuitem", { name: "Delete..." }));
    await flush();
    expect(bridge.callsOf("delete_chapter")).toEqual([]);
  });

  it("new chapter in part: a failed reorder keeps the created chapter and shows the error", async () => {
    const user = userEvent.setup();
    const part = { type: "part", title: "P", children: [chapter("a.md", "One")] } as StructureNode;
    book([part]);
    const created = project(PATH, [part, chapter("n.md", "New")]);
    bridge.on("create_chapter", () => ({ project: created, file: "n.md" }));
    bridge.on("reorder_structure", () => Promise.reject("io error: disk full"));
    draw();
    fireEvent.contextMenu(screen.getByText("P"));
    await user.click(screen.getByRole("menuitem", { name: "New chapter in part..." }));
    expect(screen.getByText("New chapter in part")).toBeInTheDocument();
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Create" }));
    await flush();
    expect(bridge.callsOf("create_chapter")[0].args.after).toBeNull();
    const sent = bridge.callsOf("reorder_structure")[0].args.newStructure as StructureNode[];
    expect(sent).toHaveLength(1);
    expect(screen.getByRole("alert")).toHaveTextContent("io error: disk full");
    expect(ps().project?.structure.map((n) => n.title)).toEqual(["P", "New"]);
  });

  it("move down on the second to last chapter leaves the part for the top level", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), chapter("b.md", "Two"), { type: "part", title: "P", children: [chapter("c.md", "Three")] } as StructureNode]);
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    fireEvent.contextMenu(screen.getByText("Two"));
    await user.click(screen.getByRole("menuitem", { name: "Move down" }));
    await flush();
    const sent = bridge.callsOf("reorder_structure")[0].args.newStructure as StructureNode[];
    expect(sent.map((n) => (n.type === "chapter" ? n.file : n.title))).toEqual(["a.md", "P", "b.md"]);
  });

  // The menus' structure moves keep the tree: nothing enters or leaves a part unasked.
  const nested = () =>
    [
      chapter("a.md", "One"),
      { type: "part", title: "P", children: [chapter("b.md", "Two"), chapter("c.md", "Three"), { type: "part", title: "Old", children: [chapter("d.md", "Four")] }] },
      { type: "part", title: "Q", children: [chapter("e.md", "Five")] },
    ] as StructureNode[];
  const shape = (nodes: StructureNode[]): unknown[] =>
    nodes.map((n) => (n.type === "chapter" ? n.file : [n.title, shape(n.children ?? [])]));
  it.each<[string, string, string, unknown[] | null]>([
    ["move down inside a part", "Two", "Move down", ["a.md", ["P", ["c.md", "b.md", ["Old", ["d.md"]]]], ["Q", ["e.md"]]]],
    ["move down on a part's last chapter stays in the part", "Five", "Move down", null],
    ["move up on a part's first chapter stays in the part", "Two", "Move up", null],
    ["move down past a nested part", "Three", "Move down", ["a.md", ["P", ["b.md", ["Old", ["d.md"]], "c.md"]], ["Q", ["e.md"]]]],
    ["a nested part is taken out, after its parent", "Old", "Move out of the part", ["a.md", ["P", ["b.md", "c.md"]], ["Old", ["d.md"]], ["Q", ["e.md"]]]],
  ])("%s", async (_name, rowText, item, expected) => {
    const user = userEvent.setup();
    book(nested());
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    fireEvent.contextMenu(screen.getByText(rowText));
    await user.click(screen.getByRole("menuitem", { name: item }));
    await flush();
    const calls = bridge.callsOf("reorder_structure");
    if (expected === null) expect(calls).toEqual([]);
    else expect(shape(calls[0].args.newStructure as StructureNode[])).toEqual(expected);
  });

  it("a top-level part offers no move out; a new part asked from inside a part goes to the top level", async () => {
    const user = userEvent.setup();
    book(nested());
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    fireEvent.contextMenu(screen.getByText("P"));
    expect(screen.queryByRole("menuitem", { name: "Move out of the part" })).toBeNull();
    fireEvent.contextMenu(screen.getByText("Three"));
    await user.click(screen.getByRole("menuitem", { name: "New part after this..." }));
    const input = within(screen.getByRole("dialog")).getByRole("textbox");
    await user.clear(input);
    await user.type(input, "New");
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Create" }));
    await flush();
    const sent = bridge.callsOf("reorder_structure")[0].args.newStructure as StructureNode[];
    expect(shape(sent)).toEqual(["a.md", ["P", ["b.md", "c.md", ["Old", ["d.md"]]]], ["New", []], ["Q", ["e.md"]]]);
  });

  it("the tree is one tab stop: its rows' buttons are not in the tab order", () => {
    book([chapter("a.md", "One"), { type: "part", title: "P", children: [chapter("b.md", "Two")] } as StructureNode]);
    ps().markDirty("a.md");
    draw();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    expect(tree.tabIndex).toBe(0);
    const stops = [...tree.querySelectorAll<HTMLElement>("button, [tabindex]")].filter((el) => el.tabIndex >= 0);
    expect(stops).toEqual([]);
  });

  it("Shift+F10 opens the focused row's menu; arrows move in it, Enter runs an item, Escape goes back to the tree", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), chapter("b.md", "Two"), chapter("c.md", "Three")]);
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    tree.focus();
    await user.keyboard("{ArrowDown}{Shift>}{F10}{/Shift}");
    const menu = screen.getByRole("menu");
    expect(document.activeElement).toBe(within(menu).getAllByRole("menuitem")[0]);
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toHaveTextContent("Delete...");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(tree);
    expect(ui().writeLens).toBe("edit");
    await user.keyboard("{ContextMenu}");
    for (let i = 0; i < 3; i++) await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toHaveTextContent("Move down");
    await user.keyboard("{Enter}");
    await flush();
    const sent = bridge.callsOf("reorder_structure")[0].args.newStructure as StructureNode[];
    expect(sent.map((n) => (n.type === "chapter" ? n.file : n.title))).toEqual(["a.md", "c.md", "b.md"]);
  });

  it("after each command of a line's menu the tree has the keyboard on the line the command left", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), chapter("b.md", "Two"), chapter("c.md", "Three")]);
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    bridge.on("delete_chapter", () => project(PATH, ps().project!.structure.filter((n) => n.type !== "chapter" || n.file !== "b.md")));
    draw();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    const focusedLine = () => document.getElementById(tree.getAttribute("aria-activedescendant") ?? "");
    const pick = async (label: string) => {
      await user.keyboard("{Shift>}{F10}{/Shift}");
      const items = within(screen.getByRole("menu")).getAllByRole("menuitem").map((i) => i.textContent);
      for (let i = 0; i < items.indexOf(label); i++) await user.keyboard("{ArrowDown}");
      await user.keyboard("{Enter}");
      await act(flush);
    };
    tree.focus();
    await user.keyboard("{ArrowDown}");
    await pick("Move up");
    await waitFor(() => expect(document.activeElement).toBe(tree));
    expect(focusedLine()?.dataset.chapterRow).toBe("b.md");
    expect(focusedLine()?.dataset.descendant).toBe("true");

    await pick("New part after this...");
    await user.keyboard("{Enter}");
    await act(flush);
    await waitFor(() => expect(document.activeElement).toBe(tree));
    expect(focusedLine()?.dataset.partRow).toBe("1");
    expect(focusedLine()).toHaveTextContent("Part One");
    // From the part the arrows go on to the chapters beside it.
    await user.keyboard("{ArrowDown}");
    expect(focusedLine()?.dataset.chapterRow).toBe("a.md");
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(focusedLine()?.dataset.chapterRow).toBe("b.md");

    await pick("Delete...");
    await waitFor(() => expect(bridge.callsOf("delete_chapter")).toHaveLength(1));
    await waitFor(() => expect(focusedLine()?.dataset.chapterRow).toBe("a.md"));
    await waitFor(() => expect(document.activeElement).toBe(tree));
  });

  it("the delete-part text counts the chapters", async () => {
    const user = userEvent.setup();
    answer = "Cancel";
    book([{ type: "part", title: "P", children: [chapter("a.md"), chapter("b.md")] } as StructureNode, { type: "part", title: "E", children: [] } as StructureNode]);
    draw();
    fireEvent.contextMenu(screen.getByText("P"));
    await user.click(screen.getByRole("menuitem", { name: "Delete part..." }));
    fireEvent.contextMenu(screen.getByText("E"));
    await user.click(screen.getByRole("menuitem", { name: "Delete part..." }));
    await flush();
    expect(dialogs.map((d) => [d.message, d.title])).toEqual([
      ['Delete part "P"? Its 2 chapter(s) will move out of the part (files are kept).', "Delete part"],
      ['Delete empty part "E"?', "Delete part"],
    ]);
  });

  it("arrow keys collapse and expand the focused chapter's part, and the set is stored", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), { type: "part", title: "P", children: [chapter("b.md", "Two")] } as StructureNode]);
    draw();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    tree.focus();
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowLeft}");
    expect(screen.queryByText("Two")).toBeNull();
    expect(JSON.parse(localStorage.getItem(COLLAPSED_PARTS_PREFIX + PATH)!)).toEqual(["1"]);
    await user.keyboard("{ArrowRight}");
    expect(screen.getByText("Two")).toBeInTheDocument();
    await user.keyboard("{ArrowUp}{Enter}");
    expect(ps().activeFile).toBe("a.md");
  });

  it.each([
    ['["1","0.2",3,null]', ["1", "0.2"]],
    ["{bad", []],
    ['{"a":1}', []],
  ])("collapsed parts read from %s", (stored, expected) => {
    localStorage.setItem(COLLAPSED_PARTS_PREFIX + PATH, stored);
    expect([...readCollapsedParts(PATH)]).toEqual(expected);
  });

  it("each row shows its own unsaved, saving and saved marks and words as the store changes", () => {
    book([chapter("a.md", "One"), chapter("b.md", "Two")]);
    draw();
    const row = (title: string) => screen.getByText(title).closest("[data-chapter-row]") as HTMLElement;
    const marks = () => ["One", "Two"].map((title) => row(title).querySelector(".sb-mark")?.className ?? "");
    act(() => ps().markDirty("b.md"));
    expect(marks()).toEqual(["", "sb-mark sb-unsaved"]);
    act(() => ps().setSaveState("saving"));
    expect(marks()).toEqual(["", "sb-mark sb-unsaved sb-pulsing"]);
    act(() => {
      ps().clearDirty("b.md");
      markRecentlySaved("b.md");
      ps().updateChapterWords("b.md", 1500);
    });
    expect(marks()).toEqual(["", "sb-mark sb-saved"]);
    expect(row("Two")).toHaveTextContent("1,500");
    expect(screen.getByTestId("sidebar-totals")).toHaveTextContent("2 · 1,500 w");
  });

  it("header counts chapters and the known words", () => {
    book([chapter("a.md"), { type: "part", title: "P", children: [chapter("b.md"), chapter("c.md")] } as StructureNode]);
    ps().updateChapterWords("a.md", 1200);
    ps().updateChapterWords("c.md", 34);
    draw();
    expect(screen.getByTestId("sidebar-totals")).toHaveTextContent("3 · 1,234 w");
  });
});

describe("Sidebar export", () => {
  const drafts = () => [chapter("a.md", "One"), chapter("b.md", "Two"), { ...chapter("c.md", "Three"), status: "final" as const }];

  beforeEach(() => {
    bridge.on("read_chapter", () => "text");
    bridge.on("compile_manuscript", () => ({ path: `${PATH}/.tamsel/exports/book.pdf`, missing_characters: [] }));
    bridge.on("export_project", () => ({ path: `${PATH}/.tamsel/exports/novel.md`, missing_characters: [] }));
  });

  async function choose(group: string, format: string) {
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Export" }));
    const menu = screen.getByRole("menu");
    // Each selection's formats are a group named by its heading.
    await user.click(within(within(menu).getByRole("group", { name: group })).getByRole("menuitem", { name: format }));
    await flush(40);
  }

  it("final only with two drafts asks to review; declining writes nothing", async () => {
    answer = "Cancel";
    book(drafts(), { author: "A" });
    draw();
    await choose("Manuscript · final only", "PDF");
    expect(dialogs).toEqual([{ message: "2 non-final chapters excluded.\n\nContinue export?", title: "Review export" }]);
    expect(bridge.callsOf("compile_manuscript")).toEqual([]);
  });

  it("confirmed compile sends the filter and the page size, then shows the result line", async () => {
    book(drafts(), { author: "A" });
    draw();
    await choose("Manuscript · final only", "PDF");
    expect(bridge.callsOf("compile_manuscript")[0].args).toEqual({
      projectPath: PATH,
      format: "pdf",
      options: { preset: "standard", include_statuses: ["final"] },
      pageSize: "us-letter",
    });
    expect(screen.getByText("Exported -> book.pdf")).toHaveAttribute("title", `${PATH}/.tamsel/exports/book.pdf`);
    // Every character had a font: no notice.
    expect(screen.queryByText(/have no font/)).not.toBeInTheDocument();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("a PDF with characters no font has names them, each with its code point, until dismissed", async () => {
    const user = userEvent.setup();
    bridge.on("export_project", () => ({
      path: `${PATH}/.tamsel/exports/novel.pdf`,
      missing_characters: ["\u0378", "\u{40000}"],
    }));
    bridge.on("plugin:opener|open_path", () => null);
    book(drafts());
    draw();
    await choose("Raw export", "PDF");
    expect(screen.getByText("Exported -> novel.pdf")).toHaveAttribute("title", `${PATH}/.tamsel/exports/novel.pdf`);
    expect(screen.getByRole("status")).toHaveTextContent(
      "These characters have no font and are drawn as \uFFFD: \u0378 (U+0378), \u{40000} (U+40000)",
    );
    await user.click(screen.getByRole("button", { name: "Open" }));
    await flush();
    expect(bridge.callsOf("plugin:opener|open_path")[0].args).toEqual({ path: `${PATH}/.tamsel/exports/novel.pdf` });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(screen.queryByText("Exported -> novel.pdf")).not.toBeInTheDocument();
    // The next export's own reply decides: none missing, no notice.
    await choose("Manuscript · all", "PDF");
    await flush();
    expect(screen.getByText("Exported -> book.pdf")).toBeInTheDocument();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("a raw export asks nothing and a refused Open shows in the error line", async () => {
    const user = userEvent.setup();
    bridge.on("plugin:opener|open_path", () => Promise.reject("not allowed: outside the exports folder"));
    book(drafts());
    draw();
    await choose("Raw export", "MD");
    expect(dialogs).toEqual([]);
    expect(bridge.callsOf("export_project")[0].args).toEqual({ projectPath: PATH, format: "md", pageSize: null });
    await user.click(screen.getByRole("button", { name: "Open" }));
    await flush();
    expect(bridge.callsOf("plugin:opener|open_path")[0].args).toEqual({ path: `${PATH}/.tamsel/exports/novel.md` });
    expect(screen.getByRole("alert")).toHaveTextContent("not allowed: outside the exports folder");
  });

  it("a long export shows how far it has come on the button, only its own book's steps", async () => {
    let finish: (reply: { path: string; missing_characters: string[] }) => void = () => {};
    bridge.on("export_project", () => new Promise((resolve) => (finish = resolve)));
    book(drafts());
    draw();
    await choose("Raw export", "PDF");
    const button = () => screen.getByRole("button", { name: /…|%/ });
    expect(button()).toHaveTextContent("…");
    expect(button()).toBeDisabled();
    act(() => bridge.emit("export-progress", { projectPath: PATH, done: 3, total: 8 }));
    expect(button()).toHaveTextContent("37%");
    act(() => bridge.emit("export-progress", { projectPath: "/books/other", done: 7, total: 8 }));
    expect(button()).toHaveTextContent("37%");
    await act(async () => {
      finish({ path: `${PATH}/.tamsel/exports/novel.pdf`, missing_characters: [] });
      await flush(10);
    });
    expect(screen.getByRole("button", { name: "Export" })).toBeEnabled();
    expect(screen.getByText("Exported -> novel.pdf")).toBeInTheDocument();
    // A step arriving after the export ended changes nothing.
    act(() => bridge.emit("export-progress", { projectPath: PATH, done: 8, total: 8 }));
    expect(screen.getByRole("button", { name: "Export" })).toHaveTextContent("Export");
  });

  it("a failing compile shows the back end's text", async () => {
    bridge.on("compile_manuscript", () => Promise.reject("other: not yet available: compile_manuscript"));
    book([{ ...chapter("a.md", "One"), status: "final" }], { author: "A" });
    draw();
    await choose("Manuscript · all", "EPUB");
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("other: not yet available: compile_manuscript"));
    expect(screen.getByRole("button", { name: "Export" })).not.toBeDisabled();
  });
});

// Pointer drags: a press, a move past 5 px, a release over a row.
describe("Sidebar dragging", () => {
  it("a chapter dropped on a later part is appended to it; a small move is a click", async () => {
    book([chapter("a.md", "One"), chapter("b.md", "Two"), { type: "part", title: "P", children: [chapter("c.md", "Three")] } as StructureNode]);
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    const one = screen.getByText("One").closest("[data-chapter-row]") as HTMLElement;
    const part = screen.getByText("P").closest("[data-part-row]") as HTMLElement;
    let under: Element = one;
    document.elementFromPoint = () => under;
    const at = (el: Element) => (under = el);

    fireEvent.mouseDown(one, { button: 0, clientY: 100 });
    at(one);
    fireEvent.mouseMove(window, { clientY: 103 });
    fireEvent.mouseUp(window, { clientY: 103 });
    fireEvent.click(one);
    expect(bridge.callsOf("reorder_structure")).toEqual([]);
    expect(ps().activeFile).toBe("a.md");

    fireEvent.mouseDown(one, { button: 0, clientY: 100 });
    at(part);
    fireEvent.mouseMove(window, { clientY: 140 });
    fireEvent.mouseUp(window, { clientY: 140 });
    await act(async () => flush());
    const sent = bridge.callsOf("reorder_structure")[0].args.newStructure as StructureNode[];
    expect(sent.map((n) => (n.type === "chapter" ? n.file : `${n.title}:${n.children.map((c) => (c as { file: string }).file)}`))).toEqual([
      "b.md",
      "P:c.md,a.md",
    ]);
  });
});

describe("Sidebar replies that arrive late", () => {
  // The command is sent for one book; before its reply comes, another book is opened.
  it.each([
    {
      name: "a chapter created from the create menu",
      command: "create_chapter",
      reply: { project: project(PATH, [chapter("a.md", "One"), chapter("n.md", "N")]), file: "n.md" },
      start: async (user: ReturnType<typeof userEvent.setup>) => {
        await user.click(screen.getByRole("button", { name: "Create" }));
        await user.click(screen.getByRole("menuitem", { name: "New chapter..." }));
        await user.type(screen.getByPlaceholderText("Chapter title..."), "N{Enter}");
      },
    },
    {
      name: "a chapter moved down from its menu",
      command: "reorder_structure",
      reply: project(PATH, [chapter("b.md", "Two"), chapter("a.md", "One")]),
      start: async (user: ReturnType<typeof userEvent.setup>) => {
        fireEvent.contextMenu(screen.getByText("One"));
        await user.click(screen.getByRole("menuitem", { name: "Move down" }));
      },
    },
  ])("$name does not reach the book opened meanwhile", async ({ command, reply, start }) => {
    const user = userEvent.setup();
    book([chapter("a.md", "One"), chapter("b.md", "Two")]);
    let answer: (value: unknown) => void = () => {};
    bridge.on(command, () => new Promise((resolve) => (answer = resolve)));
    draw();
    await start(user);
    await flush();
    expect(bridge.callsOf(command)).toHaveLength(1);
    const other = project("/books/other", [chapter("x.md", "Elsewhere")]);
    act(() => ps().setProject(other));
    await act(async () => {
      answer(reply);
      await flush();
    });
    expect(ps().project?.path).toBe("/books/other");
    expect(ps().project?.structure).toEqual(other.structure);
    expect(ps().activeFile).not.toBe("n.md");
    expect(ps().openFiles).not.toContain("n.md");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("Sidebar of a large book", () => {
  const drawnChapters = () => [...document.querySelectorAll<HTMLElement>("[data-chapter-row]")];
  function largeBook(chapters: number) {
    const parts: StructureNode[] = [];
    for (let p = 0; p < chapters / 10; p++) {
      const children = Array.from({ length: 10 }, (_, i) => chapter(`c${p * 10 + i}.md`, `Chapter ${p * 10 + i + 1}`));
      parts.push({ type: "part", title: `Part ${p + 1}`, children });
    }
    book(parts);
  }

  it("draws a few screens of a 12,000-chapter tree, and the arrow keys keep the focused line drawn past them", async () => {
    const user = userEvent.setup();
    largeBook(12_000);
    draw();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    const first = drawnChapters();
    // jsdom lays nothing out: the view is the window's height, 768 pixels.
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(150);
    expect(first[0]).toHaveTextContent("Chapter 1");
    // A reader knows where each drawn line sits among the lines not drawn.
    const part2 = screen.getByText("Part 2").closest("[role=treeitem]") as HTMLElement;
    expect([part2.getAttribute("aria-level"), part2.getAttribute("aria-posinset"), part2.getAttribute("aria-setsize")]).toEqual(["1", "2", "1200"]);
    const c13 = screen.getByText("Chapter 13").closest("[role=treeitem]") as HTMLElement;
    expect([c13.getAttribute("aria-level"), c13.getAttribute("aria-posinset"), c13.getAttribute("aria-setsize")]).toEqual(["2", "3", "10"]);

    tree.focus();
    // The first chapter is the open one: each press moves one line on from it, a part's line
    // (one before every ten chapters) among them.
    expect(ps().activeFile).toBe("c0.md");
    let presses = first.length + 40;
    if ((1 + presses) % 11 === 0) presses += 1;
    for (let i = 0; i < presses; i++) await user.keyboard("{ArrowDown}");
    const line = 1 + presses;
    const n = Math.floor(line / 11) * 10 + (line % 11) - 1;
    const focused = `c${n}.md`;
    const id = tree.getAttribute("aria-activedescendant");
    const row = document.getElementById(id ?? "");
    expect(row?.dataset.chapterRow).toBe(focused);
    expect(row?.dataset.treeFocus).toBe("true");
    // The window moved with the focus: the first chapters are no longer drawn (but the open
    // one, which stays drawn), and the lines around the focused one are.
    expect(screen.getByText("Chapter 1")).toBeInTheDocument();
    expect(screen.queryByText("Chapter 2")).toBeNull();
    expect(screen.getByText(`Chapter ${n + 2}`)).toBeInTheDocument();
    expect(drawnChapters().length).toBeLessThan(150);
    await user.keyboard("{Enter}");
    expect(ps().activeFile).toBe(focused);
  });

  it("the chapter opened elsewhere is drawn, and its menu opens from the keys there", async () => {
    const user = userEvent.setup();
    largeBook(12_000);
    bridge.on("reorder_structure", (a) => project(PATH, a.newStructure as StructureNode[]));
    draw();
    act(() => ps().openChapterToWrite("c11990.md"));
    expect(screen.getByText("Chapter 11991")).toBeInTheDocument();
    const tree = screen.getByRole("tree", { name: "Chapters" });
    tree.focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByText("Chapter 11992").closest("[data-chapter-row]")).toHaveAttribute("data-tree-focus", "true");
    await user.keyboard("{Shift>}{F10}{/Shift}");
    expect(document.activeElement).toBe(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]);
    await user.keyboard("{Escape}{ArrowLeft}");
    // The part collapsed: its chapters leave the tree, the lines after it move up.
    expect(screen.queryByText("Chapter 11992")).toBeNull();
    expect(screen.getByText("Part 1200")).toBeInTheDocument();
    expect(drawnChapters().length).toBeLessThan(150);
  });

  it("a small book is drawn whole in the first pass", () => {
    largeBook(150);
    draw();
    expect(drawnChapters()).toHaveLength(150);
  });
});
