import { useProjectStore } from "../../../base/stores/projectStore";
import { useUiStore } from "../../../base/stores/uiStore";
import { kindLabelKey } from "../../../common/chips/CodexRefInput";
import { useTranslation } from "../../../common/useTranslation";
import { timesWord } from "../revisionLogic";
import type { useSuggestedLinks } from "../suggestedLinks";
import { Heading } from "./parts";
import type { SendPatch, SetWork, WorkingCopy } from "./workingCopy";

/** The codex entries linked to the chapter, and the entries its text mentions but does not link. */
export function CodexLinks({
  work,
  setWork,
  suggestions,
  sendPatch,
  setError,
}: {
  work: WorkingCopy;
  setWork: SetWork;
  suggestions: ReturnType<typeof useSuggestedLinks>;
  sendPatch: SendPatch;
  setError: (text: string | null) => void;
}) {
  const { t, n, locale } = useTranslation();
  const codexEntries = useProjectStore((s) => s.codexEntries);
  const linked = codexEntries.filter((e) => work.codex_refs.includes(e.id));
  const peek = (id: string) => useUiStore.getState().setCodexPeek(id);
  const changeLinks = async (codex_refs: string[], codex_link_ignores: string[]) => {
    setError(null);
    if (await sendPatch({ codex_refs, codex_link_ignores })) setWork((w) => ({ ...w, codex_refs, codex_link_ignores }));
  };
  const link = (id: string) => {
    if (work.codex_refs.includes(id)) return;
    void changeLinks([...work.codex_refs, id], work.codex_link_ignores.filter((x) => x !== id));
  };
  const linkAll = () => {
    const ids = suggestions.map((s) => s.entry.id);
    const refs = [...work.codex_refs];
    for (const id of ids) if (!refs.includes(id)) refs.push(id);
    void changeLinks(refs, work.codex_link_ignores.filter((x) => !ids.includes(x)));
  };
  const dismissLink = (id: string) => {
    if (work.codex_link_ignores.includes(id)) return;
    void changeLinks(work.codex_refs, [...work.codex_link_ignores, id]);
  };
  return (
    <>
      {codexEntries.length > 0 && (
        <section className="revision-section" data-testid="linked-codex">
          <Heading>
            {t("revision.linkedCodex")} <span className="inspector-muted">{linked.length}</span>
          </Heading>
          {linked.length === 0 ? (
            <div className="inspector-muted">{t("revision.noLinkedCodex")}</div>
          ) : (
            linked.map((e) => (
              <div key={e.id} className="revision-kv">
                <span className="inspector-label">{t(kindLabelKey(e.kind))}</span>
                <button type="button" className="link-button" onClick={() => peek(e.id)}>
                  {e.name}
                </button>
              </div>
            ))
          )}
        </section>
      )}
      {suggestions.length > 0 && (
        <section className="revision-section" data-testid="suggested-links">
          <div className="inspector-heading-row">
            <Heading>{t("revision.suggestedLinks")}</Heading>
            <button type="button" className="btn btn-small" onClick={linkAll}>
              {t("revision.linkAll")}
            </button>
          </div>
          {suggestions.map((s) => (
            <div key={s.entry.id} className="suggested-link">
              <div className="revision-kv">
                <span className="inspector-label">{t(kindLabelKey(s.entry.kind))}</span>
                <button type="button" className="link-button" onClick={() => peek(s.entry.id)}>
                  {s.entry.name}
                </button>
              </div>
              <div className="inspector-muted">
                {t("revision.foundTimes", { match: s.matchedText, count: n(s.matchCount), timeWord: timesWord(locale, s.matchCount) })}
              </div>
              <div className="revision-buttons">
                <button type="button" className="btn btn-small" onClick={() => link(s.entry.id)}>
                  {t("revision.link")}
                </button>
                <button type="button" className="btn btn-small" onClick={() => dismissLink(s.entry.id)}>
                  {t("common.dismiss")}
                </button>
              </div>
              {s.evidence.slice(0, 3).map((ev, i) => (
                <div key={i} className="suggested-preview">
                  {ev.preview}
                </div>
              ))}
            </div>
          ))}
        </section>
      )}
    </>
  );
}
