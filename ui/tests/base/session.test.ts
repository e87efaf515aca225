import { EditorState } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  answerCloseRequest,
  closeTabSaving,
  flushWordCount,
  closeTabsNoLongerInTheBook,
  handleChapterChangedElsewhere,
  handleProjectFileChanged,
  loadChapterText,
  openProjectSession,
  projectRelative,
  registerCloseListener,
  saveAllDirty,
  saveChapterNow,
  startAutosaveLoop,
  startStatsFlushLoop,
  startWindowTitleSync,
  windowTitle,
} from "../../src/base/session/projectSession";
import { markRecentlySaved } from "../../src/base/session/recentlySaved";
import { readChapterFile } from "../../src/features/review/actions";
import { useOutsideMarks } from "../../src/base/stores/outsideMarks";
import { chapterTextHash } from "../../src/base/textHash";
import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { GAP_WAIT_AT_MOST_MS, keepFramesComing, msUntilTypingPauses } from "../../src/base/frameClock";
import { chapterText, useProjectStore } from "../../src/base/stores/projectStore";
import { useSettingsStore } from "../../src/base/stores/settingsStore";
import { useUiStore } from "../../src/base/stores/uiStore";
import { localDateText } from "../../src/base/stores/helpers";
import { FakeBridge, flush, installBridge } from "../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();
const A = "chapters/a.md";
const B = "chapters/b.md";
const C = "chapters/c.md";

let bridge: FakeBridge;
let saved: { path: string; content: string }[];

function openWith(files: string[], path = "/books/novel") {
  ps().setProject(project(path, files.map((f) => chapter(f))));
}

