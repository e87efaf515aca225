// The assistant panel: the chat with Veyra about the open book, its model picker, its threads
// and the composer that also starts the text operations.
import { useMemo, useState, type CSSProperties } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { ModelChoice } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { actionModelChoice, LocalModelInlineStatus, LocalModelInstallPrompt, resolveActionModel, useLocalModelReadiness } from "../models";
import { useChatStore } from "../../base/stores/chatStore";
import { ChatMessageList } from "./ChatMessageList";
import { ChatThreadBar } from "./ChatThreadBar";
import { Composer } from "./Composer";
import { ModelPicker } from "./ModelPicker";
import { useChatBinding, usePanelCommands } from "./usePanelChat";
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

export { ERROR_CLEAR_MS } from "./usePanelChat";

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
  const threads = useChatStore((s) => s.threads);
  const messages = useChatStore((s) => s.messages);
  const error = useChatStore((s) => s.error);

  const [contextOn, setContextOn] = useState(true);
  const [override, setOverride] = useState<ModelChoice | null>(null);

  const chatModel = resolveActionModel(ai, "chat", override);
  const localModel = chatModel.error === undefined && chatModel.provider === "gemma_local" ? chatModel.model : null;
  const readiness = useLocalModelReadiness(localModel);

  const chapters = useMemo(() => flattenChapters(project?.structure), [project]);
  const chapter = activeFile ? chapters.find((c) => c.file === activeFile) : undefined;
  const selection =
    activeSelection && activeSelection.file === activeFile && activeSelection.text.trim() !== "" ? activeSelection : null;

  useChatBinding(projectPath);
  const { preparing, busy, send, startTransform, newThread } = usePanelCommands({
    projectPath,
    project,
    activeFile,
    chatModel,
    override,
    contextOn,
    readiness,
    chapter,
    selection,
  });

  const isLocal = actionModelChoice(ai, "chat", override).provider === "gemma_local";
  const showThreadBar = messages.length > 0 || threads.length > 1;
  const showLocalStatus =
    isLocal && (readiness.downloading || readiness.starting || readiness.busy || preparing || readiness.error !== null);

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
      <Composer
        busy={busy}
        preparing={preparing || readiness.busy}
        hasSelection={selection !== null}
        contextOn={contextOn}
        toggleContext={() => setContextOn((c) => !c)}
        contextLabel={activeFile ? (chapter ? chapter.title : t("ai.chapterContext")) : t("ai.bookContext")}
        contextTitle={activeFile ? t("ai.includeChapter") : t("ai.includeBook")}
        send={send}
        startTransform={startTransform}
      />
    </div>
  );
}
