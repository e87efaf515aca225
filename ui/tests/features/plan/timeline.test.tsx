import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flattenChapters } from "../../../src/base/stores/helpers";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, StructureNode } from "../../../src/base/types";
import { InsightPanel, insightSummary } from "../../../src/features/plan/InsightPanel";
import {
  beatTitle,
  gapBox,
  flatRuns,
  layoutBlocks,
  parseStoryDate,
  partBands,
  storyGap,
  tensionPath,
  textColour,
  threadLanes,
  timelineInsights,
  type InsightNotice,
} from "../../../src/features/plan/timeline";
import { TimelineView } from "../../../src/features/plan/TimelineView";
import { installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(`c${i}.md`, `Chapter ${i}`), ...extra });
const chapters = (n: number, f: (i: number) => Partial<ChapterNode> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ch(i + 1, f(i)));
const noop = () => {};

beforeEach(() => {
  resetStores();
  installBridge();
});
afterEach(cleanup);

describe("blocks and tension", () => {
  it("six uncounted chapters with tensions 3,4,5,4,3,9 draw the curve and one flat run of five", () => {
    const tensions = [3, 4, 5, 4, 3, 9];
    const flat = flattenChapters(chapters(6, (i) => ({ tension: tensions[i] })));
    const blocks = layoutBlocks(flat, {});
    expect(blocks.map((b) => b.width)).toEqual([30, 30, 30, 30, 30, 30]);
    expect(tensionPath(blocks).line).toBe("M15.0,47.0 L45.0,41.0 L75.0,35.0 L105.0,41.0 L135.0,47.0 L165.0,11.0");
    expect(tensionPath(blocks).area.endsWith(" L165.0,70 L15.0,70 Z")).toBe(true);
    const notices = timelineInsights(flat, noop);
    expect(notices.map((n) => [n.id, n.title])).toEqual([["flat-tension:0-4", "Tension flattens for 5 chapters"]]);
    expect(notices[0].detail).toBe("From “Chapter 1” through “Chapter 5”.");
    expect(notices[0].chips?.map((c) => c.label)).toEqual(["Ch 01", "Ch 05"]);
  });

  it("no tension at all: the whole book is one run", () => {
    const flat = flattenChapters(chapters(7));
    expect(timelineInsights(flat, noop).map((n) => n.id)).toEqual(["flat-tension:0-6"]);
  });

  it("widths follow the words with a 30 px floor", () => {
    const flat = flattenChapters(chapters(3));
    const blocks = layoutBlocks(flat, { "c1.md": 1000, "c2.md": 1000, "c3.md": 0 });
    expect(blocks.map((b) => [b.x, b.width])).toEqual([[0, 550], [550, 550], [1100, 30]]);
  });

  it.each([
    [[5, 5, 6, 5], 4, [[0, 3]]],
    [[5, 5, null, 6, 5], 2, [[0, 1], [3, 4]]],
    [[1, 3, 5, 7], 2, []],
  ])("flatRuns %j (min %d)", (values, min, runs) => expect(flatRuns(values, min)).toEqual(runs));
});

describe("POV gaps and story time", () => {
  it.each([
    [[0, 10], "Maya disappears for 10 chapters"],
    [[0, 9], null],
  ])("POV in chapters %j", (at, title) => {
    const flat = flattenChapters(chapters(12, (i) => ({ pov: at.includes(i) ? " Maya " : "", tension: i % 2 === 0 ? 1 : 8 })));
    const notices = timelineInsights(flat, noop).filter((n) => n.kind === "pov-gap");
    expect(notices.map((n) => n.title)).toEqual(title ? [title] : []);
    if (title) expect(notices[0].detail).toBe("Last seen in chapter 1, then returns in chapter 11.");
  });

  it.each([
    ["2026-01-01", "2026-01-15", null],
    ["2026-01-01", "2026-01-16", 15],
  ])("%s to %s", (a, b, days) => {
    const flat = flattenChapters([ch(1, { story_date: b }), ch(2), ch(3, { story_date: a })]);
    const gap = storyGap(flat);
    expect(gap?.days ?? null).toBe(days);
    if (days !== null) {
      expect(gap).toEqual({ from: 2, to: 0, days: 15 });
      const n = timelineInsights(flat, noop).find((x) => x.kind === "story-time-jump")!;
      expect(n.title).toBe("Story time jumps 15 days");
    }
  });

  it("reads year-month-day by hand as UTC midnight and rejects impossible days", () => {
    expect(parseStoryDate("2026-03-01")).toBe(Date.UTC(2026, 2, 1));
    expect(parseStoryDate("2026-02-30")).toBeNull();
    expect(parseStoryDate("")).toBeNull();
    expect(parseStoryDate("soon")).toBeNull();
  });
});

