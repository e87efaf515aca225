// Go to chapter: a palette over the window, recent chapters first, fuzzy matching by title.
import { useEffect, useMemo, useRef, useState } from "react";
import { flattenChapters, type FlatChapter } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { fuzzyScore } from "./fuzzy";
import { QuickPick } from "../../common/QuickPick";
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

  // The divider stands before the first chapter that follows it among the rows.
  const dividerBefore = new Set<number>();
  let seen = 0;
  for (const row of rows) {
    if (row.kind === "divider") dividerBefore.add(seen);
    else seen++;
  }
  return (
    <QuickPick
      label={t("shortcuts.goChapter")}
      inputId="tamsel-switcher-input"
      placeholder={t("switcher.placeholder")}
      query={query}
      onQuery={(q) => {
        setQuery(q);
        setSelected(0);
      }}
      items={choices}
      selected={current}
      onSelect={setSelected}
      onPick={(_, index) => choose(index)}
      itemKey={(row, i) => `${row.chapter.file}-${i}`}
      itemData={(row) => ({ "data-file": row.chapter.file })}
      before={(_, index) =>
        dividerBefore.has(index) ? (
          <div key="divider" className="palette-divider">
            {t("switcher.allChapters")}
          </div>
        ) : null
      }
      header={choices.length === 0 ? <div className="palette-empty">{t("switcher.noChapters")}</div> : null}
      renderItem={(row) => {
        const c = row.chapter;
        const words = counts[c.file];
        const status = c.status === "revised" || c.status === "final" ? c.status : "draft";
        return (
          <>
            <div>{c.title}</div>
            <div className="palette-sub">
              {t(`status.${status}`)}
              {words !== undefined && words > 0 ? t("switcher.words", { count: n(words) }) : ""}
            </div>
          </>
        );
      }}
      onDismiss={toggle}
      focusTrapOptions={trapOptions}
    />
  );
}