/** Puts a chapter in an editor and marks it unsaved. */
function type(file: string, text: string) {
  EditorStateCache.set(file, editorState(text));
  ps().markDirty(file);
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  saved = [];
  bridge.on("save_chapter", (a) => {
    saved.push({ path: a.path as string, content: a.content as string });
    return a.path;
  });
  bridge.on("write_writing_stats", () => null);
  bridge.on("confirm_close", () => null);
  bridge.on("plugin:window|set_title", () => null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("saving", () => {
  it("keeps a file in recentlySaved for 1.5 s after its latest save", () => {
    vi.useFakeTimers();
    openWith(["f"]);
    markRecentlySaved("f");
    vi.advanceTimersByTime(1000);
    markRecentlySaved("f");
    vi.advanceTimersByTime(1000);
    expect(ps().recentlySaved.has("f")).toBe(true);
    vi.advanceTimersByTime(500);
    expect(ps().recentlySaved.has("f")).toBe(false);
  });

  it("sends the joined path and the editor's text", async () => {
    openWith([A]);
    type(A, "Hello world");
    await saveAllDirty();
    expect(saved).toEqual([{ path: "/books/novel/chapters/a.md", content: "Hello world" }]);
    expect(ps().dirtyFiles.size).toBe(0);
    expect(ps().saveState).toBe("saved");
    expect(ps().recentlySaved.has(A)).toBe(true);
  });

  it("a dirty chapter without held text stays dirty after save-all", async () => {
    openWith([A, B]);
    ps().markDirty(A); // no editor state, no pending text
    type(B, "b");
    await saveAllDirty();
    expect(saved.map((s) => s.path)).toEqual(["/books/novel/chapters/b.md"]);
    expect([...ps().dirtyFiles]).toEqual([A]);
  });

  it("a change typed while the save is in flight keeps the chapter unsaved", async () => {
    openWith([A]);
    type(A, "first");
    bridge.on("save_chapter", (a) => {
      type(A, "first and more");
      return a.path;
    });
    await saveAllDirty();
    expect(ps().dirtyFiles.has(A)).toBe(true);
  });

  it("the first failure ends the pass and shows the file and the error", async () => {
    openWith([A, B]);
    type(A, "a");
    type(B, "b");
    bridge.on("save_chapter", (a) => {
      if ((a.path as string).endsWith("a.md")) throw "io: disk full";
      saved.push({ path: a.path as string, content: a.content as string });
      return a.path;
    });
    await saveAllDirty();
    expect(saved).toEqual([]);
    expect([...ps().dirtyFiles]).toEqual([A, B]);
    expect(ps().saveState).toBe("error");
    const toast = useUiStore.getState().toasts[0];
    expect(toast).toMatchObject({ kind: "error", message: "Couldn't save chapter", detail: `${A}: io: disk full`, durationMs: 0 });
  });

  it("closing a tab saves first and keeps the tab when the save fails", async () => {
    openWith([A, B]);
    ps().openChapterTab(B);
    type(B, "b");
    bridge.on("save_chapter", () => {
      throw "io: denied";
    });
    await closeTabSaving(B);
    expect(ps().openFiles).toContain(B);
    bridge.on("save_chapter", (a) => a.path);
    await closeTabSaving(B);
    expect(ps().openFiles).not.toContain(B);
  });

  it("saveChapterNow counts the words into today's statistics", async () => {
    openWith([A]);
    EditorStateCache.set(A, editorState("one two"));
    ps().updateChapterWords(A, 2);
    type(A, "one two three four");
    await saveChapterNow(A);
    expect(ps().chapterWordCounts[A]).toBe(4);
    expect(ps().writingStats.days[localDateText()].words_written).toBe(2);
    expect(ps().dirtyFiles.size).toBe(0);
  });
});

describe("autosave", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    openWith([A, B]);
  });

  it("saves about auto_save_ms after the first change, not after typing stops", async () => {
    const stop = startAutosaveLoop();
    type(A, "a");
    await vi.advanceTimersByTimeAsync(300);
    type(A, "ab");
    await vi.advanceTimersByTimeAsync(300);
    type(A, "abc");
    await vi.advanceTimersByTimeAsync(199);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved.map((s) => s.content)).toEqual(["abc"]);
    stop();
  });

  it("a second chapter becoming unsaved restarts the wait", async () => {
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, auto_save_ms: 1000 } });
    const stop = startAutosaveLoop();
    type(A, "a");
    await vi.advanceTimersByTimeAsync(600);
    type(B, "b");
    await vi.advanceTimersByTimeAsync(999);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved.map((s) => s.path)).toEqual(["/books/novel/chapters/a.md", "/books/novel/chapters/b.md"]);
    stop();
  });

  it("uses 800 ms when the setting is 0, tries again while files stay unsaved, and stops on unmount", async () => {
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, auto_save_ms: 0 } });
    let fail = true;
    bridge.on("save_chapter", (a) => {
      if (fail) throw "io: busy";
      saved.push({ path: a.path as string, content: a.content as string });
      return a.path;
    });
    const stop = startAutosaveLoop();
    type(A, "a");
    await vi.advanceTimersByTimeAsync(800);
    expect(ps().saveState).toBe("error");
    fail = false;
    await vi.advanceTimersByTimeAsync(800);
    expect(saved).toHaveLength(1);
    type(B, "b");
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(saved).toHaveLength(1);
  });

  it("while the author types, a save goes in the gap after the next key, or 250 ms on without one", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "performance", "Date"] });
    const stop = startAutosaveLoop();
    type(A, "a");
    keepFramesComing();
    await vi.advanceTimersByTimeAsync(900);
    expect(saved).toEqual([]);
    // The next key: the save follows the frame that draws it, with the key's text.
    type(A, "ab");
    keepFramesComing();
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    expect(saved.map((s) => s.content)).toEqual(["ab"]);
    // The last key of a burst: no key comes, and the save goes at most 250 ms late.
    type(A, "abc");
    keepFramesComing();
    await vi.advanceTimersByTimeAsync(800 + GAP_WAIT_AT_MOST_MS - 1);
    expect(saved).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved.map((s) => s.content)).toEqual(["ab", "abc"]);
    stop();
  });
});

