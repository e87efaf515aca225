import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "@testing-library/react";
import {
  cancelExtraction,
  extractAll,
  extractChapter,
  listenExtractionProgress,
  progressFromEvent,
  syncCodexDraft,
  type ProgressEvent,
} from "../../../src/features/extraction/extractionRunner";
import { useExtractionStore, type ExtractionProgress } from "../../../src/features/extraction/extractionStore";
import { buttonCaption, buttonTooltip, extractPercent, progressStatus } from "../../../src/features/extraction/progressText";
import { shortRelativeTime } from "../../../src/features/extraction/shortRelativeTime";
import { de } from "../../../src/i18n/de";
import { registerDictionary } from "../../../src/i18n/translate";
import { setLocalReadinessGate } from "../../../src/features/models/catalogue";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { registerExtractAll, extractAll as shortcutExtractAll } from "../../../src/features/write/extractionSeam";
import { flush, type FakeBridge } from "../../support/fakeBridge";
import { chapter } from "../../support/reset";
import { T0, deferred, draft, openProject, resetExtraction, setAi } from "./support";

const store = () => useExtractionStore.getState();
let bridge: FakeBridge;

beforeEach(() => {
  bridge = resetExtraction();
  openProject([chapter("chapters/a.md", "Alpha")]);
});
afterEach(() => registerExtractAll(null));

const unifiedReply = (id = "codex-extract-1") => ({
  codex_draft: draft(id),
  thread_chapters_updated: ["chapters/a.md"],
  degraded_chapters: [],
});

