// Project-wide find and replace over the window. Query, options and hits outlive the panel.
import { FocusTrap } from "focus-trap-react";
import { memo, useEffect, useMemo, useRef } from "react";
import { create } from "zustand";
import { errorText } from "../../base/bridge";
import { loadChapterText, reloadChapterFromDisk, saveAllDirty } from "../../base/session/projectSession";
import { EditorStateCache } from "../../base/stores/editorStateCache";
import { flattenChapters } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { SearchHit, SearchOptions } from "../../base/types";
import { fileLabel, formatNumber, translate, translateCount } from "../../i18n/translate";
import { useTranslation } from "../../common/useTranslation";
import { byteOffsetToPosition, groupSearchHits, HIT_PAGE, replacementWord, unchangedReport, utf8ByteLength, type HitGroup } from "./findLogic";
import { modalTrapDefaults } from "../../common/ModalOverlay";
import { readChapter, replaceOneMatch, replaceProject, searchProject } from "./actions";
import "./workspace.css";

/** A hit with the text it matched when the search ran (when that text could be read). */
export type FoundHit = SearchHit & { expected?: string };

interface FindState {
  query: string;
  replacement: string;
  options: SearchOptions;
  hits: FoundHit[];
  limit: number;
  searching: boolean;
  replacing: boolean;
  error: string | null;
  report: string | null;
  /** The chapters the last replace left unchanged: a heading, then one line each. */
  unchanged: string[] | null;
}

export const useFindStore = create<FindState>()(() => ({
  query: "",
  replacement: "",
  options: { case_sensitive: false, whole_word: false, regex: false },
  hits: [],
  limit: HIT_PAGE,
  searching: false,
  replacing: false,
  error: null,
  report: null,
  unchanged: null,
}));

const find = () => useFindStore.getState();
const setFind = (patch: Partial<FindState>) => useFindStore.setState(patch);
const locale = () => useUiStore.getState().locale;

function chapterTitle(file: string): string {
  const chapter = flattenChapters(useProjectStore.getState().project?.structure).find((c) => c.file === file);
  return chapter?.title ?? file;
}

/** True when the page holds the chapter (a tab, an editor state or a loaded text). */
function heldByPage(file: string): boolean {
  const s = useProjectStore.getState();
  return s.openFiles.includes(file) || EditorStateCache.has(file) || file in s.pendingContent;
}

// The matched text of every hit, as the search found it: the back end sends it with each hit,
// so no chapter is read for it.
function withMatchedTexts(hits: SearchHit[]): FoundHit[] {
  return hits.map((hit) => (typeof hit.matched === "string" ? { ...hit, expected: hit.matched } : hit));
}

export async function runSearch(): Promise<void> {
  const project = useProjectStore.getState().project;
  const { query, options } = find();
  if (!project || query === "") {
    setFind({ hits: [], limit: HIT_PAGE });
    return;
  }
  // With nothing unsaved the request leaves at once, so the back end searches while the
  // page draws the panel's searching state; otherwise the unsaved text is written first.
  const search = () => searchProject(project.path, query, options);
  const pending =
    useProjectStore.getState().dirtyFiles.size === 0
      ? search()
      : saveAllDirty()
          .catch(() => {})
          .then(search);
  setFind({ searching: true, error: null });
  try {
    const hits = await pending;
    setFind({ hits: withMatchedTexts(hits), limit: HIT_PAGE });
  } catch (err) {
    setFind({ error: errorText(err), hits: [] });
  } finally {
    setFind({ searching: false });
  }
}

export async function goToHit(hit: SearchHit): Promise<void> {
  const s = useProjectStore.getState();
  s.openChapterTab(hit.file);
  s.setActiveFile(hit.file);
  let text = chapterText(hit.file);
  if (text === undefined) {
    await loadChapterText(hit.file);
    text = chapterText(hit.file);
  }
  if (text === undefined) return;
  useProjectStore.getState().requestSelection({
    file: hit.file,
    from: byteOffsetToPosition(text, hit.match_start),
    to: byteOffsetToPosition(text, hit.match_end),
  });
}

async function reloadHeld(files: string[]): Promise<void> {
  await Promise.all(files.filter(heldByPage).map((file) => reloadChapterFromDisk(file)));
}

