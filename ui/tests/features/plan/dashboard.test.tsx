import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flattenChapters, localDateText } from "../../../src/base/stores/helpers";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, StructureNode, WritingDayStats } from "../../../src/base/types";
import { setPlanClock } from "../../../src/features/plan/clock";
import { attentionList, heatBucket, heatMapDays, todoMarkers, writingStreak } from "../../../src/features/plan/dashboard";
import { DashboardView, scanChapters } from "../../../src/features/plan/DashboardView";
import { initialExtractionState, useExtractionStore } from "../../../src/features/extraction/extractionStore";
import type { CodexExtractDraft } from "../../../src/features/extraction/extractionStore";
import { PlanTab, fallbackPlanView, visiblePlanViews } from "../../../src/features/plan/PlanTab";
import { BeatsView } from "../../../src/features/plan/BeatsView";
import { TimelineView } from "../../../src/features/plan/TimelineView";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
// Noon on 2026-03-15, local time.
const NOW = new Date(2026, 2, 15, 12, 0).getTime();
const dayKey = (back: number) => localDateText(new Date(2026, 2, 15 - back, 12));
const day = (words: number, goal: number): WritingDayStats => ({ words_written: words, goal_words: goal, sessions: 1 });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  useExtractionStore.setState(initialExtractionState());
  bridge = installBridge();
  setPlanClock(() => NOW);
});
afterEach(() => {
  cleanup();
  setPlanClock(null);
});

describe("heatBucket", () => {
  it.each([
    ["words equal to the goal", 500, 500, 6],
    ["half the goal", 250, 500, 3],
    ["one word of 500", 1, 500, 1],
    ["a goal of 100 counts as 200", 100, 100, 3],
    ["no words", 0, 500, 0],
    ["far over the goal", 5000, 500, 9],
  ])("%s", (_n, words, goal, bucket) => expect(heatBucket(words, goal)).toBe(bucket));
});

describe("writingStreak", () => {
  it.each([
    ["today below, the two days before met", { [dayKey(0)]: day(10, 500), [dayKey(1)]: day(500, 500), [dayKey(2)]: day(600, 500) }, 2],
    ["today and yesterday met", { [dayKey(0)]: day(500, 500), [dayKey(1)]: day(700, 500) }, 2],
    ["a goal-0 day ends it", { [dayKey(0)]: day(500, 500), [dayKey(1)]: day(900, 0), [dayKey(2)]: day(900, 500) }, 1],
    ["no records", {}, 0],
    ["a missing day ends it", { [dayKey(1)]: day(500, 500), [dayKey(3)]: day(500, 500) }, 1],
  ])("%s", (_n, days, streak) => expect(writingStreak(days as Record<string, WritingDayStats>, NOW)).toBe(streak));

  it("counts back across a month end", () => {
    const endOfMarch1 = new Date(2026, 2, 1, 9).getTime();
    const days = { "2026-03-01": day(500, 500), "2026-02-28": day(500, 500), "2026-02-27": day(500, 500) };
    expect(writingStreak(days, endOfMarch1)).toBe(3);
  });
});

describe("todoMarkers", () => {
  it.each([
    ["TODO: fix this", true],
    ["fixme - later", true],
    ["NOTE word", true],
    ["NOTE\r", true],
    ["the TODOs pile up", false],
    ["NOTE", false],
    ["a note: lower case counts", true],
    ["a single note that rolled", false],
    ["NOTE this", true],
    ["fixme - this", true],
    ["Fixme later", false],
  ])("%j is a marker: %s", (line, yes) => {
    expect(todoMarkers(`intro\n${line}`, "a.md", "A").length).toBe(yes ? 1 : 0);
  });

  it("records line number, offsets and the trimmed text", () => {
    const text = "one\r\n  TODO: two  \nthree";
    const [m] = todoMarkers(text, "a.md", "A");
    expect(m).toEqual({ file: "a.md", title: "A", line: 2, start: 5, end: 18, text: "TODO: two" });
    expect(text.slice(m.start, m.end)).toBe("  TODO: two  ");
  });
});

describe("attentionList", () => {
  const ch = (file: string, extra: Partial<ChapterNode>): ChapterNode => ({ ...chapter(file), ...extra });
  it("leaves out final-only and reason-less revised chapters and keeps the first three", () => {
    const structure: StructureNode[] = [
      ch("final.md", { status: "final" }),
      ch("revised.md", { status: "revised" }),
      ch("revised-work.md", { status: "revised", needs_work: true }),
      ch("notes.md", { status: "final", annotations: [{ done: false }, { done: true }, { done: false }] }),
      ch("todo.md", { status: "final" }),
      ch("draft.md", { status: "draft" }),
    ];
    const list = attentionList(flattenChapters(structure), { "todo.md": 1 });
    expect(list.map((a) => [a.file, a.label, a.accent])).toEqual([
      ["revised-work.md", "Needs work · Revised", true],
      ["notes.md", "2 open notes", true],
      ["todo.md", "1 TODO", false],
    ]);
  });
  it("is empty without chapters", () => expect(attentionList([], {})).toEqual([]));
});