describe("runs", () => {
  it("separate mode: a Stop during the codex pass ends the run when it replies, without the thread pass", async () => {
    setAi({ extract_mode: "separate" });
    const codex = deferred();
    bridge.on("extract_codex_candidates", () => codex.promise).on("cancel_extraction", () => null);
    bridge.on("extract_threads", () => null);
    const run = extractAll();
    await flush();
    expect(store().busy).toBe(true);
    expect(store().progress?.source).toBe("codex");
    await cancelExtraction();
    expect(store().cancelling).toBe(true);
    expect(bridge.callsOf("cancel_extraction")).toHaveLength(1);
    codex.resolve(draft("d"));
    await run;
    expect(bridge.callsOf("extract_threads")).toHaveLength(0);
    expect(store()).toMatchObject({ busy: false, cancelling: false, error: null });
    expect(store().progress?.phase).toBe("done");
  });

  it("separate mode without a Stop runs the codex pass, then the thread pass, with one model", async () => {
    setAi({ extract_mode: "separate", default_model: { provider: "anthropic", model: "claude-sonnet-5" }, api_keys: { anthropic: "k" } });
    bridge.on("extract_codex_candidates", () => draft("d")).on("extract_threads", () => null);
    await extractAll("both");
    expect(bridge.calls.map((c) => c.name)).toEqual(["extract_codex_candidates", "extract_threads"]);
    const args = { args: { project_path: "/book", provider: "anthropic", model: "claude-sonnet-5" } };
    expect(bridge.callsOf("extract_codex_candidates")[0].args).toEqual(args);
    expect(bridge.callsOf("extract_threads")[0].args).toEqual(args);
    expect(store().lastSuccessAt).toBe(new Date(T0).toISOString());
  });

  it.each([
    // [name, mode, start, expected args of extract_chapter_unified beyond the model]
    ["threads axis in separate mode", "separate", () => extractAll("threads"), { axis: "threads" }],
    ["codex axis in separate mode", "separate", () => extractAll("codex"), { axis: "codex" }],
    ["one chapter in separate mode", "separate", () => extractChapter("chapters/a.md", "both"), { chapter_file: "chapters/a.md", axis: "both" }],
    ["one chapter, threads only", "unified", () => extractChapter("chapters/a.md", "threads"), { chapter_file: "chapters/a.md", axis: "threads" }],
    ["both axes in unified mode", "unified", () => extractAll("both"), { axis: "both" }],
    ["the shortcut and auto extract send both axes and no chapter", "separate-or-unified", () => extractAll(), { axis: "both" }],
  ] as const)("%s calls extract_chapter_unified", async (_name, mode, start, extra) => {
    setAi({ extract_mode: mode === "separate" ? "separate" : "unified" });
    bridge.on("extract_chapter_unified", () => unifiedReply());
    await start();
    expect(bridge.calls.map((c) => c.name)).toEqual(["extract_chapter_unified"]);
    expect(bridge.calls[0].args).toEqual({
      args: { project_path: "/book", provider: "gemma_local", model: "gemma4-auto-local", ...extra },
    });
  });

  it("the shortcut in separate mode is a whole-book separate run", async () => {
    setAi({ extract_mode: "separate" });
    bridge.on("extract_codex_candidates", () => draft("d")).on("extract_threads", () => null);
    await extractAll();
    expect(bridge.calls.map((c) => c.name)).toEqual(["extract_codex_candidates", "extract_threads"]);
  });

  it("a unified reply ends the run: report, draft and success time kept", async () => {
    bridge.on("extract_chapter_unified", () => unifiedReply("codex-extract-9"));
    const reply = await extractAll();
    expect(reply?.codex_draft?.id).toBe("codex-extract-9");
    expect(store().lastUnifiedReport?.thread_chapters_updated).toEqual(["chapters/a.md"]);
    expect(store().codexDraft?.id).toBe("codex-extract-9");
    expect(store().lastSuccessAt).toBe("2026-03-01T12:00:00.000Z");
  });

  it("a failed command ends the run with its text; the progress keeps its counts as an error", async () => {
    const call = deferred();
    bridge.on("extract_chapter_unified", () => call.promise);
    const stop = listenExtractionProgress();
    const run = extractAll();
    await flush();
    bridge.emit("unified-extract-progress", { state: "extracting", stage: "codex", completed_steps: 2, total_steps: 5, codex_candidates_found: 4 });
    call.reject("anthropic api 503 Service Unavailable: busy");
    await run;
    stop();
    expect(store().error).toBe("anthropic api 503 Service Unavailable: busy");
    expect(store().lastSuccessAt).toBeNull();
    expect(store().progress).toMatchObject({
      phase: "error", stage: "codex", completedSteps: 2, totalSteps: 5, codexCandidates: 4, error: "anthropic api 503 Service Unavailable: busy",
    });
    expect(buttonCaption(store(), "both")).toBe("Extract");
  });

  it("nothing starts without a project, during a run, or twice from a double press", async () => {
    const call = deferred();
    bridge.on("extract_chapter_unified", () => call.promise);
    act(() => useProjectStore.getState().setProject(null));
    await extractAll();
    expect(bridge.calls).toHaveLength(0);
    openProject([chapter("chapters/a.md")]);
    const first = extractAll();
    const second = extractAll();
    await flush();
    await extractAll();
    expect(bridge.callsOf("extract_chapter_unified")).toHaveLength(1);
    call.resolve(unifiedReply());
    await Promise.all([first, second]);
  });

  it("a provider without a key stores the error and starts nothing", async () => {
    setAi({ default_model: { provider: "anthropic", model: "claude-sonnet-5" }, api_keys: {} });
    await extractAll();
    expect(bridge.calls).toHaveLength(0);
    expect(store().error).toBe("No API key configured for Anthropic. Open AI Settings to add one.");
    expect(store().busy).toBe(false);
    expect(buttonTooltip(store(), "both")).toBe("Last run failed: No API key configured for Anthropic. Open AI Settings to add one.");
  });

  it("the action key extract wins over the default model", async () => {
    setAi({ action_models: { extract: { provider: "groq", model: "llama-x" }, codex_extract: { provider: "openai", model: "o" } }, api_keys: { groq: "k" } });
    bridge.on("extract_chapter_unified", () => unifiedReply());
    await extractAll();
    expect(bridge.calls[0].args).toEqual({ args: { project_path: "/book", provider: "groq", model: "llama-x", axis: "both" } });
  });

  it("a local model that is not ready (the download declined) starts nothing; a ready one starts", async () => {
    const asked: string[] = [];
    const answer = deferred<boolean>();
    setLocalReadinessGate((model) => {
      asked.push(model);
      return answer.promise;
    });
    bridge.on("extract_chapter_unified", () => unifiedReply());
    const run = extractAll();
    await flush();
    expect(store().busy).toBe(false);
    answer.resolve(false);
    await run;
    expect(asked).toEqual(["gemma4-auto-local"]);
    expect(bridge.calls).toHaveLength(0);
    setLocalReadinessGate(async () => true);
    await extractAll();
    expect(bridge.callsOf("extract_chapter_unified")).toHaveLength(1);
  });

  it("cancel does nothing without a run", async () => {
    await cancelExtraction();
    expect(bridge.calls).toHaveLength(0);
    expect(store().cancelling).toBe(false);
  });

  it("Mod-E reaches the runner through the seam once the draft sync is mounted", async () => {
    bridge.on("extract_chapter_unified", () => unifiedReply()).on("read_codex_extract_draft", () => null).on("open_project", () => ({ title: "T", structure: [] }));
    registerExtractAll(() => void extractAll());
    shortcutExtractAll();
    await flush();
    expect(bridge.callsOf("extract_chapter_unified")[0].args).toEqual({
      args: { project_path: "/book", provider: "gemma_local", model: "gemma4-auto-local", axis: "both" },
    });
  });
});