describe("close handshake", () => {
  it("tries every unsaved chapter even when the first fails, then confirms", async () => {
    openWith([A, B, C]);
    type(A, "a");
    type(B, "b");
    type(C, "c");
    bridge.on("save_chapter", (a) => {
      if ((a.path as string).endsWith("a.md")) throw "io: read-only file system";
      saved.push({ path: a.path as string, content: a.content as string });
      return a.path;
    });
    const errors = vi.mocked(console.warn);
    registerCloseListener();
    registerCloseListener();
    await flush();
    expect(bridge.listeners.get("app-close-requested")?.size).toBe(1);
    bridge.emit("app-close-requested", null);
    await vi.waitFor(() => expect(bridge.callsOf("confirm_close")).toHaveLength(1));
    expect(saved.map((s) => s.content)).toEqual(["b", "c"]);
    expect([...ps().dirtyFiles]).toEqual([A]);
    expect(errors.mock.calls.some((c) => String(c[0]).startsWith("[Tamsel:chapter] save failed") && c[1] === A)).toBe(true);
    const names = bridge.calls.map((c) => c.name);
    expect(names.indexOf("confirm_close")).toBe(names.length - 1);
  });

  it("writes changed statistics before confirming and confirms even when everything fails", async () => {
    openWith([A]);
    type(A, "a");
    ps().recordWritingProgress(A, 0, 1);
    bridge.on("save_chapter", () => {
      throw "io: x";
    });
    bridge.on("write_writing_stats", () => {
      throw "io: y";
    });
    bridge.on("confirm_close", () => {
      throw "no window";
    });
    bridge.on("touch_project", () => {
      throw "registry locked";
    });
    await expect(answerCloseRequest()).resolves.toBeUndefined();
    expect(bridge.calls.map((c) => c.name)).toEqual(["save_chapter", "write_writing_stats", "touch_project", "confirm_close"]);
  });

  it("has the recent list's count taken again after the saves, before the close is confirmed", async () => {
    openWith([A]);
    type(A, "more words");
    await answerCloseRequest();
    const names = bridge.calls.map((c) => c.name);
    expect(names.filter((n) => ["save_chapter", "touch_project", "confirm_close"].includes(n))).toEqual(["save_chapter", "touch_project", "confirm_close"]);
    expect(bridge.callsOf("touch_project")[0].args).toEqual({ path: ps().project!.path });
  });

  it("confirms at once without a project", async () => {
    await answerCloseRequest();
    expect(bridge.calls.map((c) => c.name)).toEqual(["confirm_close"]);
  });
});

