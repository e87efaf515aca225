import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { requestTextPrompt, resolvePrompt } from "../../../src/base/session/dialogs";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { snapshotOrigins, stampAt } from "../../../src/base/stores/snapshotOrigins";
import { flattenChapters, localDateText } from "../../../src/base/stores/helpers";
import { chapterText, useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import { KEEP_FRAMES_MS, keepFramesComing } from "../../../src/base/frameClock";
import type { StructureNode } from "../../../src/base/types";
import { BookReader } from "../../../src/features/write/BookReader";
import { ChapterTabs } from "../../../src/features/write/ChapterTabs";
import { ChapterSwitcher, switcherRows } from "../../../src/features/write/ChapterSwitcher";
import { CodexQuickOpen } from "../../../src/features/write/CodexQuickOpen";
import { FindReplacePanel, replaceAll, replaceOne, runSearch, useFindStore } from "../../../src/features/write/FindReplacePanel";
import { GlobalShortcuts, handleGlobalKey } from "../../../src/features/write/GlobalShortcuts";
import { ShortcutTable } from "../../../src/features/write/shortcutTable";
import { StatusBar } from "../../../src/features/write/StatusBar";
import { BackendApi } from "../../../src/base/backend";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

const PATH = "/books/novel";
const ps = () => useProjectStore.getState();
const ui = () => useUiStore.getState();
let bridge: FakeBridge;

function book(structure: StructureNode[]) {
  ps().setProject(project(PATH, structure));
}

function key(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  bridge.on("save_chapter", (a) => a.path);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useFindStore.setState({ query: "", replacement: "", hits: [], error: null, report: null, replacing: false, searching: false });
});

afterEach(() => {
  resolvePrompt(null);
  cleanup();
});

