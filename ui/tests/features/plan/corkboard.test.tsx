import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resolvePrompt } from "../../../src/base/session/dialogs";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import type { ChapterNode, Project, StructureNode } from "../../../src/base/types";
import { setPlanClock } from "../../../src/features/plan/clock";
import { buildCards, newCollectionId, readLayout } from "../../../src/features/plan/corkboard";
import { parseBoundedInt, splitList } from "../../../src/features/plan/corkboard/draft";
import { snapPoint } from "../../../src/features/plan/corkboard/freeform";
import { corkboardInsights } from "../../../src/features/plan/corkboard/insights";
import { sortCards } from "../../../src/features/plan/corkboard/outlineSort";
import { dropAction, groupCards } from "../../../src/features/plan/corkboard/sections";
import { CorkboardView, draftPatch } from "../../../src/features/plan/CorkboardView";
import { frameworkById } from "../../../src/common/frameworks";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
const STC = frameworkById("save-the-cat");
const ch = (file: string, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(file, file.replace(".md", "")), ...extra });
let bridge: FakeBridge;

beforeEach(() => {
  resetStores();
  bridge = installBridge();
  setPlanClock(() => 1_700_000_000_000);
});
afterEach(() => {
  resolvePrompt(null);
  cleanup();
  setPlanClock(null);
});

describe("layout and cards", () => {
  it("unknown or missing stored values take their defaults; a blank collection is all", () => {
    expect(readLayout({ view_mode: "grid", collection_id: "  ", sort_direction: "down", snap_to_grid: false, freeform_positions: { "a.md": { x: 48, y: 24 }, "b.md": { x: "1" } } })).toEqual({
      view_mode: "cards",
      group_mode: "manuscript",
      density: "comfortable",
      status_filter: "all",
      focus_filter: "all",
      sort_key: "index",
      sort_direction: "asc",
      collection_id: "all",
      freeform_positions: { "a.md": { x: 48, y: 24 } },
      snap_to_grid: false,
    });
  });

  it("cards know their part titles, paths and keys", () => {
    const structure: StructureNode[] = [
      ch("a.md"),
      { type: "part", title: "One", children: [ch("b.md"), { type: "part", title: "Inner", children: [ch("c.md")] }] },
    ];
    expect(buildCards(structure).map((c) => [c.index, c.partTitle, c.partKey, c.partPath])).toEqual([
      [0, "Other chapters", "root", null],
      [1, "One", "1", [1]],
      [2, "One / Inner", "1.1", [1, 1]],
    ]);
  });
});

describe("grouping and dropping", () => {
  const structure: StructureNode[] = [ch("a.md"), ch("b.md", { status: "revised" }), { type: "part", title: "P", children: [ch("c.md")] }];
  const cards = buildCards(structure);

  it("status grouping always has three sections", () => {
    const sections = groupCards(cards.slice(0, 1), "status", STC);
    expect(sections.map((s) => [s.label, s.cards.length])).toEqual([["Draft", 1], ["Revised", 0], ["Final", 0]]);
  });

  it("thread and POV sections compare without case, in first-seen order", () => {
    const c = buildCards([ch("a.md", { threads: ["Grief", "grief "], pov: "maya" }), ch("b.md", { threads: [], pov: "Maya" }), ch("c.md", { threads: ["Heist"] })]);
    expect(groupCards(c, "thread", STC).map((s) => [s.label, s.cards.map((x) => x.file)])).toEqual([
      ["Grief", ["a.md"]],
      ["No thread", ["b.md"]],
      ["Heist", ["c.md"]],
    ]);
    expect(groupCards(c, "pov", STC).map((s) => [s.label, s.cards.length])).toEqual([["maya", 2], ["No POV", 1]]);
    expect(groupCards(buildCards([ch("a.md", { beat: "midpoint" }), ch("b.md", { beat: "odd" })]), "beat", STC).map((s) => s.label)).toEqual(["Midpoint", "odd"]);
  });

  it.each([
    ["draft on the Final section", "status", "a.md", "section:final", { kind: "status", file: "a.md", status: "final" }],
    ["draft on a draft card", "status", "a.md", "card:c.md", null],
    ["draft on a revised card", "status", "a.md", "card:b.md", { kind: "status", file: "a.md", status: "revised" }],
    ["on itself", "manuscript", "a.md", "card:a.md", null],
    ["grouped by POV", "pov", "a.md", "card:b.md", null],
    ["grouped by thread", "thread", "a.md", "card:b.md", null],
  ] as const)("%s", (_n, mode, file, target, result) => {
    const sections = groupCards(cards, mode, STC);
    const [kind, key] = target.split(":");
    const t = kind === "card" ? ({ kind: "card", file: key } as const) : ({ kind: "section", section: sections.find((s) => s.key === key)! } as const);
    expect(dropAction(mode, structure, cards, file, t)).toEqual(result);
  });

  it("reorders: before a card, to the end, into the section's part", () => {
    const files = (a: ReturnType<typeof dropAction>) =>
      a?.kind === "reorder" ? buildCards(a.structure).map((c) => `${c.file}@${c.partKey}`) : null;
    expect(files(dropAction("manuscript", structure, cards, "c.md", { kind: "card", file: "a.md" }))).toEqual(["c.md@root", "a.md@root", "b.md@root"]);
    const parts = groupCards(cards, "part", STC);
    expect(files(dropAction("part", structure, cards, "a.md", { kind: "section", section: parts.find((s) => s.key === "2")! }))).toEqual(["b.md@root", "c.md@1", "a.md@1"]);
    expect(files(dropAction("part", structure, cards, "c.md", { kind: "section", section: parts.find((s) => s.key === "root")! }))).toEqual(["a.md@root", "b.md@root", "c.md@root"]);
  });
});

