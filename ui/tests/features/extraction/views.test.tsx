import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CodexDraftReview } from "../../../src/features/extraction/CodexDraftReview";
import { ExtractButton } from "../../../src/features/extraction/ExtractButton";
import { EXTRACTION_POLL_MS, ExtractionView } from "../../../src/features/extraction/ExtractionView";
import { useExtractionStore, type CodexExtractDraft } from "../../../src/features/extraction/extractionStore";
import { groupThreadSuggestions, ThreadSuggestionReview } from "../../../src/features/extraction/ThreadSuggestionReview";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode } from "../../../src/base/types";
import { flush, type FakeBridge } from "../../support/fakeBridge";
import { chapter, project } from "../../support/reset";
import { T0, candidate, deferred, draft, openProject, resetExtraction, setAi } from "./support";

const store = () => useExtractionStore.getState();
let bridge: FakeBridge;

beforeEach(() => {
  bridge = resetExtraction();
  openProject([chapter("chapters/a.md", "Alpha")]);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useUiStore.getState().setLocale("en");
});

function withSuggestions(file: string, title: string, suggestions: object[]): ChapterNode {
  return { ...chapter(file, title), thread_suggestions: suggestions };
}

const fourItems = () =>
  draft("codex-extract-1", {
    candidates: [
      candidate("cand-character-sam", "character", "Sam", { aliases: ["Sammy", "Sam Cooper"], tags: ["crew", "pilot"], summary: "A pilot.", chapter_files: ["chapters/a.md", "chapters/b.md"],
        evidence: [{ chapter_file: "chapters/a.md", chapter_title: "Alpha", quote: "<b>Sam</b> flew." }], confidence: 0.914 }),
      candidate("cand-place-dock", "place", "The Dock"),
      candidate("cand-lore-accord", "lore", "The Accord"),
    ],
    enrichments: [{ id: "enrich-mira", entry_id: "mira", name: "Mira", new_facts: ["She can swim."], confidence: 0.5, evidence: [] }],
  });

function showDraft(d: CodexExtractDraft | null) {
  act(() => store().setCodexDraft(d));
}

describe("ExtractButton", () => {
  it("is hidden without a project", () => {
    act(() => useProjectStore.getState().setProject(null));
    const { container } = render(<ExtractButton />);
    expect(container).toBeEmptyDOMElement();
  });

  it("starts a run of its axis, stops it when pressed again, and is disabled while stopping", async () => {
    const call = deferred();
    bridge.on("extract_chapter_unified", () => call.promise).on("cancel_extraction", () => null);
    render(<ExtractButton axis="codex" />);
    const user = userEvent.setup();
    const button = screen.getByRole("button", { name: "Extract codex" });
    expect(button).toHaveAttribute("title", "Extract codex from every chapter. Ctrl+E");
    await user.click(button);
    await waitFor(() => expect(button).toHaveTextContent("Stop · 0%"));
    expect(bridge.callsOf("extract_chapter_unified")[0].args).toMatchObject({ args: { axis: "codex" } });
    await user.click(button);
    expect(bridge.callsOf("cancel_extraction")).toHaveLength(1);
    expect(button).toHaveTextContent("Stopping…");
    expect(button).toBeDisabled();
    await act(async () => {
      call.resolve({ codex_draft: draft("d"), thread_chapters_updated: [], degraded_chapters: [] });
      await flush();
    });
    expect(button).toHaveTextContent("Extract codex");
    expect(button).toBeEnabled();
  });
});

