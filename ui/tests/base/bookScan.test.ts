import { beforeEach, describe, expect, it } from "vitest";
import { bookScan } from "../../src/base/session/bookScan";
import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { flush, installBridge, type FakeBridge } from "../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();

/** Every line of a chapter that starts with "TODO", as "file:line text". */
const todoLines = (file: string, _title: string, text: string) =>
  text
    .split("\n")
    .map((line, i) => ({ line, at: `${file}:${i + 1}` }))
    .filter((l) => l.line.startsWith("TODO"))
    .map((l) => `${l.at} ${l.line}`);

/** A read_chapter handler whose answers wait until `release` is called. */
function heldReads(bridge: FakeBridge, texts: Record<string, string>) {
  const waiting: (() => void)[] = [];
  bridge.on("read_chapter", (args) => {
    const file = String(args.path).split("/").pop() as string;
    return new Promise<string>((resolve) => waiting.push(() => resolve(texts[file] ?? "")));
  });
  return {
    release: async () => {
      while (waiting.length > 0) {
        waiting.shift()?.();
        await flush();
      }
    },
  };
}

describe("bookScan", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetStores();
    bridge = installBridge();
  });

  it("reads the chapters on disk and the editor's text of a held one, and stores what it found under the book", async () => {
    ps().setProject(project("/books/a", [chapter("one.md"), chapter("two.md")]));
    EditorStateCache.set("two.md", editorState("typed\nTODO typed in the editor"));
    const reads = heldReads(bridge, { "one.md": "TODO fix the opening\nprose", "two.md": "TODO stale text on disk" });
    const scan = bookScan(todoLines);
    const done = scan.run();
    await flush();
    expect(scan.useScan.getState().scanning).toBe(true);
    await reads.release();
    await done;
    const state = scan.useScan.getState();
    expect(state).toMatchObject({ path: "/books/a", scanning: false });
    expect(scan.foundFor(state, "/books/a")).toEqual(["one.md:1 TODO fix the opening", "two.md:2 TODO typed in the editor"]);
    expect(bridge.callsOf("read_chapter")).toHaveLength(1);
    expect(scan.foundFor(state, "/books/b")).toEqual([]);
  });

  it("a scan of book A that finishes after book B opened stores nothing for B", async () => {
    ps().setProject(project("/books/a", [chapter("one.md")]));
    const reads = heldReads(bridge, { "one.md": "TODO only in A" });
    const scan = bookScan(todoLines);
    const done = scan.run();
    await flush();
    ps().setProject(project("/books/b", [chapter("one.md")]));
    await reads.release();
    await done;
    const state = scan.useScan.getState();
    expect(state.path).toBeNull();
    expect(state.found).toEqual([]);
    expect(scan.foundFor(state, "/books/b")).toEqual([]);
    expect(state.scanning).toBe(false);
  });

  it("a failed read rejects and keeps what an earlier scan found", async () => {
    ps().setProject(project("/books/a", [chapter("one.md")]));
    bridge.on("read_chapter", () => "TODO first");
    const scan = bookScan(todoLines);
    await scan.run();
    bridge.on("read_chapter", () => Promise.reject("disk gone"));
    await expect(scan.run()).rejects.toBe("disk gone");
    expect(scan.foundFor(scan.useScan.getState(), "/books/a")).toEqual(["one.md:1 TODO first"]);
    expect(scan.useScan.getState().scanning).toBe(false);
  });
});
