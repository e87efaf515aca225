// The cards of a codex draft: new candidates by kind, and updates to existing entries, each
// with its check box and its first lines of evidence.
import { useTranslation } from "../../common/useTranslation";
import { percent } from "./confidence";
import type { CodexEnrichment, CodexExtractCandidate, CodexExtractEvidence } from "./extractionStore";

function EvidenceLines({ evidence }: { evidence?: CodexExtractEvidence[] }) {
  return (
    <>
      {(evidence ?? []).slice(0, 3).map((e, i) => (
        <div className="review-evidence" key={i}>
          {e.chapter_title}: “{e.quote}”
        </div>
      ))}
    </>
  );
}

function CheckBox({ checked, label, onToggle }: { checked: boolean; label: string; onToggle: () => void }) {
  return <input type="checkbox" checked={checked} aria-label={label} onChange={onToggle} />;
}

/** The candidates of one kind, as cards with check boxes. */
export function CandidateSection({
  title,
  candidates,
  checked,
  onToggle,
  readOnly,
}: {
  title: string;
  candidates: CodexExtractCandidate[];
  checked: ReadonlySet<string>;
  onToggle: (id: string) => void;
  readOnly: boolean;
}) {
  const { t, chapterLabel } = useTranslation();
  return (
    <section className="review-section">
      <h4 className="review-section-title">{title}</h4>
      {candidates.map((c) => {
        const files = c.chapter_files ?? [];
        const isChecked = checked.has(c.id);
        return (
          <div className="review-card" key={c.id} data-testid="candidate-card" data-checked={readOnly ? undefined : isChecked}>
            {!readOnly && <CheckBox checked={isChecked} label={c.name} onToggle={() => onToggle(c.id)} />}
            <div className="review-card-body">
              <div className="review-card-title">
                <span>{c.name}</span>
                <span className="muted text-sm">{percent(c.confidence)}%</span>
              </div>
              {(c.aliases ?? []).length > 0 && (
                <div className="text-sm">
                  {t("codex.extract.also")}: {(c.aliases ?? []).join(", ")}
                </div>
              )}
              {(c.tags ?? []).length > 0 && (
                <div className="text-sm muted">
                  {t("codex.extract.tags")}: {(c.tags ?? []).join(" · ")}
                </div>
              )}
              {c.summary ? <div className="text-sm">{c.summary}</div> : null}
              {files.length > 0 && (
                <div className="text-xs muted">
                  {t("codex.extract.chapterCount", { count: files.length, label: chapterLabel(files.length) })}
                </div>
              )}
              <EvidenceLines evidence={c.evidence} />
            </div>
          </div>
        );
      })}
    </section>
  );
}

/** Proposed additions to existing codex entries. */
export function EnrichmentSection({
  enrichments,
  checked,
  onToggle,
  readOnly,
}: {
  enrichments: CodexEnrichment[];
  checked: ReadonlySet<string>;
  onToggle: (id: string) => void;
  readOnly: boolean;
}) {
  const { t } = useTranslation();
  return (
    <section className="review-section">
      <h4 className="review-section-title">{t("codex.extract.updatesTitle")}</h4>
      {enrichments.map((e) => {
        const isChecked = checked.has(e.id);
        return (
          <div className="review-card" key={e.id} data-testid="enrichment-card" data-checked={readOnly ? undefined : isChecked}>
            {!readOnly && <CheckBox checked={isChecked} label={e.name} onToggle={() => onToggle(e.id)} />}
            <div className="review-card-body">
              <div className="review-card-title">
                <span>{e.name}</span>
                <span className="review-badge">{t("codex.extract.updateBadge")}</span>
                <span className="muted text-sm">{percent(e.confidence)}%</span>
              </div>
              {(e.new_facts ?? []).map((f, i) => (
                <div className="text-sm" key={i}>
                  • {f}
                </div>
              ))}
              <EvidenceLines evidence={e.evidence} />
            </div>
          </div>
        );
      })}
    </section>
  );
}
