import { EditorSelection, EditorState } from "@codemirror/state";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { clearHeldStreamEvents, initialChatState, useChatStore, type ChatMessage } from "../../../src/base/stores/chatStore";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ModelChoice } from "../../../src/base/types";
import { AiPanel } from "../../../src/features/assistant/AiPanel";
import { FROM_CURSOR_LABEL, runTransform } from "../../../src/features/assistant/textOps";
import { ModelCatalogue, PROVIDERS } from "../../../src/features/models";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { setUpAssistantWithKey } from "../../support/assistant";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { untranslatedInView, untranslatedText, withMarkedDictionary } from "../../support/languageWalk";
import { chapter, project, resetStores } from "../../support/reset";

const P = "/books/walk";
const FILE = "chapters/a.md";
// The book's, the author's and the model's own words, shown as they are in every language.
const NAMES = ["Ωchapter", "Ωthread", "Ωother", "Ωask", "Ωanswer", "Ωtrace", "Ωsel", "Ωresult", "Ωreply", "Ωfailure", "Ωq"];
// Texts every language keeps: the assistant's, the providers' and the models' names, and the
// names of the tools the assistant calls with their arguments' names.
const KEPT = [
  "Veyra",
  "Gemma",
  ...PROVIDERS.map((p) => p.label),
  ...ModelCatalogue.map((m) => m.label),
  "search_book",
  "read_chapter",
  "query",
];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;

const mark = (key: keyof typeof en) => `⟦${en[key]}⟧`;

const THREAD: ChatMessage[] = [
  { role: "user", content: "Ωask", ts: "2026-01-01T00:00:00Z" },
  {
    role: "assistant",
    content: "**Ωanswer** `Ωq`",
    ts: "2026-01-01T00:00:01Z",
    tool_calls: [
      { id: "c1", name: "search_book", arguments: '{"query":"Ωq"}' },
      { id: "c2", name: "read_chapter", arguments: '{"query":"Ωq"}' },
    ],
  },
  { role: "tool", content: "Ωresult", ts: "2026-01-01T00:00:02Z", tool_call_id: "c1" },
  { role: "assistant", content: "- Ωanswer\n- Ωanswer", ts: "2026-01-01T00:00:03Z", trace: ["Ωtrace"] },
  { role: "ai-transform", command: "rephrase", content: "Ωresult", selection: "Ωsel", source_file: FILE, selection_from: 4, selection_to: 11, ts: "2026-01-01T00:00:04Z" },
  { role: "ai-transform", command: "continue", content: "Ωresult", selection: FROM_CURSOR_LABEL, ts: "2026-01-01T00:00:05Z" },
  { role: "ai-transform", command: "summarize", content: "", selection: "Entire chapter", ts: "2026-01-01T00:00:06Z" },
];

