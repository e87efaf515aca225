import { describe, expect, it } from "vitest";
import type { StructureNode } from "../../../src/base/types";
import {
  chapterIndexPath,
  dissolvePartAt,
  insertAfterChapter,
  insertBeforeChapter,
  moveChapterBefore,
  moveChapterIntoPart,
  moveChapterAmongSiblings,
  moveChapterToEnd,
  movePartOut,
  insertPartAfterChapterTop,
  movePartBefore,
  nextChapterStatus,
  nodeAtPath,
  removeChapterNode,
  renamePartAt,
} from "../../../src/features/write/structure";

// A compact picture of a structure: "a" is chapter a.md; ["P", [...]] is part P.
type Pic = string | [string, Pic[]];
function ch(file: string): StructureNode {
  return { type: "chapter", title: file.toUpperCase(), file: `${file}.md`, status: "draft" } as StructureNode;
}
function build(pics: Pic[]): StructureNode[] {
  return pics.map((p) => (typeof p === "string" ? ch(p) : { type: "part", title: p[0], children: build(p[1]) }));
}
function picture(nodes: StructureNode[] | null): Pic[] | null {
  if (nodes === null) return null;
  return nodes.map((n) => (n.type === "chapter" ? n.file.replace(/\.md$/, "") : [n.title, picture(n.children) as Pic[]]));
}

// a, b, [P: c, d], e, [Q: [R: f]], [E: ]
const BOOK: Pic[] = ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]];

function frozen(): StructureNode[] {
  const s = build(BOOK);
  const deep = (v: unknown) => {
    if (v && typeof v === "object") {
      Object.freeze(v);
      Object.values(v).forEach(deep);
    }
  };
  deep(s);
  return s;
}