describe("the run's estimate beside the Extract button", () => {
  const priced = (calls: number, low: number | null, high: number | null) => () => ({ call_count: calls, total_usd_low: low, total_usd_high: high });

  it.each<[string, Record<string, unknown>, Record<string, () => unknown>, string]>([
    ["the unified run, priced", { extract_mode: "unified" }, { estimate_unified_extract_cost: priced(3, 0.012, 0.034) }, "About 3 requests, $0.01–$0.03"],
    ["one request", { extract_mode: "unified" }, { estimate_unified_extract_cost: priced(1, 0.5, 0.5) }, "About 1 request, $0.50"],
    ["a model without a price", { extract_mode: "unified" }, { estimate_unified_extract_cost: priced(90, null, null) }, "About 90 requests"],
    [
      "the separate runs, added up",
      { extract_mode: "separate" },
      { estimate_codex_extract_cost: priced(60, 0.1, 0.2), estimate_threads_extract_cost: priced(30, 0.05, 0.1) },
      "About 90 requests, $0.15–$0.30",
    ],
  ])("%s", async (_name, ai, replies, text) => {
    setAi(ai);
    for (const [name, reply] of Object.entries(replies)) bridge.on(name, reply);
    render(<ExtractButton />);
    await waitFor(() => expect(screen.getByTestId("extract-estimate")).toHaveTextContent(text));
    expect(bridge.calls.map((c) => c.name).filter((n) => n.startsWith("extract_"))).toEqual([]);
  });

  it("a button of one axis carries the estimate in its tooltip", async () => {
    setAi({ extract_mode: "unified" });
    bridge.on("estimate_unified_extract_cost", priced(4, null, null));
    render(<ExtractButton axis="threads" />);
    const button = screen.getByRole("button", { name: "Extract threads" });
    await waitFor(() => expect(button).toHaveAttribute("title", "Extract threads from every chapter. Ctrl+E\nAbout 4 requests"));
    expect(screen.queryByTestId("extract-estimate")).toBeNull();
  });

  it("shows nothing while a run is under way or when the estimate fails", async () => {
    bridge.on("estimate_unified_extract_cost", () => Promise.reject("no chapters"));
    setAi({ extract_mode: "unified" });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<ExtractButton />);
    await flush();
    expect(screen.queryByTestId("extract-estimate")).toBeNull();
    bridge.on("estimate_unified_extract_cost", priced(3, 0.1, 0.2));
    bridge.on("extract_chapter_unified", () => deferred().promise);
    await userEvent.setup().click(screen.getByRole("button", { name: "Extract" }));
    await flush();
    expect(screen.queryByTestId("extract-estimate")).toBeNull();
  });
});