let bridge: FakeBridge;
beforeEach(async () => {
  localStorage.clear();
  resetStores();
  useChatStore.setState(initialChatState());
  clearHeldStreamEvents();
  bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("list_chat_threads", () => []);
  bridge.on("write_chat_thread", (a) => ({ ...(a.thread as object), updated: "u" }));
  bridge.on("local_ai_status", () => ({ enabled: false, selected_model: null }));
  setUpAssistantWithKey();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => cleanup());

function openBook(withSelection = true) {
  useProjectStore.getState().setProject(project(P, [chapter(FILE, "Ωchapter")], { title: "Ωchapter" }));
  useProjectStore.setState({ activeFile: FILE, activeSelection: withSelection ? { file: FILE, text: "Ωsel Ωsel", from: 4, to: 13 } : null });
  EditorStateCache.set(FILE, EditorState.create({ doc: "The Ωsel Ωsel.", selection: EditorSelection.single(4, 13) }));
}

function useModels(default_model: ModelChoice, chat?: ModelChoice) {
  const s = useSettingsStore.getState().settings;
  useSettingsStore.setState({ settings: { ...s, ai: { ...s.ai, default_model, action_models: chat ? { chat } : {} } } });
}

function withThreads() {
  bridge.on("list_chat_threads", () => [
    { id: "t1", title: "Ωthread", created: "a", updated: "a", message_count: THREAD.length },
    { id: "t2", title: "Ωother", created: "a", updated: "a", message_count: 0 },
  ]);
  bridge.on("read_chat_thread", () => ({ id: "t1", title: "Ωthread", created: "a", updated: "a", messages: THREAD }));
}

const click = (text: string) => {
  const target = screen.queryAllByText(text)[0] ?? screen.queryAllByTitle(text)[0];
  if (target) fireEvent.click(target);
};

// Each view: how the panel is set up, then what is done on it once drawn.
const VIEWS: [string, () => void, (() => Promise<void>)?][] = [
  ["no book open", () => {}],
  [
    "empty chat with a selection, the command menu and the model picker with an override",
    () => openBook(),
    async () => {
      click(mark("ai.commands"));
      click(mark("ai.chooseModel"));
      fireEvent.click(screen.getAllByRole("menuitem").find((b) => b.textContent?.includes("Claude Opus 5"))!);
      click(mark("ai.chooseModel"));
    },
  ],
  ["empty chat of the whole book on a local model", () => {
    openBook(false);
    useProjectStore.setState({ activeFile: null });
    useModels({ provider: "gemma_local", model: "gemma4-auto-local" });
  }],
  [
    "a thread with answers, tools and text operations, its list and its menu open",
    () => {
      openBook();
      withThreads();
    },
    async () => {
      await waitFor(() => expect(screen.getAllByTestId("ai-transform-card")).toHaveLength(3));
      for (const card of screen.getAllByTestId("tool-card")) fireEvent.click(card.querySelector("button")!);
      click(mark("ai.sideBySide"));
      fireEvent.click(document.querySelector(".ai-thread-current")!);
      fireEvent.click(screen.getAllByLabelText(mark("ai.moreThreadActions"))[0]);
    },
  ],
  [
    "a reply streaming with its trace",
    () => {
      openBook();
      withThreads();
      bridge.on("ai_chat", () => ({ kind: "stream", id: "chat-1", trace: ["Ωtrace"] }));
    },
    async () => {
      await waitFor(() => expect(screen.getAllByTestId("ai-transform-card")).toHaveLength(3));
      fireEvent.change(screen.getByRole("textbox"), { target: { value: "Ωask" } });
      fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
      await act(() => flush());
      act(() => bridge.emit("ai-stream-chunk", { id: "chat-1", delta: "Ωreply" }));
      expect(screen.getByTestId("ai-streaming")).toHaveTextContent("Ωreply");
    },
  ],
  [
    "a text operation running",
    () => {
      openBook();
      withThreads();
      bridge.on("ai_command", () => "ai-1");
    },
    async () => {
      await waitFor(() => expect(screen.getAllByTestId("ai-transform-card")).toHaveLength(3));
      await act(() => runTransform("rephrase"));
      await act(() => flush());
      act(() => bridge.emit("ai-stream-chunk", { id: "ai-1", delta: "Ωreply\nΩreply" }));
      expect(screen.getAllByTestId("ai-transform-card")).toHaveLength(4);
      expect(screen.getAllByTestId("ai-transform-card")[3]).toHaveTextContent("Ωreply");
    },
  ],
  [
    "a failed thread creation",
    () => {
      openBook();
      bridge.on("write_chat_thread", () => Promise.reject("Ωfailure"));
    },
    async () => {
      fireEvent.click(screen.getByLabelText(mark("ai.newChat")));
      await act(() => flush());
      await waitFor(() => expect(screen.getByRole("alert")).toBeInTheDocument());
    },
  ],
];

// The errors of a text operation started without what it needs, each shown in the error bar.
const ERRORS: [string, () => void, Parameters<typeof runTransform>[0]][] = [
  ["no key for the model", () => {
    const s = useSettingsStore.getState().settings;
    useSettingsStore.setState({ settings: { ...s, ai: { ...s.ai, api_keys: {} } } });
  }, "summarize"],
  ["no chapter open", () => useProjectStore.setState({ activeFile: null }), "summarize"],
  ["the chapter not loaded", () => EditorStateCache.drop(FILE), "summarize"],
  ["no selection", () => EditorStateCache.set(FILE, EditorState.create({ doc: "The text." })), "rephrase"],
  ["no text", () => EditorStateCache.set(FILE, EditorState.create({ doc: "  " })), "summarize"],
];

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the assistant panel in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (_name, setUp, act_) => {
    const draw = () => {
      setUp();
      return <AiPanel />;
    };
    expect(await untranslatedInView(code, LANGUAGES[code], draw, act_, NAMES, KEPT)).toEqual([]);
  });

  it.each(ERRORS)("the error: %s", async (_name, breakIt, command) => {
    const restore = withMarkedDictionary(code, LANGUAGES[code]);
    try {
      act(() => useUiStore.getState().setLocale(code));
      openBook(false);
      const { baseElement } = render(<AiPanel />);
      await act(() => flush());
      breakIt();
      await act(() => runTransform(command));
      const alert = await screen.findByRole("alert");
      expect(alert.textContent).toContain("⟦");
      expect(untranslatedText(baseElement, NAMES, KEPT)).toEqual([]);
    } finally {
      restore();
    }
  });
});
