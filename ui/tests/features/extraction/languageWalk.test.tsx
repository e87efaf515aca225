import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChapterNode } from "../../../src/base/types";
import { ExtractButton } from "../../../src/features/extraction/ExtractButton";
import { ExtractionView } from "../../../src/features/extraction/ExtractionView";
import { useExtractionStore, type ExtractionProgress } from "../../../src/features/extraction/extractionStore";
import { ModelCatalogue, PROVIDERS } from "../../../src/features/models";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { ToastStack } from "../../../src/shell/ToastStack";
import { flush, type FakeBridge } from "../../support/fakeBridge";
import { untranslatedInView } from "../../support/languageWalk";
import { chapter } from "../../support/reset";
import { T0, candidate, deferred, draft, openProject, resetExtraction, setAi } from "./support";

// The book's and the model's own words, shown as they are in every language.
const NAMES = ["Ωalpha", "Ωbee", "Ωsam", "Ωdock", "Ωaccord", "Ωnote", "Ωmira", "Ωfact", "Ωquote", "Ωdebt", "Ωfeud", "Ωfailure", "Ωsummary", "Ωtag", "Ωalias", "Ωdesc"];
// Texts every language keeps: the providers' and the models' names.
const KEPT = [...PROVIDERS.map((p) => p.label), ...ModelCatalogue.map((m) => m.label)];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;
const mark = (key: keyof typeof en) => `⟦${en[key]}⟧`;

const store = () => useExtractionStore.getState();
let bridge: FakeBridge;

const withSuggestions = (file: string, title: string, suggestions: object[]): ChapterNode => ({ ...chapter(file, title), thread_suggestions: suggestions });
const BOOK = [
  withSuggestions("chapters/a.md", "Ωalpha", [
    { name: "Ωdebt", evidence: "Ωquote", description: "Ωdesc", confidence: 0.7 },
    { name: "Ωfeud", evidence: "", description: "", confidence: 0.6 },
  ]),
  withSuggestions("chapters/b.md", "Ωbee", [{ name: "Ωdebt", evidence: "Ωquote", description: "", confidence: 0.8 }]),
];
const fullDraft = () =>
  draft("d1", {
    candidates: [
      candidate("c1", "character", "Ωsam", { aliases: ["Ωalias"], tags: ["Ωtag"], summary: "Ωsummary", chapter_files: ["chapters/a.md", "chapters/b.md"],
        evidence: [{ chapter_file: "chapters/a.md", chapter_title: "Ωalpha", quote: "Ωquote" }] }),
      candidate("c2", "place", "Ωdock", { chapter_files: ["chapters/a.md"] }),
      candidate("c3", "lore", "Ωaccord"),
      candidate("c4", "note", "Ωnote"),
    ],
    enrichments: [{ id: "e1", entry_id: "mira", name: "Ωmira", new_facts: ["Ωfact"], confidence: 0.5, evidence: [] }],
  });

const running = (over: Partial<ExtractionProgress>) => () => {
  store().beginRun("/book", "unified");
  store().setProgress({ ...store().progress!, completedSteps: 1, totalSteps: 4, codexCandidates: 3, threadSuggestions: 1, currentChapterTitle: "Ωalpha", ...over });
  store().setCodexDraft(fullDraft());
};

const withKey = () => setAi({ api_keys: { anthropic: "saved" }, default_model: { provider: "anthropic", model: "claude-sonnet-5" } });