describe("ExtractionView", () => {
  it("names the model and the last run, and offers nothing to review", () => {
    act(() => useExtractionStore.setState({ lastSuccessAt: new Date(T0 - 5 * 60_000).toISOString() }));
    render(<ExtractionView />);
    expect(screen.getByTestId("extraction-model-line")).toHaveTextContent("Local Gemma · Gemma 4 Local (Auto) · last run 5m ago");
    expect(screen.getByText(/^Nothing to review\./)).toBeInTheDocument();
  });

  it("says so when the model choice fails, and shows the start error in a red box", async () => {
    setAi({ default_model: { provider: "anthropic", model: "claude-sonnet-5" }, api_keys: {} });
    render(<ExtractionView />);
    expect(screen.getByTestId("extraction-model-line")).toHaveTextContent(/^No extraction model configured$/);
    await userEvent.setup().click(screen.getByRole("button", { name: "Extract" }));
    expect(screen.getByRole("alert")).toHaveTextContent("No API key configured for Anthropic. Open AI Settings to add one.");
    expect(screen.getByRole("button", { name: "Extract" })).toHaveAttribute(
      "title",
      "Last run failed: No API key configured for Anthropic. Open AI Settings to add one.",
    );
  });

  it("during a run: progress, read-only reviews, and the draft and project read every 1500 ms", async () => {
    vi.useFakeTimers();
    openProject([withSuggestions("chapters/a.md", "Alpha", [{ name: "Debt", evidence: "owed", description: "", confidence: 0.7 }])]);
    bridge.on("read_codex_extract_draft", () => fourItems());
    bridge.on("open_project", () => project("/book", [withSuggestions("chapters/a.md", "Alpha", [{ name: "Debt", confidence: 0.7 }])]));
    act(() => {
      store().beginRun("/book", "unified");
      store().setProgress({ ...store().progress!, phase: "extracting", stage: "codex", completedSteps: 1, totalSteps: 4, codexCandidates: 3, threadSuggestions: 1, currentChapterTitle: "Alpha" });
    });
    render(<ExtractionView />);
    expect(screen.getByTestId("extraction-progress")).toHaveTextContent("25%3 codex1 threads");
    expect(screen.getByText("Finding characters, places & lore in “Alpha”…")).toBeInTheDocument();
    expect(screen.getByText("Subplots the scan is noticing…")).toBeInTheDocument();
    expect(screen.queryByText("Accept")).toBeNull();
    expect(bridge.calls).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(EXTRACTION_POLL_MS);
      await flush();
    });
    expect(bridge.calls.map((c) => c.name).sort()).toEqual(["open_project", "read_codex_extract_draft"]);
    expect(screen.getByText("People, places, and lore the scan is finding…")).toBeInTheDocument();
    expect(screen.getByText("3 so far — review when the scan finishes")).toBeInTheDocument();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.queryByText("Accept all")).toBeNull();
    act(() => store().endRun(null, null));
    await act(async () => {
      vi.advanceTimersByTime(EXTRACTION_POLL_MS * 3);
      await flush();
    });
    // No more reads once the run is over; the next run's estimate is asked for again.
    expect(bridge.calls.filter((c) => !c.name.startsWith("estimate_"))).toHaveLength(2);
    expect(bridge.callsOf("estimate_unified_extract_cost").length + bridge.callsOf("estimate_codex_extract_cost").length).toBeGreaterThan(0);
    expect(screen.queryByTestId("extraction-progress")).toBeNull();
  });

  it("lists degraded chapters of the last unified run", () => {
    act(() =>
      useExtractionStore.setState({
        lastUnifiedReport: {
          codex_draft: null,
          thread_chapters_updated: [],
          degraded_chapters: [
            { chapter_file: "chapters/a.md", chapter_title: "Alpha", sections: ["codex", "threads"] },
            { chapter_file: "chapters/b.md", chapter_title: "Bee", sections: ["threads"] },
          ],
        },
      }),
    );
    render(<ExtractionView />);
    const box = screen.getByTestId("degraded-chapters");
    expect(box).toHaveTextContent("2 chapters partially degraded");
    expect(box).toHaveTextContent("Alpha (codex, threads)");
    expect(box).toHaveTextContent("Bee (threads)");
  });

  it("shows the draft with its hint and count, evidence as text", () => {
    showDraft(fourItems());
    render(<ExtractionView />);
    expect(screen.getByText("New entries plus updates to existing ones. Pick which to apply.")).toBeInTheDocument();
    expect(screen.getByText("Codex candidates").querySelector(".review-badge")).toHaveTextContent("4");
    expect(screen.getByText("3 candidates from 3 chapters · 1h ago")).toBeInTheDocument();
    const card = screen.getAllByTestId("candidate-card")[0];
    expect(card).toHaveTextContent("Sam91%Also: Sammy, Sam CooperTags: crew · pilotA pilot.2 chaptersAlpha: “<b>Sam</b> flew.”");
    expect(card.querySelector("b")).toBeNull();
    expect(screen.getByTestId("enrichment-card")).toHaveTextContent("Miraupdate50%• She can swim.");
  });

  it.each([
    [1, 1, "1 candidate from 1 chapter · "],
    [1, 3, "1 candidate from 3 chapters · "],
    [2, 1, "2 candidates from 1 chapter · "],
    [3, 0, "3 candidates from 0 chapters · "],
  ])("counts %i candidates from %i chapters in the plural form of each count", (count, chapterCount, expected) => {
    const candidates = Array.from({ length: count }, (_, i) => candidate(`cand-character-c${i}`, "character", `C${i}`));
    showDraft(draft("codex-extract-1", { candidates, chapter_count: chapterCount }));
    render(<ExtractionView />);
    expect(screen.getByText((text) => text.startsWith(expected))).toBeInTheDocument();
  });

  it("in German the run's progress, the hints, the draft and the thread buttons read the German texts", () => {
    openProject([
      withSuggestions("chapters/a.md", "Alpha", [{ name: "Debt", evidence: "", description: "", confidence: 0.7 }]),
      withSuggestions("chapters/b.md", "Bee", [{ name: "Debt", evidence: "", description: "", confidence: 0.8 }]),
    ]);
    act(() => {
      useUiStore.getState().setLocale("de");
      store().beginRun("/book", "unified");
      store().setProgress({ ...store().progress!, phase: "extracting", stage: "threads", completedSteps: 1, totalSteps: 4, codexCandidates: 3, threadSuggestions: 2, currentChapterTitle: "Alpha" });
    });
    showDraft(fourItems());
    const view = render(<ExtractionView />);
    expect(screen.getByTestId("extraction-progress")).toHaveTextContent("25%3 Codex2 Stränge");
    expect(screen.getByText("Handlungsstränge in „Alpha“ werden verfolgt…")).toBeInTheDocument();
    expect(screen.getByText("Nebenhandlungen, die der Durchlauf bemerkt…")).toBeInTheDocument();
    expect(screen.getByText("Bisher 3 – prüfen, sobald der Durchlauf fertig ist")).toBeInTheDocument();
    expect(screen.getByText("Ergänzungen bestehender Einträge")).toBeInTheDocument();
    view.unmount();
    act(() => store().endRun(null, null));
    render(<ThreadSuggestionReview readOnly={false} />);
    expect(screen.getByRole("button", { name: "Überall annehmen" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Alle verwerfen" })).toBeInTheDocument();
  });
});

describe("CodexDraftReview", () => {
  function renderReview(d: CodexExtractDraft = fourItems()) {
    showDraft(d);
    const View = () => {
      const current = useExtractionStore((s) => s.codexDraft);
      return <CodexDraftReview draft={current} onChange={store().setCodexDraft} readOnly={false} />;
    };
    return render(<View />);
  }

  it("all checked shows Accept all alone; unchecking one turns it into Apply selected (3)", async () => {
    renderReview();
    expect(screen.getByRole("button", { name: "Accept all" })).toHaveClass("btn-primary");
    expect(screen.queryByText(/^Apply selected/)).toBeNull();
    await userEvent.setup().click(screen.getByRole("checkbox", { name: "The Dock" }));
    expect(screen.getByRole("button", { name: "Apply selected (3)" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "Accept all" })).toBeNull();
  });

  // An unticked candidate is never created, whatever comes between the untick and the click.
  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string[]]>([
    ["the same draft read again", async () => showDraft(fourItems()), ["cand-character-sam"]],
    [
      "the same draft grown by one candidate",
      async () => showDraft(draft("codex-extract-1", { ...fourItems(), candidates: [...fourItems().candidates!, candidate("cand-place-port", "place", "The Port")] })),
      ["cand-character-sam", "cand-place-port"],
    ],
    ["a tick given back and taken again", async (user) => {
      await user.click(screen.getByRole("checkbox", { name: "The Dock" }));
      await user.click(screen.getByRole("checkbox", { name: "The Dock" }));
    }, ["cand-character-sam"]],
  ])("unticked stays unticked: %s", async (_name, between, sent) => {
    bridge.on("apply_codex_extract_decisions", () => ({ created: [], linked_chapters: 0, enriched: 0 }));
    bridge.on("list_codex_entries", () => []).on("open_project", () => ({ title: "T", structure: [] }));
    bridge.on("clear_codex_extract_draft", () => null);
    renderReview();
    const user = userEvent.setup();
    await user.click(screen.getByRole("checkbox", { name: "The Dock" }));
    await user.click(screen.getByRole("checkbox", { name: "The Accord" }));
    await between(user);
    expect(screen.queryByRole("button", { name: "Accept all" })).toBeNull();
    expect((screen.getByRole("checkbox", { name: "The Dock" }) as HTMLInputElement).checked).toBe(false);
    await user.click(screen.getByRole("button", { name: /^Apply selected/ }));
    await waitFor(() => expect(bridge.callsOf("apply_codex_extract_decisions")).toHaveLength(1));
    const args = bridge.callsOf("apply_codex_extract_decisions")[0].args.args as { accepted_candidate_ids: string[] };
    expect(args.accepted_candidate_ids).toEqual(sent);
  });

  it("check sets start again when the draft changes", async () => {
    renderReview();
    await userEvent.setup().click(screen.getByRole("checkbox", { name: "The Dock" }));
    showDraft(draft("codex-extract-2", { candidates: fourItems().candidates }));
    expect(screen.queryByText(/^Apply selected/)).toBeNull();
  });

  it("apply: the checked ids, then codex entries and project together, the toast, then the clear", async () => {
    const order: string[] = [];
    const log = (name: string, value: unknown) => () => {
      order.push(name);
      return value;
    };
    bridge.on("apply_codex_extract_decisions", log("apply", { created: [{ id: "a" }, { id: "b" }], linked_chapters: 1, enriched: 1 }));
    bridge.on("list_codex_entries", log("list", [{ id: "a", kind: "character", name: "Sam" }]));
    bridge.on("open_project", log("open", { title: "After", structure: [] }));
    bridge.on("clear_codex_extract_draft", () => {
      order.push(`clear:${useUiStore.getState().toasts.length}`);
      return null;
    });
    renderReview();
    const user = userEvent.setup();
    await user.click(screen.getByRole("checkbox", { name: "The Accord" }));
    await user.click(screen.getByRole("button", { name: "Apply selected (3)" }));
    await waitFor(() => expect(store().codexDraft).toBeNull());
    expect(bridge.callsOf("apply_codex_extract_decisions")[0].args).toEqual({
      args: { project_path: "/book", draft_id: "codex-extract-1", accepted_candidate_ids: ["cand-character-sam", "cand-place-dock"], accepted_enrichment_ids: ["enrich-mira"] },
    });
    expect(order).toEqual(["apply", "list", "open", "clear:1"]);
    expect(bridge.callsOf("clear_codex_extract_draft")[0].args).toEqual({ projectPath: "/book", draftId: "codex-extract-1" });
    expect(useUiStore.getState().toasts[0]).toMatchObject({ kind: "success", message: "Created 2 entries and linked 1 chapter. · 1 updated" });
    expect(useProjectStore.getState().codexEntries.map((e) => e.id)).toEqual(["a"]);
    expect(useProjectStore.getState().project).toMatchObject({ title: "After", path: "/book" });
    expect(screen.queryByTestId("codex-draft-review")).toBeNull();
  });

  it("after a successful apply the draft leaves even when the clear fails, and is never offered again", async () => {
    bridge.on("apply_codex_extract_decisions", () => ({ created: [{ id: "a" }], linked_chapters: 0, enriched: 0 }));
    bridge.on("list_codex_entries", () => []).on("open_project", () => ({ title: "T", structure: [] }));
    bridge.on("clear_codex_extract_draft", () => Promise.reject("permission denied: draft"));
    bridge.on("read_codex_extract_draft", () => fourItems());
    renderReview();
    await userEvent.setup().click(screen.getByRole("button", { name: "Accept all" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("permission denied: draft"));
    expect(store().codexDraft).toBeNull();
    expect(screen.queryByRole("button", { name: "Accept all" })).toBeNull();
    expect(useUiStore.getState().toasts[0].message).toBe("Created 1 entry and linked 0 chapters.");
    await act(() => store().refreshCodexDraft("/book"));
    expect(store().codexDraft).toBeNull();
    expect(bridge.callsOf("apply_codex_extract_decisions")).toHaveLength(1);
  });

  it("a failed apply shows its text and keeps the draft", async () => {
    bridge.on("apply_codex_extract_decisions", () => Promise.reject("codex extract draft not found: codex-extract-1"));
    renderReview();
    await userEvent.setup().click(screen.getByRole("button", { name: "Accept all" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("codex extract draft not found: codex-extract-1"));
    expect(store().codexDraft?.id).toBe("codex-extract-1");
    expect(bridge.callsOf("clear_codex_extract_draft")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Accept all" })).toBeEnabled();
  });

  it("Reject all clears the draft; a failure keeps it", async () => {
    bridge.on("clear_codex_extract_draft", () => Promise.reject("busy"));
    renderReview();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Reject all" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("busy"));
    expect(store().codexDraft).not.toBeNull();
    bridge.on("clear_codex_extract_draft", () => null);
    await user.click(screen.getByRole("button", { name: "Reject all" }));
    await waitFor(() => expect(store().codexDraft).toBeNull());
  });

  it.each([
    // [name, candidates after the merge, information]
    ["no change", 3, "No duplicates found to merge."],
    ["one merged", 2, "Merged 1 duplicate."],
    ["two merged", 1, "Merged 2 duplicates."],
  ])("merge: %s", async (_name, after, info) => {
    setAi({ action_models: { codex_extract: { provider: "openai", model: "gpt-5.6-terra" } }, api_keys: { openai: "k" } });
    const merged = deferred();
    bridge.on("consolidate_codex_candidates", () => merged.promise);
    renderReview();
    await userEvent.setup().click(screen.getByRole("button", { name: "Merge duplicates" }));
    expect(screen.getByRole("button", { name: "Merging…" })).toBeDisabled();
    expect(bridge.callsOf("consolidate_codex_candidates")[0].args).toEqual({
      args: { project_path: "/book", provider: "openai", model: "gpt-5.6-terra", draft_id: "codex-extract-1" },
    });
    await act(async () => {
      merged.resolve(draft("codex-extract-1", { candidates: fourItems().candidates!.slice(0, after), enrichments: fourItems().enrichments }));
      await flush();
    });
    expect(screen.getByRole("status")).toHaveTextContent(info);
    expect(store().codexDraft?.candidates).toHaveLength(after);
  });

  it("merging five candidates into four reports one duplicate", async () => {
    const five = draft("d5", { candidates: ["a", "b", "c", "d", "e"].map((x) => candidate(`cand-${x}`, "character", x.toUpperCase() + "x")) });
    bridge.on("consolidate_codex_candidates", () => ({ ...five, candidates: five.candidates!.slice(1) }));
    renderReview(five);
    await userEvent.setup().click(screen.getByRole("button", { name: "Merge duplicates" }));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("Merged 1 duplicate."));
  });

  it("merge progress: only this project's payloads, noop shows no box; failures and model errors in red", async () => {
    const merged = deferred();
    bridge.on("consolidate_codex_candidates", () => merged.promise);
    renderReview();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Merge duplicates" }));
    await flush();
    act(() => bridge.emit("codex-consolidate-progress", { project_path: "/elsewhere", state: "consolidating", cluster_index: 9, total_clusters: 9 }));
    expect(screen.queryByTestId("merge-progress")).toBeNull();
    act(() => bridge.emit("codex-consolidate-progress", { project_path: "/book", state: "starting", cluster_index: 0, total_clusters: 3 }));
    expect(screen.getByTestId("merge-progress")).toHaveTextContent("Starting consolidation…");
    act(() => bridge.emit("codex-consolidate-progress", { project_path: "/book", state: "consolidating", cluster_index: 1, total_clusters: 3 }));
    expect(screen.getByTestId("merge-progress")).toHaveTextContent("Merging duplicates… 1/3");
    expect((screen.getByTestId("merge-progress").querySelector(".extract-bar-fill") as HTMLElement).style.width).toMatch(/^33\.33/);
    act(() => bridge.emit("codex-consolidate-progress", { project_path: "/book", state: "done", cluster_index: 1, total_clusters: 1 }));
    expect(screen.getByTestId("merge-progress")).toHaveTextContent("Consolidation complete (1 cluster reviewed)");
    expect(screen.getByTestId("merge-progress").querySelector(".extract-bar")).toBeNull();
    act(() => bridge.emit("codex-consolidate-progress", { project_path: "/book", state: "noop", cluster_index: 0, total_clusters: 0 }));
    expect(screen.queryByTestId("merge-progress")).toBeNull();
    await act(async () => {
      merged.reject("model said no");
      await flush();
    });
    expect(screen.getByRole("alert")).toHaveTextContent("Consolidation failed: model said no");

    setAi({ action_models: { codex_extract: { provider: "cohere", model: "c" } }, api_keys: {} });
    await user.click(screen.getByRole("button", { name: "Merge duplicates" }));
    expect(screen.getByRole("alert")).toHaveTextContent("No API key configured for Cohere. Open AI Settings to add one.");
    expect(bridge.callsOf("consolidate_codex_candidates")).toHaveLength(1);
  });

  it("Merge duplicates needs two candidates", () => {
    renderReview(draft("d", { candidates: [candidate("c1", "lore", "One")] }));
    expect(screen.getByRole("button", { name: "Merge duplicates" })).toBeDisabled();
  });
});

describe("thread suggestions", () => {
  const s = (name: string, confidence: number, description = "", evidence = "") => ({ name, evidence, description, confidence });

  it("groups by name in reading order, takes the most confident description, orders by size then name", () => {
    const p = project("/book", [
      withSuggestions("a.md", "A", [s("Debt", 0.6, "low"), s("Zeal", 0.9)]),
      { type: "part", title: "P", children: [withSuggestions("b.md", "B", [s("Debt", 0.9, "high"), s("Ash", 0.8)])] },
      withSuggestions("c.md", "C", [s("Debt", 0.95, "  "), s(" Zeal ", 0.7)]),
    ]);
    const groups = groupThreadSuggestions(p);
    expect(groups.map((g) => [g.name, g.rows.map((r) => r.file), g.description])).toEqual([
      ["Debt", ["a.md", "b.md", "c.md"], "high"],
      ["Zeal", ["a.md", "c.md"], ""],
      ["Ash", ["b.md"], ""],
    ]);
  });

  it("one chapter offers Accept and Dismiss; three chapters Accept everywhere, sending the three files in one call", async () => {
    openProject([
      withSuggestions("a.md", "A", [s("Debt", 0.724, "", "owed money"), s("Solo", 0.6)]),
      withSuggestions("b.md", "B", [s("Debt", 0.8)]),
      withSuggestions("c.md", "C", [s("Debt", 0.9)]),
    ]);
    bridge.on("apply_thread_suggestions_bulk", () => ({ affected_chapters: 3 }));
    bridge.on("dismiss_thread_suggestions_bulk", () => ({ affected_chapters: 1 }));
    bridge.on("open_project", () => ({ title: "T", structure: [chapter("a.md"), chapter("b.md"), chapter("c.md")] }));
    render(<ThreadSuggestionReview readOnly={false} />);
    const [debt, solo] = screen.getAllByTestId("thread-group");
    expect(debt).toHaveTextContent("Debt3 chapters");
    expect(within(debt).getByText("72%")).toHaveAttribute(
      "title",
      "72% AI confidence: how sure the extraction model is that this chapter belongs to this thread. Suggestions below 55% are filtered out.",
    );
    expect(debt).toHaveTextContent("A“owed money”72%");
    expect(within(solo).getByRole("button", { name: "Accept" })).toBeInTheDocument();
    expect(within(solo).getByRole("button", { name: "Dismiss" })).toBeInTheDocument();
    expect(solo).toHaveTextContent("Solo1 chapter");
    const user = userEvent.setup();
    await user.click(within(debt).getByRole("button", { name: "Accept everywhere" }));
    await waitFor(() => expect(screen.queryAllByTestId("thread-group")).toHaveLength(0));
    expect(bridge.callsOf("apply_thread_suggestions_bulk").map((c) => c.args)).toEqual([
      { args: { project_path: "/book", files: ["a.md", "b.md", "c.md"], names: ["Debt"] } },
    ]);
    expect(useProjectStore.getState().project?.path).toBe("/book");
  });

  it.each([
    ["Accept", "apply_thread_suggestions_bulk"],
    ["Dismiss", "dismiss_thread_suggestions_bulk"],
  ])("a failed reload after %s shows its text and keeps the list", async (label, command) => {
    openProject([withSuggestions("a.md", "A", [s("Debt", 0.7)])]);
    bridge.on(command, () => ({ affected_chapters: 1 }));
    bridge.on("open_project", () => Promise.reject("project.json is not valid JSON"));
    render(<ThreadSuggestionReview readOnly={false} />);
    await userEvent.setup().click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("project.json is not valid JSON"));
    expect(bridge.callsOf(command)).toHaveLength(1);
    expect(screen.getAllByTestId("thread-group")).toHaveLength(1);
    expect(screen.getByRole("button", { name: label })).toBeEnabled();
  });

  it("a failed action shows its text; read-only shows no buttons", async () => {
    openProject([withSuggestions("a.md", "A", [s("Debt", 0.7)]), withSuggestions("b.md", "B", [s("Debt", 0.7)])]);
    bridge.on("dismiss_thread_suggestions_bulk", () => Promise.reject("chapter not found: b.md"));
    const { rerender } = render(<ThreadSuggestionReview readOnly={false} />);
    await userEvent.setup().click(screen.getByRole("button", { name: "Dismiss all" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("chapter not found: b.md"));
    expect(bridge.callsOf("open_project")).toHaveLength(0);
    rerender(<ThreadSuggestionReview readOnly />);
    expect(screen.queryByRole("button")).toBeNull();
  });
});