describe("heat map", () => {
  it("covers 30 days ending today with the fallback goals", () => {
    const days = heatMapDays({ [dayKey(0)]: day(250, 0), [dayKey(29)]: day(500, 500) }, 0, NOW);
    expect(days).toHaveLength(30);
    expect(days[0]).toEqual({ key: dayKey(29), words: 500, bucket: 6 });
    // Day goal 0 and project goal 0: 500 is the goal.
    expect(days[29]).toEqual({ key: dayKey(0), words: 250, bucket: 3 });
  });
});

describe("chapter scan", () => {
  it("counts every chapter into the store, reads unopened ones and treats failures as empty", async () => {
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md"), { type: "part", title: "P", children: [chapter("b.md"), chapter("c.md")] }]));
    useProjectStore.getState().registerPendingContent("a.md", "one two three");
    bridge.on("read_chapter", (args) => {
      if (args.path === `${PATH}/c.md`) throw "unreadable";
      return "TODO: four five";
    });
    const result = await scanChapters();
    expect(result?.map((r) => [r.file, r.words, r.markers.length])).toEqual([
      ["a.md", 3, 0],
      ["b.md", 3, 1],
      ["c.md", 0, 0],
    ]);
    expect(useProjectStore.getState().chapterWordCounts).toEqual({ "a.md": 3, "b.md": 3, "c.md": 0 });
    expect(bridge.callsOf("read_chapter").map((c) => c.args.path)).toEqual([`${PATH}/b.md`, `${PATH}/c.md`]);
  });

  it("drops an older scan's results when a newer one starts", async () => {
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md")]));
    let release: (v: string) => void = () => {};
    bridge.on("read_chapter", () => new Promise<string>((r) => (release = r)));
    const first = scanChapters();
    const releaseFirst = release;
    bridge.on("read_chapter", () => "x y");
    const second = await scanChapters();
    releaseFirst("one two three four");
    expect(await first).toBeNull();
    expect(second?.[0].words).toBe(2);
    expect(useProjectStore.getState().chapterWordCounts["a.md"]).toBe(2);
  });
});

describe("DashboardView", () => {
  it("shows the figures of a writing-stats record", async () => {
    bridge.on("read_chapter", () => "word ".repeat(120));
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md", "Alpha"), chapter("b.md", "Beta")], { title: "Book", target_word_count: 1000 }));
    useProjectStore.setState({
      settings: { goal_words: 400, lock_final_chapters: false },
      writingStats: { days: { [dayKey(0)]: day(200, 400), [dayKey(1)]: day(400, 400), [dayKey(2)]: day(450, 400) }, last_edited_chapter: "b.md" },
    });
    render(<DashboardView />);
    await waitFor(() => expect(screen.getByText("24% of 1,000")).toBeTruthy());
    expect(screen.getByText("/ 400 goal · 50%")).toBeTruthy();
    expect(screen.getByText("2 days")).toBeTruthy();
    expect(screen.getByText("Goal-met days in a row")).toBeTruthy();
    expect(screen.getByTestId("dash-heat-line").textContent).toBe("1,050 words · 3 writing days");
    fireEvent.click(screen.getByText("Book · Chapter 02 · Beta"));
    expect(useProjectStore.getState().activeFile).toBe("b.md");
    expect(screen.getByText("Alpha")).toBeTruthy();
  });

  it("without a target shows the chapter count once the scan is done; with no chapters no button", async () => {
    useProjectStore.getState().setProject(project(PATH, [], { title: "Book" }));
    render(<DashboardView />);
    await waitFor(() => expect(screen.getByText("0 chapters")).toBeTruthy());
    expect(screen.queryByText(/· Chapter /)).toBeNull();
    expect(screen.getByText("Start one today")).toBeTruthy();
    expect(screen.getByText("Nothing's begging for attention. Pick any chapter and write.")).toBeTruthy();
  });
});

describe("counts in the interface language's number format and words, whatever the engine's locale", () => {
  it.each([
    ["en", "1,234", "25% of 5,000", "Manuscript", "Alpha · 1,234 words", "Pick", "1,234w"],
    ["de", "1.234", "25% von 5.000", "Manuskript", "Alpha · 1.234 Wörter", "Wählen", "1.234 W."],
    ["fr", "1\u202f234", "25% de 5\u202f000", "Manuscrit", "Alpha · 1\u202f234 mots", "Choisir", "1\u202f234 m."],
  ] as const)("%s", async (locale, words, ofTarget, manuscript, blockTitle, pick, shortWords) => {
    act(() => useUiStore.getState().setLocale(locale));
    bridge.on("read_chapter", () => "word ".repeat(1234));
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md", "Alpha")], { title: "Book", target_word_count: 5000 }));
    useProjectStore.setState({ chapterWordCounts: { "a.md": 1234 } });

    render(<DashboardView />);
    await waitFor(() => expect(document.body.textContent).toContain(ofTarget));
    expect(document.body.textContent).toContain(`${manuscript}${words}`);
    cleanup();

    render(<TimelineView />);
    expect(document.querySelector('.tl-block[data-file="a.md"]')!.getAttribute("title")).toBe(blockTitle);
    cleanup();

    render(<BeatsView />);
    fireEvent.click(screen.getAllByText(pick)[0]);
    expect(screen.getByTestId("beat-picker").querySelector('[data-file="a.md"] .beat-picker-words')!.textContent).toBe(shortWords);
  });
});