describe("outline sort", () => {
  it("by tension ascending puts chapters without tension first; equal values keep reading order", () => {
    const cards = buildCards([ch("a.md", { tension: 5 }), ch("b.md"), ch("c.md", { tension: 2 }), ch("d.md")]);
    expect(sortCards(cards, "tension", "asc", {}, STC).map((c) => c.file)).toEqual(["b.md", "d.md", "c.md", "a.md"]);
    expect(sortCards(cards, "tension", "desc", {}, STC).map((c) => c.file)).toEqual(["a.md", "c.md", "b.md", "d.md"]);
  });
  it("by title compares numbers by value and ignores case and accents", () => {
    const cards = buildCards([ch("x.md", { title: "Ch 10" }), ch("y.md", { title: "ch 2" }), ch("z.md", { title: "Éa" }), ch("w.md", { title: "eb" })]);
    expect(sortCards(cards, "title", "asc", {}, STC).map((c) => c.title)).toEqual(["ch 2", "Ch 10", "Éa", "eb"]);
  });
  it("by words uses the counts, unknown as 0", () => {
    const cards = buildCards([ch("a.md"), ch("b.md"), ch("c.md")]);
    expect(sortCards(cards, "words", "desc", { "a.md": 5, "c.md": 9 }, STC).map((c) => c.file)).toEqual(["c.md", "a.md", "b.md"]);
  });
});

describe("small helpers", () => {
  it("newCollectionId: slug, base-36 time and -2 in the same millisecond; long names fit the layout's 64 bytes", () => {
    const now = 1_700_000_000_000;
    const first = newCollectionId("  Act One: Draft!  ", [], now);
    expect(first).toBe(`act-one-draft-${now.toString(36)}`);
    expect(newCollectionId("Act One: Draft", [first], now)).toBe(`${first}-2`);
    expect(newCollectionId("Act One: Draft", [first, `${first}-2`], now)).toBe(`${first}-3`);
    expect(newCollectionId("!!!", [], now)).toBe(`collection-${now.toString(36)}`);
    const long = newCollectionId("x".repeat(100), [], now);
    expect(new TextEncoder().encode(`${long}-99`).length).toBeLessThanOrEqual(64);
  });
  it.each([
    ["12", 10],
    ["-3", 0],
    ["4.6", 5],
    ["x", null],
    ["", null],
    ["  ", null],
  ])("parseBoundedInt(%j, 0, 10) = %s", (text, n) => expect(parseBoundedInt(text, 0, 10)).toBe(n));
  it("splitList splits at commas, semicolons and line breaks, keeping the first of repeats", () => {
    expect(splitList("a, b;c\n d ,, a\r\ne")).toEqual(["a", "b", "c", "d", "e"]);
  });
  it("snapPoint rounds to 24 and never below 0", () => {
    expect(snapPoint({ x: 35, y: -20 })).toEqual({ x: 24, y: 0 });
    expect(snapPoint({ x: 37, y: 60 })).toEqual({ x: 48, y: 72 });
  });
});