describe("progress events", () => {
  const prev: ExtractionProgress = {
    source: "codex", phase: "extracting", stage: "codex", completedSteps: 1, totalSteps: 3, projectPath: "/book",
    chapterIndex: 1, totalChapters: 3, currentChapter: null, currentChapterTitle: null, codexCandidates: 7, threadSuggestions: 5, model: "m", error: null,
  };

  it.each([
    // [event, payload, expected fields]
    [
      "unified-extract-progress",
      { project_path: "/other", state: "extracting", stage: "digest", completed_steps: 4, total_steps: 9, chapter_index: 1, total_chapters: 3,
        current_chapter: "chapters/b.md", current_chapter_title: "Bee", codex_candidates_found: 2, thread_suggestions_found: 3, model: "m1", error: null },
      { source: "unified", phase: "extracting", stage: "digest", completedSteps: 4, totalSteps: 9, chapterIndex: 1, totalChapters: 3,
        currentChapter: "chapters/b.md", currentChapterTitle: "Bee", codexCandidates: 2, threadSuggestions: 3, projectPath: "/other", model: "m1", error: null },
    ],
    [
      "codex-extract-progress",
      { project_path: "/book", chapter_index: 2, total_chapters: 4, current_chapter: "chapters/c.md", candidates_found: 9, model: "m2" },
      { source: "codex", phase: "extracting", stage: "codex", completedSteps: 2, totalSteps: 4, currentChapterTitle: null, codexCandidates: 9, threadSuggestions: 5 },
    ],
    [
      "threads-extract-progress",
      { project_path: "/book", state: "saved", chapter_index: 3, total_chapters: 3, suggestions_added: 6, model: "m3" },
      { source: "threads", phase: "done", stage: "threads", completedSteps: 3, totalSteps: 3, codexCandidates: 7, threadSuggestions: 6 },
    ],
    [
      "threads-extract-progress",
      { state: "skipped", chapter_index: 1, total_chapters: 3, suggestions_added: 0 },
      { phase: "extracting", codexCandidates: 7 },
    ],
    [
      "threads-extract-progress",
      { state: "error", chapter_index: 1, total_chapters: 3, error: "boom" },
      { phase: "error", error: "boom" },
    ],
  ] as const)("%s %j", (event, payload, expected) => {
    expect(progressFromEvent(event as ProgressEvent, payload, prev)).toMatchObject(expected);
  });

  it("counts not carried by the event are 0 without a previous progress", () => {
    expect(progressFromEvent("codex-extract-progress", { state: "starting" }, null).threadSuggestions).toBe(0);
    expect(progressFromEvent("threads-extract-progress", { state: "starting" }, null).codexCandidates).toBe(0);
  });

  it("the listener feeds the store from every project's events until stopped", async () => {
    const stop = listenExtractionProgress();
    await flush();
    bridge.emit("codex-extract-progress", { project_path: "/elsewhere", chapter_index: 1, total_chapters: 2, candidates_found: 3, error: "x" });
    expect(store().progress).toMatchObject({ source: "codex", codexCandidates: 3, projectPath: "/elsewhere" });
    expect(store().error).toBe("x");
    bridge.emit("threads-extract-progress", { state: "extracting", chapter_index: 2, total_chapters: 2, suggestions_added: 4 });
    expect(store().progress).toMatchObject({ source: "threads", codexCandidates: 3, threadSuggestions: 4 });
    stop();
    bridge.emit("unified-extract-progress", { state: "done" });
    expect(store().progress?.source).toBe("threads");
  });
});

