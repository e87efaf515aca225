import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flattenChapters } from "../../../src/base/stores/helpers";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import type { ChapterNode, Project } from "../../../src/base/types";
import { beatAssignments, beatWords } from "../../../src/features/plan/beats";
import { BeatsView } from "../../../src/features/plan/BeatsView";
import { FakeBridge, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
let bridge: FakeBridge;
const ch = (file: string, beat?: string): ChapterNode => ({ ...chapter(file, file.replace(".md", "").toUpperCase()), beat: beat ?? null });

function open(structure: ChapterNode[], extra: Partial<Project> = {}) {
  useProjectStore.getState().setProject(project(PATH, structure, { beats_framework: "save-the-cat", ...extra }));
}
const row = (beat: string) => document.querySelector(`[data-beat="${beat}"]`) as HTMLElement;

// The back end's answer to a beat patch: the chapter's beat changed (an empty one clears).
function answerPatches() {
  bridge.on("update_chapter_metadata", (a) => {
    const p = useProjectStore.getState().project!;
    const patch = a.patch as { beat: string };
    const structure = p.structure.map((n) => (n.type === "chapter" && n.file === a.file ? { ...n, beat: patch.beat || null } : n));
    return { ...p, path: "", structure };
  });
}

beforeEach(() => {
  resetStores();
  bridge = installBridge();
});
afterEach(cleanup);

describe("beat look-ups", () => {
  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [1234, "1.2k"],
    [2500, "2.5k"],
    [12345, "12.3k"],
  ])("%d words read %s", (n, text) => expect(beatWords(n)).toBe(text));

  it("the last chapter in reading order holds a beat named twice", () => {
    const map = beatAssignments(flattenChapters([ch("a.md", "midpoint"), ch("b.md", "midpoint"), ch("c.md", "")]));
    expect(map.get("midpoint")?.file).toBe("b.md");
    expect([...map.keys()]).toEqual(["midpoint"]);
  });
});

describe("BeatsView", () => {
  it("an unknown framework shows Save the Cat; the filled count and the expected words", () => {
    useSettingsStore.setState({
      settings: {
        ...useSettingsStore.getState().settings,
        custom_beat_frameworks: [
          { id: "mine", label: "Mine", beats: [{ id: "x", name: "X", pct: 50, act: 2, expected_words: 2500 }] },
          { id: "three-act", label: "Shadow", beats: [] },
        ],
      },
    });
    open([ch("a.md", "midpoint")], { beats_framework: "nope" });
    render(<BeatsView />);
    expect(document.querySelectorAll("[data-beat]")).toHaveLength(15);
    expect(screen.getByTestId("beats-filled").textContent).toBe("1 / 15 filled");
    const options = [...screen.getByTestId("beats-framework").querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["Save the Cat", "Hero's Journey", "Three-Act Structure", "Story Circle", "Seven-Point Structure", "Mine (Custom)", "Shadow"]);
    cleanup();
    open([{ ...ch("a.md", "x") }], { beats_framework: "mine" });
    useProjectStore.getState().updateChapterWords("a.md", 1234);
    render(<BeatsView />);
    expect(within(row("x")).getByText("1.2k / 2.5k")).toBeTruthy();
  });

  it("choosing a framework sends its id and keeps the chapters' beats", async () => {
    bridge.on("update_project_metadata", () => ({ ...useProjectStore.getState().project!, path: "", beats_framework: "three-act" }));
    open([ch("a.md", "midpoint"), ch("b.md", "catalyst")]);
    render(<BeatsView />);
    fireEvent.change(screen.getByTestId("beats-framework"), { target: { value: "three-act" } });
    await waitFor(() => expect(document.querySelectorAll("[data-beat]")).toHaveLength(8));
    expect(bridge.callsOf("update_project_metadata")[0].args).toEqual({ projectPath: PATH, beatsFramework: "three-act" });
    expect(useProjectStore.getState().project?.path).toBe(PATH);
    expect(within(row("midpoint")).getByText("A")).toBeTruthy();
    expect(screen.getByTestId("beats-filled").textContent).toBe("1 / 8 filled");
  });

  it("two chapters on the midpoint: the later shows; clearing it shows the earlier", async () => {
    answerPatches();
    open([ch("a.md", "midpoint"), ch("b.md", "midpoint")]);
    render(<BeatsView />);
    expect(within(row("midpoint")).getByText("B")).toBeTruthy();
    fireEvent.click(within(row("midpoint")).getByText("Clear"));
    await waitFor(() => expect(within(row("midpoint")).getByText("A")).toBeTruthy());
    expect(bridge.callsOf("update_chapter_metadata")[0].args).toEqual({ projectPath: PATH, file: "b.md", patch: { beat: "" } });
  });

  it("Pick assigns the chapter and closes the picker; a failure keeps it open with the error", async () => {
    answerPatches();
    open([ch("a.md", "catalyst"), ch("b.md")]);
    render(<BeatsView />);
    fireEvent.click(within(row("finale")).getByText("Pick"));
    const picker = screen.getByTestId("beat-picker");
    expect(within(picker).getByText("· already → catalyst")).toBeTruthy();
    fireEvent.click(picker.querySelector('[data-file="a.md"]')!);
    await waitFor(() => expect(screen.queryByTestId("beat-picker")).toBeNull());
    expect(within(row("finale")).getByText("A")).toBeTruthy();
    // a.md's old beat is replaced by the pick.
    expect(within(row("catalyst")).getByText(/No chapter assigned|The inciting event/)).toBeTruthy();

    bridge.on("update_chapter_metadata", () => {
      throw "Chapter not found";
    });
    fireEvent.click(within(row("midpoint")).getByText("Pick"));
    fireEvent.click(screen.getByTestId("beat-picker").querySelector('[data-file="b.md"]')!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Chapter not found"));
    expect(screen.getByTestId("beat-picker")).toBeTruthy();
  });

  it("only one picker at a time; the empty slot toggles it", () => {
    open([ch("a.md")]);
    render(<BeatsView />);
    fireEvent.click(within(row("finale")).getByText("Pick"));
    fireEvent.click(within(row("midpoint")).getByText(/False victory/));
    expect(screen.getAllByTestId("beat-picker")).toHaveLength(1);
    expect(within(row("midpoint")).getByTestId("beat-picker")).toBeTruthy();
    fireEvent.click(within(row("midpoint")).getByText("Cancel"));
    expect(screen.queryByTestId("beat-picker")).toBeNull();
  });
});
