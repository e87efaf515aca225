// The read lens: the whole book on one page, chapters loaded as they come near, with a
// contents list and a find bar. Texts are drawn as text nodes, as written.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { loadChapterText } from "../../base/session/projectSession";
import { flattenChapters } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { StructureNode } from "../../base/types";
import { editorTypography } from "../../common/typography";
import { useTranslation } from "../../common/useTranslation";
import "./workspace.css";

export const READER_FIRST_LOAD = 3;
export const READER_NEAR_BATCH = 3;
export const READER_FIND_BATCH = 8;
export const READER_NEAR_MARGIN_PX = 900;

export function readerSectionId(file: string): string {
  return `reader-${file.replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.codePointAt(0)!.toString(16)}`)}`;
}

export interface ContentsEntry {
  kind: "part" | "chapter";
  title: string;
  depth: number;
  file: string | null;
}

/** Each part (aimed at its first chapter, depth first) followed by its children; each chapter. */
export function contentsEntries(structure: readonly StructureNode[] | undefined): ContentsEntry[] {
  const out: ContentsEntry[] = [];
  const walk = (nodes: readonly StructureNode[], depth: number) => {
    for (const node of nodes) {
      if (node.type === "part") {
        const first = flattenChapters(node.children)[0]?.file ?? null;
        out.push({ kind: "part", title: node.title, depth, file: first });
        walk(node.children ?? [], depth + 1);
      } else out.push({ kind: "chapter", title: node.title, depth, file: node.file });
    }
  };
  walk(structure ?? [], 0);
  return out;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Case-insensitive, non-overlapping occurrences of the query, left to right. */
export function findPattern(query: string): RegExp | null {
  return query.trim() === "" ? null : new RegExp(escapeRegExp(query), "giu");
}

export function countMatches(text: string, pattern: RegExp | null): number {
  if (pattern === null || text === "") return 0;
  pattern.lastIndex = 0;
  let count = 0;
  while (pattern.exec(text) !== null) count++;
  return count;
}

/** The blocks of a text between runs of two or more line breaks, whatever line ends it uses. */
export function paragraphsOf(text: string): string[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n{2,}/)
    .filter((p) => p.trim() !== "");
}

function splitHits(paragraph: string, pattern: RegExp | null, first: number, current: number): { nodes: ReactNode[]; count: number } {
  if (pattern === null) return { nodes: [paragraph], count: 0 };
  const nodes: ReactNode[] = [];
  let at = 0;
  let index = first;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(paragraph); m !== null; m = pattern.exec(paragraph)) {
    if (m.index > at) nodes.push(paragraph.slice(at, m.index));
    nodes.push(
      <mark key={index} className="reader-hit" data-current={index === current}>
        {m[0]}
      </mark>,
    );
    index++;
    at = m.index + m[0].length;
  }
  if (at < paragraph.length) nodes.push(paragraph.slice(at));
  return { nodes, count: index - first };
}

interface SectionProps {
  file: string;
  title: string;
  text: string | undefined;
  query: string;
  first: number;
  // The current match when it falls in this section, else -1 (keeps other sections still).
  current: number;
}

const ReaderSection = memo(function ReaderSection({ file, title, text, query, first, current }: SectionProps) {
  const { t } = useTranslation();
  const pattern = findPattern(query);
  let body: ReactNode;
  if (text === undefined) body = <p className="muted">{t("reader.loading")}</p>;
  else if (text.trim() === "") body = <p className="muted">{t("reader.empty")}</p>;
  else {
    let index = first;
    body = paragraphsOf(text).map((p, i) => {
      const { nodes, count } = splitHits(p, pattern, index, current);
      index += count;
      return <p key={i}>{nodes}</p>;
    });
  }
  return (
    <section className="reader-section" id={readerSectionId(file)} data-file={file}>
      <h2 className="display">{title}</h2>
      {body}
    </section>
  );
});

export function BookReader() {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  // The text is drawn in the editor's font size, which the settings hold.
  const fontSize = useSettingsStore((s) => editorTypography(s.settings).fontSize);
  // Loaded texts arrive as pending texts; redraw with them.
  useProjectStore((s) => s.pendingContent);
  const findOpen = useUiStore((s) => s.readerFindOpen);
  const setReaderFind = useUiStore((s) => s.setReaderFind);
  const [, setTick] = useState(0);
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const [searching, setSearching] = useState(false);
  const loading = useRef(new Set<string>());
  const scrollRef = useRef<HTMLDivElement>(null);
  const findRef = useRef<HTMLInputElement>(null);

  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const contents = useMemo(() => contentsEntries(project?.structure), [project?.structure]);
  const files = useMemo(() => chapters.map((c) => c.file), [chapters]);

  const batchLoad = useCallback(async (list: string[], size: number, cancelled: () => boolean = () => false) => {
    const todo = list.filter((f) => chapterText(f) === undefined && !loading.current.has(f));
    todo.forEach((f) => loading.current.add(f));
    try {
      for (let i = 0; i < todo.length; i += size) {
        if (cancelled()) return;
        const group = todo.slice(i, i + size);
        await Promise.all(group.map((f) => loadChapterText(f).finally(() => loading.current.delete(f))));
        setTick((n) => n + 1);
      }
    } finally {
      todo.forEach((f) => loading.current.delete(f));
    }
  }, []);

  const loadAround = useCallback(
    (file: string) => {
      const i = files.indexOf(file);
      if (i < 0) return;
      void batchLoad(files.slice(Math.max(0, i - 1), i + 2), READER_NEAR_BATCH);
    },
    [files, batchLoad],
  );

  useEffect(() => {
    void batchLoad(files.slice(0, READER_FIRST_LOAD), READER_FIRST_LOAD);
    // The first chapters only once per book.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project?.path]);

  // Sections that come within the margin load with their neighbours.
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const file = (entry.target as HTMLElement).dataset.file;
          if (entry.isIntersecting && file) loadAround(file);
        }
      },
      { root, rootMargin: `${READER_NEAR_MARGIN_PX}px 0px ${READER_NEAR_MARGIN_PX}px 0px` },
    );
    root.querySelectorAll("section[data-file]").forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, [files, loadAround]);

  // While finding, the rest of the book loads in larger groups.
  const active = query.trim() !== "";
  useEffect(() => {
    if (!active) {
      setSearching(false);
      return;
    }
    let stop = false;
    setSearching(true);
    void batchLoad(files, READER_FIND_BATCH, () => stop).finally(() => {
      if (!stop) setSearching(false);
    });
    return () => {
      stop = true;
    };
  }, [active, files, batchLoad]);

  // Opening the bar focuses its field; closing it clears the query.
  useEffect(() => {
    if (findOpen) {
      findRef.current?.focus();
      findRef.current?.select();
    } else {
      setQuery("");
      setCurrent(0);
    }
  }, [findOpen]);

  // The counter follows every key at once; the highlights in the sections follow the
  // deferred query, so a long book never holds up typing in the field.
  const texts = files.map((f) => chapterText(f));
  const liveQuery = active ? query : "";
  const shownQuery = useDeferredValue(liveQuery);
  const countsFor = (q: string) => {
    const pattern = findPattern(q);
    return texts.map((text) => (text === undefined ? 0 : countMatches(text, pattern)));
  };
  const liveCounts = countsFor(liveQuery);
  const counts = shownQuery === liveQuery ? liveCounts : countsFor(shownQuery);
  const total = liveCounts.reduce((a, b) => a + b, 0);
  const shownTotal = counts.reduce((a, b) => a + b, 0);
  const starts: number[] = [];
  counts.reduce((acc, c, i) => {
    starts[i] = acc;
    return acc + c;
  }, 0);
  const currentIndex = total > 0 && current < total ? current : 0;
  const shownIndex = shownTotal > 0 && currentIndex < shownTotal ? currentIndex : 0;

  useEffect(() => {
    if (current !== 0 && total <= current) setCurrent(0);
  }, [total, current]);

  useEffect(() => {
    if (shownTotal === 0) return;
    const el = scrollRef.current?.querySelector('mark[data-current="true"]') as HTMLElement | null;
    el?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  }, [shownQuery, shownIndex, shownTotal]);

  const step = (delta: 1 | -1) => {
    if (total === 0) return;
    setCurrent((c) => (c + delta + total) % total);
  };

  const jump = (file: string | null) => {
    if (file === null) return;
    loadAround(file);
    document.getElementById(readerSectionId(file))?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  };

  const counter = searching ? t("reader.loading") : !active ? "—" : total === 0 ? "0 / 0" : `${currentIndex + 1} / ${total}`;

  if (!project) return null;
  return (
    <div className="book-reader" ref={scrollRef} data-testid="book-reader" tabIndex={0} style={{ "--tamsel-font-size": fontSize } as CSSProperties}>
      {findOpen && (
        <div className="reader-find" role="search">
          <input
            ref={findRef}
            className="field"
            placeholder={t("reader.findPlaceholder")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setCurrent(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                step(e.shiftKey ? -1 : 1);
              }
            }}
          />
          <span className="muted" data-testid="reader-find-count">
            {counter}
          </span>
          <button type="button" className="icon-btn" title={t("reader.previousMatch")} disabled={total === 0} onClick={() => step(-1)}>
            ↑
          </button>
          <button type="button" className="icon-btn" title={t("reader.nextMatch")} disabled={total === 0} onClick={() => step(1)}>
            ↓
          </button>
          <button type="button" className="icon-btn" title={t("reader.close")} aria-label={t("reader.close")} onClick={() => setReaderFind(false)}>
            ✕
          </button>
        </div>
      )}
      <article className="reader-article">
        <header>
          <h1 className="display">{project.title}</h1>
          {project.author ? <div className="muted">{t("reader.byAuthor", { author: project.author })}</div> : null}
          {project.description ? <p style={{ whiteSpace: "pre-wrap" }}>{project.description}</p> : null}
        </header>
        {chapters.length === 0 ? (
          <p className="muted">{t("reader.noChapters")}</p>
        ) : (
          <>
            <nav className="reader-contents">
              <h2 className="small-caps">{t("reader.contents")}</h2>
              <ol>
                {contents.map((entry, i) => (
                  <li key={i} style={{ marginLeft: 16 * entry.depth, listStyle: "none" }}>
                    <button
                      type="button"
                      className={entry.kind === "part" ? "reader-part" : undefined}
                      disabled={entry.file === null}
                      onClick={() => jump(entry.file)}
                    >
                      {`${i + 1}. `}
                      {entry.title}
                    </button>
                  </li>
                ))}
              </ol>
            </nav>
            {chapters.map((c, i) => {
              const start = starts[i];
              const inHere = shownIndex >= start && shownIndex < start + counts[i];
              return (
                <ReaderSection
                  key={c.file}
                  file={c.file}
                  title={c.title}
                  text={texts[i]}
                  query={counts[i] > 0 ? shownQuery : ""}
                  first={counts[i] > 0 ? start : 0}
                  current={inHere ? shownIndex : -1}
                />
              );
            })}
          </>
        )}
      </article>
    </div>
  );
}
