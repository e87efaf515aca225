import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flattenChapters } from "../../../src/base/stores/helpers";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, CodexEntry, Project } from "../../../src/base/types";
import {
  characterRows,
  chartGeometry,
  codexProposals,
  dotLook,
  suggestionGroups,
  threadInsights,
  threadRows,
  zoomIn,
  zoomOut,
} from "../../../src/features/plan/threads";
import { initialOf, MESSAGE_MS, ThreadsView } from "../../../src/features/plan/ThreadsView";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(`c${i}.md`, `Chapter ${i}`), ...extra });
const book = (n: number, f: (i: number) => Partial<ChapterNode>) => Array.from({ length: n }, (_, i) => ch(i + 1, f(i)));
const noop = () => {};
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("rows", () => {
  it("rows in first-appearance order, then unused definitions; a name twice in a chapter counts twice", () => {
    const flat = flattenChapters([ch(1, { threads: ["b", "a", "b"] }), ch(2, { threads: ["a"], tension: 10 })]);
    const rows = threadRows(flat, [
      { name: "a", description: "", linked_codex_ids: [] },
      { name: "z", description: "about z", linked_codex_ids: [] },
      { name: "y", description: " ", linked_codex_ids: ["e1"] },
    ]);
    expect(rows.map((r) => [r.name, r.occurrences.map((o) => `${o.index}:${o.intensity}`), r.hasMetadata])).toEqual([
      ["b", ["0:50", "0:50"], false],
      ["a", ["0:50", "1:100"], false],
      ["z", [], true],
      ["y", [], true],
    ]);
  });

  it("characters from the field and linked character entries, once per chapter, sorted", () => {
    const codex: CodexEntry[] = [
      { id: "e1", kind: "character", name: "Maya" },
      { id: "e2", kind: "place", name: "Harbour" },
    ];
    const flat = flattenChapters([ch(1, { characters: [" Maya ", "Ben", ""], codex_refs: ["e1", "e2"] }), ch(2, { codex_refs: ["e1"] })]);
    expect(characterRows(flat, codex).map((r) => [r.name, r.occurrences.map((o) => o.index)])).toEqual([
      ["Ben", [0]],
      ["Maya", [0, 1]],
    ]);
  });

  it.each([
    [50, 10, 0.65],
    [100, 14, 0.95],
  ])("intensity %d: dot %d px at %d opacity", (intensity, size, opacity) => {
    const look = dotLook(intensity);
    expect(look.size).toBe(size);
    expect(look.opacity).toBeCloseTo(opacity, 10);
  });

  it("suggestion groups: most rows first, then name; best-confidence description", () => {
    const flat = flattenChapters([
      ch(1, { thread_suggestions: [{ name: "b", evidence: "e1", description: "low", confidence: 0.6 }, { name: "a", evidence: "x", confidence: 0.9 }] }),
      ch(2, { thread_suggestions: [{ name: "b", evidence: "e2", description: "high", confidence: 0.8 }, { name: "c", evidence: "", confidence: 0.7 }] }),
    ]);
    expect(suggestionGroups(flat).map((g) => [g.name, g.rows.length, g.description])).toEqual([
      ["b", 2, "high"],
      ["a", 1, ""],
      ["c", 1, ""],
    ]);
  });

  it("suggestion groups as the extraction review groups them: trimmed names, no blank ones, the collator's order", () => {
    const flat = flattenChapters([
      ch(1, { thread_suggestions: [{ name: " Heist", confidence: 0.5 }, { name: "  ", description: "blank", confidence: 0.9 }, { name: "Zed" }] }),
      ch(2, { thread_suggestions: [{ name: "Heist", description: "the job", confidence: 0.6 }, { name: "apple" }, { name: "\u00e9clair" }, { name: "" }] }),
    ]);
    expect(suggestionGroups(flat).map((g) => [g.name, g.rows.map((r) => r.file), g.description])).toEqual([
      ["Heist", ["c1.md", "c2.md"], "the job"],
      ["apple", ["c2.md"], ""],
      ["\u00e9clair", ["c2.md"], ""],
      ["Zed", ["c1.md"], ""],
    ]);
  });

  it("codex proposals leave out notes and linked entries, best six first", () => {
    const entries: CodexEntry[] = [
      { id: "n", kind: "note", name: "Mara note" },
      { id: "1", kind: "character", name: "Amara" },
      { id: "2", kind: "character", name: "Mara" },
      { id: "3", kind: "place", name: "Maraville" },
      { id: "4", kind: "lore", name: "Other", aliases: ["Mara's curse"] },
      { id: "5", kind: "lore", name: "Thing", aliases: ["the mara"] },
    ];
    expect(codexProposals("mara", entries, []).map((e) => e.id)).toEqual(["2", "3", "4", "1", "5"]);
    expect(codexProposals("mara", entries, ["2"]).map((e) => e.id)).toEqual(["3", "4", "1", "5"]);
    expect(codexProposals(" ", entries, [])).toEqual([]);
  });
});

