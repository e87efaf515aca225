import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { flattenChapters, localDateText } from "../../src/base/stores/helpers";
import { chapterText, useProjectStore } from "../../src/base/stores/projectStore";
import { initialUiState, snapChartZoom, useUiStore } from "../../src/base/stores/uiStore";
import { chapter, editorState, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();
const ui = () => useUiStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetStores();
});
afterEach(() => vi.useRealTimers());

describe("chart zoom", () => {
  it.each([
    ["1.6", 1.5],
    ["1.625", 1.5],
    ["2.25", 2],
    ["1.2", 1.25],
    ["9", 2.5],
    ["0", 1],
    ["abc", 1],
    ["", 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    [1.875, 1.75],
  ])("%j snaps to %d", (value, expected) => {
    expect(snapChartZoom(value)).toBe(expected);
  });

  it("starts from the stored zoom and stores the snapped value", () => {
    localStorage.setItem("tamsel.threadsChartZoom", "1.6");
    expect(initialUiState().threadsChartZoom).toBe(1.5);
    ui().setThreadsChartZoom(2.4);
    expect(ui().threadsChartZoom).toBe(2.5);
    expect(localStorage.getItem("tamsel.threadsChartZoom")).toBe("2.5");
  });
});

describe("UiStore", () => {
  it("keeps the workspace mode across starts", () => {
    expect(initialUiState().workspaceMode).toBe("write");
    ui().setWorkspaceMode("plan");
    expect(localStorage.getItem("tamsel.workspaceMode")).toBe("plan");
    expect(initialUiState().workspaceMode).toBe("plan");
  });

  it("toggles the focus and read lenses", () => {
    ui().setWriteLens("read");
    ui().toggleFocus();
    expect(ui().writeLens).toBe("focus");
    ui().toggleFocus();
    expect(ui().writeLens).toBe("edit");
    ui().toggleRead();
    expect(ui().writeLens).toBe("read");
    ui().toggleRead();
    expect(ui().writeLens).toBe("edit");
  });

  it("opens the glossary on a term and the settings on a section", () => {
    ui().openGlossary("tense");
    expect(ui().glossaryFocusTerm).toBe("tense");
    ui().toggleGlossary();
    expect(ui().glossaryOpen).toBe(false);
    ui().toggleGlossary();
    expect([ui().glossaryOpen, ui().glossaryFocusTerm]).toEqual([true, null]);
    ui().openSettings();
    expect(ui().settingsSection).toBe("app");
    ui().openSettings("ai");
    expect(ui().settingsSection).toBe("ai");
  });

  it("stores the locale and leaves the document to the session", () => {
    document.documentElement.lang = "en";
    ui().setLocale("uk");
    expect(ui().locale).toBe("uk");
    expect(localStorage.getItem("tamsel.locale")).toBe("uk");
    expect(document.documentElement.lang).toBe("en");
  });
});

describe("setProject", () => {
  const tree = [chapter("chapters/a.md"), { type: "part" as const, title: "P", children: [chapter("chapters/b.md")] }];

  it("opens a project on its first chapter as the only tab", () => {
    ps().setProject(project("/p", tree));
    expect(ps().activeFile).toBe("chapters/a.md");
    expect(ps().openFiles).toEqual(["chapters/a.md"]);
  });

  it("a project without chapters has no active file and no tabs", () => {
    ps().setProject(project("/p", [{ type: "part", title: "Empty", children: [] }]));
    expect(ps().activeFile).toBeNull();
    expect(ps().openFiles).toEqual([]);
  });

  it("the same project's new reply keeps tabs, unsaved text and editor states", () => {
    ps().setProject(project("/p", tree));
    ps().openChapterTab("chapters/b.md");
    EditorStateCache.set("chapters/b.md", editorState("draft"));
    ps().markDirty("chapters/b.md");
    ps().updateChapterWords("chapters/b.md", 1);
    ps().setProject(project("/p", [...tree, chapter("chapters/c.md")], { title: "New" }));
    expect(ps().project?.title).toBe("New");
    expect(ps().openFiles).toEqual(["chapters/a.md", "chapters/b.md"]);
    expect(ps().activeFile).toBe("chapters/b.md");
    expect([...ps().dirtyFiles]).toEqual(["chapters/b.md"]);
    expect(chapterText("chapters/b.md")).toBe("draft");
    expect(ps().totalWordCount).toBe(1);
  });

  it("another project drops editor states, marks and counts but keeps project settings", () => {
    ps().setProject(project("/p", tree));
    ps().setSettings({ goal_words: 900, lock_final_chapters: true });
    EditorStateCache.set("chapters/a.md", editorState("x"));
    ps().markDirty("chapters/a.md");
    ps().updateChapterWords("chapters/a.md", 5);
    ps().setProject(project("/q", [chapter("chapters/z.md")]));
    expect(EditorStateCache.has("chapters/a.md")).toBe(false);
    expect(ps().dirtyFiles.size).toBe(0);
    expect(ps().totalWordCount).toBe(0);
    expect(ps().openFiles).toEqual(["chapters/z.md"]);
    expect(ps().settings.goal_words).toBe(900);
  });

  it("closing empties the project state", () => {
    ps().setProject(project("/p", tree));
    ps().registerPendingContent("chapters/a.md", "text");
    ps().bumpLastSavedAt();
    ps().setProject(null);
    expect(ps().project).toBeNull();
    expect(ps().pendingContent).toEqual({});
    expect(ps().saveState).toBe("idle");
    expect(ps().lastSavedAt).toBeNull();
    expect(ps().writingStats.days).toEqual({});
  });
});

describe("closeChapterTab", () => {
  const files = ["a", "b", "c"].map((f) => `chapters/${f}.md`);
  beforeEach(() => {
    ps().setProject(project("/p", files.map((f) => chapter(f))));
    files.forEach((f) => ps().openChapterTab(f));
  });

  it.each([
    ["active middle tab: the one to its right", "chapters/b.md", "chapters/b.md", "chapters/c.md"],
    ["active last tab: the one before", "chapters/c.md", "chapters/c.md", "chapters/b.md"],
    ["active first tab: the new first", "chapters/a.md", "chapters/a.md", "chapters/b.md"],
    ["inactive tab: active stays", "chapters/c.md", "chapters/a.md", "chapters/c.md"],
  ])("%s", (_name, active, closed, expected) => {
    ps().setActiveFile(active);
    ps().closeChapterTab(closed);
    expect(ps().activeFile).toBe(expected);
    expect(ps().openFiles).not.toContain(closed);
  });

  it("closing the only tab leaves none active and drops the chapter's state but not its words", () => {
    ps().closeChapterTab("chapters/a.md");
    ps().closeChapterTab("chapters/b.md");
    EditorStateCache.set("chapters/c.md", editorState("x y"));
    ps().markDirty("chapters/c.md");
    ps().updateChapterWords("chapters/c.md", 2);
    ps().setActiveSelection({ file: "chapters/c.md", from: 0, to: 1, text: "x" });
    ps().closeChapterTab("chapters/c.md");
    expect(ps().activeFile).toBeNull();
    expect(ps().dirtyFiles.size).toBe(0);
    expect(ps().chapterWordCounts["chapters/c.md"]).toBe(2);
    expect(ps().totalWordCount).toBe(2);
    expect(ps().activeSelection).toBeNull();
    expect(EditorStateCache.has("chapters/c.md")).toBe(false);
  });

  it("the book's total keeps every chapter's words whichever tabs are closed", () => {
    files.forEach((f, i) => ps().updateChapterWords(f, 10 * (i + 1)));
    expect(ps().totalWordCount).toBe(60);
    ps().closeChapterTab("chapters/b.md");
    ps().closeChapterTab("chapters/a.md");
    expect(ps().totalWordCount).toBe(60);
    expect(ps().chapterWordCounts).toEqual({ "chapters/a.md": 10, "chapters/b.md": 20, "chapters/c.md": 30 });
    // Opening it again and counting the same words changes nothing.
    ps().openChapterTab("chapters/a.md");
    ps().updateChapterWords("chapters/a.md", 10);
    expect(ps().totalWordCount).toBe(60);
  });

  it("closing a file that is not open changes nothing", () => {
    const before = ps();
    ps().closeChapterTab("chapters/x.md");
    expect(ps()).toBe(before);
  });
});

describe("ProjectStore details", () => {
  it("replaces sets instead of changing them, and only on a real change", () => {
    const first = ps().dirtyFiles;
    ps().markDirty("a");
    const second = ps().dirtyFiles;
    expect(second).not.toBe(first);
    ps().markDirty("a");
    expect(ps().dirtyFiles).toBe(second);
    expect(EditorStateCache.generation("a")).toBeGreaterThanOrEqual(2);
  });

  it("upsertCodexEntry keeps the list sorted by name ignoring case", () => {
    ps().setCodexEntries([
      { id: "1", kind: "character", name: "anna" },
      { id: "2", kind: "place", name: "Berlin" },
    ]);
    ps().upsertCodexEntry({ id: "1", kind: "character", name: "Zoe" });
    ps().upsertCodexEntry({ id: "3", kind: "lore", name: "apple" });
    expect(ps().codexEntries.map((e) => e.name)).toEqual(["apple", "Berlin", "Zoe"]);
  });

  it("discardChapterState drops text and count but keeps the unsaved mark", () => {
    EditorStateCache.set("f", editorState("a b"));
    ps().registerPendingContent("f", "a b");
    ps().updateChapterWords("f", 2);
    ps().markDirty("f");
    ps().discardChapterState("f");
    expect(chapterText("f")).toBeUndefined();
    expect(ps().totalWordCount).toBe(0);
    expect(ps().dirtyFiles.has("f")).toBe(true);
  });

  it("a statistics write begun before a newer change keeps the unsaved mark", () => {
    ps().setProject(project("/p", []));
    ps().recordWritingProgress("f", 0, 3);
    const older = ps().writingStatsDirtyAt as number;
    useProjectStore.setState({ writingStatsDirtyAt: older + 5 });
    ps().markWritingStatsSaved(older);
    expect(ps().writingStatsDirtyAt).toBe(older + 5);
    ps().markWritingStatsSaved(older + 5);
    expect(ps().writingStatsDirtyAt).toBeNull();
  });

  it("counts only gains, and one session per day", () => {
    ps().setSettings({ goal_words: 700, lock_final_chapters: false });
    ps().beginWritingSession();
    ps().beginWritingSession();
    ps().recordWritingProgress("chapters/a.md", 200, 100);
    ps().recordWritingProgress("chapters/a.md", 100, 130);
    const day = ps().writingStats.days[localDateText()];
    expect(day).toEqual({ words_written: 30, goal_words: 700, sessions: 1 });
    expect(ps().writingStats.last_edited_chapter).toBe("chapters/a.md");
    expect(ps().writingStats.last_edited_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("the first recount of a day begins a session", () => {
    ps().recordWritingProgress("f", 0, 5);
    expect(ps().writingStats.days[localDateText()].sessions).toBe(1);
    expect(ps().sessionStartedForDay).toBe(localDateText());
  });
});

describe("helpers", () => {
  it("flattens parts depth first with depth", () => {
    const flat = flattenChapters([
      chapter("1"),
      { type: "part", title: "P", children: [chapter("2"), { type: "part", title: "Q", children: [chapter("3")] }] },
      chapter("4"),
    ]);
    expect(flat.map((c) => [c.file, c.depth])).toEqual([
      ["1", 0],
      ["2", 1],
      ["3", 2],
      ["4", 0],
    ]);
  });

  it("writes the local date with two-digit month and day", () => {
    expect(localDateText(new Date(2025, 2, 9, 23, 59))).toBe("2025-03-09");
  });
});