describe("PlanTab", () => {
  it.each([
    ["idle, nothing pending", { extractionBusy: false, pendingReview: 0, showCodex: true }, ["overview", "timeline", "beats", "threads", "corkboard", "codex"]],
    ["busy run", { extractionBusy: true, pendingReview: 0, showCodex: false }, ["overview", "extraction", "timeline", "beats", "threads", "corkboard"]],
    ["pending review", { extractionBusy: false, pendingReview: 2, showCodex: false }, ["overview", "extraction", "timeline", "beats", "threads", "corkboard"]],
  ])("tabs: %s", (_n, v, tabs) => expect(visiblePlanViews(v)).toEqual(tabs));

  it.each([
    ["codex hidden", "codex", ["overview", "timeline"], "timeline"],
    ["extraction hidden", "extraction", ["overview", "timeline"], "overview"],
    ["still shown", "extraction", ["overview", "extraction"], null],
  ] as const)("fallback: %s", (_n, view, visible, to) => expect(fallbackPlanView(view, visible)).toBe(to));

  const withSuggestions = (n: number): ChapterNode => ({
    ...chapter("s.md"),
    thread_suggestions: Array.from({ length: n }, (_, i) => ({ name: `t${i}`, evidence: "", confidence: 0.9 })),
  });

  const draftOf = (n: number) => ({ id: "codex-extract-1", candidates: Array.from({ length: n }, () => ({})) }) as unknown as CodexExtractDraft;

  it("badge 7 from 4 draft candidates and 3 thread suggestions; back to the overview once reviewed", async () => {
    bridge.on("read_chapter", () => "");
    useProjectStore.getState().setProject(project(PATH, [withSuggestions(3)]));
    useExtractionStore.setState({ codexDraft: draftOf(4) });
    useUiStore.setState({ planView: "extraction" });
    render(<PlanTab />);
    expect(screen.getByTestId("plan-extraction-badge").textContent).toBe("7");
    act(() => {
      useExtractionStore.setState({ codexDraft: null });
      useProjectStore.getState().setProject(project(PATH, [withSuggestions(0)]));
    });
    await waitFor(() => expect(useUiStore.getState().planView).toBe("overview"));
    expect(screen.queryByText("Extraction")).toBeNull();
  });

  it("the badge counts the thread suggestions the review lists: blank names are left out as there", () => {
    bridge.on("read_chapter", () => "");
    const blank = { ...chapter("b.md"), thread_suggestions: [{ name: "Debt", evidence: "", confidence: 0.9 }, { name: "  ", evidence: "", confidence: 0.9 }, { name: "", confidence: 0.8 }] };
    useProjectStore.getState().setProject(project(PATH, [blank]));
    useUiStore.setState({ planView: "extraction" });
    render(<PlanTab />);
    expect(screen.getByTestId("plan-extraction-badge").textContent).toBe("1");
    expect(screen.getAllByTestId("thread-group")).toHaveLength(1);
    expect(screen.getByText("Thread suggestions").parentElement).toHaveTextContent("Thread suggestions1");
  });

  it("a run starting switches to the extraction view; the codex setting off leaves codex for the timeline", async () => {
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md")]));
    bridge.on("read_chapter", () => "");
    render(<PlanTab />);
    act(() => useExtractionStore.setState({ busy: true }));
    expect(useUiStore.getState().planView).toBe("extraction");
    act(() => useExtractionStore.setState({ busy: false }));
    fireEvent.click(screen.getByText("Codex"));
    expect(useUiStore.getState().planView).toBe("codex");
    act(() => useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, show_codex_panel: false } }));
    expect(useUiStore.getState().planView).toBe("timeline");
  });

  it("header: chapters, words and the unrounded-cap target percentage", async () => {
    bridge.on("read_chapter", () => "a b c d e f g h i j k l");
    useProjectStore.getState().setProject(project(PATH, [chapter("a.md")], { title: "Book", target_word_count: 8 }));
    render(<PlanTab />);
    await waitFor(() => expect(screen.getByTestId("plan-header-line").textContent).toBe("1 chapter · 12 words · 150% of word target"));
    await flush();
  });
});
