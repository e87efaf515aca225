import { FocusTrap } from "focus-trap-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { modalTrapDefaults } from "../../common/ModalOverlay";
import {
  GLOSSARY_FAMILIES,
  GLOSSARY_TERMS,
  alphabetRail,
  familyCounts,
  glossaryResults,
  glossaryTerm,
  initialOf,
  termExample,
  termAliases,
  termLabel,
  termLong,
  termShort,
  type GlossaryFamily,
} from "./terms";
import "./glossary.css";

/** The full-window reference of writing terms; drawn while the glossary is open. */
export function Glossary() {
  const open = useUiStore((s) => s.glossaryOpen);
  if (!open) return null;
  return <GlossaryPanel />;
}

function GlossaryPanel() {
  const { t, n, locale } = useTranslation();
  const focusTerm = useUiStore((s) => s.glossaryFocusTerm);
  const close = useUiStore((s) => s.closeGlossary);
  const [query, setQuery] = useState("");
  const [family, setFamily] = useState<GlossaryFamily | "all">("all");
  const [selected, setSelected] = useState<string>(() => (focusTerm && glossaryTerm(focusTerm) ? focusTerm : GLOSSARY_TERMS[0].id));
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const results = useMemo(() => glossaryResults(query, family, locale), [query, family, locale]);
  const counts = useMemo(() => familyCounts(query, locale), [query, locale]);
  const rail = useMemo(() => alphabetRail(locale), [locale]);

  // The selection follows the results.
  const current = results.some((r) => r.id === selected) ? selected : (results[0]?.id ?? selected);
  useEffect(() => {
    if (current !== selected) setSelected(current);
  }, [current, selected]);

  const scrollTo = (id: string, block: ScrollLogicalPosition, smooth = false) => {
    const el = listRef.current?.querySelector(`[data-term-id="${CSS.escape(id)}"]`);
    if (el && "scrollIntoView" in el) (el as HTMLElement).scrollIntoView?.({ block, behavior: smooth ? "smooth" : "auto" });
  };

  // Re-opened on another term: select it and bring it to the middle of the list.
  useEffect(() => {
    setQuery("");
    setFamily("all");
    if (focusTerm && glossaryTerm(focusTerm)) {
      setSelected(focusTerm);
      const timer = setTimeout(() => scrollTo(focusTerm, "center", true), 30);
      return () => clearTimeout(timer);
    }
    setSelected(GLOSSARY_TERMS[0].id);
    return undefined;
  }, [focusTerm]);

  const resultsRef = useRef(results);
  resultsRef.current = results;
  const currentRef = useRef(current);
  currentRef.current = current;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        // With a project open the window's shortcut handler closes overlays one at a time.
        if (useProjectStore.getState().project !== null) return;
        e.preventDefault();
        close();
        return;
      }
      const list = resultsRef.current;
      if ((e.key === "ArrowDown" || e.key === "ArrowUp") && list.length > 0) {
        e.preventDefault();
        const i = list.findIndex((r) => r.id === currentRef.current);
        const next = e.key === "ArrowDown" ? (i + 1) % list.length : (i - 1 + list.length) % list.length;
        setSelected(list[next].id);
        scrollTo(list[next].id, "nearest");
        return;
      }
      // Ctrl+K, as the search field's key hint shows, and "/" go to the search field.
      if (e.key.toLowerCase() === "k" && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey) {
        e.preventDefault();
        searchRef.current?.focus();
        return;
      }
      if (e.key === "/" && document.activeElement !== searchRef.current) {
        e.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const groups: { letter: string; items: typeof results }[] = [];
  for (const r of results) {
    const letter = initialOf(termLabel(locale, r.id));
    const last = groups[groups.length - 1];
    if (last && last.letter === letter) last.items.push(r);
    else groups.push({ letter, items: [r] });
  }
  const lettersShown = new Set(groups.map((g) => g.letter));
  const term = glossaryTerm(current);
  const example = term ? termExample(locale, term) : null;

  return (
    <div className="glossary-scrim" data-testid="glossary" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <FocusTrap
        focusTrapOptions={{
          ...modalTrapDefaults,
          initialFocus: () => searchRef.current as HTMLElement,
          fallbackFocus: () => searchRef.current as HTMLElement,
          allowOutsideClick: true,
          escapeDeactivates: false,
        }}
      >
        <div className="glossary-panel" role="dialog" aria-modal="true" aria-label={t("glossary.title")}>
          <header className="glossary-head">
            <div>
              <div className="glossary-eyebrow">{t("glossary.eyebrow")}</div>
              <h2 className="glossary-title">{t("glossary.title")}</h2>
            </div>
            <label className="glossary-search">
              <span aria-hidden="true">⌕</span>
              <input
                ref={searchRef}
                type="text"
                value={query}
                placeholder={t("glossary.search")}
                aria-label={t("glossary.search")}
                onChange={(e) => setQuery(e.target.value)}
              />
              <span className="glossary-kbd">Ctrl</span>
              <span className="glossary-kbd">K</span>
            </label>
            <button type="button" className="glossary-esc" title={t("glossary.close")} onClick={close}>
              esc
            </button>
          </header>
          <div className="glossary-chips">
            {(["all", ...GLOSSARY_FAMILIES] as const).map((f) => (
              <button key={f} type="button" className="glossary-chip" aria-pressed={family === f} onClick={() => setFamily(f)}>
                {f === "all" ? t("glossary.allCategory") : t(`glossary.category.${f}`)} <span className="glossary-chip-count">{n(counts[f])}</span>
              </button>
            ))}
            <span className="glossary-results-count">{t("glossary.results", { shown: n(results.length), total: n(GLOSSARY_TERMS.length) })}</span>
          </div>
          <div className="glossary-body">
            <div className="glossary-list" ref={listRef} role="listbox" aria-label={t("glossary.title")} tabIndex={0}>
              {results.length === 0 && <div className="glossary-empty">{t("glossary.empty", { query })}</div>}
              {groups.map((g) => (
                <div key={g.letter} className="glossary-group">
                  <div className="glossary-letter">{g.letter}</div>
                  {g.items.map((r) => (
                    <div
                      key={r.id}
                      role="option"
                      aria-selected={r.id === current}
                      data-term-id={r.id}
                      className="glossary-item"
                      onClick={() => setSelected(r.id)}
                    >
                      <span className="glossary-item-label">{termLabel(locale, r.id)}</span>
                      <span className="glossary-item-short truncate">{termShort(locale, r.id)}</span>
                    </div>
                  ))}
                </div>
              ))}
            </div>
            <nav className="glossary-rail" aria-label={t("glossary.alphabet")}>
              {rail.map((letter) => {
                const enabled = lettersShown.has(letter);
                return (
                  <button
                    key={letter}
                    type="button"
                    disabled={!enabled}
                    className="glossary-rail-letter"
                    onClick={() => {
                      const first = groups.find((g) => g.letter === letter)?.items[0];
                      if (!first) return;
                      setSelected(first.id);
                      scrollTo(first.id, "nearest");
                    }}
                  >
                    {letter}
                  </button>
                );
              })}
            </nav>
            {term && (
              <article className="glossary-detail" data-testid="glossary-detail" tabIndex={0} aria-label={termLabel(locale, term.id)}>
                <div className="glossary-detail-main">
                  <div className="glossary-detail-top">
                    <span className="glossary-family-chip">{t(`glossary.category.${term.category}`)}</span>
                    {term.aliases.length > 0 && (
                      <span className="glossary-aliases">
                        {t("glossary.alsoLabel")}: {termAliases(locale, term).join(", ")}
                      </span>
                    )}
                  </div>
                  <h3 className="glossary-detail-label">{termLabel(locale, term.id)}</h3>
                  <p className="glossary-detail-short">{termShort(locale, term.id)}</p>
                  <div className="glossary-rule" />
                  <div className="glossary-section-title">{t("glossary.definition")}</div>
                  <p className="glossary-detail-long">{termLong(locale, term.id)}</p>
                  {term.seeAlso.some((id) => glossaryTerm(id)) && (
                    <>
                      <div className="glossary-section-title">{t("glossary.seeAlso")}</div>
                      <div className="glossary-see-also">
                        {term.seeAlso
                          .filter((id) => glossaryTerm(id))
                          .map((id) => (
                            <button key={id} type="button" className="glossary-see-chip" onClick={() => setSelected(id)}>
                              → {termLabel(locale, id)}
                            </button>
                          ))}
                      </div>
                    </>
                  )}
                </div>
                {example !== null && (
                  <aside className="glossary-detail-side">
                    <div className="glossary-section-title">{t("glossary.inPractice")}</div>
                    <p className="glossary-example">{example}</p>
                  </aside>
                )}
              </article>
            )}
          </div>
          <footer className="glossary-foot">
            <span><span className="glossary-kbd">↑↓</span> {t("glossary.footer.navigate")}</span>
            <span><span className="glossary-kbd">↵</span> {t("glossary.footer.open")}</span>
            <span><span className="glossary-kbd">/</span> {t("glossary.footer.search")}</span>
            <span><span className="glossary-kbd">A–Z</span> {t("glossary.footer.jump")}</span>
            <span><span className="glossary-kbd">esc</span> {t("glossary.footer.close")}</span>
            <span className="glossary-foot-right">{t("glossary.footer.familiesLine", { terms: n(GLOSSARY_TERMS.length), families: n(GLOSSARY_FAMILIES.length) })}</span>
          </footer>
        </div>
      </FocusTrap>
    </div>
  );
}
