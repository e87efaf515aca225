// Go to chapter: a palette over the window, recent chapters first, fuzzy matching by title.
import { useEffect, useMemo, useRef, useState } from "react";
import { flattenChapters, type FlatChapter } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { fuzzyScore } from "./fuzzy";
import { ModalOverlay } from "../../common/ModalOverlay";
import "./workspace.css";

export type SwitcherRow = { kind: "chapter"; chapter: FlatChapter } | { kind: "divider" };

const RECENT_COUNT = 5;

/** The switcher's rows: recent chapters, a divider and the rest for a blank query; else by score. */
export function switcherRows(
  chapters: readonly FlatChapter[],
  openFiles: readonly string[],
  lastEdited: string | null | undefined,
  query: string,
): SwitcherRow[] {
  if (query !== "") {
    return chapters
      .map((chapter, index) => ({ chapter, index, score: fuzzyScore(query, chapter.title) }))
      .filter((r): r is { chapter: FlatChapter; index: number; score: number } => r.score !== null)
      .sort((a, b) => b.score - a.score || a.index - b.index)
      .map((r) => ({ kind: "chapter", chapter: r.chapter }));
  }
  const byFile = new Map(chapters.map((c) => [c.file, c]));
  const recent: string[] = [];
  for (let i = openFiles.length - 1; i >= 0 && recent.length < RECENT_COUNT; i--) {
    const f = openFiles[i];
    if (byFile.has(f) && !recent.includes(f)) recent.push(f);
  }
  if (lastEdited && byFile.has(lastEdited) && !recent.includes(lastEdited) && recent.length < RECENT_COUNT) {
    recent.push(lastEdited);
  }
  if (recent.length === 0) return chapters.map((chapter) => ({ kind: "chapter", chapter }));
  const rows: SwitcherRow[] = recent.map((f) => ({ kind: "chapter", chapter: byFile.get(f)! }));
  const rest = chapters.filter((c) => !recent.includes(c.file));
  if (rest.length > 0) rows.push({ kind: "divider" }, ...rest.map((chapter) => ({ kind: "chapter" as const, chapter })));
  return rows;
}

export function ChapterSwitcher() {
  const open = useUiStore((s) => s.switcherOpen);
  if (!open) return null;
  return <SwitcherPalette />;
}

function SwitcherPalette() {
  const { t, n } = useTranslation();
  const structure = useProjectStore((s) => s.project?.structure);
  const openFiles = useProjectStore((s) => s.openFiles);
  const counts = useProjectStore((s) => s.chapterWordCounts);
  const lastEdited = useProjectStore((s) => s.writingStats.last_edited_chapter);
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);
  const toggle = useUiStore((s) => s.toggleSwitcher);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  // A chosen chapter takes the focus into its text; the focus goes back where it was only
  // when the switcher is dismissed.
  const chosen = useRef(false);
  const trapOptions = useMemo(
    () => ({ setReturnFocus: (previous: HTMLElement | SVGElement) => (chosen.current ? false : previous) }),
    [],
  );

  const rows = useMemo(
    () => switcherRows(flattenChapters(structure), openFiles, lastEdited, query),
    [structure, openFiles, lastEdited, query],
  );
  const choices = rows.filter((r): r is Extract<SwitcherRow, { kind: "chapter" }> => r.kind === "chapter");
  const current = selected < choices.length ? selected : 0;
  useEffect(() => {
    if (selected >= choices.length && selected !== 0) setSelected(0);
  }, [choices.length, selected]);

  const choose = (index: number) => {
    const row = choices[index];
    if (!row) return;
    chosen.current = true;
    openChapterToWrite(row.chapter.file);
    toggle();
  };

  let choiceIndex = -1;
  return (
    <ModalOverlay
      onDismiss={toggle}
      placement="top"
      topOffset="15vh"
      escape="none"
      initialFocus="#tamsel-switcher-input"
      focusTrapOptions={trapOptions}
    >
      <div className="modal-panel palette" role="dialog" aria-label={t("shortcuts.goChapter")}>
        <input
          id="tamsel-switcher-input"
          ref={inputRef}
          className="field"
          style={{ width: "100%" }}
          placeholder="Go to chapter…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected(Math.min(choices.length - 1, current + 1));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected(Math.max(0, current - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              choose(current);
            }
          }}
        />
        <div className="palette-list" role="listbox">
          {choices.length === 0 && <div className="palette-empty">No chapters</div>}
          {rows.map((row, i) => {
            if (row.kind === "divider") {
              return (
                <div key="divider" className="palette-divider">
                  All chapters
                </div>
              );
            }
            const index = ++choiceIndex;
            const c = row.chapter;
            const words = counts[c.file];
            const status = c.status === "revised" || c.status === "final" ? c.status : "draft";
            return (
              <div
                key={`${c.file}-${i}`}
                role="option"
                aria-selected={index === current}
                className="palette-row"
                data-file={c.file}
                onMouseMove={() => index !== current && setSelected(index)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(index)}
              >
                <div>{c.title}</div>
                <div className="palette-sub">
                  {t(`status.${status}`)}
                  {words !== undefined && words > 0 ? ` · ${n(words)} words` : ""}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </ModalOverlay>
  );
}
