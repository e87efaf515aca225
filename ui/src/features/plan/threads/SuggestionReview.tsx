// The AI's thread suggestions, grouped by thread: accept or dismiss them chapter by chapter or
// everywhere at once.
import { useState } from "react";
import { confidenceTitle } from "../../../common/chips/confidence";
import { ConfidenceTip } from "../../../common/chips/ConfidenceTip";
import { useTranslation } from "../../../common/useTranslation";
import { two } from "../text";
import { THREAD_PALETTE, type SuggestionGroup } from "../threads";
import { textColour } from "../timeline";

interface ReviewProps {
  groups: SuggestionGroup[];
  position: Map<string, number>;
  openChapterTab: (file: string) => void;
  bulk: (group: SuggestionGroup, accept: boolean) => void;
  single: (file: string, name: string, accept: boolean) => void;
}

export function SuggestionReview({ groups, position, openChapterTab, bulk, single }: ReviewProps) {
  const { t, tc, locale } = useTranslation();
  const [reviewOpen, setReviewOpen] = useState(true);
  const totalRows = groups.reduce((sum, g) => sum + g.rows.length, 0);
  if (groups.length === 0) return null;
  return (
    <div className="threads-review" data-testid="threads-review">
      <button type="button" className="threads-review-head" onClick={() => setReviewOpen(!reviewOpen)}>
        <span>{t("plan.threads.suggestions")}</span>
        <span className="plan-tab-badge">{totalRows}</span>
        <span className="threads-muted">{tc("plan.threads.suggestionsHint", groups.length)}</span>
        <span className="threads-muted threads-right">{t(reviewOpen ? "plan.threads.collapseAll" : "plan.threads.expandAll")}</span>
      </button>
      {reviewOpen &&
        groups.map((g) => (
          <div key={g.name} className="threads-group" data-group={g.name}>
            <div className="threads-group-head">
              <span className="threads-bar" style={{ background: textColour(g.name, THREAD_PALETTE) }} />
              <strong>{g.name}</strong>
              <span className="threads-muted">{tc("plan.threads.chapters", g.rows.length)}</span>
              {g.description && (
                <span className="threads-muted" title={t("plan.threads.aiDescription")}>
                  {g.description}
                </span>
              )}
              <button type="button" className="btn" title={tc("plan.threads.addEverywhereTitle", g.rows.length, { name: g.name })} onClick={() => bulk(g, true)}>
                {t("plan.threads.addEverywhere")}
              </button>
              <button type="button" className="btn" title={tc("plan.threads.dismissAllTitle", g.rows.length)} onClick={() => bulk(g, false)}>
                {t("plan.threads.dismissAll")}
              </button>
            </div>
            {g.rows.map((r) => {
              const i = position.get(r.file);
              return (
                <div key={r.file} className="threads-suggestion">
                  <button type="button" className="threads-link" title={t("plan.threads.openInRevision")} onClick={() => openChapterTab(r.file)}>
                    {t("plan.threads.ch", { n: i === undefined ? "?" : two(i + 1) })}
                  </button>
                  <button type="button" className="threads-link" onClick={() => openChapterTab(r.file)}>
                    {r.title}
                  </button>
                  <span className="threads-evidence">{`“${r.evidence}”`}</span>
                  <ConfidenceTip label={confidenceTitle(r.confidence, locale)} placement="above">
                    {`${Math.round(r.confidence * 100)}%`}
                  </ConfidenceTip>
                  <button type="button" className="btn" title={t("plan.threads.acceptHere")} onClick={() => single(r.file, g.name, true)}>
                    ✓
                  </button>
                  <button type="button" className="btn" title={t("plan.threads.dismissHere")} onClick={() => single(r.file, g.name, false)}>
                    ×
                  </button>
                </div>
              );
            })}
          </div>
        ))}
    </div>
  );
}
