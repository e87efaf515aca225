import { beforeEach, describe, expect, it } from "vitest";
import { BackendApi, joinProjectPath } from "../../src/base/backend";
import { errorText } from "../../src/base/bridge";
import { installBridge, type FakeBridge } from "../support/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});

describe("joinProjectPath", () => {
  it.each([
    ["C:\\Books\\Novel.tamsel", "chapters/001-chapter-one.md", "C:\\Books\\Novel.tamsel/chapters/001-chapter-one.md"],
    ["C:\\Books\\Novel.tamsel\\", "chapters/a.md", "C:\\Books\\Novel.tamsel\\chapters/a.md"],
    ["/home/a/book", "chapters/a.md", "/home/a/book/chapters/a.md"],
    ["/home/a/book/", "chapters/a.md", "/home/a/book/chapters/a.md"],
  ])("%s + %s", (root, file, expected) => {
    expect(joinProjectPath(root, file)).toBe(expected);
  });
});

describe("BackendApi", () => {
  it("sends each command's exact argument keys", async () => {
    bridge.fallback = () => null;
    await BackendApi.readChapter("/b", "chapters/a.md");
    await BackendApi.renameChapter("/b", "chapters/a.md", "New");
    await BackendApi.updateProjectMetadata("/b", { title: "T", notes: undefined });
    await BackendApi.renameThread("/b", "old", "new");
    await BackendApi.createProject({ parent_dir: "/home", title: "Book" });
    await BackendApi.applyCodexExtractDecisions("/b", "d1", ["c1"]);
    await BackendApi.confirmClose();
    await BackendApi.listProjects();
    await BackendApi.revealItemInDir("/b/.tamsel/exports/book.epub");
    expect(bridge.calls).toEqual([
      { name: "read_chapter", args: { projectPath: "/b", path: "/b/chapters/a.md" } },
      { name: "rename_chapter", args: { projectPath: "/b", file: "chapters/a.md", newTitle: "New" } },
      { name: "update_project_metadata", args: { projectPath: "/b", title: "T" } },
      { name: "rename_thread", args: { args: { project_path: "/b", old_name: "old", new_name: "new" } } },
      {
        name: "create_project",
        args: {
          args: {
            parent_dir: "/home",
            title: "Book",
            author: "",
            language: "en",
            genre: "",
            logline: "",
            target_word_count: null,
            pov: "",
            tense: "",
          },
        },
      },
      {
        name: "apply_codex_extract_decisions",
        args: { args: { project_path: "/b", draft_id: "d1", accepted_candidate_ids: ["c1"], accepted_enrichment_ids: [] } },
      },
      { name: "confirm_close", args: {} },
      { name: "list_projects", args: {} },
      { name: "plugin:opener|reveal_item_in_dir", args: { paths: ["/b/.tamsel/exports/book.epub"] } },
    ]);
  });

  it("passes the back end's error text through as it came", async () => {
    await expect(BackendApi.openProject("/x")).rejects.toBe("Command open_project not found");
    bridge.on("save_chapter", () => {
      throw "io: No space left on device (os error 28)";
    });
    const err = await BackendApi.saveChapter("/x", "a.md", "t").catch((e) => e);
    expect(errorText(err)).toBe("io: No space left on device (os error 28)");
    expect(errorText(new Error("boom"))).toBe("boom");
  });

  it("rejects cleanly when the page runs without the desktop bridge", async () => {
    delete window.__TAMSEL__;
    await expect(BackendApi.listProjects()).rejects.toBe("the desktop bridge is not available");
  });
});