describe("opening a project", () => {
  function backend(notes = "") {
    bridge
      .on("open_project", (a) => project(a.path as string, [chapter(A), chapter(B)], { notes }))
      .on("read_settings", () => ({ goal_words: 1000, lock_final_chapters: false }))
      .on("read_writing_stats", () => {
        throw "json: bad";
      })
      .on("touch_project", () => {
        throw "registry locked";
      })
      .on("list_codex_entries", () => [{ id: "x", kind: "place", name: "Berlin" }])
      .on("watch_project", () => null)
      .on("read_chapter", (a) => (a.path === "/books/novel/chapters/a.md" ? "Once upon a time" : "?"))
      .on("create_codex_entry", (a) => ({ id: "working-notes", kind: a.kind, name: a.name }))
      .on("update_codex_entry", (a) => ({ id: a.id, kind: "note", name: "Working Notes", body: a.body }))
      .on("update_project_metadata", () => ({ title: "T", structure: [chapter(A), chapter(B)], notes: "" }));
  }

  it("opens, falls back on failures, begins a session and loads the first chapter", async () => {
    backend();
    await openProjectSession("/books/novel");
    expect(bridge.calls.map((c) => c.name)).toEqual([
      "open_project",
      "read_settings",
      "read_writing_stats",
      "touch_project",
      "list_codex_entries",
      "read_chapter",
      "watch_project",
    ]);
    expect(ps().settings.goal_words).toBe(1000);
    expect(ps().writingStats.days[localDateText()]).toEqual({ words_written: 0, goal_words: 1000, sessions: 1 });
    expect(ps().codexEntries).toHaveLength(1);
    expect(chapterText(A)).toBe("Once upon a time");
    expect(ps().chapterWordCounts[A]).toBe(4);
    expect(ps().activeFile).toBe(A);
  });

  it("drops a project reply of a book closed meanwhile: opening B while A's command is in flight", async () => {
    backend("old notes");
    let answerA: (reply: unknown) => void = () => {};
    bridge.on("update_project_metadata", () => new Promise((resolve) => (answerA = resolve)));
    const openingA = openProjectSession("/books/a");
    await vi.waitFor(() => expect(bridge.callsOf("update_project_metadata")).toHaveLength(1));
    backend();
    await openProjectSession("/books/b");
    expect(ps().project?.path).toBe("/books/b");
    answerA({ title: "A's title", structure: [chapter(A)], notes: "" });
    await openingA;
    await flush();
    expect(ps().project).toMatchObject({ path: "/books/b", title: project("/books/b", []).title });
    expect(ps().project?.structure).toHaveLength(2);
  });

  it("lists the chapter files the structure does not name, and keeps them out of the book", async () => {
    backend();
    bridge.on("open_project", (a) => ({
      ...project(a.path as string, [chapter(A), chapter(B)]),
      unnamed_files: ["chapters/009-stranded.md"],
    }));
    await openProjectSession("/books/novel");
    expect(ps().project).not.toHaveProperty("unnamed_files");
    const toasts = useUiStore.getState().toasts;
    expect(toasts.at(-1)).toMatchObject({ kind: "info", detail: "chapters/009-stranded.md" });
  });

  it("takes every chapter's count from the back end after the first frame, reading no chapter for it", async () => {
    backend();
    bridge.on("read_chapter", (a) => ((a.path as string).endsWith(A) ? "Once upon a time" : "two more words here and there"));
    // The back end counts the files as they are on disk: the first chapter's own count (of the
    // text the page holds) stays, and files the structure does not name are left out.
    bridge.on("count_chapter_words", () => ({ [A]: 99, [B]: 6, "chapters/gone.md": 7 }));
    await openProjectSession("/books/novel");
    await vi.waitFor(() => expect(ps().totalWordCount).toBe(10), { timeout: 1000 });
    expect(ps().chapterWordCounts).toEqual({ [A]: 4, [B]: 6 });
    expect(bridge.callsOf("count_chapter_words").length).toBeGreaterThan(0);
    for (const call of bridge.callsOf("count_chapter_words")) expect(call.args).toEqual({ projectPath: "/books/novel" });
    // The first chapter is read once, for the editor; no other chapter is read.
    expect(bridge.callsOf("read_chapter").map((c) => c.args.path)).toEqual([`/books/novel/${A}`]);
    expect(chapterText(B)).toBeUndefined();
  });

  it("a count that fails leaves the other chapters uncounted, and a chapter opened meanwhile keeps its own", async () => {
    backend();
    bridge.on("read_chapter", (a) => ((a.path as string).endsWith(A) ? "Once upon a time" : "one"));
    let answer: (v: unknown) => void = () => {};
    bridge.on("count_chapter_words", () => new Promise((resolve) => (answer = resolve)));
    await openProjectSession("/books/novel");
    await vi.waitFor(() => expect(bridge.callsOf("count_chapter_words").length).toBeGreaterThan(0), { timeout: 1000 });
    await loadChapterText(B);
    answer({ [A]: 4, [B]: 50 });
    await flush();
    expect(ps().chapterWordCounts).toEqual({ [A]: 4, [B]: 1 });
    expect(ps().totalWordCount).toBe(5);

    resetStores();
    backend();
    bridge.on("count_chapter_words", () => {
      throw "io: permission denied";
    });
    const before = bridge.callsOf("count_chapter_words").length;
    await openProjectSession("/books/novel");
    await vi.waitFor(() => expect(bridge.callsOf("count_chapter_words").length).toBeGreaterThan(before), { timeout: 1000 });
    await flush();
    expect(ps().chapterWordCounts).toEqual({ [A]: 4 });
    // Each opening reads the first chapter once.
    expect(bridge.callsOf("read_chapter").map((c) => c.args.path)).toEqual([
      `/books/novel/${A}`,
      `/books/novel/${B}`,
      `/books/novel/${A}`,
    ]);
  });

  it("moves legacy notes into a codex note and empties them", async () => {
    backend("  Remember the dog.  ");
    await openProjectSession("/books/novel");
    expect(bridge.callsOf("create_codex_entry")[0].args).toEqual({ projectPath: "/books/novel", kind: "note", name: "Working Notes" });
    expect(bridge.callsOf("update_codex_entry")[0].args).toEqual({
      projectPath: "/books/novel",
      id: "working-notes",
      patch: {},
      body: "  Remember the dog.  ",
    });
    expect(bridge.callsOf("update_project_metadata")[0].args).toEqual({ projectPath: "/books/novel", notes: "" });
    expect(ps().project?.notes).toBe("");
    expect(ps().project?.path).toBe("/books/novel");
    expect(ps().codexEntries.map((e) => e.name)).toEqual(["Berlin", "Working Notes"]);
  });

  it("leaves a change made before the watcher started to the next save, which names the text read as its base", async () => {
    backend();
    let disk = "Once upon a time";
    bridge.on("read_chapter", () => disk);
    const bases: unknown[] = [];
    bridge.on("save_chapter", (a) => {
      bases.push(a.base);
      return a.path;
    });
    await openProjectSession("/books/novel");
    disk = "Once upon a time, changed.";
    const held = EditorState.create({ doc: chapterText(A) });
    EditorStateCache.set(A, held.update({ changes: { from: 0, insert: "Typed. " } }).state);
    ps().markDirty(A);
    // The work after the first frame has run (the count of the book's words is asked for).
    await vi.waitFor(() => expect(bridge.callsOf("count_chapter_words").length).toBeGreaterThan(0), { timeout: 1000 });
    await flush();
    await saveChapterNow(A);
    // The back end compares the file with that base: the other text is kept and told.
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    expect(bases).toEqual([chapterTextHash("Once upon a time")]);
    expect(chapterText(A)).toBe("Typed. Once upon a time");
  });

  it("starts the watcher only after the notes migration has written its changes", async () => {
    backend("Remember the dog.");
    await openProjectSession("/books/novel");
    const names = bridge.calls.map((c) => c.name);
    expect(names.slice(names.indexOf("list_codex_entries"))).toEqual([
      "list_codex_entries",
      "read_chapter",
      "create_codex_entry",
      "update_codex_entry",
      "update_project_metadata",
      "watch_project",
    ]);
  });

  it("a failed migration leaves the notes for the next opening", async () => {
    backend("notes");
    bridge.on("create_codex_entry", () => {
      throw "io: no space";
    });
    await openProjectSession("/books/novel");
    expect(ps().project?.notes).toBe("notes");
    expect(bridge.callsOf("update_project_metadata")).toHaveLength(0);
    expect(chapterText(A)).toBe("Once upon a time");
  });

  it("rejects with the error of open_project", async () => {
    bridge.on("open_project", () => {
      throw "not a Tamsel project (missing project.json): /x";
    });
    await expect(openProjectSession("/x")).rejects.toBe("not a Tamsel project (missing project.json): /x");
    expect(ps().project).toBeNull();
  });

  it("a chapter that cannot be read is held as empty text with an error toast", async () => {
    openWith([A]);
    bridge.on("read_chapter", () => {
      throw "io: permission denied";
    });
    await loadChapterText(A);
    expect(chapterText(A)).toBe("");
    expect(ps().chapterWordCounts[A]).toBe(0);
    expect(useUiStore.getState().toasts[0]).toMatchObject({
      message: "Couldn't read chapter",
      detail: `${A}: io: permission denied`,
    });
  });
});

