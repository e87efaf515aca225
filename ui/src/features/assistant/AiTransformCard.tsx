// The card of one text operation in the chat: its result as it streams, then the actions
// that take the result into the chapter, the clipboard, the chapter notes or an annotation.
import { memo, useEffect, useRef, useState } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import type { Project } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import type { ChatMessage } from "../../base/stores/chatStore";
import { removeAiTransform, saveToChapter as writeToChapter } from "./actions";
import { aiCommand, ENTIRE_CHAPTER_LABEL, FROM_CURSOR_LABEL, firstCodePoints, codePointLength } from "./textOps";

const COPIED_MS = 1200;
const SAVED_MS = 1400;
const LABEL_LIMIT = 60;
const QUOTE_LIMIT = 240;

/** The finished lines of a streaming result, in a block of their own: a chunk then lays out
 * only the line it extends, not every paragraph before it. */
const SettledLines = memo(function SettledLines({ text }: { text: string }) {
  return <div className="ai-transform-settled">{text}</div>;
});

/** A streaming result: the lines up to its last line break, then the line still growing. */
function StreamingText({ text }: { text: string }) {
  const cut = text.lastIndexOf("\n") + 1;
  return (
    <>
      {cut > 0 && <SettledLines text={text.slice(0, cut)} />}
      {text.slice(cut)}
    </>
  );
}

type SaveStatus = { action: "quote" | "annotate"; phase: "saving" | "done" | "failed" } | null;

/** The selection label in the header: its first 60 code points (trimmed), "…" when longer. */
export function shortSelectionLabel(label: string): string {
  if (codePointLength(label) <= LABEL_LIMIT) return label;
  return `${firstCodePoints(label, LABEL_LIMIT).trim()}…`;
}

export function quoteNote(label: string, selection: string, result: string, at = new Date()): string {
  const lines = [`AI note - ${at.toISOString()}`, `Command: ${label}`];
  const source = selection.trim();
  if (source) lines.push(`Source: "${source}"`);
  lines.push("Result:", result.trim());
  return lines.join("\n");
}

function chapterOf(project: Project | null, file: string | undefined) {
  if (!project || !file) return undefined;
  return flattenChapters(project.structure).find((c) => c.file === file);
}

