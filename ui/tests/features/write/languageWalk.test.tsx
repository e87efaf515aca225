import { openSearchPanel } from "@codemirror/search";
import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentPrompt, resolvePrompt } from "../../../src/base/session/dialogs";
import { useChapterLoadFailures } from "../../../src/base/stores/chapterLoadFailures";
import { useFileWork } from "../../../src/base/stores/fileWork";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, StructureNode } from "../../../src/base/types";
import { PromptModal } from "../../../src/common/PromptModal";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { BookReader } from "../../../src/features/write/BookReader";
import { ChapterBreadcrumb, ChapterTabs } from "../../../src/features/write/ChapterTabs";
import { ChapterSwitcher } from "../../../src/features/write/ChapterSwitcher";
import { Cheatsheet } from "../../../src/features/write/Cheatsheet";
import { CodexQuickOpen } from "../../../src/features/write/CodexQuickOpen";
import { Editor } from "../../../src/features/write/editor/Editor";
import { EXPORT_FORMATS } from "../../../src/features/write/exportPreflight";
import { FindReplacePanel, replaceAll, runSearch, useFindStore } from "../../../src/features/write/FindReplacePanel";
import { ShortcutTable } from "../../../src/features/write/shortcutTable";
import { Sidebar } from "../../../src/features/write/Sidebar";
import { StatusBar } from "../../../src/features/write/StatusBar";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { untranslatedText, withMarkedDictionary } from "../../support/languageWalk";
import { chapter, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

const PATH = "/books/walk";
// The book's and the author's own words, shown as they are in every language.
const NAMES = ["Ωbook", "Ωauthor", "Ωdesc", "Ωpart", "Ωinner", "Ωempty", "Ωcoll", "Ωentry", "Ωalias", "Ωquery", "Ωmaya", "Ωharbour", "Ωtext", "Ωerror", "Ωbook.pdf", "/books/walk/Ωbook.pdf"];
// The breadcrumb shows the parts' titles in capitals.
NAMES.push(...NAMES.map((name) => name.toUpperCase()));
// Texts every language keeps: the product's name, the export formats' names, the keyboard
// keys, the match-case switch's "Aa" and the code point names of characters no font has.
const KEPT: string[] = [
  "Tamsel",
  ...EXPORT_FORMATS.map((f) => f.toUpperCase()),
  ...ShortcutTable.flatMap((g) => g.rows.map((r) => r.keys)),
  "Aa",
  "U+0377",
];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;

const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(`chapters/c${i}.md`, `Ω${i}`), ...extra });
const file = (i: number) => `chapters/c${i}.md`;

function book(): StructureNode[] {
  return [
    {
      type: "part",
      title: "Ωpart",
      children: [
        ch(1, { status: "final", revision_round: 2, needs_work: true, pov: "Ωmaya", setting: "Ωharbour" }),
        ch(2, { status: "revised" }),
        { type: "part", title: "Ωinner", children: [ch(3)] },
      ],
    },
    { type: "part", title: "Ωempty", children: [] },
    ch(4),
    // The same title twice, so that the export's checks warn of repeated headings.
    { ...ch(5), title: "Ω4" },
  ];
}
const CHAPTER_NAMES = ["Ω1", "Ω2", "Ω3", "Ω4"];

let bridge: FakeBridge;
/** The texts of the message boxes and prompts the views raised, each drawn for the walk. */
let raised: string[];