describe("a save's base", () => {
  it("is the text the editor was loaded with or last saved, whatever else read the chapter", async () => {
    openWith([A]);
    const bases: (string | undefined)[] = [];
    bridge.on("save_chapter", (a) => {
      bases.push(a.base as string | undefined);
      return a.path;
    });
    bridge.on("read_chapter", () => "# A\n\nloaded");
    await loadChapterText(A);
    // The History panel reads the chapter as another program has just written it.
    bridge.on("read_chapter", () => "# A\n\ntheirs");
    await expect(readChapterFile("/books/novel", A)).resolves.toBe("# A\n\ntheirs");
    type(A, "# A\n\nloaded and typed");
    await saveChapterNow(A);
    type(A, "# A\n\nloaded and typed again");
    await saveChapterNow(A);
    expect(bases).toEqual([chapterTextHash("# A\n\nloaded"), chapterTextHash("# A\n\nloaded and typed")]);
  });

  it("is not sent for a chapter whose loaded text the page does not know", async () => {
    openWith([A]);
    let args: Record<string, unknown> = {};
    bridge.on("save_chapter", (a) => {
      args = a;
      return a.path;
    });
    type(A, "typed");
    await saveChapterNow(A);
    expect("base" in args).toBe(false);
  });
});

describe("a chapter changed by another program", () => {
  it.each([
    ["left", { outcome: "left", file: "/books/novel/chapters/a.4d2-0-1.md.tmp" }, "error",
     "This chapter was changed by another program and its text could not be kept in the history; it is in the file named here.",
     ": /books/novel/chapters/a.4d2-0-1.md.tmp", undefined],
    ["deleted", { outcome: "deleted" }, "info",
     "This chapter's file was deleted by another program; it was saved again, with your words only.", "", undefined],
    ["kept", { outcome: "kept" }, "info",
     "This chapter was changed by another program; its text is kept in the history.", "", "kept"],
  ] as const)("says where the other text is when it was %s", (_name, extra, kind, message, detailEnd, mark) => {
    openWith([A]);
    handleChapterChangedElsewhere({ projectPath: "/books/novel", path: `/books/novel/${A}`, ...extra });
    const toasts = useUiStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ kind, message });
    expect(toasts[0].detail?.endsWith(detailEnd)).toBe(true);
    expect(useOutsideMarks.getState().marks[A]).toBe(mark);
  });


  it("tells the author, naming the chapter, when a save kept the other text in the history", () => {
    openWith([A, B]);
    handleChapterChangedElsewhere({ projectPath: "/books/novel", path: `/books/novel/${A}` });
    handleChapterChangedElsewhere({ projectPath: "/books/other", path: `/books/other/${A}` });
    const toasts = useUiStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({
      kind: "info",
      message: "This chapter was changed by another program; its text is kept in the history.",
      detail: ps().project!.structure.find((n) => n.type === "chapter" && n.file === A)!.title,
    });
  });
});