describe("insights", () => {
  const titles = (cs: ChapterNode[]) => corkboardInsights(buildCards(cs), () => {}).map((n) => n.title);
  it("a tension run 5, 5, 6, 5 is flat; a missing tension breaks a run", () => {
    const t = (...v: (number | null)[]) => v.map((x, i) => ch(`c${i}.md`, { tension: x, synopsis: "s", pov: "p", setting: "s", beat: "b", threads: ["t"] }));
    expect(titles(t(5, 5, 6, 5))).toEqual(["Tension stays flat for 4 chapters"]);
    expect(titles(t(5, 5, null, 6, 5))).toEqual([]);
    expect(titles(t(1, 5, 5, 6, 5, 9))).toEqual(["Tension stays flat for 4 chapters"]);
  });
  it("counts and the needs-work run, with five chips at most", () => {
    const list = Array.from({ length: 7 }, (_, i) => ch(`c${i}.md`, { needs_work: i < 6 }));
    const notices = corkboardInsights(buildCards(list), () => {});
    expect(notices.map((n) => n.id)).toEqual(["missing-synopsis", "missing-pov", "missing-setting", "missing-beat", "missing-thread", "needs-work", "needs-work-run:0-5"]);
    const run = notices[6];
    expect([run.title, run.severity, run.detail, run.chips?.length]).toEqual(["Needs-work run spans 6 chapters", "danger", 'From "c0" through "c5".', 5]);
    expect(notices[0].title).toBe("7 chapters need synopsis");
  });
});

describe("card editor patch", () => {
  const base = { file: "a.md", title: "A", synopsis: "", pov: "", setting: "", purpose: "", timeline: "", storyDate: "", notes: "", tags: "x, y", characters: "", threads: "t;u", revisionRound: "", needsWork: false, tension: "12", tensionInvalid: false, beat: "" };
  it.each([
    ["tension 12 saves 10; empty round 0", {}, true, { tension: 10, revision_round: 0 }, false],
    ["an emptied tension clears a stored one", { tension: "" }, true, { tension: null }, true],
    ["an empty tension without a stored one clears nothing", { tension: "" }, false, { tension: null }, false],
    ["text that is not a number keeps the stored tension", { tension: "", tensionInvalid: true }, true, { tension: null }, false],
  ])("%s", (_n, change, had, expected, clears) => {
    const patch = draftPatch({ ...base, ...change }, had);
    expect(patch).toMatchObject({ ...expected, tags: ["x", "y"], threads: ["t", "u"] });
    expect("clear_tension" in patch).toBe(clears);
  });
});

