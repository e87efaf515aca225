import { beforeEach, describe, expect, it } from "vitest";
import { adoptProject } from "../../src/base/session/adoptProject";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { chapter, project, resetStores } from "../support/reset";

const ps = () => useProjectStore.getState();

describe("adoptProject", () => {
  beforeEach(() => resetStores());

  it.each([
    ["no book is open", null, false],
    ["another book is open", "/books/other", false],
    ["the reply's book is open", "/books/novel", true],
  ])("when %s it stores the reply: %s", (_case, openPath, stored) => {
    if (openPath) ps().setProject(project(openPath, [chapter("chapters/a.md")]));
    const before = ps().project;
    const reply = { ...project("/ignored", [chapter("chapters/a.md"), chapter("chapters/b.md")]), title: "New" };
    expect(adoptProject("/books/novel", reply)).toBe(stored);
    if (stored) expect(ps().project).toMatchObject({ path: "/books/novel", title: "New" });
    else expect(ps().project).toBe(before);
  });
});
