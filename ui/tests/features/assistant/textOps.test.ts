import { EditorSelection, EditorState } from "@codemirror/state";
import { beforeEach, describe, expect, it } from "vitest";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { clearHeldStreamEvents, initialChatState, useChatStore } from "../../../src/base/stores/chatStore";
import { registerAiStreamListeners, resetStreamListenersForTests } from "../../../src/base/session/streamEvents";
import { createChatThread, removeAiTransform } from "../../../src/features/assistant/actions";
import { commandContext, continuePassage, parseSlashCommand, runTransform } from "../../../src/features/assistant/textOps";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

describe("parseSlashCommand", () => {
  it.each([
    ["/rephrase tighter", "rephrase", "tighter"],
    ["  /Fix_Dialogue  ", "fix_dialogue", ""],
    ["/expand\nmore detail\nand more ", "expand", "more detail\nand more"],
    ["/summarize", "summarize", ""],
  ])("%j is %s with rest %j", (text, id, rest) => {
    const parsed = parseSlashCommand(text);
    expect(parsed?.command.id).toBe(id);
    expect(parsed?.rest).toBe(rest);
  });

  it.each(["/unknown", "rephrase", "/rephrase2 x", "/re-phrase", "/", "x /rephrase"])("%j is no command", (text) => {
    expect(parseSlashCommand(text)).toBeNull();
  });
});

const word = (n: number) => "w".repeat(n);

describe("commandContext", () => {
  it("compress sends a paragraph of 1000 characters whole, and 600 on each side of one of 1500", () => {
    const short = `${word(500)} TARGET ${word(492)}`;
    expect([...short].length).toBe(1000);
    const doc = `Intro.\n\n${short}\n  \nOutro.`;
    const from = doc.indexOf("TARGET");
    expect(commandContext("compress", doc, from, from + 6)).toBe(`Nearby paragraph:\n${short}`);

    const long = `${word(700)} TARGET ${word(792)}`;
    const doc2 = `Intro.\n\n${long}\n\nOutro.`;
    const f2 = doc2.indexOf("TARGET");
    expect(commandContext("compress", doc2, f2, f2 + 6)).toBe(
      `Before selection:\n${doc2.slice(f2 - 600, f2).trim()}\n\nAfter selection:\n${doc2.slice(f2 + 6, f2 + 606).trim()}`,
    );
  });

  it("rephrase takes paragraphs up to 1600 characters", () => {
    const para = `${word(800)} X ${word(797)}`;
    const doc = `${para}\n\nNext.`;
    const from = doc.indexOf(" X ") + 1;
    expect(commandContext("rephrase", doc, from, from + 1)).toBe(`Nearby paragraph:\n${para}`);
  });

  it("synonyms keep a closing quote with the sentence", () => {
    const doc = 'He left. "Go away," she said, "now!" Then silence.';
    const from = doc.indexOf("away");
    expect(commandContext("synonyms", doc, from, from + 4)).toBe('Sentence:\n"Go away," she said, "now!"');
  });

  it("synonyms with no sentence end take 180 characters on each side", () => {
    const doc = `${word(300)} pick ${word(300)}`;
    const from = doc.indexOf("pick");
    expect(commandContext("synonyms", doc, from, from + 4)).toBe(`Sentence:\n${doc.slice(from - 180, from + 4 + 180)}`);
  });

  it("a blank line ends a sentence; full-width marks and ellipses end one too", () => {
    const doc = "Before\n\nstart of it\n\nafter";
    const from = doc.indexOf("of");
    expect(commandContext("synonyms", doc, from, from + 2)).toBe("Sentence:\nstart of it");
    const ja = "前の文。ここが対象です！後の文";
    const f = ja.indexOf("対象");
    expect(commandContext("synonyms", ja, f, f + 2)).toBe("Sentence:\nここが対象です！");
    expect(commandContext("synonyms", "Wait… what now? Yes", 7, 11)).toBe("Sentence:\nwhat now?");
  });

  it("fix_dialogue sends 1500 on each side and counts code points", () => {
    const emoji = "😀".repeat(1600);
    const doc = `${emoji}SEL${emoji}`;
    const from = emoji.length;
    const ctx = commandContext("fix_dialogue", doc, from, from + 3) ?? "";
    const [before, after] = ctx.split("\n\nAfter selection:\n");
    expect([...before.replace("Before selection:\n", "")].length).toBe(1500);
    expect([...after].length).toBe(1500);
    expect(ctx).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])/);
  });

  it("gives no context when both sides are empty", () => {
    expect(commandContext("expand", "   abc  ", 3, 6)).toBeNull();
  });
});

describe("continuePassage", () => {
  it("takes the selection, else up to 5000 before the cursor; at position 0 the end of the text", () => {
    const doc = `  ${word(6000)}`;
    expect(continuePassage(doc, 2, 5, 5)).toBe("www");
    expect(continuePassage(doc, 0, 0, 0)).toBe(word(5000));
    expect(continuePassage("  \n abc", 0, 0, 0)).toBe("abc");
    expect(continuePassage(doc, 1002, 1002, 1002)).toBe(word(1000));
  });
});

