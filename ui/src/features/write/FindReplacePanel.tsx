// Project-wide find and replace over the window. Query, options and hits outlive the panel.
import { FocusTrap } from "focus-trap-react";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { SearchOptions } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { modalTrapDefaults } from "../../common/ModalOverlay";
import { FindHits, stepHit } from "./FindHits";
import { find, replaceAll, runSearch, searchRunning, setFind, useFindStore, type FoundHit } from "./findActions";
import { jumpClearOfPanel } from "./findJump";
import { groupSearchHits, HIT_PAGE, type HitClearance } from "./findLogic";
import "./workspace.css";

export { goToHit, replaceAll, replaceOne, runSearch, useFindStore, type FoundHit } from "./findActions";

export function FindReplacePanel() {
  const open = useUiStore((s) => s.findReplaceOpen);
  useEffect(() => {
    if (!open) setFind({ error: null, report: null, unchanged: null });
  }, [open]);
  if (!open) return null;
  return <FindPanel />;
}

function FindPanel() {
  const { t, n } = useTranslation();
  const toggle = useUiStore((s) => s.toggleFindReplace);
  const state = useFindStore();
  const inputRef = useRef<HTMLInputElement>(null);
  const resultsRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  // Where the panel stands after a jump that left the hit under it: below or above the hit.
  const [placed, setPlaced] = useState<CSSProperties | null>(null);
  const jump = useCallback((hit: FoundHit) => {
    void jumpClearOfPanel(hit, () => panelRef.current).then((plan: HitClearance) => {
      if (plan.kind === "panel-below") setPlaced({ top: plan.top, maxHeight: `calc(100vh - ${plan.top}px - 1rem)` });
      else if (plan.kind === "panel-above") setPlaced({ top: "auto", bottom: plan.bottom, maxHeight: `calc(100vh - ${plan.bottom}px - 1rem)` });
    });
  }, []);
  const hasProject = useProjectStore((s) => s.project !== null);
  const structure = useProjectStore((s) => s.project?.structure); // titles follow renames
  // Every chapter's title at once: a search's hits may fall in hundreds of chapters.
  const titles = useMemo(() => {
    const byFile = new Map<string, string>();
    for (const c of flattenChapters(structure)) if (!byFile.has(c.file)) byFile.set(c.file, c.title);
    return byFile;
  }, [structure]);

  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);

  // Grouped once per search, so that a change of the panel's own state (the searching mark,
  // the fields) leaves the drawn hits as they are.
  const grouped = useMemo(() => groupSearchHits(state.hits, state.limit), [state.hits, state.limit]);
  const option = (key: keyof SearchOptions, label: string) => (
    <label>
      <input
        type="checkbox"
        checked={state.options[key]}
        onChange={(e) => setFind({ options: { ...state.options, [key]: e.target.checked } })}
      />{" "}
      {label}
    </label>
  );

  return (
    <div style={{ position: "fixed", inset: 0, zIndex: 45 }}>
      <div className="scrim-dark" data-testid="find-scrim" onMouseDown={toggle} />
      <FocusTrap focusTrapOptions={{ ...modalTrapDefaults, initialFocus: false, escapeDeactivates: false, allowOutsideClick: true }}>
        <div ref={panelRef} className="find-panel" role="dialog" aria-label={t("find.title")} style={placed ?? undefined}>
          <div className="display text-lg">{t("find.title")}</div>
          <div className="find-fields">
            <input
              ref={inputRef}
              className="field"
              placeholder={t("find.findPlaceholder")}
              value={state.query}
              onChange={(e) => setFind({ query: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  if (!searchRunning()) void runSearch();
                } else if (e.key === "ArrowDown" && stepHit(e.currentTarget, 1)) e.preventDefault();
              }}
            />
            <input
              className="field"
              placeholder={t("find.replacePlaceholder")}
              value={state.replacement}
              onChange={(e) => setFind({ replacement: e.target.value })}
            />
          </div>
          <div className="find-options">
            {option("case_sensitive", "Aa")}
            {option("whole_word", t("find.wholeWord"))}
            {option("regex", t("find.regex"))}
            <span style={{ flex: 1 }} />
            <button
              type="button"
              className="btn"
              disabled={state.query === "" || state.searching || !hasProject}
              onClick={() => {
                if (!searchRunning()) void runSearch();
              }}
            >
              {state.searching ? "…" : t("find.search")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={state.query === "" || state.hits.length === 0 || state.replacing}
              onClick={() => void replaceAll(null).then(() => inputRef.current?.focus())}
            >
              {t("find.replaceAll")}
            </button>
          </div>
          <div ref={resultsRef} className="find-results" data-testid="find-results" data-search-round={state.round}>
            {state.error !== null && <div className="find-error" role="alert">{state.error}</div>}
            {state.report !== null && <div className="find-report">{state.report}</div>}
            {state.unchanged !== null && (
              <div className="find-error find-unchanged" role="alert">
                <div>{state.unchanged[0]}</div>
                <ul>
                  {state.unchanged.slice(1).map((line, i) => (
                    <li key={i}>{line}</li>
                  ))}
                </ul>
              </div>
            )}
            {state.query !== "" && !state.searching && state.error === null && state.hits.length === 0 && (
              <div className="muted">{t("find.noResults")}</div>
            )}
            <FindHits grouped={grouped} titles={titles} query={state.query} replacing={state.replacing} scrollRef={resultsRef} jump={jump} />
            {grouped.more && (
              <div className="find-more">
                <span className="muted">{t("find.resultsShown", { shown: n(grouped.shown), total: n(grouped.total) })}</span>{" "}
                <button type="button" className="btn" onClick={() => setFind({ limit: find().limit + HIT_PAGE })}>
                  {t("find.showMore")}
                </button>
              </div>
            )}
          </div>
        </div>
      </FocusTrap>
    </div>
  );
}