describe("CorkboardView", () => {
  const withCollections = (collections: unknown[], structure: StructureNode[] = [ch("a.md"), ch("b.md")]): Project =>
    project(PATH, structure, { collections, corkboard_layout: { collection_id: "c1", view_mode: "cards" } });
  const echo = () => {
    bridge.on("update_corkboard_layout", (a) => ({ ...useProjectStore.getState().project!, path: "", corkboard_layout: a.layout }));
    bridge.on("update_project_collections", (a) => ({ ...useProjectStore.getState().project!, path: "", collections: a.collections }));
  };

  it("every layout change sends the whole record", async () => {
    echo();
    useProjectStore.getState().setProject(project(PATH, [ch("a.md"), ch("b.md", { status: "final" })]));
    render(<CorkboardView />);
    fireEvent.change(screen.getByTestId("cork-status"), { target: { value: "final" } });
    await waitFor(() => expect(screen.getByTestId("cork-count").textContent).toBe("1 of 2 cards"));
    fireEvent.click(screen.getByText("Outline"));
    await waitFor(() => expect(screen.getByTestId("cork-outline")).toBeTruthy());
    const layouts = bridge.callsOf("update_corkboard_layout").map((c) => c.args.layout);
    expect(layouts[1]).toEqual({ ...readLayout({}), status_filter: "final", view_mode: "outline" });
  });

  it("deleting a chapter in two collections cleans both in one write and drops its count", async () => {
    echo();
    bridge.on("delete_chapter", () => ({
      ...useProjectStore.getState().project!,
      path: "",
      structure: [ch("b.md")],
    }));
    bridge.on("plugin:dialog|message", () => "Ok");
    useProjectStore.getState().setProject(
      withCollections([
        { id: "c1", name: "One", files: ["a.md", "b.md"] },
        { id: "c2", name: "Two", files: ["a.md"] },
        { id: "c3", name: "Three", files: ["b.md"] },
      ]),
    );
    useProjectStore.getState().updateChapterWords("a.md", 40);
    render(<CorkboardView />);
    const card = document.querySelector('[data-cork-card="a.md"]') as HTMLElement;
    fireEvent.click(within(card).getByText("Delete"));
    await waitFor(() => expect(bridge.callsOf("update_project_collections")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|message")[0]?.args).toMatchObject({ message: 'Move "a" to trash?', title: "Delete chapter" });
    expect(bridge.callsOf("update_project_collections")[0].args.collections).toEqual([
      { id: "c1", name: "One", files: ["b.md"] },
      { id: "c2", name: "Two", files: [] },
      { id: "c3", name: "Three", files: ["b.md"] },
    ]);
    expect(useProjectStore.getState().totalWordCount).toBe(0);
  });

  it("a new chapter in a selected collection keeps the created chapter when the collection write fails", async () => {
    bridge.on("create_chapter", (a) => ({
      project: { ...useProjectStore.getState().project!, path: "", structure: [ch("a.md"), ch("b.md"), ch("n.md", { title: a.title as string })] },
      file: "n.md",
    }));
    bridge.on("update_project_collections", () => {
      throw "disk full";
    });
    useProjectStore.getState().setProject(withCollections([{ id: "c1", name: "One", files: ["a.md"] }]));
    render(<CorkboardView />);
    fireEvent.click(screen.getByTestId("cork-new"));
    await flush();
    act(() => resolvePrompt("  Storm  "));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("disk full"));
    expect(bridge.callsOf("create_chapter")[0].args).toEqual({ projectPath: PATH, title: "Storm", after: "b.md" });
    expect(bridge.callsOf("update_project_collections")[0].args.collections).toEqual([{ id: "c1", name: "One", files: ["a.md", "n.md"] }]);
    const s = useProjectStore.getState();
    expect(s.project?.structure.map((n) => (n as ChapterNode).file)).toEqual(["a.md", "b.md", "n.md"]);
    expect(s.activeFile).toBe("n.md");
  });

  it("saving a collection stores the filtered files and selects it", async () => {
    echo();
    useProjectStore.getState().setProject(project(PATH, [ch("a.md", { pov: "Maya" }), ch("b.md")]));
    render(<CorkboardView />);
    fireEvent.change(screen.getByTestId("cork-find"), { target: { value: "maya" } });
    fireEvent.click(screen.getByText("Save collection"));
    await flush();
    act(() => resolvePrompt("Maya's chapters"));
    await waitFor(() => expect(screen.getByTestId("cork-count").textContent).toBe("1 of 1 cards in Maya's chapters"));
    const id = `maya-s-chapters-${(1_700_000_000_000).toString(36)}`;
    expect(bridge.callsOf("update_project_collections")[0].args.collections).toEqual([{ id, name: "Maya's chapters", files: ["a.md"] }]);
    expect(bridge.callsOf("update_corkboard_layout").at(-1)?.args.layout).toMatchObject({ collection_id: id });
  });

  it("a stored collection that no longer exists shows all cards and is saved as all", async () => {
    echo();
    useProjectStore.getState().setProject(project(PATH, [ch("a.md"), ch("b.md")], { corkboard_layout: { collection_id: "gone" } }));
    render(<CorkboardView />);
    expect(screen.getByTestId("cork-count").textContent).toBe("2 of 2 cards");
    fireEvent.click(screen.getByText("Compact"));
    await waitFor(() => expect(bridge.callsOf("update_corkboard_layout")).toHaveLength(1));
    expect(bridge.callsOf("update_corkboard_layout")[0].args.layout).toMatchObject({ collection_id: "all", density: "compact" });
  });

  it("without chapters only the hint and New chapter", () => {
    useProjectStore.getState().setProject(project(PATH, []));
    render(<CorkboardView />);
    expect(screen.getByText("Add chapters to populate the corkboard.")).toBeTruthy();
    expect(screen.queryByText("Save collection")).toBeNull();
  });
});