describe("colours, lanes and bands", () => {
  it("textColour uses an unsigned hash, so long texts never give a negative index", () => {
    const palette = ["a", "b", "c", "d", "e", "f"];
    const long = "The longest thread name anyone could want to write down".repeat(4);
    expect(palette).toContain(textColour(long, palette));
    expect(textColour("", palette)).toBe("a");
    expect(textColour("b", palette)).toBe(palette[98 % 6]);
  });

  it("lanes in first-appearance order with their chapters", () => {
    const flat = flattenChapters([ch(1, { threads: ["b", "a"] }), ch(2, { threads: ["a"] }), ch(3, { threads: ["c", "b"] })]);
    expect(threadLanes(flat).map((l) => [l.name, l.indexes])).toEqual([["b", [0, 2]], ["a", [0, 1]], ["c", [2]]]);
  });

  it("a nested part adds its chapters to the outer part's band", () => {
    const structure: StructureNode[] = [
      ch(1),
      { type: "part", title: "One", children: [ch(2), { type: "part", title: "Inner", children: [ch(3), ch(4)] }] },
      { type: "part", title: "Empty", children: [] },
      { type: "part", title: "Two", children: [ch(5)] },
    ];
    const blocks = layoutBlocks(flattenChapters(structure), {});
    expect(partBands(structure, blocks).map((b) => [b.label, b.from, b.to, b.colour])).toEqual([
      ["One", 30, 120, "#8fb58a"],
      ["Two", 120, 150, "#e6a757"],
    ]);
  });
});

