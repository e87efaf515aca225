import { compactWordCount } from "../../../common/format";
import { useTranslation } from "../../../common/useTranslation";
import type { manuscriptFigures } from "../revisionLogic";
import { Heading } from "./parts";
import type { TranslationKey } from "../../../i18n/en";

/** The book's word count against its target, chapters by status, and what waits for work. */
export function SummarySection({
  figures,
  target,
  todoCount,
}: {
  figures: ReturnType<typeof manuscriptFigures>;
  target: number;
  todoCount: number;
}) {
  const { t, tc, n, locale } = useTranslation();
  const statusWord = (s: string) => t(`status.${s}` as TranslationKey).toLowerCase();
  const flags = [
    figures.needsWork > 0 ? tc("revision.needWorkCount", figures.needsWork) : null,
    figures.openNotes > 0 ? tc("revision.openNotes", figures.openNotes) : null,
    todoCount > 0 ? tc("revision.todoCount", todoCount) : null,
  ].filter((x): x is string => x !== null);
  return (
    <section className="revision-section" data-testid="manuscript-summary">
      <Heading>{t("revision.manuscript")}</Heading>
      <div className="revision-progress-row">
        <span>
          {n(figures.total)}{" "}
          {target > 0 ? `/ ${compactWordCount(target, locale)} ${t("common.words")}` : t("common.words")}
        </span>
        {target > 0 && <span>{Math.round(figures.progress * 100)}%</span>}
      </div>
      <div className="revision-bar">
        <div className="revision-bar-fill" style={{ width: `${(figures.progress * 100).toFixed(1)}%` }} />
      </div>
      <div className="inspector-muted">
        {(["final", "revised", "draft"] as const).map((s) => `${figures.chapters[s]} ${statusWord(s)}`).join(" · ")}
      </div>
      {flags.length > 0 && <div className="inspector-muted">{flags.join(" · ")}</div>}
    </section>
  );
}