describe("GlobalShortcuts", () => {
  beforeEach(() => {
    window.addEventListener("keydown", handleGlobalKey);
  });
  afterEach(() => window.removeEventListener("keydown", handleGlobalKey));

  it("one Escape closes the switcher and leaves the glossary; then the glossary; then the lens", () => {
    useUiStore.setState({ switcherOpen: true, glossaryOpen: true, writeLens: "focus" });
    key({ key: "Escape" });
    expect([ui().switcherOpen, ui().glossaryOpen, ui().writeLens]).toEqual([false, true, "focus"]);
    key({ key: "Escape" });
    expect([ui().glossaryOpen, ui().writeLens]).toEqual([false, "focus"]);
    key({ key: "Escape" });
    expect(ui().writeLens).toBe("edit");
  });

  it("a pending text prompt keeps Escape to itself", () => {
    useUiStore.setState({ cheatsheetOpen: true });
    void requestTextPrompt({ title: "x" });
    key({ key: "Escape" });
    expect(ui().cheatsheetOpen).toBe(true);
  });

  it("a bare letter opens nothing, in a text field or out of one", () => {
    for (const init of [{ key: "G", shiftKey: true }, { key: "g" }, { key: "x" }, { key: "K", shiftKey: true }]) {
      expect(key(init).defaultPrevented).toBe(false);
    }
    const u = ui();
    expect([u.glossaryOpen, u.cheatsheetOpen, u.switcherOpen, u.codexQuickOpen, u.findReplaceOpen]).toEqual([false, false, false, false, false]);
  });

  it.each([
    ["?", { key: "?", shiftKey: true }, "cheatsheetOpen"],
  ] as const)("%s toggles outside text fields and types inside them", (_n, init, flag) => {
    const input = document.createElement("input");
    const editor = document.createElement("div");
    editor.className = "cm-editor";
    const inner = document.createElement("span");
    editor.append(inner);
    document.body.append(input, editor);
    for (const target of [input, inner]) {
      const e = key(init, target);
      expect(e.defaultPrevented).toBe(false);
      expect(ui()[flag]).toBe(false);
    }
    expect(key(init).defaultPrevented).toBe(true);
    expect(ui()[flag]).toBe(true);
    input.remove();
    editor.remove();
  });

  it("Mod keys: modes, lenses, panels; Mod-F only in the read lens; Mod-W only with an active chapter", () => {
    expect(key({ key: "2", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(ui().workspaceMode).toBe("plan");
    key({ key: "R", ctrlKey: true, shiftKey: true });
    expect(ui().writeLens).toBe("read");
    expect(key({ key: "f", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(ui().readerFindOpen).toBe(true);
    key({ key: "M", ctrlKey: true, shiftKey: true });
    expect(ui().writeLens).toBe("focus");
    expect(key({ key: "f", ctrlKey: true }).defaultPrevented).toBe(false);
    key({ key: "F", metaKey: true, shiftKey: true });
    expect(ui().findReplaceOpen).toBe(true);
    key({ key: "\\", ctrlKey: true });
    key({ key: "j", ctrlKey: true });
    key({ key: "p", ctrlKey: true });
    key({ key: "k", ctrlKey: true });
    expect([ui().sidebarOpen, ui().aiPanelOpen, ui().switcherOpen, ui().codexQuickOpen]).toEqual([false, false, true, true]);
    expect(key({ key: "w", ctrlKey: true }).defaultPrevented).toBe(false);
  });

  // The cheatsheet's rows of window-wide keys, pressed as they read: "Ctrl+Shift+M" is the
  // Control key, Shift and M. Each one is taken by the window's handler.
  const windowRows = ShortcutTable.filter((g) => g.title !== "shortcuts.editor" && g.title !== "shortcuts.ai")
    .flatMap((g) => g.rows)
    .filter((r) => r.keys !== "Esc" && r.keys !== "?");
  it.each(windowRows.map((r) => [r.keys, r.label]))("%s (%s) works as the cheatsheet shows it", (keys) => {
    book([chapter("a.md")]);
    useProjectStore.setState({ activeFile: "a.md", openFiles: ["a.md"] });
    const parts = keys.split("+");
    const last = parts[parts.length - 1];
    const shift = parts.includes("Shift");
    const init = { key: shift ? last.toUpperCase() : last.toLowerCase(), ctrlKey: parts.includes("Ctrl"), shiftKey: shift };
    expect(parts.every((p) => p === "Ctrl" || p === "Shift" || p === last)).toBe(true);
    expect(key(init).defaultPrevented).toBe(true);
  });

  it("shows no Mac key symbols; Ctrl+Shift+G opens the glossary, where Ctrl+K is left to its search field", () => {
    for (const r of ShortcutTable.flatMap((g) => g.rows)) expect(r.keys).not.toMatch(/[⌘⇧⌥]/);
    expect(key({ key: "G", ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(ui().glossaryOpen).toBe(true);
    expect(key({ key: "k", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(ui().codexQuickOpen).toBe(false);
    key({ key: "G", ctrlKey: true, shiftKey: true });
    expect(ui().glossaryOpen).toBe(false);
  });

  it("Mod-W saves an unsaved chapter, then closes its tab", async () => {
    book([chapter("a.md"), chapter("b.md")]);
    EditorStateCache.set("a.md", editorState("new text"));
    ps().markDirty("a.md");
    render(<GlobalShortcuts />);
    expect(key({ key: "w", ctrlKey: true }).defaultPrevented).toBe(true);
    await waitFor(() => expect(ps().openFiles).toEqual([]));
    expect(bridge.callsOf("save_chapter")[0].args.content).toBe("new text");
  });
});

describe("chapter switcher rows", () => {
  const chapters = flattenChapters(["a", "b", "c", "d", "e", "f", "g", "h"].map((f) => chapter(`${f}.md`, f.toUpperCase())));
  const files = (rows: ReturnType<typeof switcherRows>) => rows.map((r) => (r.kind === "divider" ? "|" : r.chapter.file[0]));

  it("seven opened tabs: the last five newest first, the divider, the rest in book order", () => {
    expect(files(switcherRows(chapters, ["a.md", "b.md", "c.md", "d.md", "e.md", "f.md", "g.md"], "h.md", ""))).toEqual(
      ["g", "f", "e", "d", "c", "|", "a", "b", "h"],
    );
  });

  it("the last edited chapter fills a free place; a query orders by score", () => {
    expect(files(switcherRows(chapters, ["b.md", "x.md"], "h.md", ""))).toEqual(["b", "h", "|", "a", "c", "d", "e", "f", "g"]);
    expect(files(switcherRows(chapters, [], null, ""))).toEqual(["a", "b", "c", "d", "e", "f", "g", "h"]);
    const named = flattenChapters([chapter("1.md", "Beach"), chapter("2.md", "The Chapel"), chapter("3.md", "Chapter")]);
    expect(switcherRows(named, [], null, "cha").map((r) => (r.kind === "chapter" ? r.chapter.title : "|"))).toEqual(["Chapter", "The Chapel"]);
  });

  it("the switcher draws the recent chapters, the divider and the rest; the arrows cross the divider; Enter opens to write", async () => {
    const user = userEvent.setup();
    book(["a", "b", "c"].map((f) => chapter(`${f}.md`, f.toUpperCase())));
    ps().openChapterTab("c.md");
    ps().updateChapterWords("a.md", 1200);
    useUiStore.setState({ switcherOpen: true });
    render(<ChapterSwitcher />);
    await waitFor(() => expect(screen.getByPlaceholderText("Go to chapter…")).toHaveFocus());
    const list = screen.getByRole("listbox");
    expect([...list.children].map((el) => (el.getAttribute("role") === "option" ? (el as HTMLElement).dataset.file : el.textContent))).toEqual([
      "c.md",
      "a.md",
      "All chapters",
      "b.md",
    ]);
    expect(screen.getByText("Draft · 1,200 words")).toBeInTheDocument();
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{Enter}");
    expect(ps().activeFile).toBe("b.md");
    expect(ps().editorFocusRequest).toBe("b.md");
    expect(ui().switcherOpen).toBe(false);
  });
});

describe("find and replace", () => {
  const A = "chapters/a.md";
  let disk: string;

  beforeEach(() => {
    disk = "“Hi,” moon and moon";
    book([chapter(A, "Alpha")]);
    bridge.on("read_chapter", () => disk);
    bridge.on("search_project", () => {
      const out = [];
      const bytes = new TextEncoder().encode(disk);
      const needle = new TextEncoder().encode("moon");
      for (let i = 0; i + needle.length <= bytes.length; i++) {
        if (needle.every((b, k) => bytes[i + k] === b))
          out.push({ file: A, line: 1, col: i, match_start: i, match_end: i + needle.length, preview: disk, matched: "moon" });
      }
      return out;
    });
  });

  it("replace one sends the text matched when the search ran and reloads the open chapter", async () => {
    EditorStateCache.set(A, editorState(disk));
    useFindStore.setState({ query: "moon", replacement: "sun" });
    await runSearch();
    const hit = useFindStore.getState().hits[0];
    expect([hit.match_start, hit.matched]).toEqual([10, "moon"]);
    disk = "“Hi,” noon and moon"; // edited elsewhere: the same offsets now hold other text
    bridge.on("replace_one_match", () => Promise.reject("invalid argument: match no longer at this offset — re-run search"));
    await replaceOne(hit);
    expect(bridge.callsOf("replace_one_match")[0].args).toEqual({
      projectPath: PATH,
      file: A,
      matchStart: 10,
      matchEnd: 14,
      expected: "moon",
      replacement: "sun",
    });
    expect(useFindStore.getState().error).toBe("invalid argument: match no longer at this offset — re-run search");

    // The second the replace runs in: the back end's copy of the chapter is stamped with it.
    let now = "";
    bridge.on("replace_one_match", () => {
      now = stampAt(new Date());
      disk = "“Hi,” noon and sun";
      return null;
    });
    await runSearch();
    await replaceOne(useFindStore.getState().hits[0]);
    expect(useFindStore.getState().report).toBe("1 replacement in Alpha.");
    expect(chapterText(A)).toBe("“Hi,” noon and sun");
    // The snapshot the back end kept of the chapter just now is known as kept before a replace.
    expect([...snapshotOrigins(PATH, A, ["20200101-000000", now]).entries()]).toEqual([[now, "replace"]]);
  });

  it("the query, the replacement and the hits go with their book, and a search answering after it went shows nothing in the next", async () => {
    useFindStore.setState({ query: "moon", replacement: "sun" });
    await runSearch();
    expect(useFindStore.getState().hits).toHaveLength(2);
    // A search still under way when the book closes.
    let answer: (value: unknown) => void = () => {};
    bridge.on("search_project", () => new Promise((resolve) => (answer = resolve)));
    const late = runSearch();
    act(() => ps().setProject(project("/books/other", [chapter("chapters/b.md", "Beta")])));
    const emptied = useFindStore.getState();
    expect([emptied.query, emptied.replacement, emptied.hits, emptied.report]).toEqual(["", "", [], null]);
    answer([{ file: A, line: 1, col: 10, match_start: 10, match_end: 14, preview: disk, matched: "moon" }]);
    await late;
    expect(useFindStore.getState().hits).toEqual([]);
    expect(useFindStore.getState().query).toBe("");
  });

  it("a search shows each hit's line and keeps the text it matched from the reply, reading no chapter", async () => {
    book([chapter(A, "Alpha"), chapter("chapters/b.md", "Beta")]);
    bridge.on("search_project", () => [
      { file: A, line: 1, col: 10, match_start: 10, match_end: 14, preview: "“Hi,” moon and moon", matched: "moon" },
      { file: "chapters/b.md", line: 3, col: 0, match_start: 40, match_end: 44, preview: "Moon rise", matched: "Moon" },
    ]);
    useUiStore.setState({ findReplaceOpen: true });
    const { container } = render(<FindReplacePanel />);
    fireEvent.change(screen.getByPlaceholderText("Find in project..."), { target: { value: "moon" } });
    await act(async () => {
      fireEvent.keyDown(screen.getByPlaceholderText("Find in project..."), { key: "Enter" });
    });
    await waitFor(() => expect(container.querySelectorAll("[data-hit]")).toHaveLength(2));
    expect([...container.querySelectorAll("[data-hit]")].map((row) => row.textContent)).toEqual([
      "1“Hi,” moon and moonReplace",
      "3Moon riseReplace",
    ]);
    expect(useFindStore.getState().hits.map((h) => h.matched)).toEqual(["moon", "Moon"]);
    expect(bridge.callsOf("read_chapter")).toEqual([]);
  });

  it("a quick search changes the store once, keeping the reply's hits as they came; a slow one shows its mark", async () => {
    const reply = [{ file: A, line: 1, col: 10, match_start: 10, match_end: 14, preview: disk, matched: "moon" }];
    bridge.on("search_project", () => reply);
    useFindStore.setState({ query: "moon", error: "old" });
    const changes: unknown[] = [];
    const stop = useFindStore.subscribe((s) => changes.push([s.searching, s.hits.length, s.error]));
    await runSearch();
    expect(changes).toEqual([[false, 1, null]]);
    expect(useFindStore.getState().hits).toBe(reply);

    changes.length = 0;
    vi.useFakeTimers();
    try {
      let answer!: (hits: unknown) => void;
      bridge.on("search_project", () => new Promise((r) => (answer = r)));
      const slow = runSearch();
      await vi.advanceTimersByTimeAsync(500);
      expect(changes).toEqual([[true, 1, null]]);
      answer([]);
      await slow;
    } finally {
      vi.useRealTimers();
    }
    expect(changes).toEqual([[true, 1, null], [false, 0, null]]);
    stop();
  });

  it("each hit's row marks the matched text in its preview", async () => {
    bridge.on("search_project", () => [
      { file: A, line: 1, col: 10, match_start: 10, match_end: 14, preview: "“Hi,” moon and moon", matched: "moon" },
      { file: A, line: 2, col: 19, match_start: 40, match_end: 44, preview: "“Hi,” moon and moon", matched: "moon" },
    ]);
    useFindStore.setState({ query: "moon" });
    useUiStore.setState({ findReplaceOpen: true });
    const { container } = render(<FindReplacePanel />);
    await act(async () => {
      await runSearch();
    });
    const marks = [...container.querySelectorAll("[data-hit]")].map((row) => {
      const mark = row.querySelector("mark");
      return [mark?.textContent, mark?.previousSibling?.textContent ?? "", mark?.nextSibling?.textContent ?? ""];
    });
    expect(marks).toEqual([
      ["moon", "“Hi,” ", " and moon"],
      ["moon", "“Hi,” moon and ", ""],
    ]);
  });

  it("the search is asked for at once when nothing is unsaved, and after the save of unsaved text", async () => {
    useFindStore.setState({ query: "moon" });
    const first = runSearch();
    // Sent before the panel draws its searching state, with no save ahead of it.
    expect(bridge.callsOf("search_project")).toHaveLength(1);
    await first;
    expect(bridge.callsOf("save_chapter")).toEqual([]);

    EditorStateCache.set(A, editorState("moon unsaved"));
    ps().markDirty(A);
    await runSearch();
    const order = bridge.calls.map((c) => c.name).filter((c) => c === "save_chapter" || c === "search_project");
    expect(order).toEqual(["search_project", "save_chapter", "search_project"]);
    expect(bridge.callsOf("save_chapter")[0].args.content).toBe("moon unsaved");
  });

  it("a hit beyond the chapter's end gives the offset error and a new search", async () => {
    useFindStore.setState({ query: "moon" });
    await runSearch();
    const last = useFindStore.getState().hits[1];
    disk = "short";
    await replaceOne(last);
    expect(bridge.callsOf("replace_one_match")).toEqual([]);
    expect(useFindStore.getState().error).toBe("Match offsets out of range — re-running search.");
    expect(bridge.callsOf("search_project")).toHaveLength(2);
    expect(useFindStore.getState().hits).toEqual([]);
  });

  it("replace all asks the page's box, reports, and reloads held chapters from disk", async () => {
    ps().registerPendingContent(A, disk);
    useFindStore.setState({ query: "moon", replacement: "sun" });
    await runSearch();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await replaceAll(null);
    expect(confirm).toHaveBeenCalledWith('Replace all 2 matches of "moon" across the entire project?');
    expect(bridge.callsOf("replace_project")).toEqual([]);
    confirm.mockReturnValue(true);
    bridge.on("replace_project", () => {
      disk = "“Hi,” sun and sun";
      return { files_changed: 1, replacements: 2, per_file: [[A, 2]] };
    });
    await replaceAll(A);
    expect(confirm).toHaveBeenLastCalledWith('Replace all matches of "moon" in Alpha?');
    expect(bridge.callsOf("replace_project")[0].args.scope).toEqual({ kind: "files", files: [A] });
    expect(useFindStore.getState().report).toBe("2 replacements in 1 file.");
    expect(chapterText(A)).toBe("“Hi,” sun and sun");
  });

  it("a replace that left chapters unchanged says which and why, in the panel", async () => {
    book([chapter(A, "Alpha"), chapter("chapters/b.md", "Beta")]);
    useFindStore.setState({ query: "moon", replacement: "sun" });
    await runSearch();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    bridge.on("replace_project", () => ({
      files_changed: 0,
      replacements: 0,
      per_file: [],
      unchanged: [
        { file: A, reason: "backup_failed", error: "io: Read-only file system (os error 30)" },
        { file: "chapters/b.md", reason: "unreadable", error: "io: Permission denied (os error 13)" },
      ],
    }));
    await replaceAll(null);
    expect(useFindStore.getState().report).toBe("0 replacements in 0 files.");
    useUiStore.setState({ findReplaceOpen: true });
    render(<FindReplacePanel />);
    const alert = screen.getByText("2 files not changed:").closest("[role=alert]")!;
    expect([...alert.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "Alpha: its text could not be kept in the history first, so it was left as it was (io: Read-only file system (os error 30))",
      "Beta: could not be read (io: Permission denied (os error 13))",
    ]);
    // The next replace that changes every chapter clears the list.
    bridge.on("replace_project", () => ({ files_changed: 1, replacements: 2, per_file: [[A, 2]] }));
    await act(() => replaceAll(null));
    expect(useFindStore.getState().unchanged).toBeNull();
    expect(screen.queryByText("2 files not changed:")).toBeNull();
  });

  it("the panel keeps query and hits when closed, and shows more in pages of 200", async () => {
    const many = Array.from({ length: 230 }, (_, i) => ({ file: A, line: i + 1, col: 0, match_start: i, match_end: i + 1, preview: `p${i}` }));
    useFindStore.setState({ query: "x", hits: many });
    useUiStore.setState({ findReplaceOpen: true });
    const { container } = render(<FindReplacePanel />);
    expect(container.querySelectorAll("[data-hit]")).toHaveLength(200);
    expect(screen.getByText("Showing 200 of 230")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Show more"));
    expect(container.querySelectorAll("[data-hit]")).toHaveLength(230);
    expect(screen.queryByText("Show more")).toBeNull();
    act(() => ui().toggleFindReplace());
    act(() => ui().toggleFindReplace());
    expect((screen.getByPlaceholderText("Find in project...") as HTMLInputElement).value).toBe("x");
  });

  it("a laid-out panel draws only the hits in view, follows the scroll and keeps the focused hit drawn", async () => {
    // Three chapters of 200 hits each (after "Show more" twice); the results are 440 px tall.
    const files = [A, "chapters/b.md", "chapters/c.md"];
    book(files.map((f, i) => chapter(f, `Chapter ${i + 1}`)));
    const many = files.flatMap((file) =>
      Array.from({ length: 200 }, (_, i) => ({ file, line: i + 1, col: 0, match_start: i * 10, match_end: i * 10 + 1, preview: `${file} ${i}` })),
    );
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("find-results") ? 440 : 0;
    });
    try {
      useFindStore.setState({ query: "x", hits: many, limit: 600 });
      useUiStore.setState({ findReplaceOpen: true });
      const { container } = render(<FindReplacePanel />);
      const results = screen.getByTestId("find-results");
      const drawn = () => [...container.querySelectorAll<HTMLElement>("[data-hit]")].map((row) => row.dataset.hit);
      // 440 px of 22 px lines and ten more past the edge: the first chapter's head and opening hits.
      await waitFor(() => expect(drawn().length).toBeLessThan(40));
      expect(drawn()[0]).toBe(`${A}:0`);
      expect(container.querySelector(`[data-find-file="${A}"] .find-group-head`)).not.toBeNull();
      // The list is as tall as every line, so the scroll bar spans the whole result.
      const list = results.querySelector<HTMLElement>("[data-find-file]")!.parentElement!;
      expect(list.style.height).toBe(`${3 * 30 + 600 * 22}px`);

      // Focus a hit's button, then scroll into the second chapter: that hit stays drawn, in its chapter.
      const focused = container.querySelector<HTMLElement>(`[data-hit="${A}:200"] button`)!;
      act(() => focused.focus());
      // The list moves up as the results scroll (the test's page has no layout of its own).
      vi.spyOn(list, "getBoundingClientRect").mockImplementation(() => ({ top: -results.scrollTop }) as DOMRect);
      results.scrollTop = 30 + 200 * 22 + 30 + 50 * 22;
      act(() => {
        results.dispatchEvent(new Event("scroll"));
      });
      await waitFor(() => expect(drawn()).toContain("chapters/b.md:500"));
      expect(drawn()).not.toContain(`${A}:1000`);
      expect(drawn()[0]).toBe(`${A}:200`);
      expect(container.querySelector(`[data-find-file="${A}"] [data-hit="${A}:200"]`)).not.toBeNull();
      expect(container.querySelector(`[data-find-file="chapters/b.md"] [data-hit="chapters/b.md:500"]`)).not.toBeNull();
      expect(drawn().length).toBeLessThan(45);
    } finally {
      height.mockRestore();
    }
  });
});

describe("codex quick-open", () => {
  it("an unknown name and Enter create a character entry, open it in the peek and close", async () => {
    const user = userEvent.setup();
    book([chapter("a.md")]);
    ps().setCodexEntries([{ id: "e1", kind: "place", name: "Harbour", aliases: ["Port"], tags: [] }]);
    bridge.on("create_codex_entry", (a) => ({ id: "new1", kind: a.kind, name: a.name }));
    useUiStore.setState({ codexQuickOpen: true, aiPanelOpen: false, writeLens: "read" });
    render(<CodexQuickOpen />);
    const field = screen.getByPlaceholderText("Go to codex entry...");
    await user.type(field, "port");
    expect(screen.getByText("Harbour")).toBeInTheDocument();
    await user.clear(field);
    await user.type(field, "  Mira ");
    expect(screen.getByText("No matches for Mira.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: '+ Create "Mira"' })).toBeInTheDocument();
    await user.keyboard("{Enter}");
    await flush();
    expect(bridge.callsOf("create_codex_entry")[0].args).toEqual({ projectPath: PATH, kind: "character", name: "Mira" });
    expect([ui().codexQuickOpen, ui().codexPeekId, ui().aiPanelOpen, ui().writeLens]).toEqual([false, "new1", true, "edit"]);
    expect(ps().codexEntries.map((e) => e.id)).toEqual(["e1", "new1"]);
  });
});

describe("status bar and tabs", () => {
  it("a chapter read or save still running after a second shows its progress until it ends", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      book([chapter("chapters/a.md", "Alpha"), chapter("chapters/b.md", "Beta")]);
      const answers: Record<string, (v: unknown) => void> = {};
      const fails: Record<string, (e: unknown) => void> = {};
      const held = (name: string) => () =>
        new Promise((resolve, reject) => {
          answers[name] = resolve;
          fails[name] = reject;
        });
      bridge.on("read_chapter", held("read"));
      bridge.on("save_chapter", held("save"));
      render(<StatusBar />);
      const shown = () => screen.queryByRole("status")?.textContent ?? null;
      const progress = () => screen.queryByRole("progressbar");

      const read = BackendApi.readChapter(PATH, "chapters/a.md");
      act(() => vi.advanceTimersByTime(999));
      expect(shown()).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(shown()).toBe("Reading Alpha…");
      expect(progress()).not.toBeNull();

      const save = BackendApi.saveChapter(PATH, "chapters/b.md", "text").catch((e: unknown) => e);
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.getByRole("status").title).toBe("Reading Alpha…\nSaving Beta…");
      await act(async () => {
        answers.read("text");
        await read;
      });
      expect(shown()).toBe("Saving Beta…");
      // A failed save leaves the bar all the same.
      await act(async () => {
        fails.save("io: disk full");
        await save;
      });
      expect(shown()).toBeNull();
      expect(progress()).toBeNull();

      // A quick one never shows.
      bridge.on("read_chapter", () => "quick");
      await act(async () => {
        await BackendApi.readChapter(PATH, "chapters/a.md");
      });
      act(() => vi.advanceTimersByTime(2000));
      expect(shown()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("while the author types, the goal bar and the save mark wait for a pause; the figures follow the next task", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "performance", "setTimeout", "clearTimeout", "Date"] });
    try {
      book([chapter("a.md")]);
      const day = (words: number) => ({ days: { [localDateText()]: { words_written: words, goal_words: 400, sessions: 1 } }, last_edited_chapter: null, last_edited_at: null });
      const fill = () => (document.querySelector(".goal-fill") as HTMLElement).style.transform;
      const pulsing = () => document.querySelector(".status-dot")?.classList.contains("status-pulsing");
      act(() => useProjectStore.setState({ writingStats: day(100) }));
      render(<StatusBar />);
      expect(fill()).toBe("scaleX(0.25)");
      // Not typing: the bar and the mark follow at once.
      act(() => useProjectStore.setState({ writingStats: day(200), saveState: "saving" }));
      expect([fill(), pulsing()]).toEqual(["scaleX(0.5)", true]);
      act(() => useProjectStore.setState({ saveState: "idle" }));
      keepFramesComing();
      // While the author types, the figures follow in the task after the change, not inside
      // the key's own work.
      act(() => useProjectStore.setState({ writingStats: day(300), saveState: "saving" }));
      expect(screen.getByText(/200\/400/)).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(0));
      expect(screen.getByText(/300\/400/)).toBeInTheDocument();
      expect(screen.getByText("saving...")).toBeInTheDocument();
      expect([fill(), pulsing()]).toEqual(["scaleX(0.5)", false]);
      // More keys hold them on; a pause of a second brings both.
      act(() => vi.advanceTimersByTime(KEEP_FRAMES_MS - 200));
      keepFramesComing();
      act(() => vi.advanceTimersByTime(KEEP_FRAMES_MS - 200));
      expect([fill(), pulsing()]).toEqual(["scaleX(0.5)", false]);
      act(() => vi.advanceTimersByTime(250));
      expect([fill(), pulsing()]).toEqual(["scaleX(0.75)", true]);
      // A save that ends while the author types stops the pulse at once.
      keepFramesComing();
      act(() => useProjectStore.setState({ saveState: "idle" }));
      act(() => vi.advanceTimersByTime(0));
      expect(pulsing()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("the active tab stays in view when its own width changes, as its unsaved mark widens it", () => {
    // jsdom lays nothing out: the strip is 300 px wide and each tab 120 px, the last one widening.
    const observers: { fire: () => void; targets: Element[] }[] = [];
    class FakeResizeObserver {
      targets: Element[] = [];
      constructor(cb: () => void) {
        observers.push({ fire: cb, targets: this.targets });
      }
      observe(el: Element) {
        this.targets.push(el);
      }
      disconnect() {
        this.targets.length = 0;
      }
    }
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const widths: Record<string, number> = { "a.md": 120, "b.md": 120, "c.md": 120 };
    const order = ["a.md", "b.md", "c.md"];
    const left = (file: string) => order.slice(0, order.indexOf(file)).reduce((sum, f) => sum + widths[f], 0);
    const tabOf = (el: HTMLElement) => el.dataset.tab ?? "";
    const offsets = [
      vi.spyOn(HTMLElement.prototype, "offsetLeft", "get").mockImplementation(function (this: HTMLElement) {
        return left(tabOf(this));
      }),
      vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(function (this: HTMLElement) {
        return widths[tabOf(this)] ?? 0;
      }),
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => 300),
    ];
    try {
      book([chapter("a.md"), chapter("b.md"), chapter("c.md")]);
      useProjectStore.setState({ openFiles: order, activeFile: "c.md" });
      render(<ChapterTabs />);
      const strip = screen.getByRole("tablist");
      expect(strip.scrollLeft).toBe(60);
      const watching = observers.find((o) => o.targets.some((t) => (t as HTMLElement).dataset.tab === "c.md"));
      expect(watching).toBeDefined();
      widths["c.md"] = 150;
      act(() => watching!.fire());
      expect(strip.scrollLeft).toBe(90);
    } finally {
      offsets.forEach((o) => o.mockRestore());
      vi.unstubAllGlobals();
    }
  });

  it("the tab strip is one tab stop; arrows open the tab beside, Home and End the ends", async () => {
    book([chapter("a.md", "One"), chapter("b.md", "Two"), chapter("c.md", "Three")]);
    useProjectStore.setState({ openFiles: ["a.md", "b.md", "c.md"], activeFile: "b.md" });
    ps().markDirty("b.md");
    render(<ChapterTabs />);
    const strip = screen.getByRole("tablist");
    const stops = [...strip.querySelectorAll<HTMLElement>("button, [tabindex], input")].filter((el) => el.tabIndex >= 0);
    expect(stops.map((el) => el.textContent)).toEqual(["Two"]);
    expect(screen.getByRole("tab", { selected: true })).toHaveTextContent("Two");
    for (const tab of screen.getAllByRole("tab")) expect(tab.querySelector("button")).toBeNull();
    const user = userEvent.setup();
    screen.getByRole("tab", { name: "Two" }).focus();
    await user.keyboard("{ArrowRight}");
    expect(ps().activeFile).toBe("c.md");
    await user.keyboard("{Home}");
    expect(ps().activeFile).toBe("a.md");
    await user.keyboard("{End}{ArrowLeft}");
    expect(ps().activeFile).toBe("b.md");
  });

  it("book totals show in the write mode only", () => {
    book([chapter("a.md"), { ...chapter("b.md"), status: "final", needs_work: true }]);
    ps().updateChapterWords("a.md", 1500);
    const { rerender } = render(<StatusBar />);
    expect(screen.getByText("1,500 total")).toBeInTheDocument();
    expect(screen.getByText(/1\/2 final/)).toBeInTheDocument();
    expect(screen.getByText("1 needs work")).toBeInTheDocument();
    act(() => ui().setWorkspaceMode("plan"));
    rerender(<StatusBar />);
    expect(screen.queryByText("1,500 total")).toBeNull();
    expect(screen.getByText("saved locally")).toBeInTheDocument();
  });

  it("renaming a tab to the same title or to spaces calls nothing; a new title renames", async () => {
    const user = userEvent.setup();
    book([chapter("a.md", "One")]);
    bridge.on("rename_chapter", (a) => project(PATH, [chapter("a.md", a.newTitle as string)]));
    render(<ChapterTabs />);
    for (const text of ["One", "   "]) {
      await user.dblClick(screen.getByText("One"));
      const field = screen.getByDisplayValue("One");
      await user.clear(field);
      await user.type(field, `${text}{Enter}`);
    }
    expect(bridge.callsOf("rename_chapter")).toEqual([]);
    await user.dblClick(screen.getByText("One"));
    await user.type(screen.getByDisplayValue("One"), " more{Enter}");
    await flush();
    expect(bridge.callsOf("rename_chapter")[0].args).toEqual({ projectPath: PATH, file: "a.md", newTitle: "One more" });
    expect(screen.getByText("One more")).toBeInTheDocument();
  });
});

describe("book reader", () => {
  it.each([
    ["line feeds", "One.\n\nTwo.\nstill two"],
    ["carriage return and line feed pairs", "One.\r\n\r\nTwo.\r\nstill two"],
    ["lone carriage returns", "One.\r\rTwo.\rstill two"],
    ["a mix, with blank lines of spaces", "One.\r\n  \r\n\nTwo.\nstill two\r\n"],
  ])("paragraphs of a chapter stored with %s", async (_name, text) => {
    book([chapter("a.md", "A")]);
    bridge.on("read_chapter", () => text);
    useUiStore.setState({ writeLens: "read" });
    render(<BookReader />);
    await waitFor(() => expect(document.querySelectorAll(".reader-section p")).toHaveLength(2));
    const shown = [...document.querySelectorAll(".reader-section p")].map((p) => p.textContent?.trim());
    expect(shown).toEqual(["One.", "Two.\nstill two"]);
  });

  it("draws the text in the editor's font size from the settings, and follows its change", async () => {
    book([chapter("a.md", "A")]);
    bridge.on("read_chapter", () => "Text.");
    const settings = () => useSettingsStore.getState().settings;
    act(() => useSettingsStore.setState({ settings: { ...settings(), font_size: 22 } }));
    render(<BookReader />);
    const reader = screen.getByTestId("book-reader");
    expect(reader.style.getPropertyValue("--tamsel-font-size")).toBe("22px");
    act(() => useSettingsStore.setState({ settings: { ...settings(), font_size: 15 } }));
    expect(reader.style.getPropertyValue("--tamsel-font-size")).toBe("15px");
  });

  it("loads three chapters first, the rest while finding, and counts matches across them", async () => {
    const files = Array.from({ length: 9 }, (_, i) => `c${i}.md`);
    book(files.map((f, i) => chapter(f, `Chapter ${i + 1}`)));
    bridge.on("read_chapter", (a) => ((a.path as string).endsWith("c8.md") ? "A lone zephyr.\n\nZephyr again." : "plain text"));
    useUiStore.setState({ writeLens: "read", readerFindOpen: true });
    render(<BookReader />);
    await flush();
    expect(bridge.callsOf("read_chapter")).toHaveLength(3);
    const field = screen.getByPlaceholderText("Find in book…");
    fireEvent.change(field, { target: { value: "zephyr" } });
    await waitFor(() => expect(screen.getByTestId("reader-find-count")).toHaveTextContent("1 / 2"));
    expect(bridge.callsOf("read_chapter")).toHaveLength(9);
    expect(bridge.callsOf("save_chapter")).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(screen.getByTestId("reader-find-count")).toHaveTextContent("2 / 2");
    expect(document.querySelector('mark[data-current="true"]')).toHaveTextContent("Zephyr");
  });
});
