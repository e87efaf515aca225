import { EditorState } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendApi } from "../../src/base/backend";
import {
  handleChapterChangedElsewhere,
  handleProjectFileChanged,
  loadChapterText,
  mergeTexts,
  rewriteChapters,
  saveAllDirty,
  showChapterHistory,
  showChaptersThrough,
} from "../../src/base/session/projectSession";
import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { takeHistoryStamp, useOutsideMarks } from "../../src/base/stores/outsideMarks";
import { chapterText, useProjectStore } from "../../src/base/stores/projectStore";
import { useUiStore } from "../../src/base/stores/uiStore";
import { flush, installBridge, type FakeBridge } from "../support/fakeBridge";
import { FakeDisk } from "../support/fakeDisk";
import { chapter, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();
const ROOT = "/books/novel";

describe("laying another program's changes over the author's", () => {
  const long = (n: number, word: string) =>
    Array.from({ length: n }, (_, i) => `Paragraph ${i} under the ${word}.`).join("\n\n");
  const cases = [
    { name: "typed at the end, a word replaced before", base: "the moon rose", ours: "the moon rose high", theirs: "the sun rose", want: "the sun rose high" },
    { name: "typed at the start, words replaced after", base: "moon and moon", ours: "Lo, moon and moon", theirs: "sun and sun", want: "Lo, sun and sun" },
    { name: "typed between two replaced words", base: "moon. moon.", ours: "moon. Yes. moon.", theirs: "sun. sun.", want: "sun. Yes. sun." },
    { name: "a word deleted while another is replaced", base: "a very dark moon", ours: "a dark moon", theirs: "a very dark sun", want: "a dark sun" },
    { name: "nothing typed: the other text", base: "x moon", ours: "x moon", theirs: "x sun", want: "x sun" },
    { name: "nothing replaced: the author's text", base: "x moon", ours: "x moon!", theirs: "x moon", want: "x moon!" },
    {
      name: "curly quotes and a character beyond the first plane",
      base: "\u201cHi,\u201d moon \u{1F319} said",
      ours: "\u201cHi,\u201d moon \u{1F319} said softly",
      theirs: "\u201cHi,\u201d sun \u{1F319} said",
      want: "\u201cHi,\u201d sun \u{1F319} said softly",
    },
    {
      name: "a long chapter: a replacement in every paragraph, typing in the middle",
      base: long(400, "moon"),
      ours: long(400, "moon").replace("Paragraph 200 under", "Paragraph 200 (new) under"),
      theirs: long(400, "sun"),
      want: long(400, "sun").replace("Paragraph 200 under", "Paragraph 200 (new) under"),
    },
  ];
  it.each(cases)("$name", ({ base, ours, theirs, want }) => {
    expect(mergeTexts(base, ours, theirs)).toBe(want);
  });
});

/** The chapter as the editor shows it: its state changes as typing or a rewrite changes it. */
function showInEditor(file: string) {
  let state = EditorState.create({ doc: ps().consumePendingContent(file) ?? "" });
  EditorStateCache.set(file, state);
  const change = (next: EditorState) => {
    state = next;
    EditorStateCache.set(file, state);
    ps().markDirty(file);
  };
  const stop = showChaptersThrough({ file: () => file, apply: (changes) => change(state.update({ changes }).state) });
  return {
    // Typed as the editor types: the caret after the new text.
    typeAtEnd: (text: string) => {
      const at = state.doc.length;
      change(state.update({ changes: { from: at, insert: text }, selection: { anchor: at + text.length } }).state);
    },
    caret: () => state.selection.main.head,
    stop,
  };
}

/** A chapter held in an editor state that no editor shows now. */
function typeInCached(file: string, text: string) {
  const held = EditorStateCache.get(file) as EditorState | undefined;
  const state = held ?? EditorState.create({ doc: ps().consumePendingContent(file) ?? "" });
  EditorStateCache.set(file, state.update({ changes: { from: state.doc.length, insert: text } }).state);
  ps().markDirty(file);
}

function replaceOnDisk(disk: FakeDisk, bridge: FakeBridge, during: () => void = () => {}) {
  bridge.on("replace_project", (a) => {
    const query = String(a.query);
    const per_file: [string, number][] = [];
    for (const [file, text] of disk.files) {
      const count = text.split(query).length - 1;
      if (count === 0) continue;
      disk.files.set(file, text.split(query).join(String(a.replacement)));
      per_file.push([file, count]);
    }
    during();
    return { files_changed: per_file.length, replacements: per_file.reduce((n, [, c]) => n + c, 0), per_file, unchanged: [] };
  });
}

const replaceAllMoons = () =>
  rewriteChapters(
    () => BackendApi.replaceProject(ROOT, "moon", "sun", { case_sensitive: false, whole_word: false, regex: false }, { kind: "all" }),
    (r) => r.per_file.map(([f]) => f),
  );

describe("a replace while the author types", () => {
  let bridge: FakeBridge;
  let disk: FakeDisk;
  const SHOWN = "chapters/001-shown.md";
  const CACHED = "chapters/002-cached.md";
  const LOADED = "chapters/003-loaded.md";
  beforeEach(async () => {
    resetStores();
    bridge = installBridge();
    bridge.on("write_writing_stats", () => null);
    disk = new FakeDisk(bridge, ROOT);
    disk.files.set(SHOWN, "The moon rose.");
    disk.files.set(CACHED, "A moon fell.");
    disk.files.set(LOADED, "No moon here.");
    ps().setProject(project(ROOT, [chapter(SHOWN), chapter(CACHED), chapter(LOADED)]));
    for (const file of [SHOWN, CACHED, LOADED]) await loadChapterText(file);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  const moments = [
    { name: "typed before the replace (saved by it first)", before: true, during: false, reread: false },
    { name: "typed while the replace runs", before: false, during: true, reread: false },
    { name: "typed while the replaced chapters are read again", before: false, during: false, reread: true },
    { name: "typed at every moment", before: true, during: true, reread: true },
  ];
  it.each(moments)("$name: every chapter keeps both, and no save meets another text", async ({ before, during, reread }) => {
    const editor = showInEditor(SHOWN);
    const typed: string[] = [];
    const typeBoth = (words: string) => {
      editor.typeAtEnd(words);
      typeInCached(CACHED, words);
      typed.push(words);
    };
    if (before) typeBoth(" One.");
    replaceOnDisk(disk, bridge, () => {
      if (during) typeBoth(" Two.");
    });
    let once = reread;
    disk.duringRead = () => {
      if (once) typeBoth(" Three.");
      once = false;
    };
    const report = await replaceAllMoons();
    expect(report.files_changed).toBe(3);
    const words = typed.join("");
    expect(chapterText(SHOWN)).toBe(`The sun rose.${words}`);
    expect(chapterText(CACHED)).toBe(`A sun fell.${words}`);
    expect(chapterText(LOADED)).toBe("No sun here.");
    expect(editor.caret()).toBe(chapterText(SHOWN)?.length);
    await saveAllDirty();
    expect(disk.files.get(SHOWN)).toBe(`The sun rose.${words}`);
    expect(disk.files.get(CACHED)).toBe(`A sun fell.${words}`);
    expect(disk.metOther).toEqual([]);
    expect(ps().dirtyFiles.size).toBe(0);
    editor.stop();
  });

  it("the watcher's report of the replace's own writes reloads nothing over the typed words", async () => {
    const editor = showInEditor(SHOWN);
    replaceOnDisk(disk, bridge, () => {
      editor.typeAtEnd(" Typed.");
      void handleProjectFileChanged({ changes: [{ kind: "modify", paths: [`${ROOT}/${SHOWN}`, `${ROOT}/${LOADED}`] }] });
    });
    await replaceAllMoons();
    await flush();
    expect(chapterText(SHOWN)).toBe("The sun rose. Typed.");
    expect(chapterText(LOADED)).toBe("No sun here.");
    await saveAllDirty();
    expect(disk.metOther).toEqual([]);
    editor.stop();
  });
});

describe("another program writing a chapter just after the page's save", () => {
  let bridge: FakeBridge;
  let disk: FakeDisk;
  const A = "chapters/a.md";
  const changed = () => handleProjectFileChanged({ changes: [{ kind: "modify", paths: [`${ROOT}/${A}`] }] });
  beforeEach(async () => {
    resetStores();
    vi.useFakeTimers();
    bridge = installBridge();
    bridge.on("write_writing_stats", () => null);
    disk = new FakeDisk(bridge, ROOT);
    disk.files.set(A, "Start.");
    ps().setProject(project(ROOT, [chapter(A)]));
    await loadChapterText(A);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const cases = [
    { name: "the save's own change: nothing moves, no mark", other: null, typeDuringRead: false, shows: "Start. Mine.", mark: undefined },
    { name: "another copy's text: shown, and the tab marked", other: "Start. Theirs.", typeDuringRead: false, shows: "Start. Theirs.", mark: "taken" },
    {
      name: "another copy's text met while the author types: both kept",
      other: "Start. Theirs.",
      typeDuringRead: true,
      shows: "Start. Theirs. More.",
      mark: "taken",
    },
  ];
  it.each(cases)("$name", async ({ other, typeDuringRead, shows, mark }) => {
    const editor = showInEditor(A);
    editor.typeAtEnd(" Mine.");
    await saveAllDirty();
    if (other !== null) disk.writeOutside(A, other);
    await changed();
    // Still just after the save: nothing is read yet.
    const reads = bridge.callsOf("read_chapter").length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.callsOf("read_chapter")).toHaveLength(reads);
    disk.duringRead = typeDuringRead ? () => editor.typeAtEnd(" More.") : null;
    await vi.advanceTimersByTimeAsync(5000);
    disk.duringRead = null;
    expect(chapterText(A)).toBe(shows);
    expect(useOutsideMarks.getState().marks[A]).toBe(mark);
    await saveAllDirty();
    // Nothing another program wrote goes unseen: what the page saves holds it.
    if (other !== null) expect(disk.files.get(A)).toBe(shows);
    editor.stop();
  });

  it("a save that met another program's text marks the tab until its history is opened", () => {
    handleChapterChangedElsewhere({ projectPath: ROOT, path: `${ROOT}/${A}` });
    expect(useOutsideMarks.getState().marks[A]).toBe("kept");
    handleChapterChangedElsewhere({ projectPath: "/books/other", path: `/books/other/chapters/b.md` });
    expect(Object.keys(useOutsideMarks.getState().marks)).toEqual([A]);
    useUiStore.setState({ aiPanelOpen: false, rightPanelTab: "ai" });
    showChapterHistory(A);
    expect(useOutsideMarks.getState().marks[A]).toBeUndefined();
    // A notice that names the snapshot of the other text: the history opens at that one.
    handleChapterChangedElsewhere({ projectPath: ROOT, path: `${ROOT}/${A}`, stamp: "20240131-235901" });
    showChapterHistory(A);
    expect(takeHistoryStamp("other.md")).toBeNull();
    expect(takeHistoryStamp(A)).toBe("20240131-235901");
    expect(takeHistoryStamp(A)).toBeNull();
    expect(ps().activeFile).toBe(A);
    expect(useUiStore.getState()).toMatchObject({ aiPanelOpen: true, rightPanelTab: "history", writeLens: "edit" });
  });
});