describe("a structure that no longer names an open chapter", () => {
  it("saves the tab's text where it is, closes the tab and says which file keeps it", async () => {
    openWith([A, B]);
    ps().openChapterTab(A);
    ps().openChapterTab(B);
    type(A, "typed into a chapter the old structure lacks");
    ps().setProject(project("/books/novel", [chapter(B)]));
    await closeTabsNoLongerInTheBook();
    expect(saved).toEqual([{ path: `/books/novel/${A}`, content: "typed into a chapter the old structure lacks" }]);
    expect(ps().openFiles).toEqual([B]);
    const toasts = useUiStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ kind: "info", detail: A });
  });
});

describe("outside changes", () => {
  const root = "/books/novel";
  let disk: Record<string, string>;
  beforeEach(() => {
    disk = { [A]: "new text", [B]: "b on disk" };
    bridge.on("read_chapter", (a) => disk[(a.path as string).slice(root.length + 1)]);
    openWith([A, B]);
  });
  const changed = (...paths: string[]) => handleProjectFileChanged({ changes: [{ kind: "modify", paths }] });

  it("reloads a clean open chapter edited by another program", async () => {
    ps().registerPendingContent(A, "old text");
    await changed(`${root}/${A}`);
    expect(chapterText(A)).toBe("new text");
    expect(ps().chapterReloadVersions[A]).toBe(1);
  });

  it("ignores the program's own save, unsaved chapters and chapters not held", async () => {
    type(A, "mine");
    await saveAllDirty();
    await changed(`${root}/${A}`);
    type(A, "mine, unsaved");
    await changed(`${root}/${A}`);
    await changed(`${root}/${C}`);
    expect(bridge.callsOf("read_chapter")).toHaveLength(0);
  });

  it("reads Windows-style paths and reloads each chapter once", async () => {
    ps().setProject(project("C:\\Books\\Novel", [chapter(A)]));
    ps().registerPendingContent(A, "old");
    bridge.on("read_chapter", () => "fresh");
    await handleProjectFileChanged({
      changes: [
        { kind: "modify", paths: ["C:\\Books\\Novel\\chapters\\a.md"] },
        { kind: "modify", paths: ["C:\\Books\\Novel/chapters/a.md"] },
      ],
    });
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    expect(chapterText(A)).toBe("fresh");
  });

  it("replaces the project only when project.json's reply differs", async () => {
    const same = ps().project;
    bridge.on("open_project", () => ({ ...same }));
    await changed(`${root}/project.json`);
    expect(ps().project).toBe(same);
    bridge.on("open_project", () => ({ ...same, title: "Renamed" }));
    await changed(`${root}/project.json`);
    expect(ps().project?.title).toBe("Renamed");
  });

  it("refreshes the codex on a change under .tamsel/codex", async () => {
    bridge.on("list_codex_entries", () => [{ id: "n", kind: "note", name: "N" }]);
    await changed(`${root}/.tamsel/codex/n.md`, `${root}/.tamsel/other.json`, "/elsewhere/chapters/a.md");
    expect(ps().codexEntries).toHaveLength(1);
    expect(bridge.calls.map((c) => c.name)).toEqual(["list_codex_entries"]);
  });

  it.each([
    ["/p", "/p/chapters/a.md", "chapters/a.md"],
    ["/p/", "/p/project.json", "project.json"],
    ["C:\\B\\N", "C:\\B\\N\\chapters\\x.md", "chapters/x.md"],
    ["/p", "/p2/chapters/a.md", null],
    ["/p", "/q/chapters/a.md", null],
  ])("project %s, path %s -> %s", (rootPath, path, expected) => {
    expect(projectRelative(rootPath, path)).toBe(expected);
  });
});

