// The assistant panel's chat: the store bound to the open book with a thread open, the error
// bar clearing itself, and the commands (send a turn or a slash command, start a text
// operation, open a new thread) with what keeps the panel busy meanwhile.
import { useEffect, useState } from "react";
import { errorText } from "../../base/bridge";
import type { FlatChapter } from "../../base/stores/helpers";
import { chapterText, type ActiveSelection } from "../../base/stores/projectStore";
import type { ModelChoice, Project } from "../../base/types";
import { chatBusy, useChatStore } from "../../base/stores/chatStore";
import { useTranslation } from "../../common/useTranslation";
import type { resolveActionModel, useLocalModelReadiness } from "../models";
import { bindChatProject, createChatThread, loadChatThreads, saveActiveThread, selectChatThread, sendChatTurn } from "./actions";
import { toChatInMessage, trimChatHistory, withContextPreamble } from "./panelLogic";
import { firstCodePoints, parseSlashCommand, runTransform, type AiCommand } from "./textOps";

export const ERROR_CLEAR_MS = 6000;
const THREAD_TITLE_LIMIT = 48;

/** The store follows the open project, with its first thread open when none is; its error bar clears itself. */
export function useChatBinding(projectPath: string) {
  const threads = useChatStore((s) => s.threads);
  const activeThreadId = useChatStore((s) => s.activeThreadId);
  const streamingId = useChatStore((s) => s.streamingId);
  const error = useChatStore((s) => s.error);

  // The thread list is read again whenever the panel shows.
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

  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => {
      if (useChatStore.getState().error === error) useChatStore.getState().setError(null);
    }, ERROR_CLEAR_MS);
    return () => clearTimeout(timer);
  }, [error]);
}

interface PanelChatInputs {
  projectPath: string;
  project: Project | null;
  activeFile: string | null;
  /** The model the chat is sent to, or why there is none. */
  chatModel: ReturnType<typeof resolveActionModel>;
  override: ModelChoice | null;
  contextOn: boolean;
  readiness: ReturnType<typeof useLocalModelReadiness>;
  chapter: FlatChapter | undefined;
  selection: ActiveSelection | null;
}

export function usePanelCommands(inputs: PanelChatInputs) {
  const { projectPath, project, activeFile, chatModel, override, contextOn, readiness, chapter, selection } = inputs;
  const { t } = useTranslation();
  const messages = useChatStore((s) => s.messages);
  const streamingId = useChatStore((s) => s.streamingId);
  const transformStreams = useChatStore((s) => s.transformStreams);
  const [preparing, setPreparing] = useState(false);
  const [sending, setSending] = useState(false);

  const busy =
    chatBusy({ streamingId, transformStreams, messages }) ||
    preparing ||
    sending ||
    readiness.busy ||
    readiness.installPrompt !== null;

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

  /** Sends the composer's text (a slash command starts its operation); `clear` empties the composer once it is taken. */
  const send = async (text: string, clear: () => void) => {
    if (!project || text === "" || busy) return;
    const chat = useChatStore.getState();
    chat.setError(null);

    const slash = parseSlashCommand(text);
    if (slash) {
      if (await startTransform(slash.command, slash.rest || null)) clear();
      return;
    }
    const resolved = chatModel;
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
      clear();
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

  const newThread = async () => {
    try {
      await createChatThread(projectPath, t("ai.newChat"));
    } catch (err) {
      useChatStore.getState().setError(t("ai.createThreadFailed", { error: errorText(err) }));
    }
  };

  return { preparing, busy, send, startTransform, newThread };
}