// Each view: how the store is set up, the view, and what is done on it once drawn.
const VIEWS: [string, () => void, () => ReactElement, (() => Promise<void>)?][] = [
  ["nothing to review, no model", () => setAi({ api_keys: {} }), () => <ExtractionView />],
  [
    "nothing to review after a run, with its estimate",
    () => {
      withKey();
      useExtractionStore.setState({ lastSuccessAt: new Date(T0 - 5 * 60_000).toISOString() });
      bridge.on("estimate_unified_extract_cost", () => ({ call_count: 3, total_usd_low: 0.1, total_usd_high: 0.4 }));
      setAi({ extract_mode: "unified" });
    },
    () => <ExtractionView />,
  ],
  [
    "a failed run",
    () => {
      setAi({ api_keys: {} });
      store().beginRun("/book", "unified");
      store().endRun(null, "Ωfailure");
    },
    () => (
      <>
        <ExtractionView />
        <ExtractButton axis="codex" />
        <ExtractButton axis="threads" />
      </>
    ),
  ],
  ...(
    [
      ["starting", { phase: "starting", stage: null }],
      ["reading", { phase: "extracting", stage: "digest" }],
      ["finding codex", { phase: "extracting", stage: "codex", currentChapterTitle: null, currentChapter: null }],
      ["tracing threads", { phase: "extracting", stage: "threads" }],
      ["other stage", { phase: "extracting", stage: "other" }],
      ["done", { phase: "done", stage: null }],
    ] as const
  ).map(([name, over]): [string, () => void, () => ReactElement] => [
    `a run: ${name}`,
    running(over),
    () => (
      <>
        <ExtractionView />
        <ExtractButton axis="codex" />
      </>
    ),
  ]),
  [
    "a run stopping",
    () => {
      running({ phase: "extracting", stage: "codex" })();
      store().markCancelling();
    },
    () => <ExtractionView />,
  ],
  [
    "degraded chapters of the last run",
    () =>
      useExtractionStore.setState({
        lastUnifiedReport: {
          codex_draft: null,
          thread_chapters_updated: [],
          degraded_chapters: [
            { chapter_file: "chapters/a.md", chapter_title: "Ωalpha", sections: ["codex", "threads"] },
            { chapter_file: "chapters/b.md", chapter_title: "Ωbee", sections: ["threads"] },
          ],
        },
      }),
    () => <ExtractionView />,
  ],
  [
    "the draft and the thread suggestions to review, one item unticked",
    () => {
      withKey();
      store().setCodexDraft(fullDraft());
    },
    () => <ExtractionView />,
    async () => {
      fireEvent.click(screen.getAllByRole("checkbox")[1]);
    },
  ],
  [
    "the draft with updates only",
    () => store().setCodexDraft(draft("d2", { enrichments: fullDraft().enrichments })),
    () => <ExtractionView />,
  ],
  ...(
    [
      ["starting", { state: "starting", cluster_index: 0, total_clusters: 3 }],
      ["merging", { state: "consolidating", cluster_index: 1, total_clusters: 3 }],
      ["done", { state: "done", cluster_index: 2, total_clusters: 2 }],
    ] as const
  ).map(([name, payload]): [string, () => void, () => ReactElement, () => Promise<void>] => [
    `merging duplicates: ${name}`,
    () => {
      withKey();
      store().setCodexDraft(fullDraft());
      bridge.on("consolidate_codex_candidates", () => deferred().promise);
    },
    () => <ExtractionView />,
    async () => {
      fireEvent.click(screen.getByText(mark("codex.extract.mergeDuplicates")));
      await act(() => flush());
      act(() => bridge.emit("codex-consolidate-progress", { project_path: "/book", ...payload }));
      expect(screen.getByTestId("merge-progress")).toBeInTheDocument();
    },
  ]),
  ...(
    [
      ["merged", () => draft("d1", { candidates: fullDraft().candidates!.slice(1) })],
      ["no duplicates", () => fullDraft()],
      ["failed", () => Promise.reject("Ωfailure")],
    ] as const
  ).map(([name, reply]): [string, () => void, () => ReactElement, () => Promise<void>] => [
    `merging duplicates ended: ${name}`,
    () => {
      withKey();
      store().setCodexDraft(fullDraft());
      bridge.on("consolidate_codex_candidates", reply);
    },
    () => <ExtractionView />,
    async () => {
      fireEvent.click(screen.getByText(mark("codex.extract.mergeDuplicates")));
      await act(() => flush());
      await waitFor(() => expect(document.querySelector(".extract-info-box, .extract-error-box")).not.toBeNull());
    },
  ]),
  [
    "merging without a model",
    () => {
      setAi({ api_keys: {} });
      store().setCodexDraft(fullDraft());
    },
    () => <ExtractionView />,
    async () => {
      fireEvent.click(screen.getByText(mark("codex.extract.mergeDuplicates")));
      await act(() => flush());
    },
  ],
  [
    "the draft applied, with its report",
    () => {
      store().setCodexDraft(fullDraft());
      bridge.on("apply_codex_extract_decisions", () => ({ created: ["a", "b"], linked_chapters: 1, enriched: 1 }));
      bridge.on("list_codex_entries", () => []);
      bridge.on("open_project", () => ({ path: "/book", title: "Ωalpha", structure: BOOK }));
      bridge.on("clear_codex_extract_draft", () => Promise.reject("Ωfailure"));
    },
    () => (
      <>
        <ExtractionView />
        <ToastStack />
      </>
    ),
    async () => {
      fireEvent.click(screen.getByText(mark("codex.extract.acceptAll")));
      await act(() => flush());
      await waitFor(() => expect(document.querySelector(".toast")).not.toBeNull());
    },
  ],
  ...(["both", "codex", "threads"] as const).flatMap((axis) =>
    (
      [
        ["priced", { call_count: 1, total_usd_low: 0.002, total_usd_high: 0.3 }],
        ["unpriced", { call_count: 4, total_usd_low: null, total_usd_high: null }],
      ] as const
    ).map(([price, estimate]): [string, () => void, () => ReactElement, () => Promise<void>] => [
      `the ${axis} button with a ${price} estimate`,
      () => {
        withKey();
        bridge.on("estimate_unified_extract_cost", () => estimate);
        bridge.on("estimate_codex_extract_cost", () => estimate);
        bridge.on("estimate_threads_extract_cost", () => estimate);
      },
      () => <ExtractButton axis={axis} />,
      async () => {
        await waitFor(() => expect(screen.getByRole("button").title + (screen.queryByTestId("extract-estimate")?.title ?? "")).toContain("\n"));
      },
    ]),
  ),
];

beforeEach(() => {
  bridge = resetExtraction();
  bridge.fallback = () => null;
  openProject(BOOK);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => cleanup());

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the extraction views in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (_name, setUp, view, open) => {
    const draw = () => {
      act(() => setUp());
      return view();
    };
    expect(await untranslatedInView(code, LANGUAGES[code], draw, open, NAMES, KEPT)).toEqual([]);
  });
});