export function AiTransformCard({ message }: { message: ChatMessage; index: number }) {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  const [compare, setCompare] = useState(false);
  const [copied, setCopied] = useState(false);
  const [save, setSave] = useState<SaveStatus>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (ms: number, fn: () => void) => timers.current.push(setTimeout(fn, ms));

  const command = aiCommand(message.command);
  const label = command ? t(command.label) : message.command || t("ai.transform");
  const selection = message.selection ?? "";
  const entireChapter = selection === ENTIRE_CHAPTER_LABEL || selection === t("ai.entireChapter");
  const result = message.content ?? "";
  const streaming = message.streaming === true;
  const hasResult = result.trim() !== "";
  const chapter = chapterOf(project, message.source_file);
  const rangeOk =
    !!project && !!chapter && message.selection_from != null && message.selection_to != null && message.selection_from < message.selection_to;
  const canSaveToChapter = rangeOk && hasResult;

  const edit = (kind: "replace-selection" | "insert-below") => {
    if (!activeFile) return;
    useProjectStore.getState().requestEdit({ file: activeFile, kind, text: result });
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(result);
      setCopied(true);
      later(COPIED_MS, () => setCopied(false));
    } catch {
      // Clipboard refused: nothing to show.
    }
  };

  const saveToChapter = async (action: "quote" | "annotate") => {
    if (!project || !chapter || !message.source_file) return;
    setSave({ action, phase: "saving" });
    try {
      let patch: object;
      if (action === "quote") {
        const note = quoteNote(label, selection, result);
        const present = chapter.notes?.trim();
        patch = { notes: present ? `${present}\n\n${note}` : note };
      } else {
        const annotation = {
          id: `ai-ann-${Date.now().toString(36)}`,
          from: message.selection_from,
          to: message.selection_to,
          quote: firstCodePoints(selection, QUOTE_LIMIT),
          body: `${label}: ${result.trim()}`,
          done: false,
          created: new Date().toISOString(),
        };
        patch = { annotations: [...(chapter.annotations ?? []), annotation] };
      }
      await writeToChapter(project.path, message.source_file, patch);
      setSave({ action, phase: "done" });
      later(SAVED_MS, () => setSave((s) => (s?.phase === "done" && s.action === action ? null : s)));
    } catch {
      setSave({ action, phase: "failed" });
    }
  };

  const saveLabel = (action: "quote" | "annotate") => {
    if (save?.action === action && save.phase === "saving") return action === "quote" ? t("ai.quoting") : t("common.saving");
    if (save?.action === action && save.phase === "done") return action === "quote" ? t("ai.quoted") : t("common.saved");
    return action === "quote" ? t("ai.quoteInNotes") : t("ai.saveAsAnnotation");
  };
  const saveTitle = canSaveToChapter ? t("ai.appendToNotes") : t("ai.sourceRangeUnavailable");
  const compareUsable = selection !== "" && !entireChapter && hasResult;

  return (
    <div className="ai-transform-card" data-testid="ai-transform-card">
      <div className="ai-transform-head">
        <strong>{label}</strong>
        {streaming && <span className="ai-muted"> · {t("ai.streamingLabel")}</span>}
        {!entireChapter && selection !== "" && (
          <span className="ai-transform-selection">"{selection === FROM_CURSOR_LABEL ? t("ai.fromCursor") : shortSelectionLabel(selection)}"</span>
        )}
        {streaming && <span className="ai-pulse-dot" aria-hidden="true" />}
      </div>
      {compare && compareUsable ? (
        <div className="ai-compare">
          <div>
            <div className="ai-muted small-caps">{t("ai.original")}</div>
            <div className="ai-transform-text">{selection}</div>
          </div>
          <div>
            <div className="ai-muted small-caps">{t("ai.aiDraft")}</div>
            <div className="ai-transform-text">{result}</div>
          </div>
        </div>
      ) : (
        <div className="ai-transform-text" data-testid="ai-transform-result">
          {result === "" ? <span className="ai-muted">{t("ai.waitingResponse")}</span> : streaming ? <StreamingText text={result} /> : result}
          {streaming && <span className="ai-cursor" aria-hidden="true" />}
        </div>
      )}
      {!streaming && hasResult && (
        <div className="ai-transform-actions">
          <button type="button" className="ai-action" disabled={!activeFile} onClick={() => edit("replace-selection")}>
            {t("ai.replaceSelection")}
          </button>
          <button type="button" className="ai-action" disabled={!activeFile} onClick={() => edit("insert-below")}>
            {t("ai.insertBelow")}
          </button>
          <button type="button" className="ai-action" disabled={!compareUsable} onClick={() => setCompare((c) => !c)}>
            {compare ? t("ai.hideCompare") : t("ai.sideBySide")}
          </button>
          <button type="button" className="ai-action" onClick={() => void copy()}>
            {copied ? t("ai.copied") : t("ai.copy")}
          </button>
          {(["quote", "annotate"] as const).map((action) => (
            <button
              key={action}
              type="button"
              className="ai-action"
              disabled={!canSaveToChapter || save?.phase === "saving"}
              title={saveTitle}
              onClick={() => void saveToChapter(action)}
            >
              {saveLabel(action)}
            </button>
          ))}
          <button
            type="button"
            className="ai-action"
            onClick={() => {
              if (project && message.key) removeAiTransform(project.path, message.key);
            }}
          >
            {t("ai.discard")}
          </button>
          {save?.phase === "failed" && <span className="ai-action-failed">{t("ai.actionFailed")}</span>}
        </div>
      )}
    </div>
  );
}
