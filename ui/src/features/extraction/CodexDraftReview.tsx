import { useEffect, useState } from "react";
import { errorText } from "../../base/bridge";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { pushToast } from "../../base/session/toasts";
import { useTranslation } from "../../common/useTranslation";
import { resolveActionModel } from "../models";
import { applyCodexDecisions, clearCodexDraft, mergeCodexCandidates, reloadAfterApply, type ApplyReply } from "./actions";
import { CandidateSection, EnrichmentSection } from "./DraftCards";
import { listenUntilStopped } from "./extractionRunner";
import { extractionNow, useExtractionStore, type CodexExtractDraft } from "./extractionStore";
import { shortRelativeTime } from "./shortRelativeTime";

/** The duplicate merge reads its own model choice. */
export const MERGE_ACTION_KEY = "codex_extract";

const KINDS = [
  ["character", "codex.character"],
  ["place", "codex.place"],
  ["lore", "codex.lore"],
] as const;

interface ConsolidateProgress {
  project_path?: string;
  state?: string;
  cluster_index?: number;
  total_clusters?: number;
}

type Translate = ReturnType<typeof useTranslation>["t"];
type TranslateCount = ReturnType<typeof useTranslation>["tc"];

const candidatesOf = (d: CodexExtractDraft | null) => d?.candidates ?? [];
const enrichmentsOf = (d: CodexExtractDraft | null) => d?.enrichments ?? [];

/** The merge's progress text, none for a payload that shows no box. */
export function consolidateProgressText(p: ConsolidateProgress, t: Translate, tc: TranslateCount): string | null {
  const index = p.cluster_index ?? 0;
  const total = p.total_clusters ?? 0;
  if (p.state === "noop") return null;
  if (p.state === "consolidating") return t("codex.extract.merging", { index, total });
  if (p.state === "done") return tc("codex.extract.mergeDone", total);
  return t("codex.extract.mergeStarting");
}

/** What the merge pass reports from the candidate counts before and after. */
export function mergeReport(before: number, after: number, t: Translate, tc: TranslateCount): string {
  const k = before - after;
  if (k <= 0) return t("codex.extract.noDuplicates");
  return tc("codex.extract.merged", k);
}

