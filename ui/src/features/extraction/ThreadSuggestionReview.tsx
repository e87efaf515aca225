import { useState } from "react";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { groupChapterSuggestions, type ThreadSuggestionGroupData } from "../../common/threadSuggestions";
import { useProjectStore } from "../../base/stores/projectStore";
import type { Project } from "../../base/types";
import { confidenceTitle, percent } from "./confidence";
import { useTranslation } from "../../common/useTranslation";
import { decideThreadSuggestion } from "./actions";

/**
 * The chapters' thread suggestions by thread name: rows in reading order, the description of
 * the most confident row that has one, largest groups first, then by name.
 */
export function groupThreadSuggestions(project: Project | null, locale?: string): ThreadSuggestionGroupData[] {
  return groupChapterSuggestions(flattenChapters(project?.structure), locale);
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