beforeEach(() => {
  localStorage.clear();
  resetStores();
  useChapterLoadFailures.getState().clearAll();
  useFileWork.setState({ slow: [] });
  useFindStore.setState({ query: "", replacement: "", hits: [], error: null, report: null, unchanged: null, replacing: false, searching: false });
  raised = [];
  bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("read_chapter", (a) => ((a.path as string).endsWith("c4.md") ? "" : "Ωtext Ωtext.\n\nΩtext."));
  bridge.on("save_chapter", (a) => a.path);
  bridge.on("plugin:dialog|message", (a) => {
    raised.push(String(a.message), String(a.title ?? ""));
    return "Cancel";
  });
  const exported = () => ({ path: "/books/walk/Ωbook.pdf", missing_characters: ["ͷ"] });
  bridge.on("compile_manuscript", exported);
  bridge.on("export_project", exported);
  bridge.on("search_project", () => [
    { file: file(1), line: 3, col: 0, match_start: 0, match_end: 5, preview: "Ωtext", matched: "Ωtext" },
    { file: file(2), line: 1, col: 0, match_start: 0, match_end: 5, preview: "Ωtext", matched: "Ωtext" },
  ]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(window, "confirm").mockImplementation((message) => {
    raised.push(String(message));
    return true;
  });
});
afterEach(() => {
  resolvePrompt(null);
  cleanup();
});

function openBook() {
  const s = useProjectStore.getState();
  s.setProject(
    project(PATH, book(), {
      title: "Ωbook",
      author: "",
      description: "Ωdesc",
      target_word_count: 50000,
      collections: [{ id: "k1", name: "Ωcoll", files: [file(1)] }],
    }),
  );
  s.setCodexEntries([{ id: "e1", kind: "place", name: "Ωentry", aliases: ["Ωalias"], tags: [] }]);
  useProjectStore.setState(() => ({
    chapterWordCounts: { [file(1)]: 1234, [file(2)]: 40, [file(4)]: 7 },
    dirtyFiles: new Set([file(1)]),
    recentlySaved: new Set([file(2)]),
  }));
}

const click = async (text: string) => {
  const target = screen.queryAllByText(text)[0] ?? screen.queryAllByTitle(text)[0];
  expect(target, text).toBeDefined();
  await act(async () => {
    fireEvent.click(target);
    await flush();
  });
};
const contextMenu = async (text: string) => {
  await act(async () => {
    fireEvent.contextMenu(screen.getAllByText(text)[0]);
    await flush();
  });
};
const marked = (key: keyof typeof en) => `⟦${en[key]}⟧`;

/** The prompt now open, its texts as shown (the prompt's dialog draws them too). */
const promptTexts = () => {
  const p = currentPrompt();
  return p ? [p.title, p.placeholder ?? "", p.initial, p.confirmLabel ?? ""] : [];
};

const sidebar = () => (
  <>
    <Sidebar />
    <PromptModal />
  </>
);

// Each view: how it is drawn, then what is clicked open on it.
const VIEWS: [string, () => ReactElement, (() => Promise<void>)?][] = [
  ["sidebar: the tree", sidebar],
  ["sidebar: no book", sidebar],
  ["sidebar: a book without chapters", sidebar],
  ["sidebar: create menu", sidebar, () => click(marked("sidebar.create"))],
  [
    "sidebar: the inline field",
    sidebar,
    async () => {
      await click(marked("sidebar.create"));
      await click(marked("sidebar.newChapter"));
    },
  ],
  [
    "sidebar: new part prompt",
    sidebar,
    async () => {
      await click(marked("sidebar.create"));
      await click(marked("sidebar.newPart"));
    },
  ],
  ["sidebar: part menu", sidebar, () => contextMenu("Ωpart")],
  ["sidebar: inner part menu", sidebar, () => contextMenu("Ωinner")],
  [
    "sidebar: rename part prompt",
    sidebar,
    async () => {
      await contextMenu("Ωpart");
      await click(marked("sidebar.renamePart"));
    },
  ],
  [
    "sidebar: delete part box",
    sidebar,
    async () => {
      await contextMenu("Ωpart");
      await click(marked("sidebar.deletePart"));
    },
  ],
  [
    "sidebar: delete empty part box",
    sidebar,
    async () => {
      await contextMenu("Ωempty");
      await click(marked("sidebar.deletePart"));
    },
  ],
  ["sidebar: chapter menu", sidebar, () => contextMenu("Ω2")],
  [
    "sidebar: new chapter prompt",
    sidebar,
    async () => {
      await contextMenu("Ω2");
      await click(marked("sidebar.newChapterAfter"));
    },
  ],
  [
    "sidebar: rename chapter prompt",
    sidebar,
    async () => {
      await contextMenu("Ω2");
      await click(`${marked("common.rename")}…`);
    },
  ],
  [
    "sidebar: delete chapter box",
    sidebar,
    async () => {
      await contextMenu("Ω2");
      await click(marked("sidebar.deleteChapter"));
    },
  ],
  ["sidebar: export menu", sidebar, () => click(marked("sidebar.export"))],
  ...(["manuscriptAll", "manuscriptFinal", "collections", "rawExport"] as const).map(
    (heading, i): [string, () => ReactElement, () => Promise<void>] => [
      `sidebar: export (${heading}) and its result`,
      sidebar,
      async () => {
        // The checks' box is answered "Cancel" by the stand-in; the second export goes on.
        bridge.on("plugin:dialog|message", (a) => {
          raised.push(String(a.message), String(a.title ?? ""));
          return "Ok";
        });
        await click(marked("sidebar.export"));
        const pdf = screen.getAllByText("PDF")[i];
        await act(async () => {
          fireEvent.click(pdf);
          await flush(60);
        });
        await waitFor(() => expect(screen.queryByText(marked("sidebar.reveal"))).not.toBeNull());
      },
    ],
  ),
  ["chapter tabs and breadcrumb", () => (
    <>
      <ChapterTabs />
      <ChapterBreadcrumb />
    </>
  )],
  ["chapter tabs, renaming a tab", () => <ChapterTabs />, async () => {
    await act(async () => {
      fireEvent.doubleClick(screen.getAllByText("Ω1")[0]);
      await flush();
    });
  }],
  ["breadcrumb of a short chapter", () => <ChapterBreadcrumb />],
  ["status bar: unsaved", () => <StatusBar />],
  ["status bar: saving, with a slow read and save", () => <StatusBar />],
  ["status bar: save failed", () => <StatusBar />],
  ["status bar: saved", () => <StatusBar />],
  ["book reader with its find bar", () => <BookReader />, async () => {
    const field = screen.getByPlaceholderText(marked("reader.findPlaceholder"));
    fireEvent.change(field, { target: { value: "Ωtext" } });
    await act(() => flush(40));
  }],
  ["book reader of a book without chapters", () => <BookReader />],
  ["find and replace with hits", () => <FindReplacePanel />, async () => {
    await act(() => runSearch());
  }],
  ["find and replace: no hits", () => <FindReplacePanel />, async () => {
    bridge.on("search_project", () => []);
    await act(() => runSearch());
  }],
  ["find and replace: a replace's report and the chapters left as they were", () => <FindReplacePanel />, async () => {
    await act(() => runSearch());
    bridge.on("replace_project", () => ({
      files_changed: 1,
      replacements: 3,
      per_file: [[file(1), 3]],
      unchanged: [
        { file: file(2), reason: "backup_failed", error: "Ωerror" },
        { file: file(3), reason: "unreadable", error: "Ωerror" },
      ],
    }));
    await act(() => replaceAll(null));
  }],
  ["find and replace: a replace in one chapter", () => <FindReplacePanel />, async () => {
    await act(() => runSearch());
    bridge.on("replace_project", () => ({ files_changed: 1, replacements: 1, per_file: [[file(1), 1]] }));
    await act(() => replaceAll(file(1)));
  }],
  ["find and replace: more hits than shown", () => <FindReplacePanel />],
  ["chapter switcher", () => <ChapterSwitcher />],
  ["chapter switcher without a match", () => <ChapterSwitcher />, async () => {
    fireEvent.change(screen.getByPlaceholderText(marked("switcher.placeholder")), { target: { value: "Ωquery" } });
  }],
  ["codex quick-open", () => <CodexQuickOpen />],
  ["codex quick-open: a new name", () => <CodexQuickOpen />, async () => {
    fireEvent.change(screen.getByPlaceholderText(marked("codex.quick.placeholder")), { target: { value: "Ωquery" } });
  }],
  ["codex quick-open without entries", () => <CodexQuickOpen />],
  ["cheatsheet", () => <Cheatsheet />],
  ["editor: the chapter's header and paragraph counts", () => <Editor />],
  ["editor: a chapter that could not be read", () => <Editor />],
  ["editor: its search panel", () => <Editor />, async () => {
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    act(() => void openSearchPanel(view));
  }],
];

// What a view must show for its walk to have read it: a walk over a view that drew less
// would find nothing to complain of.
const SHOWN: Record<string, string[]> = {
  "sidebar: the tree": [".sb-part", ".sb-empty-part", ".sb-unsaved", ".sb-saved"],
  "sidebar: the inline field": [".sb-inline"],
  "sidebar: chapter menu": ["[role=menuitem]"],
  "sidebar: part menu": ["[role=menuitem]"],
  "sidebar: export menu": [".sb-format"],
  "chapter tabs and breadcrumb": [".tab-unsaved", ".tab-saved", "[data-testid=breadcrumb] .status-pill"],
  "chapter tabs, renaming a tab": [".tab-rename"],
  "status bar: saving, with a slow read and save": [".status-file-work"],
  "book reader with its find bar": [".reader-hit", ".reader-contents"],
  "find and replace with hits": ["[data-hit]"],
  "find and replace: a replace's report and the chapters left as they were": [".find-report", ".find-unchanged li"],
  "find and replace: more hits than shown": [".find-more"],
  "chapter switcher": [".palette-divider"],
  "cheatsheet": [".cheatsheet-row kbd"],
  "editor: the chapter's header and paragraph counts": [".cm-chapter-eyebrow", ".cm-chapter-meta", ".cm-paragraph-count"],
  "editor: a chapter that could not be read": [".editor-load-failure"],
  "editor: its search panel": [".cm-search"],
};

/** What each view's state is before it is drawn. */
function prepare(name: string) {
  if (name === "sidebar: no book") return;
  openBook();
  const s = useProjectStore.getState();
  const ui = useUiStore.getState();
  if (name === "sidebar: a book without chapters") s.setProject(project(PATH, [], { title: "Ωbook" }));
  if (name.startsWith("chapter tabs") || name.startsWith("breadcrumb")) {
    s.openChapterTab(file(2));
    s.openChapterTab(file(1));
    if (name.startsWith("breadcrumb")) s.setActiveFile(file(2));
  }
  if (name.startsWith("status bar")) {
    s.openChapterTab(file(1));
    useProjectStore.setState({ lastSavedAt: Date.now() - 90_000 });
    if (name.includes("saving")) {
      useProjectStore.setState({ saveState: "saving" });
      useFileWork.setState({ slow: [{ id: 1, kind: "read", file: file(1) }, { id: 2, kind: "save", file: file(2) }] });
    }
    if (name.includes("failed")) useProjectStore.setState({ saveState: "error" });
    if (name.endsWith("saved")) useProjectStore.setState({ saveState: "saved", dirtyFiles: new Set() });
  }
  if (name.startsWith("book reader")) {
    ui.setWriteLens("read");
    ui.setReaderFind(true);
    if (name.includes("without chapters")) s.setProject(project(PATH, [], { title: "Ωbook", author: "Ωauthor" }));
    else s.setProject({ ...s.project!, author: "Ωauthor" });
  }
  if (name.startsWith("find and replace")) {
    useUiStore.setState({ findReplaceOpen: true });
    useFindStore.setState({ query: "Ωtext", replacement: "Ωquery" });
    if (name.includes("more hits")) {
      const many = Array.from({ length: 230 }, (_, i) => ({ file: file(1), line: i + 1, col: 0, match_start: i, match_end: i + 6, preview: "Ωtext", matched: "Ωtext" }));
      useFindStore.setState({ hits: many });
    }
  }
  if (name.startsWith("chapter switcher")) {
    s.openChapterTab(file(2));
    s.openChapterTab(file(1));
    useUiStore.setState({ switcherOpen: true });
  }
  if (name.startsWith("codex quick-open")) {
    useUiStore.setState({ codexQuickOpen: true });
    if (name.includes("without entries")) s.setCodexEntries([]);
  }
  if (name === "cheatsheet") useUiStore.setState({ cheatsheetOpen: true });
  if (name.startsWith("editor")) {
    s.openChapterTab(file(1));
    if (name.includes("could not be read")) bridge.on("read_chapter", () => Promise.reject("Ωerror"));
  }
}

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the write views in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (name, draw, open) => {
    const restore = withMarkedDictionary(code, LANGUAGES[code]);
    try {
      act(() => useUiStore.getState().setLocale(code));
      prepare(name);
      const { baseElement } = render(draw());
      await act(() => flush(40));
      if (open) await open();
      await act(() => flush(40));
      expect(baseElement.textContent).not.toBe("");
      for (const selector of SHOWN[name] ?? []) expect(baseElement.querySelector(selector), selector).not.toBeNull();
      // Every export but the raw one runs its checks first, in a box.
      if (name.endsWith("box") || (name.startsWith("sidebar: export (") && !name.includes("raw"))) expect(raised).not.toEqual([]);
      if (name.endsWith("prompt")) expect(currentPrompt()).not.toBeNull();
      // The boxes and prompts the view raised, read as the reader reads them.
      const boxes = document.createElement("div");
      for (const text of [...raised, ...promptTexts()]) boxes.append(Object.assign(document.createElement("p"), { textContent: text }));
      const names = [...NAMES, ...CHAPTER_NAMES];
      expect([...untranslatedText(baseElement, names, KEPT), ...untranslatedText(boxes, names, KEPT)]).toEqual([]);
    } finally {
      restore();
    }
  });
});