function toggled(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

/**
 * The draft's candidates and updates with check boxes, apply, accept all, reject all and the
 * duplicate merge. Without a draft it shows only what the last action left to say.
 */
export function CodexDraftReview({
  draft,
  onChange,
  readOnly,
}: {
  draft: CodexExtractDraft | null;
  onChange: (draft: CodexExtractDraft | null) => void;
  readOnly: boolean;
}) {
  const { t, tc, n, chapterLabel, locale } = useTranslation();
  const projectPath = useProjectStore((s) => s.project?.path ?? null);
  const candidates = candidatesOf(draft);
  const enrichments = enrichmentsOf(draft);

  // What the author unticked, kept while the draft is the same draft: a list that grows or is
  // read again brings its new items ticked and leaves the unticked ones unticked. A new draft
  // starts with everything ticked.
  const [unticked, setUnticked] = useState(() => ({ draftId: draft?.id ?? null, candidates: new Set<string>(), enrichments: new Set<string>() }));
  if (unticked.draftId !== (draft?.id ?? null)) {
    setUnticked({ draftId: draft?.id ?? null, candidates: new Set(), enrichments: new Set() });
  }
  const tickedCandidates = candidates.filter((c) => !unticked.candidates.has(c.id)).map((c) => c.id);
  const tickedEnrichments = enrichments.filter((e) => !unticked.enrichments.has(e.id)).map((e) => e.id);
  const checks = { candidates: new Set(tickedCandidates), enrichments: new Set(tickedEnrichments) };
  const [applying, setApplying] = useState(false);
  const [merging, setMerging] = useState(false);
  const [mergeProgress, setMergeProgress] = useState<ConsolidateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);

  // A new draft starts without the last one's messages.
  const draftId = draft?.id ?? null;
  const [shownDraftId, setShownDraftId] = useState(draftId);
  if (draftId !== null && draftId !== shownDraftId) {
    setShownDraftId(draftId);
    setError(null);
    setInfo(null);
  }

  useEffect(() => {
    if (projectPath === null) return;
    return listenUntilStopped<ConsolidateProgress>("codex-consolidate-progress", (p) => {
      if (p && p.project_path === projectPath) setMergeProgress(p);
    });
  }, [projectPath]);

  if (projectPath === null) return null;

  const messages = (
    <>
      {error !== null && (
        <div className="extract-error-box" role="alert">
          {error}
        </div>
      )}
      {info !== null && (
        <div className="extract-info-box" role="status">
          {info}
        </div>
      )}
    </>
  );
  if (!draft) return error === null && info === null ? null : <div className="review-section">{messages}</div>;

  const checkedCount = tickedCandidates.length + tickedEnrichments.length;
  const total = candidates.length + enrichments.length;
  const allChecked = checkedCount === total;
  const working = applying || merging;

  const apply = async (candidateIds: string[], enrichmentIds: string[]) => {
    if (candidateIds.length === 0 && enrichmentIds.length === 0) return;
    setError(null);
    setInfo(null);
    setApplying(true);
    let reply: ApplyReply;
    try {
      reply = await applyCodexDecisions(projectPath, draft.id, candidateIds, enrichmentIds);
    } catch (err) {
      setError(errorText(err));
      setApplying(false);
      return;
    }
    // The entries exist now: this draft must never be offered again, whatever follows fails.
    useExtractionStore.getState().markDraftApplied(draft.id);
    const failures: string[] = [];
    const reloadFailure = await reloadAfterApply(projectPath);
    if (reloadFailure !== null) failures.push(reloadFailure);
    const created = Array.isArray(reply.created) ? reply.created.length : 0;
    const linked = typeof reply.linked_chapters === "number" ? reply.linked_chapters : 0;
    const enriched = typeof reply.enriched === "number" ? reply.enriched : 0;
    let message = t("codex.extract.applyReport", {
      entries: n(created),
      entryWord: t(created === 1 ? "codex.extract.entryOne" : "codex.extract.entryMany"),
      chapters: n(linked),
      chapterWord: chapterLabel(linked),
    });
    if (enriched > 0) message += ` · ${t("codex.extract.updatedCount", { count: n(enriched) })}`;
    pushToast({ kind: "success", message });
    try {
      await clearCodexDraft(projectPath, draft.id);
    } catch (err) {
      failures.push(errorText(err));
    }
    if (failures.length > 0) setError(failures.join("\n"));
    setApplying(false);
    onChange(null);
  };

  const rejectAll = async () => {
    setError(null);
    setInfo(null);
    try {
      await clearCodexDraft(projectPath, draft.id);
      onChange(null);
    } catch (err) {
      setError(errorText(err));
    }
  };

  const merge = async () => {
    const choice = resolveActionModel(useSettingsStore.getState().settings.ai, MERGE_ACTION_KEY);
    if (choice.error !== undefined) {
      setError(choice.error);
      return;
    }
    setMergeProgress(null);
    setError(null);
    setInfo(null);
    setMerging(true);
    const before = candidates.length;
    try {
      const next = await mergeCodexCandidates(projectPath, choice.provider, choice.model, draft.id);
      setInfo(mergeReport(before, candidatesOf(next).length, t, tc));
      onChange(next);
    } catch (err) {
      setError(t("codex.extract.mergeFailed", { error: errorText(err) }));
    } finally {
      setMerging(false);
    }
  };

  const progressText = merging && mergeProgress ? consolidateProgressText(mergeProgress, t, tc) : null;
  const clusters = mergeProgress?.total_clusters ?? 0;
  const showBar = progressText !== null && clusters > 0 && mergeProgress?.state !== "done";

  return (
    <div className="review-section" data-testid="codex-draft-review">
      <div className="muted text-sm">
        {readOnly
          ? t("codex.extract.soFar", { count: n(candidates.length) })
          : tc("codex.extract.summary", candidates.length, {
              candidates: n(candidates.length),
              chapters: n(draft.chapter_count ?? 0),
              chapterWord: chapterLabel(draft.chapter_count ?? 0),
              updated: shortRelativeTime(draft.updated ?? "", extractionNow(), locale),
            })}
      </div>
      {!readOnly && (
        <div className="review-actions">
          <button type="button" className="btn" disabled={working} onClick={() => void rejectAll()}>
            {t("codex.extract.rejectAll")}
          </button>
          <button
            type="button"
            className="btn"
            disabled={working || candidates.length < 2}
            title={t("codex.extract.mergeTitle")}
            onClick={() => void merge()}
          >
            {merging ? t("codex.extract.mergingShort") : t("codex.extract.mergeDuplicates")}
          </button>
          {/* One apply, of the ticked items only: "Accept all" is offered only while every
              item is ticked, so an unticked candidate is never created. */}
          <button
            type="button"
            className="btn btn-primary"
            disabled={working || checkedCount === 0}
            title={allChecked ? undefined : t("codex.extract.applySelectedTitle")}
            onClick={() => void apply(tickedCandidates, tickedEnrichments)}
          >
            {applying
              ? t("codex.extract.applying")
              : allChecked
                ? t("codex.extract.acceptAll")
                : t("codex.extract.applySelected", { count: n(checkedCount) })}
          </button>
        </div>
      )}
      {progressText !== null && (
        <div className="extract-progress" data-testid="merge-progress">
          <div className="text-sm">{progressText}</div>
          {showBar && (
            <div className="extract-bar">
              <div
                className="extract-bar-fill"
                style={{ width: `${Math.min(100, ((mergeProgress?.cluster_index ?? 0) / clusters) * 100)}%` }}
              />
            </div>
          )}
        </div>
      )}
      {messages}
      {KINDS.map(([kind, key]) => {
        const list = candidates.filter((c) => c.kind === kind);
        if (list.length === 0) return null;
        return (
          <CandidateSection
            key={kind}
            title={t(key)}
            candidates={list}
            checked={checks.candidates}
            readOnly={readOnly}
            onToggle={(id) => setUnticked((u) => ({ ...u, candidates: toggled(u.candidates, id) }))}
          />
        );
      })}
      {enrichments.length > 0 && (
        <EnrichmentSection
          enrichments={enrichments}
          checked={checks.enrichments}
          readOnly={readOnly}
          onToggle={(id) => setUnticked((u) => ({ ...u, enrichments: toggled(u.enrichments, id) }))}
        />
      )}
    </div>
  );
}