describe("statistics flush", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    openWith([A]);
  });

  it("writes 900 ms after the last change, then clears the mark", async () => {
    const stop = startStatsFlushLoop();
    ps().recordWritingProgress(A, 0, 10);
    await vi.advanceTimersByTimeAsync(500);
    ps().recordWritingProgress(A, 10, 12);
    await vi.advanceTimersByTimeAsync(899);
    expect(bridge.callsOf("write_writing_stats")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const call = bridge.callsOf("write_writing_stats");
    expect(call).toHaveLength(1);
    expect(call[0].args.projectPath).toBe("/books/novel");
    expect((call[0].args.stats as { days: Record<string, { words_written: number }> }).days[localDateText()].words_written).toBe(12);
    expect(ps().writingStatsDirtyAt).toBeNull();
    stop();
  });

  it("a failed write stays unsaved until the next change", async () => {
    bridge.on("write_writing_stats", () => {
      throw "io: full";
    });
    const stop = startStatsFlushLoop();
    ps().recordWritingProgress(A, 0, 1);
    await vi.advanceTimersByTimeAsync(900);
    expect(ps().writingStatsDirtyAt).not.toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf("write_writing_stats")).toHaveLength(1);
    stop();
  });
});

describe("word counts and the window title", () => {
  it("flushWordCount gives nothing for a chapter that is not held", () => {
    expect(flushWordCount("chapters/none.md")).toBeUndefined();
  });

  it("flushWordCount gives the chapter's TextStats as they are when it is called", () => {
    ps().registerPendingContent(A, "One two three.\n\nFour, five.");
    const stats = flushWordCount(A);
    ps().registerPendingContent(A, "changed");
    expect(stats).toEqual({ words: 5, characters: 27, paragraphs: 2, estimated_reading_minutes: 1 });
    expect(ps().chapterWordCounts[A]).toBe(5);
  });

  it.each([
    ["T", 0, "Tamsel — T"],
    ["T", 2, "Tamsel — T •"],
    ["", 3, "Tamsel"],
  ])("title %j with %i unsaved", (title, unsaved, expected) => {
    expect(windowTitle(title, unsaved)).toBe(expected);
  });

  it("keeps the document and window titles current", async () => {
    // Keys an earlier test pressed may still count as typing for a moment on a busy machine.
    await vi.waitFor(() => expect(msUntilTypingPauses()).toBe(0), { timeout: 3000 });
    openWith([A]);
    const stop = startWindowTitleSync();
    expect(document.title).toBe("Tamsel — T");
    type(A, "x");
    expect(document.title).toBe("Tamsel — T •");
    await flush();
    expect(bridge.callsOf("plugin:window|set_title").map((c) => c.args.title)).toEqual(["Tamsel — T", "Tamsel — T •"]);
    stop();
  });

  it("while the author types, the titles follow in the task after the change", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "performance", "Date"] });
    openWith([A]);
    const stop = startWindowTitleSync();
    keepFramesComing();
    type(A, "x");
    expect(document.title).toBe("Tamsel — T");
    await vi.advanceTimersByTimeAsync(0);
    expect(document.title).toBe("Tamsel — T •");
    expect(bridge.callsOf("plugin:window|set_title").map((c) => c.args.title)).toEqual(["Tamsel — T", "Tamsel — T •"]);
    stop();
  });
});