describe("draft sync", () => {
  it("reads the draft on mount and after a run, reloads the project, and ignores a failed reload", async () => {
    let reads = 0;
    bridge.on("read_codex_extract_draft", () => (++reads === 1 ? draft("d1") : draft("d2")));
    bridge.on("open_project", () => ({ title: "Reloaded", structure: [chapter("chapters/a.md")] }));
    const stop = syncCodexDraft();
    await flush();
    expect(store().codexDraft?.id).toBe("d1");
    act(() => store().beginRun("/book", "unified"));
    act(() => store().endRun(null, null));
    await flush();
    expect(store().codexDraft?.id).toBe("d2");
    expect(useProjectStore.getState().project).toMatchObject({ title: "Reloaded", path: "/book" });
    expect(bridge.callsOf("open_project")[0].args).toEqual({ path: "/book" });

    bridge.on("open_project", () => Promise.reject("gone"));
    act(() => store().beginRun("/book", "unified"));
    act(() => store().endRun(null, "x"));
    await flush();
    expect(useProjectStore.getState().project?.title).toBe("Reloaded");
    stop();
  });

  it("follows the open project: none without one, read again with another; a failed read keeps the draft", async () => {
    bridge.on("read_codex_extract_draft", (a) => (a.projectPath === "/two" ? draft("two") : draft("one")));
    const stop = syncCodexDraft();
    await flush();
    expect(store().codexDraft?.id).toBe("one");
    act(() => useProjectStore.getState().setProject(null));
    expect(store().codexDraft).toBeNull();
    openProject([], "/two");
    await flush();
    expect(store().codexDraft?.id).toBe("two");
    bridge.on("read_codex_extract_draft", () => Promise.reject("io"));
    await store().refreshCodexDraft("/two");
    expect(store().codexDraft?.id).toBe("two");
    stop();
  });

  it("a draft applied in this window reads as none from then on (refresh, run report, set)", async () => {
    bridge.on("read_codex_extract_draft", () => draft("applied"));
    await store().refreshCodexDraft("/book");
    expect(store().codexDraft?.id).toBe("applied");
    store().markDraftApplied("applied");
    store().setCodexDraft(null);
    await store().refreshCodexDraft("/book");
    expect(store().codexDraft).toBeNull();
    store().beginRun("/book", "unified");
    store().endRun({ codex_draft: draft("applied"), thread_chapters_updated: [], degraded_chapters: [] }, null);
    expect(store().codexDraft).toBeNull();
    store().setCodexDraft(draft("applied"));
    expect(store().codexDraft).toBeNull();
    store().setCodexDraft(draft("fresh"));
    expect(store().codexDraft?.id).toBe("fresh");
  });
});

