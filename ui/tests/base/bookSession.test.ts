import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bookScan } from "../../src/base/session/bookScan";
import { currentBook } from "../../src/base/session/bookSession";
import {
  handleChapterChangedElsewhere,
  handleProjectFileChanged,
  justSaved,
  loadChapterText,
  saveAllDirty,
  scheduleWordCount,
} from "../../src/base/session/projectSession";
import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { useOutsideMarks } from "../../src/base/stores/outsideMarks";
import { chapterText, useProjectStore } from "../../src/base/stores/projectStore";
import { flush, installBridge, type FakeBridge } from "../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();
const FILE = "chapters/001-one.md";
const FIRST = "/books/first";

const openBook = (path: string) => ps().setProject(project(path, [chapter(FILE)]));
const closeBook = () => ps().setProject(null);

function type(text: string) {
  EditorStateCache.set(FILE, editorState(text));
  ps().markDirty(FILE);
}

const todoScan = bookScan((file: string, _title: string, text: string) => (text.includes("TODO") ? [file] : []));

let bridge: FakeBridge;
let disks: Map<string, Map<string, string>>;

beforeEach(() => {
  resetStores();
  vi.useFakeTimers();
  bridge = installBridge();
  bridge.on("write_writing_stats", () => null);
  // Each book's folder has its own files.
  disks = new Map([FIRST, "/books/second"].map((root) => [root, new Map([[FILE, `TODO text of ${root}`]])]));
  bridge.on("read_chapter", (a) => {
    const root = String(a.projectPath);
    return disks.get(root)?.get(String(a.path).slice(root.length + 1)) ?? Promise.reject("io: no such file");
  });
  bridge.on("save_chapter", (a) => a.path);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

// What the first book leaves behind when it closes, and how the next book would show it.
const leftovers: { name: string; inFirst: () => Promise<void>; inNext: (next: string) => Promise<void> }[] = [
  {
    name: "the own-save times (a change to the same file would be taken for the page's save)",
    inFirst: async () => {
      type("typed");
      await saveAllDirty();
      expect(justSaved(FILE)).toBe(true);
    },
    inNext: async (next) => {
      expect(justSaved(FILE)).toBe(false);
      await loadChapterText(FILE);
      disks.get(next)?.set(FILE, "changed outside");
      await handleProjectFileChanged({ changes: [{ kind: "modify", paths: [`${next}/${FILE}`] }] });
      await flush();
      expect(chapterText(FILE)).toBe("changed outside");
    },
  },
  {
    name: "a chapter read under way",
    inFirst: async () => {
      bridge.on("read_chapter", () => new Promise(() => {}));
      void loadChapterText(FILE);
    },
    inNext: async (next) => {
      bridge.on("read_chapter", (a) => disks.get(String(a.projectPath))?.get(FILE));
      await loadChapterText(FILE);
      expect(chapterText(FILE)).toBe(`TODO text of ${next}`);
    },
  },
  {
    name: "a pending word count",
    inFirst: async () => {
      await loadChapterText(FILE);
      type("one two three four five");
      scheduleWordCount(FILE);
    },
    inNext: async () => {
      await loadChapterText(FILE);
      const stats = ps().writingStats;
      await vi.advanceTimersByTimeAsync(1000);
      expect(ps().writingStats).toBe(stats);
    },
  },
  {
    name: "the saved marks and their timers",
    inFirst: async () => {
      type("typed");
      await saveAllDirty();
      expect(ps().recentlySaved.has(FILE)).toBe(true);
    },
    inNext: async () => {
      expect(ps().recentlySaved.size).toBe(0);
    },
  },
  {
    name: "a look again at a file the page had just saved",
    inFirst: async () => {
      await loadChapterText(FILE);
      type("typed");
      await saveAllDirty();
      await handleProjectFileChanged({ changes: [{ kind: "modify", paths: [`${FIRST}/${FILE}`] }] });
    },
    inNext: async () => {
      const reads = bridge.callsOf("read_chapter").length;
      await vi.advanceTimersByTimeAsync(10000);
      expect(bridge.callsOf("read_chapter")).toHaveLength(reads);
    },
  },
  {
    name: "the marks of chapters another program wrote",
    inFirst: async () => {
      handleChapterChangedElsewhere({ projectPath: FIRST, path: `${FIRST}/${FILE}` });
      expect(useOutsideMarks.getState().marks[FILE]).toBe("kept");
    },
    inNext: async () => {
      expect(useOutsideMarks.getState().marks).toEqual({});
    },
  },
  {
    name: "what a scan of the book found, and a scan still running",
    inFirst: async () => {
      await todoScan.run();
      expect(todoScan.foundFor(todoScan.useScan.getState(), FIRST)).toEqual([FILE]);
      bridge.on("read_chapter", () => new Promise((resolve) => setTimeout(() => resolve("TODO late"), 500)));
      void todoScan.run();
    },
    inNext: async (next) => {
      await vi.advanceTimersByTimeAsync(1000);
      const state = todoScan.useScan.getState();
      expect(todoScan.foundFor(state, next)).toEqual([]);
      expect(state.scanning).toBe(false);
    },
  },
  {
    name: "the texts known on disk",
    inFirst: async () => {
      await loadChapterText(FILE);
      expect(currentBook()?.knownTexts.get(FILE)).toBe(`TODO text of ${FIRST}`);
    },
    inNext: async () => {
      expect(currentBook()?.knownTexts.size).toBe(0);
    },
  },
];

describe("two books opened one after the other share nothing of the page's session", () => {
  const nextBooks = [
    { next: "/books/second", how: "another book" },
    { next: FIRST, how: "the same book opened again" },
  ];
  for (const { next, how } of nextBooks) {
    it.each(leftovers)(`${how}: $name`, async ({ inFirst, inNext }) => {
      openBook(FIRST);
      const first = currentBook();
      await inFirst();
      closeBook();
      expect(currentBook()).toBeNull();
      expect(first?.alive).toBe(false);
      openBook(next);
      expect(currentBook()).not.toBe(first);
      await inNext(next);
    });
  }

  it("a project reply for the open book keeps its session", () => {
    openBook(FIRST);
    const book = currentBook();
    ps().setProject({ ...ps().project!, title: "Renamed" });
    expect(currentBook()).toBe(book);
    expect(book?.alive).toBe(true);
  });
});
