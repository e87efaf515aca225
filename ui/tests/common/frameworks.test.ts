import { describe, expect, it } from "vitest";
import { BUILT_IN_FRAMEWORKS, allFrameworks, customFrameworks, frameworkById } from "../../src/common/frameworks";

describe("beat frameworks", () => {
  it("has the five built-in frameworks with 50 beats, ids unique within each", () => {
    expect(BUILT_IN_FRAMEWORKS.map((f) => f.id)).toEqual(["save-the-cat", "heros-journey", "three-act", "story-circle", "seven-point"]);
    expect(BUILT_IN_FRAMEWORKS.reduce((n, f) => n + f.beats.length, 0)).toBe(50);
    for (const f of BUILT_IN_FRAMEWORKS) {
      expect(new Set(f.beats.map((b) => b.id)).size).toBe(f.beats.length);
      expect(f.beats.map((b) => b.pct)).toEqual([...f.beats.map((b) => b.pct)].sort((a, b) => a - b));
    }
  });

  const custom = customFrameworks([
    { id: "three-act", label: "My three acts", beats: [] },
    { id: "mine", label: "Mine", beats: [{ id: "x", name: "X", pct: 50, act: 2 }] },
    { label: "no id" },
    "junk",
  ]);

  it.each([
    ["", "save-the-cat"],
    [null, "save-the-cat"],
    ["nonexistent", "save-the-cat"],
    ["three-act", "three-act"],
    ["mine", "mine"],
  ])("frameworkById(%s) gives %s", (id, expected) => {
    expect(frameworkById(id, custom).id).toBe(expected);
  });

  it("never picks a custom framework that reuses a built-in id, but lists it after the built-ins", () => {
    expect(frameworkById("three-act", custom).label).toBe("Three-Act Structure");
    expect(allFrameworks(custom).map((f) => f.label).slice(5)).toEqual(["My three acts", "Mine"]);
  });
});