/** Replaces every hit, or every hit in one chapter, after the page's confirmation box. */
export async function replaceAll(file: string | null): Promise<void> {
  const project = useProjectStore.getState().project;
  const { query, replacement, options, hits, replacing } = find();
  if (!project || query === "" || replacing) return;
  const code = locale();
  const question =
    file === null
      ? translateCount(code, "find.confirmProject", hits.length, { query })
      : translate(code, "find.confirmFile", { query, title: chapterTitle(file) });
  if (!window.confirm(question)) return;
  setFind({ replacing: true, error: null, report: null, unchanged: null });
  try {
    await saveAllDirty().catch(() => {});
    const report = await replaceProject(
      project.path,
      query,
      replacement,
      options,
      file === null ? { kind: "all" } : { kind: "files", files: [file] },
    );
    setFind({
      report: translate(code, "find.report", {
        replacements: formatNumber(code, report.replacements),
        replacementWord: replacementWord(code, report.replacements),
        files: formatNumber(code, report.files_changed),
        fileWord: fileLabel(code, report.files_changed),
      }),
      unchanged: unchangedReport(code, report.unchanged, chapterTitle),
    });
    await runSearch();
    await reloadHeld(report.per_file.map(([f]) => f));
  } catch (err) {
    setFind({ error: errorText(err) });
  } finally {
    setFind({ replacing: false });
  }
}

/** Replaces one hit: the back end checks that the text there is still what the search found. */
export async function replaceOne(hit: FoundHit): Promise<void> {
  const project = useProjectStore.getState().project;
  const { replacement, replacing } = find();
  if (!project || replacing) return;
  const code = locale();
  setFind({ replacing: true, error: null, report: null, unchanged: null });
  try {
    await saveAllDirty().catch(() => {});
    const text = await readChapter(project.path, hit.file);
    if (hit.match_end > utf8ByteLength(text)) {
      await runSearch();
      setFind({ error: translate(code, "find.offsetError") });
      return;
    }
    const expected =
      hit.expected ?? text.slice(byteOffsetToPosition(text, hit.match_start), byteOffsetToPosition(text, hit.match_end));
    await replaceOneMatch(project.path, hit.file, hit.match_start, hit.match_end, expected, replacement);
    await reloadHeld([hit.file]);
    await runSearch();
    setFind({ report: translate(code, "find.oneReport", { title: chapterTitle(hit.file) }) });
  } catch (err) {
    setFind({ error: errorText(err) });
  } finally {
    setFind({ replacing: false });
  }
}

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
        <div className="find-panel" role="dialog" aria-label={t("find.title")}>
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
                  if (!find().searching) void runSearch();
                }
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
              onClick={() => void runSearch()}
            >
              {state.searching ? "…" : t("find.search")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={state.query === "" || state.hits.length === 0 || state.replacing}
              onClick={() => void replaceAll(null)}
            >
              {t("find.replaceAll")}
            </button>
          </div>
          <div className="find-results" data-testid="find-results">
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
            {grouped.groups.map((group) => (
              <HitGroupSection
                key={group.file}
                group={group}
                title={titles.get(group.file) ?? group.file}
                query={state.query}
                replacing={state.replacing}
              />
            ))}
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

/** One chapter's hits; drawn again only when its hits, title, query or replacing state change. */
const HitGroupSection = memo(function HitGroupSection({
  group,
  title,
  query,
  replacing,
}: {
  group: HitGroup;
  title: string;
  query: string;
  replacing: boolean;
}) {
  const { t, tc } = useTranslation();
  return (
    <section data-find-file={group.file}>
      <div className="find-group-head">
        <span className="truncate" style={{ flex: 1 }}>
          {title}
        </span>
        <span className="muted">{tc("find.results", group.total)}</span>
        <button
          type="button"
          className="btn"
          title={t("find.confirmFile", { query, title })}
          disabled={replacing}
          onClick={() => void replaceAll(group.file)}
        >
          {t("find.replaceOne")}
        </button>
      </div>
      {group.hits.map((hit) => (
        <div
          key={`${hit.match_start}-${hit.match_end}`}
          className="find-hit"
          data-hit={`${hit.file}:${hit.match_start}`}
          onClick={() => void goToHit(hit)}
        >
          <span className="muted">{hit.line}</span>
          <span className="truncate" style={{ flex: 1 }}>
            {hit.preview}
          </span>
          <button
            type="button"
            className="btn find-hit-replace"
            title={t("find.replaceOne")}
            disabled={replacing}
            onClick={(e) => {
              e.stopPropagation();
              void replaceOne(hit);
            }}
          >
            {t("find.replaceOne")}
          </button>
        </div>
      ))}
    </section>
  );
});
