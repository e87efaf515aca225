// The assistant panel: the chat with Veyra about the open book, its model picker, its threads
// and the composer that also starts the text operations.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { ModelChoice } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { actionModelChoice, availableModels, groupModelsByProvider, LOCAL_AMBER, LOCAL_GREEN, LOCAL_RED, LocalModelInlineStatus, LocalModelInstallPrompt, modelLabel, providerInfo, providerLabel, resolveActionModel, useLocalModelReadiness } from "../models";
import { useKeepInWindow } from "../../common/keepInWindow";
import { AiCommandMenu } from "./AiCommandMenu";
import { chatBusy, useChatStore, type ChatMessage } from "../../base/stores/chatStore";
import { ChatThreadBar } from "./ChatThreadBar";
import { AssistantMarkdown, ChatMessageView, ToolCallCard, toolOutputsOf } from "./MessageViews";
import { toChatInMessage, trimChatHistory, withContextPreamble } from "./panelLogic";
import { aiCommand, firstCodePoints, parseSlashCommand, runTransform, type AiCommand } from "./textOps";
import "./assistant.css";

export const AI_PANEL_PALETTE: CSSProperties = {
  ["--bg" as string]: "#1a1d27",
  ["--panel" as string]: "#161922",
  ["--fg" as string]: "#ebe2cc",
  ["--muted" as string]: "#9c9583",
  ["--accent" as string]: "#e6a757",
  ["--border" as string]: "rgba(235,226,204,.10)",
  ["--ai-panel-2" as string]: "#1f232f",
  ["--ai-muted" as string]: "#5e5d56",
};

export const ERROR_CLEAR_MS = 6000;
const THREAD_TITLE_LIMIT = 48;
const STICK_DISTANCE_PX = 40;

interface ChatReply {
  kind: "direct" | "stream";
  id?: string;
  trace?: string[];
  message?: { role: string; content: string; trace?: string[] };
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter((w) => w !== "").length;
}

export function AiPanel() {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  if (!project) {
    return (
      <div className="ai-panel ai-panel-closed" style={AI_PANEL_PALETTE}>
        <div className="ai-centered">{t("ai.openProject")}</div>
      </div>
    );
  }
  return <AiPanelOpen projectPath={project.path} />;
}