describe("button and panel texts", () => {
  const progress = (completed: number, total: number, extra: Partial<ExtractionProgress> = {}): ExtractionProgress => ({
    source: "unified", phase: "extracting", stage: null, completedSteps: completed, totalSteps: total, projectPath: "/b", chapterIndex: 0,
    totalChapters: 0, currentChapter: null, currentChapterTitle: null, codexCandidates: 0, threadSuggestions: 0, model: "", error: null, ...extra,
  });

  it.each([
    // [run, axis, caption, tooltip]
    [{ busy: true, cancelling: false, progress: progress(2, 5), error: null }, "both", "Stop · 40%", "Click to stop"],
    [{ busy: true, cancelling: true, progress: progress(2, 5), error: null }, "both", "Stopping…", "Stopping: the request in flight is ended; chapters already done are kept"],
    [{ busy: false, cancelling: false, progress: null, error: "x" }, "both", "Extract", "Last run failed: x"],
    [{ busy: false, cancelling: false, progress: null, error: null }, "both", "Extract", "Extract codex & threads from every chapter. Ctrl+E"],
    [{ busy: false, cancelling: false, progress: null, error: null }, "codex", "Extract codex", "Extract codex from every chapter. Ctrl+E"],
    [{ busy: false, cancelling: false, progress: null, error: null }, "threads", "Extract threads", "Extract threads from every chapter. Ctrl+E"],
    [{ busy: true, cancelling: false, progress: progress(0, 0), error: null }, "both", "Stop · 0%", "Click to stop"],
  ] as const)("caption %#: %s", (run, axis, caption, tooltip) => {
    expect(buttonCaption(run, axis)).toBe(caption);
    expect(buttonTooltip(run, axis)).toBe(tooltip);
  });

  it("the percent rounds and never passes 100", () => {
    expect(extractPercent(progress(1, 3))).toBe(33);
    expect(extractPercent(progress(7, 5))).toBe(100);
    expect(extractPercent(null)).toBe(0);
  });

  it.each([
    [progress(0, 1, { phase: "starting" }), true, "Stopping…"],
    [progress(0, 1, { phase: "starting", stage: "digest" }), false, "Starting…"],
    [progress(1, 1, { phase: "done", stage: "codex" }), false, "Done"],
    [progress(0, 1, { stage: "digest", currentChapter: "chapters/a.md", currentChapterTitle: "Alpha" }), false, "Analyzing “Alpha”…"],
    [progress(0, 1, { stage: "codex", currentChapter: "chapters/a.md" }), false, "Finding characters, places & lore in “chapters/a.md”…"],
    [progress(0, 1, { stage: "threads" }), false, "Tracing threads in this chapter…"],
    [progress(0, 1, { phase: "cancelled" }), false, "Working…"],
  ] as const)("status line %#: %s", (p, cancelling, text) => {
    expect(progressStatus(p, cancelling)).toBe(text);
  });
});

describe("run texts in German", () => {
  beforeEach(() => registerDictionary("de", de));
  const running = (extra: Partial<ExtractionProgress>): ExtractionProgress => ({
    source: "unified", phase: "extracting", stage: null, completedSteps: 1, totalSteps: 4, projectPath: "/b", chapterIndex: 0,
    totalChapters: 0, currentChapter: null, currentChapterTitle: null, codexCandidates: 0, threadSuggestions: 0, model: "", error: null, ...extra,
  });

  it("the caption, tooltip, status line and relative time follow the locale", () => {
    const busy = { busy: true, cancelling: false, progress: running({}), error: null };
    expect(buttonCaption(busy, "both", "de")).toBe("Anhalten · 25 %");
    expect(buttonTooltip({ ...busy, busy: false, error: "x" }, "codex", "de")).toBe("Letzter Durchlauf fehlgeschlagen: x");
    expect(progressStatus(running({ stage: "digest", currentChapterTitle: "Alpha" }), false, "de")).toBe("„Alpha“ wird analysiert…");
    expect(progressStatus(running({ stage: "threads" }), false, "de")).toBe("Handlungsstränge in diesem Kapitel werden verfolgt…");
    expect(shortRelativeTime(new Date(T0 - 61_000).toISOString(), T0, "de")).toBe("vor 1 Min.");
  });
});

describe("shortRelativeTime", () => {
  const at = (seconds: number) => new Date(T0 - seconds * 1000).toISOString();
  it.each([
    [at(59), "just now"],
    [at(61), "1m ago"],
    [at(61 * 60), "1h ago"],
    [at(25 * 3600), "1d ago"],
    [at(-30), "just now"],
    ["not a time", "not a time"],
  ])("%s is %s", (text, expected) => {
    expect(shortRelativeTime(text, T0)).toBe(expected);
  });
});
