// The find panel's hits, each chapter's head line then its hits.
import { memo, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "../../common/useTranslation";
import { placedAt, useRowWindow, type DrawnRow } from "../../common/useRowWindow";
import { replaceAll, replaceOne, type FoundHit } from "./findActions";
import { previewPieces, type HitGroup } from "./findLogic";

// The hits as lines: each chapter's head, then its hits. A long list draws only the lines in
// view (a search shows up to 200 hits a page, more after "Show more").
type HitRow =
  | { kind: "head"; key: string; group: HitGroup }
  | { kind: "hit"; key: string; group: HitGroup; hit: FoundHit };

const HIT_LINES_AT_ONCE = 60;
const HIT_WINDOW = {
  atOnce: HIT_LINES_AT_ONCE,
  overscan: 10,
  estimated: { head: 30, hit: 22 },
  rowSelector: (key: string) => `[data-row-key="${CSS.escape(key)}"]`,
  wholeWithoutLayout: true,
};

function hitRows(groups: readonly HitGroup[]): HitRow[] {
  const rows: HitRow[] = [];
  for (const group of groups) {
    rows.push({ kind: "head", key: `head:${group.file}`, group });
    for (const hit of group.hits) rows.push({ kind: "hit", key: `${group.file}:${hit.match_start}-${hit.match_end}`, group, hit });
  }
  return rows;
}

export function FindHits({
  grouped,
  titles,
  query,
  replacing,
  scrollRef,
  jump,
}: {
  grouped: { groups: HitGroup[] };
  titles: Map<string, string>;
  query: string;
  replacing: boolean;
  scrollRef: RefObject<HTMLDivElement | null>;
  /** Goes to a hit in the editor. */
  jump: (hit: FoundHit) => void;
}) {
  const listRef = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => hitRows(grouped.groups), [grouped]);
  // The line holding the focus stays drawn when it is scrolled out of view.
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const keep = useMemo(() => [focusKey], [focusKey]);
  const list = useRowWindow(scrollRef, listRef, rows, keep, HIT_WINDOW);

  // The drawn lines of one chapter stay together under that chapter's section.
  const sections: { file: string; drawn: DrawnRow<HitRow>[] }[] = [];
  for (const d of list.drawn) {
    const last = sections[sections.length - 1];
    if (last && last.file === d.row.group.file) last.drawn.push(d);
    else sections.push({ file: d.row.group.file, drawn: [d] });
  }
  return (
    <div
      ref={listRef}
      style={list.windowed ? { position: "relative", height: list.height } : undefined}
      onFocus={(e) => setFocusKey((e.target as HTMLElement).closest<HTMLElement>("[data-row-key]")?.dataset.rowKey ?? null)}
    >
      {sections.map(({ file, drawn }) => (
        <section key={file} data-find-file={file}>
          {drawn.map(({ row, top }) =>
            row.kind === "head" ? (
              <HitGroupHead
                key={row.key}
                rowKey={row.key}
                group={row.group}
                title={titles.get(file) ?? file}
                query={query}
                replacing={replacing}
                top={top}
              />
            ) : (
              <HitLine key={row.key} rowKey={row.key} hit={row.hit} replacing={replacing} top={top} jump={jump} />
            ),
          )}
        </section>
      ))}
    </div>
  );
}

/** A chapter's head line: its title, its count of hits and its replace button. */
const HitGroupHead = memo(function HitGroupHead({
  rowKey,
  group,
  title,
  query,
  replacing,
  top,
}: {
  rowKey: string;
  group: HitGroup;
  title: string;
  query: string;
  replacing: boolean;
  top: number | undefined;
}) {
  const { t, tc } = useTranslation();
  return (
    <div className="find-group-head" data-row-kind="head" data-row-key={rowKey} style={placedAt(top)}>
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
  );
});

/** The keyboard to the hit line `by` lines from `from` (the first when `from` is not a hit); false when there is none. */
export function stepHit(from: HTMLElement, by: 1 | -1): boolean {
  const panel = from.closest(".find-panel");
  if (!panel) return false;
  const hits = [...panel.querySelectorAll<HTMLElement>(".find-hit")];
  const at = hits.indexOf(from);
  const next = at < 0 ? hits[0] : hits[at + by];
  if (!next) return false;
  next.focus();
  next.scrollIntoView({ block: "nearest" });
  return true;
}

function focusFindField(from: HTMLElement) {
  from.closest(".find-panel")?.querySelector<HTMLInputElement>("input.field")?.focus();
}

/** One hit's line: its line number, its preview and its replace button. */
const HitLine = memo(function HitLine({
  rowKey,
  hit,
  replacing,
  top,
  jump,
}: {
  rowKey: string;
  hit: FoundHit;
  replacing: boolean;
  top: number | undefined;
  jump: (hit: FoundHit) => void;
}) {
  const { t } = useTranslation();
  const [before, matched, after] = previewPieces(hit);
  return (
    <div
      className="find-hit"
      data-row-kind="hit"
      data-row-key={rowKey}
      data-hit={`${hit.file}:${hit.match_start}`}
      style={placedAt(top)}
      tabIndex={-1}
      // A press leaves the focus where it is: the jump gives it to the text.
      onMouseDown={(e) => {
        if (!(e.target as HTMLElement).closest("button")) e.preventDefault();
      }}
      onClick={() => jump(hit)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) {
          e.preventDefault();
          jump(hit);
        } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          if (!stepHit(e.currentTarget, e.key === "ArrowDown" ? 1 : -1) && e.key === "ArrowUp") focusFindField(e.currentTarget);
        }
      }}
    >
      <span className="muted">{hit.line}</span>
      <span className="truncate" style={{ flex: 1 }}>
        {before}
        {matched !== "" && <mark className="find-mark">{matched}</mark>}
        {after}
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
  );
});
