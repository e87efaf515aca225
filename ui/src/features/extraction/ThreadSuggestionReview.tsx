import { useState } from "react";
import { errorText } from "../../base/bridge";
import { flattenChapters, type FlatChapter } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import type { Project } from "../../base/types";
import { confidenceTitle, percent } from "./confidence";
import { useTranslation } from "../../common/useTranslation";
import { decideThreadSuggestion } from "./actions";

export interface ThreadSuggestionRow {
  file: string;
  title: string;
  evidence: string;
  description: string;
  confidence: number;
}

export interface ThreadSuggestionGroupData {
  name: string;
  description: string;
  rows: ThreadSuggestionRow[];
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/**
 * The chapters' thread suggestions by thread name: rows in reading order, the description of
 * the most confident row that has one, largest groups first, then by name.
 */
export function groupThreadSuggestions(project: Project | null, locale?: string): ThreadSuggestionGroupData[] {
  return groupChapterSuggestions(flattenChapters(project?.structure), locale);
}

/** `groupThreadSuggestions` of chapters in reading order (the threads view groups the same way). */
export function groupChapterSuggestions(
  chapters: readonly Pick<FlatChapter, "file" | "title" | "thread_suggestions">[],
  locale?: string,
): ThreadSuggestionGroupData[] {
  const groups = new Map<string, ThreadSuggestionGroupData & { best: number }>();
  for (const chapter of chapters) {
    for (const raw of chapter.thread_suggestions ?? []) {
      if (!raw || typeof raw !== "object") continue;
      const s = raw as Record<string, unknown>;
      const name = text(s.name).trim();
      if (name === "") continue;
      const confidence = typeof s.confidence === "number" && Number.isFinite(s.confidence) ? s.confidence : 0;
      const row: ThreadSuggestionRow = {
        file: chapter.file,
        title: chapter.title,
        evidence: text(s.evidence),
        description: text(s.description),
        confidence,
      };
      let group = groups.get(name);
      if (!group) {
        group = { name, description: "", rows: [], best: -Infinity };
        groups.set(name, group);
      }
      group.rows.push(row);
      if (row.description.trim() !== "" && confidence > group.best) {
        group.best = confidence;
        group.description = row.description;
      }
    }
  }
  const collator = new Intl.Collator(locale);
  return [...groups.values()]
    .map(({ best: _best, ...g }) => g)
    .sort((a, b) => b.rows.length - a.rows.length || collator.compare(a.name, b.name));
}

export function countThreadSuggestions(project: Project | null): number {
  return groupThreadSuggestions(project).reduce((n, g) => n + g.rows.length, 0);
}

/** One thread: its chapters, and accepting or dismissing it on all of them. */
export function ThreadSuggestionGroup({
  group,
  readOnly,
  busy = false,
  onAccept,
  onDismiss,
}: {
  group: ThreadSuggestionGroupData;
  readOnly: boolean;
  busy?: boolean;
  onAccept: () => void;
  onDismiss: () => void;
}) {
  const { t, chapterLabel, locale } = useTranslation();
  const single = group.rows.length === 1;
  return (
    <div className="review-card" data-testid="thread-group">
      <div className="review-card-body">
        <div className="review-card-title">
          <span>{group.name}</span>
          <span className="muted text-sm">
            {t("codex.extract.chapterCount", { count: group.rows.length, label: chapterLabel(group.rows.length) })}
          </span>
        </div>
        {!readOnly && (
          <div className="review-actions">
            <button type="button" className="btn btn-primary" disabled={busy} onClick={onAccept}>
              {single ? t("codex.extract.threadAccept") : t("codex.extract.threadAcceptEverywhere")}
            </button>
            <button type="button" className="btn" disabled={busy} onClick={onDismiss}>
              {single ? t("common.dismiss") : t("codex.extract.threadDismissAll")}
            </button>
          </div>
        )}
        {group.description !== "" && <div className="text-sm">{group.description}</div>}
        <div className="thread-group-rows">
          {group.rows.map((row, i) => (
            <div className="thread-group-row" key={`${row.file}-${i}`}>
              <span>{row.title}</span>
              {row.evidence !== "" && <span className="muted">“{row.evidence}”</span>}
              <span className="muted" title={confidenceTitle(row.confidence, locale)}>
                {percent(row.confidence)}%
              </span>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

/** The thread suggestions on the open project's chapters, grouped by thread. */
export function ThreadSuggestionReview({ readOnly }: { readOnly: boolean }) {
  const project = useProjectStore((s) => s.project);
  const [error, setError] = useState<string | null>(null);
  const [acting, setActing] = useState(false);
  const groups = groupThreadSuggestions(project);
  if (!project || groups.length === 0) return null;

  const act = async (group: ThreadSuggestionGroupData, accept: boolean) => {
    const path = project.path;
    const files = [...new Set(group.rows.map((r) => r.file))];
    setActing(true);
    setError(null);
    try {
      await decideThreadSuggestion(path, files, group.name, accept);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setActing(false);
    }
  };

  return (
    <div className="review-section">
      {error !== null && (
        <div className="extract-error-box" role="alert">
          {error}
        </div>
      )}
      {groups.map((g) => (
        <ThreadSuggestionGroup
          key={g.name}
          group={g}
          readOnly={readOnly}
          busy={acting}
          onAccept={() => void act(g, true)}
          onDismiss={() => void act(g, false)}
        />
      ))}
    </div>
  );
}
