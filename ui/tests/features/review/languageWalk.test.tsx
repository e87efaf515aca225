import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, CodexEntry } from "../../../src/base/types";
import { allFrameworks } from "../../../src/common/frameworks";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { CodexEntryEditor } from "../../../src/features/review/CodexEntryEditor";
import { CodexPeek } from "../../../src/features/review/CodexPeek";
import { HistoryPanel } from "../../../src/features/review/HistoryPanel";
import { InspectorPanel } from "../../../src/features/review/InspectorPanel";
import { RevisionPanel } from "../../../src/features/review/RevisionPanel";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { untranslatedText, withMarkedDictionary } from "../../support/languageWalk";
import { chapter, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

// The assistant's panel has its own walk with its feature; here it is a stand-in.
vi.mock("../../../src/features/assistant", () => ({ AiPanel: () => null }));

const PATH = "/books/walk";
// The book's and the author's own words, shown as they are in every language.
const NAMES = ["Ωbook", "Ωone", "Ωtwo", "Ωsam", "Ωada", "Ωmaya", "Ωharbour", "Ωgrief", "Ωrevenge", "Ωtag", "Ωnote", "Ωquote", "Ωtext", "Ωpurpose", "Ωtimeline", "Ωbody", "Ωalias", "Ωerror", "Ωnotes"];
// Texts every language keeps: the frameworks' names and beats, the text's own TODO and FIXME
// marks, the snapshot stamps and story dates as the author wrote them.
const KEPT: string[] = [
  ...allFrameworks([]).flatMap((f) => [f.label, ...f.beats.flatMap((b) => [b.name, b.hint ?? "", b.description ?? ""])]),
  "TODO",
  "FIXME",
];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;

const A = "chapters/a.md";
const sam: CodexEntry = { id: "c1", kind: "character", name: "Ωsam", aliases: ["Ωalias"], tags: ["Ωtag"], body: "Ωbody" };
const ada: CodexEntry = { id: "c2", kind: "place", name: "Ωada", aliases: [], tags: [], body: "" };
const TEXT = "Ωsam Ωada Ωtext.\nTODO: Ωtext\n\nΩsam FIXME - Ωtext Ωada.";

function node(over: Partial<ChapterNode> = {}): ChapterNode {
  return {
    ...chapter(A, "Ωone"),
    status: "revised",
    pov: "Ωmaya",
    setting: "Ωharbour",
    timeline: "Ωtimeline",
    purpose: "Ωpurpose",
    notes: "Ωnotes",
    story_date: "2021-02-03",
    tension: 6,
    beat: "catalyst",
    needs_work: true,
    revision_round: 2,
    tags: ["Ωtag"],
    characters: ["Ωsam"],
    threads: ["Ωgrief"],
    thread_suggestions: [{ name: "Ωrevenge", confidence: 0.8, evidence: "Ωtext" }],
    codex_refs: ["c2"],
    annotations: [
      { id: "n1", from: 0, to: 4, quote: "Ωquote", body: "Ωnote", done: false, created: new Date(Date.now() - 3 * 86_400_000).toISOString() },
      { id: "n2", from: 5, to: 9, quote: "", body: "Ωnote", done: true, created: new Date(Date.now() - 90 * 60_000).toISOString() },
    ],
    ...over,
  } as ChapterNode;
}

let bridge: FakeBridge;
let raised: string[];

beforeEach(() => {
  localStorage.clear();
  resetStores();
  raised = [];
  bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("read_chapter", () => TEXT);
  bridge.on("list_snapshots", () => [
    { stamp: "20250102-030405", words: 1200 },
    { stamp: "20250101-010101", words: 900 },
  ]);
  bridge.on("read_snapshot", () => Array.from({ length: 700 }, (_, i) => `Ωtext ${i}`).join("\n"));
  bridge.on("read_codex_entry", (a) => (a.id === "c1" ? sam : ada));
  bridge.on("search_project", () => [{ file: A, line: 1, col: 0, match_start: 0, match_end: 4, preview: "Ωsam Ωtext", matched: "Ωsam" }]);
  bridge.on("plugin:dialog|message", (a) => {
    raised.push(String(a.message), String(a.title ?? ""));
    return "Cancel";
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => cleanup());

function openBook(over: Partial<ChapterNode> = {}, active = true) {
  const s = useProjectStore.getState();
  s.setProject(project(PATH, [node(over), chapter("chapters/b.md", "Ωtwo")], { title: "Ωbook", target_word_count: 80000, beats_framework: "save-the-cat" }));
  s.setCodexEntries([sam, ada]);
  EditorStateCache.set(A, { doc: { toString: () => TEXT } } as never);
  s.updateChapterWords(A, 1234);
  if (active) s.openChapterTab(A);
}

const click = async (text: string) => {
  const target = screen.queryAllByText(text)[0] ?? screen.queryAllByLabelText(text)[0] ?? screen.queryAllByTitle(text)[0];
  expect(target, text).toBeDefined();
  await act(async () => {
    fireEvent.click(target);
    await flush(40);
  });
};
const marked = (key: keyof typeof en) => `⟦${en[key]}⟧`;

// Each view: how the book is set, how the view is drawn, then what is clicked open on it.
const VIEWS: [string, () => void, () => ReactElement, (() => Promise<void>)?][] = [
  ["inspector with its tabs", () => {
    openBook();
    useUiStore.getState().setRightPanelTab("revision");
  }, () => <InspectorPanel />],
  ["inspector with a codex peek", () => {
    openBook();
    useUiStore.getState().setCodexPeek("c1");
  }, () => <InspectorPanel />],
  ["revision: no chapter open", () => openBook({}, false), () => <RevisionPanel />],
  ["revision: the chapter's desk", () => openBook(), () => <RevisionPanel />],
  ["revision: a draft with a selection", () => {
    openBook({ status: "draft", needs_work: false, tension: undefined, beat: "", threads: [], codex_refs: [], annotations: [] });
    useProjectStore.getState().setActiveSelection({ file: A, from: 0, to: 9, text: "Ωsam Ωada" });
  }, () => <RevisionPanel />],
  ["revision: a final chapter", () => openBook({ status: "final" }), () => <RevisionPanel />],
  ["revision: the meta editor", () => openBook(), () => <RevisionPanel />, () => click(marked("revision.editMeta"))],
  ["revision: a note left empty", () => openBook(), () => <RevisionPanel />, async () => {
    useProjectStore.getState().setActiveSelection({ file: A, from: 0, to: 4, text: "Ωsam" });
    await act(() => flush(40));
    await click(marked("revision.saveNote"));
  }],
  ["history: no chapter open", () => openBook({}, false), () => <HistoryPanel />],
  ["history: snapshots and a long diff", () => openBook(), () => <HistoryPanel />],
  ["history: the restore box", () => openBook(), () => <HistoryPanel />, () => click(marked("history.restore"))],
  ["history: no snapshots", () => {
    openBook();
    bridge.on("list_snapshots", () => []);
  }, () => <HistoryPanel />],
  ["codex peek", () => openBook(), () => <CodexPeek entryId="c1" />],
  ["codex entry editor", () => openBook(), () => <CodexEntryEditor fileId="codex://c1" />, async () => {
    await waitFor(() => expect(document.querySelector(".mention-group")).not.toBeNull());
  }],
  ["codex entry editor without mentions", () => {
    openBook();
    bridge.on("search_project", () => []);
  }, () => <CodexEntryEditor fileId="codex://c2" />],
];

// What a view must show for its walk to have read it: a walk over a view that drew less
// would find nothing to complain of.
const SHOWN: Record<string, string[]> = {
  "inspector with its tabs": [".inspector-tab", "[data-testid=manuscript-summary]"],
  "revision: the chapter's desk": ["[data-testid=suggested-links]", "[data-testid=marginalia] [data-kind=todo]", "[data-testid=linked-codex]", ".chip-suggestion"],
  "revision: a draft with a selection": [".revision-quote"],
  "revision: the meta editor": [".revision-form", ".chip .chip-icon"],
  "revision: a note left empty": [".inspector-error"],
  "history: snapshots and a long diff": [".history-row", ".history-more"],
  "codex entry editor": [".mention-group"],
};

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the review views in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (name, prepare, draw, open) => {
    const restore = withMarkedDictionary(code, LANGUAGES[code]);
    try {
      act(() => useUiStore.getState().setLocale(code));
      prepare();
      const { baseElement } = render(draw());
      await act(() => flush(60));
      if (open) await open();
      await act(() => flush(60));
      expect(baseElement.textContent).not.toBe("");
      for (const selector of SHOWN[name] ?? []) expect(baseElement.querySelector(selector), selector).not.toBeNull();
      if (name.endsWith("box")) expect(raised).not.toEqual([]);
      const boxes = document.createElement("div");
      for (const text of raised) boxes.append(Object.assign(document.createElement("p"), { textContent: text }));
      expect([...untranslatedText(baseElement, NAMES, KEPT), ...untranslatedText(boxes, NAMES, KEPT)]).toEqual([]);
    } finally {
      restore();
    }
  });
});