describe("runTransform", () => {
  let bridge: FakeBridge;
  const P = "/books/one";
  const FILE = "chapters/a.md";
  const chat = () => useChatStore.getState();

  function editor(text: string, from: number, to = from) {
    EditorStateCache.set(FILE, EditorState.create({ doc: text, selection: EditorSelection.single(from, to) }));
  }

  beforeEach(async () => {
    resetStores();
    useChatStore.setState(initialChatState());
    clearHeldStreamEvents();
    bridge = installBridge();
    bridge.on("list_chat_threads", () => []);
    bridge.on("write_chat_thread", (a) => a.thread);
    resetStreamListenersForTests();
    registerAiStreamListeners();
    useProjectStore.getState().setProject(project(P, [chapter(FILE, "A")]));
    const s = useSettingsStore.getState().settings;
    useSettingsStore.setState({
      settings: { ...s, ai: { ...s.ai, api_keys: { anthropic: "saved" }, default_model: { provider: "anthropic", model: "claude-haiku-4-5" } } },
    });
    await flush();
    await createChatThread(P);
  });

  it.each([
    ["no project", () => useProjectStore.setState({ project: null }), "summarize", "Open a project first."],
    ["no key", () => useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, ai: { ...useSettingsStore.getState().settings.ai, api_keys: {} } } }), "summarize", "No API key configured for Anthropic. Open AI Settings to add one."],
    ["no chapter", () => useProjectStore.setState({ activeFile: null }), "summarize", "Open a chapter first."],
    ["no editor state", () => {}, "summarize", "Chapter isn't loaded yet."],
    ["no selection", () => editor("Some text.", 3), "rephrase", '"rephrase" needs a selection in the editor.'],
    ["an empty chapter", () => editor("  \n ", 0), "summarize", "There isn't enough chapter text for this AI command."],
  ] as const)("%s starts nothing", async (_n, arrange, id, error) => {
    arrange();
    await expect(runTransform(id)).resolves.toBeNull();
    expect(chat().error).toBe(error);
    expect(bridge.callsOf("ai_command")).toEqual([]);
    expect(chat().messages).toEqual([]);
  });

  it("sends the passage, its context and the instruction, and streams into the card even before the id is bound", async () => {
    const doc = "First paragraph.\n\nThe cat sat on the mat.\n\nLast.";
    const from = doc.indexOf("cat");
    editor(doc, from, from + 3);
    bridge.on("ai_command", () => {
      bridge.emit("ai-stream-chunk", { id: "ai-1", delta: "dog" });
      return "ai-1";
    });
    const key = await runTransform("rephrase", { instruction: "  tighter " });
    expect(key).not.toBeNull();
    expect(bridge.callsOf("ai_command")[0].args).toEqual({
      command: "rephrase",
      text: "cat",
      context: "Nearby paragraph:\nThe cat sat on the mat.\n\nUser instruction: tighter",
      provider: "anthropic",
      model: "claude-haiku-4-5",
    });
    expect(chat().messages[0]).toMatchObject({ role: "ai-transform", content: "dog", command: "rephrase", selection: "cat", source_file: FILE, selection_from: from, selection_to: from + 3, streaming: true });
    bridge.emit("ai-stream-end", { id: "ai-1" });
    await flush();
    expect(chat().messages[0].streaming).toBe(false);
    const stored = bridge.callsOf("write_chat_thread").at(-1)?.args.thread as { messages: Record<string, unknown>[] };
    expect(stored.messages[0]).not.toHaveProperty("streaming");
    expect(stored.messages[0]).not.toHaveProperty("key");
  });

  it("summarize leaves out the context; a failed call keeps a card waiting without actions and shows the text", async () => {
    editor("Whole chapter.", 0);
    bridge.on("ai_command", () => Promise.reject("api error: anthropic api 401 Unauthorized: {}"));
    await expect(runTransform("summarize")).resolves.toBeNull();
    expect(bridge.callsOf("ai_command")[0].args).toEqual({ command: "summarize", text: "Whole chapter.", provider: "anthropic", model: "claude-haiku-4-5" });
    expect(chat().messages[0]).toMatchObject({ content: "", streaming: false, selection: "Entire chapter" });
    expect(chat().error).toBe("api error: anthropic api 401 Unauthorized: {}");
  });

  it("the stable key keeps a running card bound when an earlier card is removed", async () => {
    editor("Text one. Text two.", 0);
    let n = 0;
    bridge.on("ai_command", () => `ai-${++n}`);
    const first = (await runTransform("summarize")) as string;
    bridge.emit("ai-stream-chunk", { id: "ai-1", delta: "one" });
    bridge.emit("ai-stream-end", { id: "ai-1" });
    await runTransform("continue");
    removeAiTransform(P, first);
    bridge.emit("ai-stream-chunk", { id: "ai-2", delta: "two" });
    expect(chat().messages.map((m) => [m.command, m.content, m.selection])).toEqual([["continue", "two", "From cursor"]]);
  });

  it("a local model that is not ready starts nothing", async () => {
    const s = useSettingsStore.getState().settings;
    useSettingsStore.setState({ settings: { ...s, ai: { ...s.ai, default_model: { provider: "gemma_local", model: "gemma4-e2b-it-local" } } } });
    editor("Text.", 0);
    const asked: string[] = [];
    await expect(runTransform("summarize", { ensureLocalReady: async (m) => (asked.push(m), false) })).resolves.toBeNull();
    expect(asked).toEqual(["gemma4-e2b-it-local"]);
    expect(bridge.callsOf("ai_command")).toEqual([]);
  });
});