describe("geometry and zoom", () => {
  it.each([
    [0, 5, 1, { gutter: 200, column: 1 }],
    [600, 5, 1, { gutter: 140, available: 440 }],
    [800, 1, 2, { gutter: 168, gap: 0, column: 1224, chartWidth: 1224 }],
    [1220, 11, 1, { gutter: 200, available: 1000, gap: 2, column: (1000 - 20) / 11, pitch: (1000 - 20) / 11 + 2 }],
  ])("width %d, %d chapters, zoom %d", (w, n, z, expected) => expect(chartGeometry(w, n, z)).toMatchObject(expected));

  it.each([
    [2.5, "out", 2],
    [1, "out", 1],
    [1.1, "out", 1],
    [2.5, "in", 2.5],
    [1.25, "in", 1.5],
  ] as const)("zoom %d %s gives %d", (z, dir, to) => expect(dir === "in" ? zoomIn(z) : zoomOut(z)).toBe(to));
});

describe("insights", () => {
  const titles = (chapters: ChapterNode[]) => {
    const flat = flattenChapters(chapters);
    return threadInsights(threadRows(flat, []), flat, noop, noop).map((n) => n.title);
  };
  it("a thread in one chapter needs development in a book of 7, not 6", () => {
    expect(titles(book(6, (i) => ({ threads: i === 0 ? ["Grief"] : [] })))).toEqual([]);
    expect(titles(book(7, (i) => ({ threads: i === 0 ? ["Grief"] : [] })))).toEqual(["“Grief” appears in only 1 chapter"]);
  });
  it("a silence of five chapters or more", () => {
    expect(titles(book(8, (i) => ({ threads: [0, 1, 7].includes(i) ? ["Grief"] : [] })))).toEqual(["“Grief” is silent for 6 chapters"]);
    expect(titles(book(8, (i) => ({ threads: [0, 3, 7].includes(i) ? ["Grief"] : [] })))).toEqual([]);
  });
  it("three peaking threads in the last tenth crowd the finale; two do not", () => {
    const peak = (names: string[]) =>
      book(10, (i) => ({ threads: names, tension: i === 9 ? 7 : 3 })).map((c, i) => (i === 9 ? c : { ...c, tension: 3 }));
    expect(titles(peak(["a", "b", "c"]))).toEqual(["3 threads peak in the final stretch"]);
    expect(titles(peak(["a", "b"]))).toEqual([]);
  });
});