describe("structure helpers", () => {
  it.each<[string, (s: StructureNode[]) => StructureNode[] | null, Pic[] | null]>([
    ["remove a nested chapter keeps the emptied part", (s) => removeChapterNode(removeChapterNode(s, "c.md")!.structure, "d.md")!.structure, ["a", "b", ["P", []], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["remove an absent chapter", (s) => removeChapterNode(s, "zz.md")?.structure ?? null, null],
    ["insert before a top-level chapter", (s) => insertBeforeChapter(s, "b.md", ch("n")), ["a", "n", "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["insert after a chapter inside a part", (s) => insertAfterChapter(s, "c.md", ch("n")), ["a", "b", ["P", ["c", "n", "d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["insert after a deep chapter", (s) => insertAfterChapter(s, "f.md", ch("n")), ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f", "n"]]]], ["E", []]]],
    ["insert beside an absent chapter", (s) => insertAfterChapter(s, "zz.md", ch("n")), null],
    ["move a chapter into a part before another", (s) => moveChapterBefore(s, "a.md", "d.md"), ["b", ["P", ["c", "a", "d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["move a chapter out of its part", (s) => moveChapterBefore(s, "c.md", "b.md"), ["a", "c", "b", ["P", ["d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["move before an absent target", (s) => moveChapterBefore(s, "a.md", "zz.md"), null],
    ["move an absent chapter", (s) => moveChapterBefore(s, "zz.md", "a.md"), null],
    ["move to the end leaves the part", (s) => moveChapterToEnd(s, "f.md"), ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["R", []]]], ["E", []], "f"]],
    ["into a later part of the same list (index shifts)", (s) => moveChapterIntoPart(s, "b.md", [2]), ["a", ["P", ["c", "d", "b"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["into an earlier part", (s) => moveChapterIntoPart(s, "e.md", [2]), ["a", "b", ["P", ["c", "d", "e"]], ["Q", [["R", ["f"]]]], ["E", []]]],
    ["into a nested part", (s) => moveChapterIntoPart(s, "a.md", [4, 0]), ["b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f", "a"]]]], ["E", []]]],
    ["from a part into the empty part", (s) => moveChapterIntoPart(s, "c.md", [5]), ["a", "b", ["P", ["d"]], "e", ["Q", [["R", ["f"]]]], ["E", ["c"]]]],
    ["into a path that is a chapter", (s) => moveChapterIntoPart(s, "a.md", [3]), null],
    ["into a path outside the list", (s) => moveChapterIntoPart(s, "a.md", [9]), null],
    ["rename a nested part", (s) => renamePartAt(s, [4, 0], "Renamed"), ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["Renamed", ["f"]]]], ["E", []]]],
    ["rename a chapter path", (s) => renamePartAt(s, [0], "X"), null],
    ["dissolve a part keeps its chapters in place", (s) => dissolvePartAt(s, [2]), ["a", "b", "c", "d", "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["dissolve the empty part", (s) => dissolvePartAt(s, [5]), ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]]]],
    ["dissolve a missing path", (s) => dissolvePartAt(s, [2, 7]), null],
    ["part onto a later sibling lands before it", (s) => movePartBefore(s, "2", "5"), ["a", "b", "e", ["Q", [["R", ["f"]]]], ["P", ["c", "d"]], ["E", []]]],
    ["part onto an earlier sibling lands before it", (s) => movePartBefore(s, "5", "2"), ["a", "b", ["E", []], ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]]]],
    ["part onto itself", (s) => movePartBefore(s, "2", "2"), null],
    ["parts of different depth", (s) => movePartBefore(s, "4.0", "2"), null],
    ["parts under different parents", (s) => movePartBefore(s, "4.0", "2.0"), null],
    ["target index outside the list", (s) => movePartBefore(s, "2", "9"), null],
    // Moves stay among the chapter's siblings; a part beside it is passed as a whole.
    ["down inside a part", (s) => moveChapterAmongSiblings(s, "c.md", 1), ["a", "b", ["P", ["d", "c"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["down from a part's last chapter stays put", (s) => moveChapterAmongSiblings(s, "d.md", 1), null],
    ["up from a part's first chapter stays put", (s) => moveChapterAmongSiblings(s, "c.md", -1), null],
    ["down past a part", (s) => moveChapterAmongSiblings(s, "b.md", 1), ["a", ["P", ["c", "d"]], "b", "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["up past a part", (s) => moveChapterAmongSiblings(s, "e.md", -1), ["a", "b", "e", ["P", ["c", "d"]], ["Q", [["R", ["f"]]]], ["E", []]]],
    ["up from the book's first chapter", (s) => moveChapterAmongSiblings(s, "a.md", -1), null],
    ["alone in a nested part", (s) => moveChapterAmongSiblings(s, "f.md", 1), null],
    ["move an absent chapter among siblings", (s) => moveChapterAmongSiblings(s, "zz.md", 1), null],
    // A new part asked from inside a part goes to the top level after that part.
    ["new part from a chapter in a part", (s) => insertPartAfterChapterTop(s, "c.md", { type: "part", title: "N", children: [] }), ["a", "b", ["P", ["c", "d"]], ["N", []], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["new part from a deep chapter", (s) => insertPartAfterChapterTop(s, "f.md", { type: "part", title: "N", children: [] }), ["a", "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]], ["N", []], ["E", []]]],
    ["new part from a top-level chapter", (s) => insertPartAfterChapterTop(s, "a.md", { type: "part", title: "N", children: [] }), ["a", ["N", []], "b", ["P", ["c", "d"]], "e", ["Q", [["R", ["f"]]]], ["E", []]]],
    ["new part from an absent chapter", (s) => insertPartAfterChapterTop(s, "zz.md", { type: "part", title: "N", children: [] }), null],
    // A nested part (from older books) can be taken out, to just after its parent.
    ["nested part out of its parent", (s) => movePartOut(s, [4, 0]), ["a", "b", ["P", ["c", "d"]], "e", ["Q", []], ["R", ["f"]], ["E", []]]],
    ["a top-level part has no parent to leave", (s) => movePartOut(s, [2]), null],
    ["a chapter path is not a part", (s) => movePartOut(s, [2, 0]), null],
  ])("%s", (_name, op, expected) => {
    const s = frozen();
    const before = JSON.stringify(s);
    expect(picture(op(s))).toEqual(expected);
    expect(JSON.stringify(s)).toBe(before);
  });

  it("gives the removed node and the index paths", () => {
    const s = frozen();
    expect(removeChapterNode(s, "d.md")?.node.file).toBe("d.md");
    expect(chapterIndexPath(s, "f.md")).toEqual([4, 0, 0]);
    expect(chapterIndexPath(s, "a.md")).toEqual([0]);
    expect(chapterIndexPath(s, "zz.md")).toBeNull();
    expect((nodeAtPath(s, [2, 1]) as { file: string }).file).toBe("d.md");
    expect(nodeAtPath(s, [0, 0])).toBeNull();
    expect(nodeAtPath(s, [])).toBeNull();
    expect(nodeAtPath(s, [7])).toBeNull();
  });

  it.each([
    ["draft", "revised"],
    ["revised", "final"],
    ["final", "draft"],
  ])("status after %s is %s", (from, to) => {
    expect(nextChapterStatus(from)).toBe(to);
  });
});