function AiPanelOpen({ projectPath }: { projectPath: string }) {
  const { t, wordLabel } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  const activeSelection = useProjectStore((s) => s.activeSelection);
  const ai = useSettingsStore((s) => s.settings.ai);
  const pendingPrompt = useUiStore((s) => s.pendingAiPrompt);

  const threads = useChatStore((s) => s.threads);
  const activeThreadId = useChatStore((s) => s.activeThreadId);
  const messages = useChatStore((s) => s.messages);
  const streaming = useChatStore((s) => s.streaming);
  const streamingId = useChatStore((s) => s.streamingId);
  const transformStreams = useChatStore((s) => s.transformStreams);
  const error = useChatStore((s) => s.error);

  const [composer, setComposer] = useState("");
  const [contextOn, setContextOn] = useState(true);
  const [override, setOverride] = useState<ModelChoice | null>(null);
  const [modelMenuOpen, setModelMenuOpen] = useState(false);
  const [commandMenuOpen, setCommandMenuOpen] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [sending, setSending] = useState(false);

  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);
  const modelMenuRef = useRef<HTMLDivElement>(null);
  const modelListRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(modelListRef);
  const composerRef = useRef<HTMLDivElement>(null);

  const chatModel = resolveActionModel(ai, "chat", override);
  const localModel = chatModel.error === undefined && chatModel.provider === "gemma_local" ? chatModel.model : null;
  const readiness = useLocalModelReadiness(localModel);

  const chapters = useMemo(() => flattenChapters(project?.structure), [project]);
  const chapter = activeFile ? chapters.find((c) => c.file === activeFile) : undefined;
  const selection =
    activeSelection && activeSelection.file === activeFile && activeSelection.text.trim() !== "" ? activeSelection : null;

  const runningTransform = messages.find((m) => m.role === "ai-transform" && m.streaming);
  const busy =
    chatBusy({ streamingId, transformStreams, messages }) ||
    preparing ||
    sending ||
    readiness.busy ||
    readiness.installPrompt !== null;

  // The store follows the open project; the thread list is read again whenever the panel shows.
  useEffect(() => {
    const chat = useChatStore.getState();
    if (chat.projectPath !== projectPath) void chat.bindProject(projectPath).catch(() => {});
    else void chat.loadThreads(projectPath).catch(() => {});
  }, [projectPath]);

  // With no active thread, the first of the list opens.
  useEffect(() => {
    if (activeThreadId !== null || threads.length === 0 || streamingId !== null) return;
    void useChatStore
      .getState()
      .selectThread(projectPath, threads[0].id)
      .catch((err) => console.warn("[Tamsel:chat] thread selection failed", err));
  }, [activeThreadId, threads, projectPath, streamingId]);

  // A prompt handed over by another view joins the composer.
  useEffect(() => {
    if (pendingPrompt === null) return;
    setComposer((c) => (c === "" ? pendingPrompt : `${c}\n\n${pendingPrompt}`));
    useUiStore.getState().setPendingAiPrompt(null);
    inputRef.current?.focus();
  }, [pendingPrompt]);

  // The error bar clears itself.
  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => {
      if (useChatStore.getState().error === error) useChatStore.getState().setError(null);
    }, ERROR_CLEAR_MS);
    return () => clearTimeout(timer);
  }, [error]);

  // The list follows its end while it is near it.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && stickRef.current) el.scrollTop = el.scrollHeight;
  }, [messages, streaming]);

  // Rows out of sight are laid out only once they come near it, so the list's height changes
  // after it was scrolled; while it follows its end, it goes on following it.
  useEffect(() => {
    const list = listRef.current;
    const body = bodyRef.current;
    if (!list || !body || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stickRef.current) list.scrollTop = list.scrollHeight;
    });
    observer.observe(body);
    return () => observer.disconnect();
  }, []);

  // Presses outside close the menus.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (modelMenuRef.current && !modelMenuRef.current.contains(target)) setModelMenuOpen(false);
      if (composerRef.current && !composerRef.current.contains(target)) setCommandMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const ensureLocalReady = async (model: string) => {
    setPreparing(true);
    try {
      return await readiness.ensureReadyForRequest(model);
    } finally {
      setPreparing(false);
    }
  };

  const startTransform = async (command: AiCommand, instruction: string | null) => {
    const key = await runTransform(command.id, { modelOverride: override, instruction, ensureLocalReady });
    return key !== null;
  };

  const send = async () => {
    const text = composer.trim();
    if (!project || text === "" || busy) return;
    const chat = useChatStore.getState();
    setCommandMenuOpen(false);
    chat.setError(null);

    const slash = parseSlashCommand(text);
    if (slash) {
      if (await startTransform(slash.command, slash.rest || null)) setComposer("");
      return;
    }
    const resolved = resolveActionModel(ai, "chat", override);
    if (resolved.error !== undefined) {
      chat.setError(resolved.error);
      return;
    }
    setSending(true);
    try {
      if (resolved.provider === "gemma_local" && !(await ensureLocalReady(resolved.model))) return;
      if (useChatStore.getState().activeThreadId === null) {
        try {
          await useChatStore.getState().createThread(projectPath, firstCodePoints(text, THREAD_TITLE_LIMIT));
        } catch (err) {
          useChatStore.getState().setError(`Failed to create thread: ${errorText(err)}`);
          return;
        }
      }
      const currentText = activeFile ? chapterText(activeFile) : undefined;
      const content = contextOn
        ? withContextPreamble({
            text,
            provider: resolved.provider,
            project,
            chapter: chapter ? { title: chapter.title, file: chapter.file } : null,
            chapterText: currentText,
            selectionText: selection?.text ?? null,
          })
        : text;
      const history = useChatStore.getState().messages.filter((m) => m.role !== "ai-transform");
      const ts = new Date().toISOString();
      useChatStore.getState().appendUserMessage({ role: "user", content: text, ts });
      setComposer("");
      const outgoing = [...trimChatHistory(history).map(toChatInMessage), { role: "user", content }];
      const activeContext: Record<string, string> = { userText: text };
      if (contextOn && activeFile) {
        activeContext.activeFile = activeFile;
        if (chapter) activeContext.activeTitle = chapter.title;
        if (currentText !== undefined) activeContext.activeText = currentText;
        if (selection) activeContext.selectionText = selection.text.trim();
      }
      try {
        const reply = (await BackendApi.aiChat({
          projectPath,
          messages: outgoing,
          provider: resolved.provider,
          model: resolved.model,
          activeContext,
        })) as ChatReply;
        const now = useChatStore.getState();
        if (now.projectPath !== projectPath) {
          if (reply.kind === "stream" && reply.id) void BackendApi.cancelChat(reply.id).catch(() => {});
          return;
        }
        if (reply.kind === "direct" && reply.message) {
          const m: Omit<ChatMessage, "role" | "ts"> = { content: reply.message.content ?? "" };
          if (reply.message.trace && reply.message.trace.length > 0) m.trace = reply.message.trace;
          now.appendAssistantMessage(projectPath, m);
        } else if (reply.id) {
          now.beginStream(reply.id, reply.trace ?? null);
        }
      } catch (err) {
        useChatStore.getState().setError(errorText(err));
      }
    } finally {
      setSending(false);
    }
  };

  const chooseCommand = (command: AiCommand) => {
    setCommandMenuOpen(false);
    if (!command.needsSelection || selection) {
      if (composer.trim() === "/") setComposer("");
      void startTransform(command, null);
      return;
    }
    setComposer(`/${command.id} `);
    inputRef.current?.focus();
  };

  const newThread = async () => {
    try {
      await useChatStore.getState().createThread(projectPath);
    } catch (err) {
      useChatStore.getState().setError(`Failed to create thread: ${errorText(err)}`);
    }
  };

  const stop = () => {
    if (streamingId) void BackendApi.cancelChat(streamingId).catch(() => {});
  };

  // --- model picker: the model the chat uses (the override, else the chat's own, else the default) ---
  const current = actionModelChoice(ai, "chat", override);
  const isLocal = current.provider === "gemma_local";
  const pickerLabel = isLocal ? "Gemma" : (modelLabel(current.model) ?? current.model);
  let dot = providerInfo(current.provider)?.color ?? "var(--accent)";
  if (isLocal) {
    if (readiness.ready) dot = LOCAL_GREEN;
    else if (readiness.downloading || readiness.starting || readiness.busy || preparing) dot = LOCAL_AMBER;
    else if (readiness.unavailable) dot = LOCAL_RED;
  }
  const groups = groupModelsByProvider(availableModels(ai.api_keys).filter((m) => !m.advanced));

  // The rows a thread was opened with; those added since are not drawn lazily.
  const openedRef = useRef<{ thread: string | null; count: number }>({ thread: null, count: 0 });
  if (openedRef.current.thread !== activeThreadId) openedRef.current = { thread: activeThreadId, count: messages.length };
  const openedCount = openedRef.current.count;

  // Kept the same while the tool messages are, so a chunk redraws only the row it changes.
  const toolOutputsRef = useRef<ReadonlyMap<string, string>>(new Map());
  const toolOutputs = useMemo(() => toolOutputsOf(messages, toolOutputsRef.current), [messages]);
  toolOutputsRef.current = toolOutputs;

  const showThreadBar = messages.length > 0 || threads.length > 1;
  const showLocalStatus =
    isLocal && (readiness.downloading || readiness.starting || readiness.busy || preparing || readiness.error !== null);
  const empty = messages.length === 0 && streaming === null && Object.keys(transformStreams).length === 0;

  const runningCommand = runningTransform ? aiCommand(runningTransform.command) : undefined;
  const placeholder = runningTransform
    ? runningCommand
      ? `${t(runningCommand.label)}…`
      : t("ai.transforming")
    : streamingId !== null
      ? t("ai.streaming")
      : preparing || readiness.busy
        ? t("ai.preparingLocal")
        : t("ai.placeholder");

  const contextLabel = activeFile ? (chapter ? chapter.title : t("ai.chapterContext")) : t("ai.bookContext");
  const contextTitle = activeFile ? t("ai.includeChapter") : t("ai.includeBook");

  return (
    <div className="ai-panel" style={AI_PANEL_PALETTE} data-testid="ai-panel">
      <LocalModelInstallPrompt readiness={readiness} />
      <div className="ai-header">
        <span className="ai-title">Veyra</span>
        <div className="ai-picker" ref={modelMenuRef}>
          <button type="button" className="ai-picker-button" title={t("ai.chooseModel")} onClick={() => setModelMenuOpen((o) => !o)}>
            <span className="ai-dot" style={{ background: dot }} />
            <span className="ai-picker-label">
              {pickerLabel}
              {isLocal && ` · ${t("ai.onThisDevice")}`}
            </span>
            <span aria-hidden="true">▾</span>
          </button>
          {modelMenuOpen && (
            <div className="ai-model-menu" role="menu" ref={modelListRef}>
              {override && (
                <button
                  type="button"
                  role="menuitem"
                  className="ai-model-row"
                  onClick={() => {
                    setOverride(null);
                    setModelMenuOpen(false);
                  }}
                >
                  {t("ai.resetDefault")}
                </button>
              )}
              {groups.map((g) => (
                <div key={g.provider} className="ai-model-group">
                  <div className="ai-model-group-title">
                    <span className="ai-dot" style={{ background: providerInfo(g.provider)?.color }} />
                    {providerLabel(g.provider)}
                  </div>
                  {g.models.map((m) => (
                    <button
                      key={m.id}
                      type="button"
                      role="menuitem"
                      className="ai-model-row"
                      data-current={(m.provider === current.provider && m.id === current.model) || undefined}
                      onClick={() => {
                        setOverride({ provider: m.provider, model: m.id });
                        setModelMenuOpen(false);
                      }}
                    >
                      <span>{m.label}</span>
                      <span className="ai-model-tier">{m.tier}</span>
                    </button>
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
        <button type="button" className="ai-new-thread" title="New chat" aria-label="New chat" disabled={busy} onClick={() => void newThread()}>
          ＋
        </button>
      </div>
      {showThreadBar && <ChatThreadBar projectPath={projectPath} busy={busy} />}
      <div
        className="ai-messages"
        ref={listRef}
        onScroll={(e) => {
          const el = e.currentTarget;
          stickRef.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE_PX;
        }}
        data-testid="ai-messages"
      >
        <div className="ai-messages-body" ref={bodyRef}>
          {showLocalStatus && <LocalModelInlineStatus readiness={readiness} />}
          {empty ? (
            <div className="ai-empty">
              <div className="ai-empty-mark">◆</div>
              <div className="ai-empty-title">{t("ai.empty")}</div>
              <div className="ai-muted">
                {selection
                  ? `${t("ai.wordsSelected", { count: wordCount(selection.text), label: wordLabel(wordCount(selection.text)) })}${chapter ? ` · ${chapter.title}` : ""}`
                  : t("ai.emptyHint")}
              </div>
            </div>
          ) : (
            <>
              {messages.map((m, i) => (
                <ChatMessageView
                    key={m.key ?? `${i}-${m.ts}`}
                    message={m}
                    index={i}
                    toolOutputs={toolOutputs}
                    settled={i < openedCount}
                  />
              ))}
              {streaming && (
                <div className="ai-msg ai-msg-assistant" data-testid="ai-streaming">
                  <div className="ai-msg-label">
                    Veyra{streaming.trace && streaming.trace.length > 0 ? ` · ${streaming.trace.join(", ")}` : ""}
                  </div>
                  <div className="ai-bubble ai-bubble-assistant">
                    {streaming.toolCalls.map((c) => (
                      <ToolCallCard key={c.id} call={c} />
                    ))}
                    <AssistantMarkdown content={streaming.content} trailing={<span className="ai-cursor" aria-hidden="true" />} />
                  </div>
                  <button type="button" className="ai-stop" onClick={stop}>
                    {"■ "}
                    {t("ai.stop")}
                  </button>
                </div>
              )}
            </>
          )}
        </div>
      </div>
      {error !== null && (
        <div className="ai-error" role="alert">
          <span aria-hidden="true">⚠</span>
          <span className="ai-error-text">{error}</span>
          <button type="button" aria-label={t("common.dismiss")} onClick={() => useChatStore.getState().setError(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="ai-composer" ref={composerRef}>
        {commandMenuOpen && <AiCommandMenu hasSelection={selection !== null} onSelect={chooseCommand} disabled={busy} />}
        <textarea
          ref={inputRef}
          className="ai-input"
          rows={1}
          value={composer}
          placeholder={placeholder}
          disabled={busy}
          onChange={(e) => {
            setComposer(e.target.value);
            if (e.target.value === "/") setCommandMenuOpen(true);
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape" && commandMenuOpen) {
              e.preventDefault();
              setCommandMenuOpen(false);
            } else if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <div className="ai-composer-row">
          <button
            type="button"
            className="ai-commands-button"
            title={t("ai.commands")}
            aria-label={t("ai.commands")}
            disabled={busy}
            onClick={() => setCommandMenuOpen((o) => !o)}
          >
            /
          </button>
          <button
            type="button"
            className="ai-context-toggle"
            data-off={!contextOn || undefined}
            aria-pressed={contextOn}
            title={contextTitle}
            onClick={() => setContextOn((c) => !c)}
          >
            ◈ {contextLabel}
          </button>
          <button
            type="button"
            className="ai-send"
            title={t("ai.send")}
            aria-label={t("ai.send")}
            disabled={busy || composer.trim() === ""}
            onClick={() => void send()}
          >
            ↑
          </button>
        </div>
      </div>
    </div>
  );
}