describe("ThreadsView", () => {
  let current: Project;
  const openAs = (p: Project) => {
    current = p;
    useProjectStore.getState().setProject(p);
    bridge.on("open_project", () => ({ ...current, path: "" }));
  };
  const threaded = (defs: unknown[] = []) =>
    project(PATH, [ch(1, { threads: ["Grief"] }), ch(2, { threads: ["Grief", "Heist"] }), ch(3)], { threads: defs });
  const menuOf = (name: string) => {
    const row = document.querySelector(`[data-thread-row="${name}"]`) as HTMLElement;
    fireEvent.click(within(row).getByTitle("Thread actions"));
    return row;
  };

  it("rename: same name with spaces sends nothing; a new name renames, reloads and shows the message for 3.5 s", async () => {
    openAs(threaded());
    bridge.on("rename_thread", (a) => {
      const args = a.args as { new_name: string };
      current = project(PATH, [ch(1, { threads: [args.new_name] }), ch(2, { threads: [args.new_name, "Heist"] }), ch(3)]);
      return { affected_chapters: 2 };
    });
    render(<ThreadsView />);
    let row = menuOf("Grief");
    fireEvent.click(within(row).getByText("Rename…"));
    const field = screen.getByTestId("threads-rename") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "  Grief " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(bridge.callsOf("rename_thread")).toHaveLength(0);
    expect(screen.queryByTestId("threads-rename")).toBeNull();

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    row = menuOf("Grief");
    fireEvent.click(within(row).getByText("Rename…"));
    fireEvent.change(screen.getByTestId("threads-rename"), { target: { value: "Loss" } });
    fireEvent.keyDown(screen.getByTestId("threads-rename"), { key: "Enter" });
    await act(async () => flush());
    expect(bridge.callsOf("rename_thread")[0].args).toEqual({ args: { project_path: PATH, old_name: "Grief", new_name: "Loss" } });
    expect(bridge.callsOf("open_project")[0].args).toEqual({ path: PATH });
    expect(screen.getByTestId("threads-message").textContent).toBe("Renamed in 2 chapters.");
    expect(document.querySelector('[data-thread-row="Loss"]')).toBeTruthy();
    act(() => vi.advanceTimersByTime(MESSAGE_MS + 1));
    expect(screen.queryByTestId("threads-message")).toBeNull();
  });

  it("delete asks with the exact text; OK deletes, reloads and reports", async () => {
    openAs(threaded([{ name: "Grief", description: "d", linked_codex_ids: [] }]));
    bridge.on("delete_thread", () => {
      current = project(PATH, [ch(1), ch(2, { threads: ["Heist"] }), ch(3)]);
      return { affected_chapters: 2 };
    });
    render(<ThreadsView />);
    fireEvent.click(within(menuOf("Grief")).getByText("Delete thread…"));
    expect(screen.getByTestId("threads-confirm").textContent).toContain(
      "Delete thread “Grief”? This removes it from 2 chapters and clears its description.",
    );
    fireEvent.click(within(screen.getByTestId("threads-confirm")).getByText("OK"));
    await waitFor(() => expect(screen.getByTestId("threads-message").textContent).toBe("Deleted “Grief” from 2 chapters."));
    expect(document.querySelector('[data-thread-row="Grief"]')).toBeNull();
  });

  it("a failed command shows its error and does not reload", async () => {
    openAs(threaded());
    bridge.on("delete_thread_def", () => {
      throw "no such thread";
    });
    openAs(threaded([{ name: "Heist", description: "x", linked_codex_ids: [] }]));
    render(<ThreadsView />);
    fireEvent.click(within(menuOf("Heist")).getByText("Clear description & links"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("no such thread"));
    expect(bridge.callsOf("open_project")).toHaveLength(0);
  });

  it("a failed delete shows its error and closes the action menu", async () => {
    openAs(threaded());
    bridge.on("delete_thread", () => {
      throw "io: read-only file system";
    });
    render(<ThreadsView />);
    fireEvent.click(within(menuOf("Grief")).getByText("Delete thread…"));
    fireEvent.click(within(screen.getByTestId("threads-confirm")).getByText("OK"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("io: read-only file system"));
    expect(screen.queryByText("Delete thread…")).toBeNull();
    expect(document.querySelector('[data-thread-row="Grief"]')).toBeTruthy();
  });

  it("accepting a group everywhere sends its one trimmed name for the chapters of every spelling", async () => {
    openAs(project(PATH, [ch(1, { thread_suggestions: [{ name: " Heist", confidence: 0.8 }, { name: " " }] }), ch(2, { thread_suggestions: [{ name: "Heist", confidence: 0.7 }] })]));
    bridge.on("apply_thread_suggestions_bulk", () => ({ affected_chapters: 2 }));
    render(<ThreadsView />);
    expect(screen.getAllByText("✓ Add everywhere")).toHaveLength(1);
    fireEvent.click(screen.getByText("✓ Add everywhere"));
    await waitFor(() => expect(screen.getByTestId("threads-message").textContent).toBe("Accepted “Heist” in 2 chapters."));
    expect(bridge.callsOf("apply_thread_suggestions_bulk")[0].args).toEqual({ args: { project_path: PATH, files: ["c1.md", "c2.md"], names: ["Heist"] } });
  });

  it("a new thread whose name exists only as a definition is refused", async () => {
    openAs(threaded([{ name: "Lonely", description: "", linked_codex_ids: [] }]));
    render(<ThreadsView />);
    expect(document.querySelector('[data-thread-row="Lonely"]')).toBeTruthy();
    fireEvent.click(screen.getByText("+ Add thread"));
    fireEvent.change(screen.getByTestId("threads-new-input"), { target: { value: " Lonely " } });
    fireEvent.keyDown(screen.getByTestId("threads-new-input"), { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("A thread named “Lonely” already exists.");
    expect(bridge.callsOf("upsert_thread_def")).toHaveLength(0);
  });

  it("zoom at 2.5: + is disabled and − goes to 2, kept in local storage", () => {
    useUiStore.getState().setThreadsChartZoom(2.5);
    openAs(threaded());
    render(<ThreadsView />);
    expect((screen.getByLabelText("Zoom in") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("threads-zoom-reset").textContent).toBe("250%");
    fireEvent.click(screen.getByLabelText("Zoom out"));
    expect(useUiStore.getState().threadsChartZoom).toBe(2);
    expect(localStorage.getItem("tamsel.threadsChartZoom")).toBe("2");
    fireEvent.click(screen.getByTestId("threads-zoom-reset"));
    expect(screen.getByTestId("threads-zoom-reset").textContent).toBe("Fit 100%");
  });

  it("a description saves on blur with the links; accepting a group sends its files", async () => {
    openAs({ ...threaded([{ name: "Grief", description: "", linked_codex_ids: ["e1"] }]), structure: [ch(1, { threads: ["Grief"], thread_suggestions: [{ name: "Storm", evidence: "rain", confidence: 0.8 }] }), ch(2, { thread_suggestions: [{ name: "Storm", evidence: "wind", confidence: 0.7 }] })] });
    bridge.on("upsert_thread_def", () => null);
    bridge.on("apply_thread_suggestions_bulk", () => ({ affected_chapters: 2 }));
    render(<ThreadsView />);
    fireEvent.click(screen.getByTitle("Edit description & links"));
    const text = screen.getByTestId("threads-description");
    fireEvent.change(text, { target: { value: "Her mother" } });
    fireEvent.blur(text);
    await waitFor(() => expect(bridge.callsOf("upsert_thread_def")).toHaveLength(1));
    expect(bridge.callsOf("upsert_thread_def")[0].args).toEqual({ args: { project_path: PATH, def: { name: "Grief", description: "Her mother", linked_codex_ids: ["e1"] } } });
    fireEvent.click(screen.getByText("✓ Add everywhere"));
    await waitFor(() => expect(screen.getByTestId("threads-message").textContent).toBe("Accepted “Storm” in 2 chapters."));
    expect(bridge.callsOf("apply_thread_suggestions_bulk")[0].args).toEqual({ args: { project_path: PATH, files: ["c1.md", "c2.md"], names: ["Storm"] } });
  });

  it("character lanes: 18 px, a badge with the upper-cased initial, blocks at 85 % titled “… · present”", async () => {
    const codex: CodexEntry[] = [{ id: "e1", kind: "character", name: "élise" }];
    openAs(project(PATH, [ch(1, { characters: ["maya"], codex_refs: ["e1"] }), ch(2, { characters: ["maya"] }), ch(3)]));
    act(() => useProjectStore.setState({ codexEntries: codex }));
    render(<ThreadsView />);
    const lanes = await waitFor(() => {
      const found = [...document.querySelectorAll<HTMLElement>(".threads-row")].filter((r) => r.querySelector(".threads-initial"));
      expect(found).toHaveLength(2);
      return found;
    });
    expect(lanes.map((r) => [r.querySelector(".threads-initial")!.textContent, r.querySelector(".threads-name")!.textContent])).toEqual([
      ["É", "élise"],
      ["M", "maya"],
    ]);
    const maya = lanes[1];
    expect(maya.querySelector<HTMLElement>(".threads-lane")!.style.height).toBe("18px");
    await waitFor(() => expect(maya.querySelectorAll(".threads-presence")).toHaveLength(2));
    const blocks = [...maya.querySelectorAll<HTMLElement>(".threads-presence")];
    expect(blocks.map((b) => [b.title, b.style.opacity])).toEqual([
      ["Chapter 1 · present", "0.85"],
      ["Chapter 2 · present", "0.85"],
    ]);
  });

  it.each([
    ["maya", "M"],
    ["", "?"],
    ["𝒜lex", "𝒜"],
  ])("the badge of %j reads %j", (name, badge) => expect(initialOf(name)).toBe(badge));

  it("empty states", () => {
    openAs(project(PATH, []));
    render(<ThreadsView />);
    expect(screen.getByText("Add chapters to see threads.")).toBeTruthy();
    cleanup();
    openAs(project(PATH, [ch(1)]));
    render(<ThreadsView />);
    expect(screen.getByText("No threads or characters yet")).toBeTruthy();
  });
});