describe("TimelineView", () => {
  it("no chapters: only the hint", () => {
    useProjectStore.getState().setProject(project(PATH, []));
    render(<TimelineView />);
    expect(screen.getByTestId("plan-empty-timeline").textContent).toBe("Add chapters to populate the timeline.");
    expect(screen.queryByText("Tension")).toBeNull();
  });

  it("eleven threads: ten lanes, the heading and one more; a lane opens the threads view", () => {
    const structure = chapters(3, (i) => (i === 0 ? { threads: Array.from({ length: 11 }, (_, k) => `thread ${k}`) } : {}));
    useProjectStore.getState().setProject(project(PATH, structure));
    render(<TimelineView />);
    expect(screen.getByTestId("tl-lanes-head").textContent).toBe("Threads · 10 of 11 active");
    expect(document.querySelectorAll("[data-lane]")).toHaveLength(10);
    expect(screen.getByTestId("tl-more").textContent).toBe("+ 1 more");
    expect(screen.getByText("Set chapter tension in the Revision panel to draw a curve.")).toBeTruthy();
    fireEvent.keyDown(document.querySelector('[data-lane="thread 3"]')!, { key: "Enter" });
    expect(useUiStore.getState().planView).toBe("threads");
  });

  it.each([
    ["de", "+ 1 weitere", "Lege die Spannung der Kapitel im Bereich „Überarbeitung“ fest, um eine Kurve zu zeichnen.", "Alle in Handlungssträngen ansehen"],
    ["ja", "+ ほか 1 件", "推敲パネルで章の緊張度を設定すると曲線が描かれます。", "スレッドですべて表示"],
  ])("in %s the hint, the count of lanes not drawn and the button read the language's texts", (locale, more, hint, button) => {
    useUiStore.getState().setLocale(locale as "de" | "ja");
    try {
      const structure = chapters(3, (i) => (i === 0 ? { threads: Array.from({ length: 11 }, (_, k) => `thread ${k}`) } : {}));
      useProjectStore.getState().setProject(project(PATH, structure));
      render(<TimelineView />);
      expect(screen.getByTestId("tl-more").textContent).toBe(more);
      expect(screen.getByText(hint)).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(useUiStore.getState().planView).toBe("threads");
    } finally {
      useUiStore.getState().setLocale("en");
    }
  });

  it("draws the story-time gap and lists the notices; a chip opens its chapter", () => {
    const structure = [ch(1, { story_date: "2026-01-01" }), ch(2, { story_date: "2026-01-16" })];
    useProjectStore.getState().setProject(project(PATH, structure));
    render(<TimelineView />);
    expect(screen.getByTestId("tl-gap").textContent).toBe("15-day gap");
    fireEvent.click(screen.getByText("▸ Expand"));
    expect(screen.getByText("Story time jumps 15 days")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Chapter 2"));
    expect(useProjectStore.getState().activeFile).toBe("c2.md");
  });
});

describe("beat markers and the story-time gap", () => {
  it.each([
    [{ name: "Midpoint", pct: 50, description: "The turn.", hint: "h" }, "Midpoint · 50% · The turn."],
    [{ name: "Midpoint", pct: 50, hint: "Halfway." }, "Midpoint · 50% · Halfway."],
    [{ name: "Midpoint", pct: 50, description: "", hint: "Halfway." }, "Midpoint · 50% · Halfway."],
    [{ name: "Midpoint", pct: 50 }, "Midpoint · 50%"],
  ])("the tooltip of %o", (beat, title) => {
    expect(beatTitle(beat)).toBe(title);
  });

  it.each([
    ["later-dated chapter last", { from: 0, to: 2, days: 20 }, { left: 100, width: 50 }],
    ["later-dated chapter first", { from: 2, to: 0, days: 20 }, { left: 0, width: 230 }],
    ["neighbours", { from: 1, to: 2, days: 20 }, { left: 150, width: 0 }],
  ])("the gap box spans from the earlier-dated block's end to the later one's start: %s", (_name, gap, box) => {
    const blocks = [{ x: 0, width: 100 }, { x: 100, width: 50 }, { x: 150, width: 80 }];
    expect(gapBox(blocks, gap)).toEqual(box);
  });

  it("draws the gap box between its two blocks when the later-dated chapter comes first", () => {
    const structure = [ch(1, { story_date: "2026-02-01" }), ch(2, { story_date: "2026-01-01" })];
    useProjectStore.getState().setProject(project(PATH, structure));
    render(<TimelineView />);
    const [first, second] = [...document.querySelectorAll<HTMLElement>(".tl-block")];
    const box = screen.getByTestId("tl-gap");
    expect(parseFloat(box.style.left)).toBe(parseFloat(first.style.left));
    expect(parseFloat(box.style.width)).toBeCloseTo(parseFloat(second.style.left) + parseFloat(second.style.width) + 2 - parseFloat(first.style.left), 5);
  });
});

describe("InsightPanel", () => {
  const notice = (i: number, group: string, severity?: "info" | "danger"): InsightNotice => ({
    id: `n${i}`,
    kind: "k",
    group,
    severity,
    title: `Notice ${i}`,
  });

  it("nothing without notices", () => {
    const { container } = render(<InsightPanel notices={[]} />);
    expect(container.innerHTML).toBe("");
  });

  it("summary, worst severity and the show-all toggle past six", () => {
    const notices = [...Array.from({ length: 7 }, (_, i) => notice(i, "Flat tension", "info")), notice(9, "POV gaps", "danger")];
    expect(insightSummary(notices)).toBe("8 insights · 7 flat tension · 1 pov gaps");
    expect(insightSummary([notice(1, "A")])).toBe("1 insight · 1 a");
    render(<InsightPanel notices={notices} />);
    expect(screen.getByTestId("insight-panel").style.border).toContain("rgba(211, 111, 90, 0.32)");
    expect(screen.queryByText("Notice 0")).toBeNull();
    fireEvent.click(screen.getByText("▸ Expand"));
    expect(screen.queryByText("Notice 6")).toBeNull();
    fireEvent.click(screen.getByText("Show all 7"));
    expect(screen.getByText("Notice 6")).toBeTruthy();
    fireEvent.click(screen.getByText("Show less"));
    expect(screen.queryByText("Notice 6")).toBeNull();
    fireEvent.click(screen.getByText("▾ Collapse"));
    expect(screen.queryByText("Notice 0")).toBeNull();
  });

  it("a notice with an action runs it by click or key; a chip runs only its own", () => {
    const ran: string[] = [];
    const n: InsightNotice = {
      ...notice(1, "G"),
      primaryActionLabel: "Open first chapter",
      onPrimaryAction: () => ran.push("primary"),
      chips: [{ id: "c", label: "Ch 01", title: "One", action: () => ran.push("chip") }],
    };
    render(<InsightPanel notices={[n]} />);
    fireEvent.click(screen.getByText("▸ Expand"));
    fireEvent.click(screen.getByText("Ch 01"));
    fireEvent.keyDown(screen.getByTitle("Open first chapter"), { key: " " });
    expect(ran).toEqual(["chip", "primary"]);
  });
});
