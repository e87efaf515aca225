import { errorText } from "../../../base/bridge";
import { confidenceTitle } from "../../../common/chips/confidence";
import { SuggestionChips } from "../../../common/chips/SuggestionChips";
import { TagInput } from "../../../common/chips/TagInput";
import { BUILT_IN_FRAMEWORKS, type frameworkById } from "../../../common/frameworks";
import { useTranslation } from "../../../common/useTranslation";
import { GlossaryTerm } from "../../glossary";
import { applyThreadSuggestion, dismissThreadSuggestion } from "../actions";
import { Heading } from "./parts";
import type { SetField, SetWork, WorkingCopy } from "./workingCopy";

/** Tension, beat and threads (with the suggested threads), shown or edited. */
export function StructureSection({
  path,
  file,
  work,
  setWork,
  set,
  editorOpen,
  framework,
  setError,
}: {
  path: string;
  file: string;
  work: WorkingCopy;
  setWork: SetWork;
  set: SetField;
  editorOpen: boolean;
  framework: ReturnType<typeof frameworkById>;
  setError: (text: string | null) => void;
}) {
  const { t, locale } = useTranslation();
  const acceptSuggestion = (name: string) => {
    setWork((w) => ({
      ...w,
      thread_suggestions: w.thread_suggestions.filter((s) => s.name !== name),
      threads: w.threads.includes(name) ? w.threads : [...w.threads, name],
    }));
    applyThreadSuggestion(path, file, name).catch((err) => setError(errorText(err)));
  };
  const dismissSuggestion = (name: string) => {
    setWork((w) => ({ ...w, thread_suggestions: w.thread_suggestions.filter((s) => s.name !== name) }));
    dismissThreadSuggestion(path, file, name).catch((err) => setError(errorText(err)));
  };
  const beatName = work.beat === "" ? "—" : (framework.beats.find((b) => b.id === work.beat)?.name ?? work.beat);
  const tensionText = work.tension === null ? t("revision.noBeatShort") : `${work.tension}/10`;
  return (
    <section className="revision-section">
      <Heading term="metadata">{t("revision.structure")}</Heading>
      {!editorOpen ? (
        <>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="tension">{t("revision.tension")}</GlossaryTerm></span>
            <span data-testid="tension-value">{tensionText}</span>
          </div>
          <div className="tension-bar">
            {work.tension !== null && <div className="tension-marker" style={{ left: `${work.tension * 10}%` }} />}
          </div>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="beat">{t("revision.beat")}</GlossaryTerm></span>
            <span>{beatName}</span>
          </div>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="thread">{t("revision.threads")}</GlossaryTerm></span>
            {work.threads.length === 0 ? (
              <span>—</span>
            ) : (
              <span className="chip-row">
                {work.threads.map((th) => (
                  <span key={th} className="chip">{th}</span>
                ))}
              </span>
            )}
          </div>
          <SuggestionChips
            suggestions={work.thread_suggestions}
            confirmed={work.threads}
            onAccept={acceptSuggestion}
            onDismiss={dismissSuggestion}
          />
        </>
      ) : (
        <div className="revision-form">
          <div className="revision-kv">
            <span>{t("revision.tension")} {tensionText}</span>
            {work.tension !== null && (
              <button type="button" className="btn btn-small" onClick={() => set("tension", null)}>
                {t("revision.clear")}
              </button>
            )}
          </div>
          <input
            type="range"
            min={0}
            max={10}
            step={1}
            value={work.tension ?? 0}
            aria-label={t("revision.tension")}
            onChange={(e) => set("tension", Number(e.target.value))}
          />
          <label>
            {t("revision.beat")}
            <select value={work.beat} onChange={(e) => set("beat", e.target.value)}>
              <option value="">{t("revision.noBeat")}</option>
              {framework.beats.map((b) => (
                <option key={b.id} value={b.id}>
                  {b.name} · {b.pct}%
                </option>
              ))}
            </select>
          </label>
          <TagInput
            values={work.threads}
            onChange={(v) => set("threads", v)}
            placeholder={t("revision.threads")}
            suggestions={work.thread_suggestions}
            onAcceptSuggestion={acceptSuggestion}
            onDismissSuggestion={dismissSuggestion}
            confidenceTitle={(c) => confidenceTitle(c, locale)}
          />
          <div className="inspector-muted">
            <GlossaryTerm term="framework">{t("revision.frameworks")}</GlossaryTerm>: {BUILT_IN_FRAMEWORKS.map((f) => f.label).join(", ")}
          </div>
        </div>
      )}
    </section>
  );
}