describe("opening reads the first chapter beside the rest", () => {
  it("sets the book up with the first chapter's text already held, from one read, and holds the panels for a frame", async () => {
    let answer: (text: string) => void = () => {};
    bridge
      .on("open_project", (a) => project(a.path as string, [chapter(A), chapter(B)]))
      .on("read_settings", () => ({ goal_words: 500, lock_final_chapters: false }))
      .on("read_writing_stats", () => ({ days: {}, last_edited_chapter: null, last_edited_at: null }))
      .on("touch_project", () => null)
      .on("list_codex_entries", () => [])
      .on("watch_project", () => null)
      .on("read_chapter", () => new Promise<string>((resolve) => (answer = resolve)));
    // What the workspace's first drawing finds: React draws a store's changes in a microtask
    // after the task that made them.
    const atSetUp: { text?: string; held?: boolean }[] = [];
    const unsubscribe = useProjectStore.subscribe((now, before) => {
      if (now.project && !before.project)
        queueMicrotask(() => atSetUp.push({ text: ps().pendingContent[A], held: useUiStore.getState().panelsHeld }));
    });
    const opening = openProjectSession("/books/novel");
    await flush();
    expect(bridge.callsOf("read_chapter").map((c) => c.args.path)).toEqual([`/books/novel/${A}`]);
    // The workspace is not shown before the chapter it opens on can be.
    expect(ps().project).toBeNull();
    answer("Call me by the river");
    await opening;
    unsubscribe();
    expect(atSetUp).toEqual([{ text: "Call me by the river", held: true }]);
    expect(ps().chapterWordCounts[A]).toBe(5);
    await loadChapterText(A);
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    await vi.waitFor(() => expect(useUiStore.getState().panelsHeld).toBe(false), { timeout: 1000 });
  });

  it("a text that arrives before the book is set up waits for it, and a failed read is held empty", async () => {
    let settingsAnswer: (v: unknown) => void = () => {};
    bridge
      .on("open_project", (a) => project(a.path as string, [chapter(A)]))
      .on("read_settings", () => new Promise((resolve) => (settingsAnswer = resolve)))
      .on("read_writing_stats", () => emptyStats())
      .on("touch_project", () => null)
      .on("list_codex_entries", () => [])
      .on("watch_project", () => null)
      .on("read_chapter", () => {
        throw "io: permission denied";
      });
    const opening = openProjectSession("/books/novel");
    await flush();
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    expect(ps().project).toBeNull();
    settingsAnswer({ goal_words: 500, lock_final_chapters: false });
    await opening;
    expect(chapterText(A)).toBe("");
    expect(ps().chapterWordCounts[A]).toBe(0);
    expect(useUiStore.getState().toasts[0]).toMatchObject({ message: "Couldn't read chapter" });
  });
});

function emptyStats() {
  return { days: {}, last_edited_chapter: null, last_edited_at: null };
}
