// The assistant panel: the chat with Veyra about the open book, its model picker, its threads
// and the composer that also starts the text operations.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { ModelChoice } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { actionModelChoice, LocalModelInlineStatus, LocalModelInstallPrompt, resolveActionModel, useLocalModelReadiness } from "../models";
import { AiCommandMenu } from "./AiCommandMenu";
import { chatBusy, useChatStore } from "../../base/stores/chatStore";
import { bindChatProject, createChatThread, loadChatThreads, saveActiveThread, selectChatThread, sendChatTurn } from "./actions";
import { ChatMessageList } from "./ChatMessageList";
import { ChatThreadBar } from "./ChatThreadBar";
import { ModelPicker } from "./ModelPicker";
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
  // Hints keep 4.5:1 on the panel and on a highlighted row's tint.
  ["--ai-muted" as string]: "#aaa38f",
};

export const ERROR_CLEAR_MS = 6000;
const THREAD_TITLE_LIMIT = 48;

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
  const streamingId = useChatStore((s) => s.streamingId);
  const transformStreams = useChatStore((s) => s.transformStreams);
  const error = useChatStore((s) => s.error);

  const [composer, setComposer] = useState("");
  const [contextOn, setContextOn] = useState(true);
  const [override, setOverride] = useState<ModelChoice | null>(null);
  const [commandMenuOpen, setCommandMenuOpen] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [sending, setSending] = useState(false);

  const inputRef = useRef<HTMLTextAreaElement>(null);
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
    if (chat.projectPath !== projectPath) void bindChatProject(projectPath).catch(() => {});
    else void loadChatThreads(projectPath).catch(() => {});
  }, [projectPath]);

  // With no active thread, the first of the list opens.
  useEffect(() => {
    if (activeThreadId !== null || threads.length === 0 || streamingId !== null) return;
    void selectChatThread(projectPath, threads[0].id).catch((err) => console.warn("[Tamsel:chat] thread selection failed", err));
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

  // A press outside closes the command menu.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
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
          await createChatThread(projectPath, firstCodePoints(text, THREAD_TITLE_LIMIT));
        } catch (err) {
          useChatStore.getState().setError(t("ai.createThreadFailed", { error: errorText(err) }));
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
      // The question is kept in its thread as it is sent, whatever becomes of the answer.
      void saveActiveThread(projectPath);
      setComposer("");
      const outgoing = [...trimChatHistory(history).map(toChatInMessage), { role: "user", content }];
      const activeContext: Record<string, string> = { userText: text };
      if (contextOn && activeFile) {
        activeContext.activeFile = activeFile;
        if (chapter) activeContext.activeTitle = chapter.title;
        if (currentText !== undefined) activeContext.activeText = currentText;
        if (selection) activeContext.selectionText = selection.text.trim();
      }
      await sendChatTurn(projectPath, { messages: outgoing, provider: resolved.provider, model: resolved.model, activeContext });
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
      await createChatThread(projectPath, t("ai.newChat"));
    } catch (err) {
      useChatStore.getState().setError(t("ai.createThreadFailed", { error: errorText(err) }));
    }
  };

  const isLocal = actionModelChoice(ai, "chat", override).provider === "gemma_local";

  const showThreadBar = messages.length > 0 || threads.length > 1;
  const showLocalStatus =
    isLocal && (readiness.downloading || readiness.starting || readiness.busy || preparing || readiness.error !== null);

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
        <ModelPicker override={override} setOverride={setOverride} readiness={readiness} preparing={preparing} />
        <button type="button" className="ai-new-thread" title={t("ai.newChat")} aria-label={t("ai.newChat")} disabled={busy} onClick={() => void newThread()}>
          ＋
        </button>
      </div>
      {showThreadBar && <ChatThreadBar projectPath={projectPath} busy={busy} />}
      <ChatMessageList
        top={showLocalStatus && <LocalModelInlineStatus readiness={readiness} />}
        emptyHint={
          selection
            ? `${t("ai.wordsSelected", { count: wordCount(selection.text), label: wordLabel(wordCount(selection.text)) })}${chapter ? ` · ${chapter.title}` : ""}`
            : t("ai.emptyHint")
        }
      />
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
