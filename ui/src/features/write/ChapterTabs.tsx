// The bar of open chapters with the lens switch, and the breadcrumb under it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { closeTabSaving, saveChapterNow, showChapterHistory, toastFailure } from "../../base/session/projectSession";
import { useOutsideMarks } from "../../base/stores/outsideMarks";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStoreBetweenKeys } from "../../base/session/betweenKeys";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore, type WriteLens } from "../../base/stores/uiStore";
import type { ChapterNode, StructureNode } from "../../base/types";
import { useOnceTypingPauses } from "../../base/frameClock";
import { GlossaryTerm } from "../glossary";
import { useTranslation } from "../../common/useTranslation";
import { readingTime } from "./statusText";
import { nextChapterStatus } from "./structure";
import { renameChapter, setChapterStatus } from "./actions";
import "./workspace.css";
import type { TranslationKey } from "../../i18n/en";

const LENSES: { lens: WriteLens; key: TranslationKey }[] = [
  { lens: "edit", key: "lens.edit" },
  { lens: "focus", key: "lens.focus" },
  { lens: "read", key: "lens.read" },
];

const statusKey = (status: string): TranslationKey => `status.${status === "revised" || status === "final" ? status : "draft"}`;

/** Sets the chapter's next status; a failure raises a toast naming the file. */
export async function cycleChapterStatus(file: string, status: string): Promise<void> {
  const project = useProjectStore.getState().project;
  if (!project) return;
  try {
    await setChapterStatus(project.path, file, nextChapterStatus(status));
  } catch (err) {
    toastFailure("toast.statusChangeFailed", file, err);
  }
}

export function LensSwitch() {
  const { t } = useTranslation();
  const lens = useUiStore((s) => s.writeLens);
  const setLens = useUiStore((s) => s.setWriteLens);
  return (
    <div className="lens-switch" role="group" title={t("lens.label")} aria-label={t("lens.label")}>
      {LENSES.map((l) => (
        <button key={l.lens} type="button" aria-pressed={lens === l.lens} onClick={() => setLens(l.lens)}>
          {t(l.key)}
        </button>
      ))}
    </div>
  );
}

function findChapter(structure: readonly StructureNode[] | undefined, file: string): ChapterNode | null {
  for (const node of structure ?? []) {
    if (node.type === "chapter" && node.file === file) return node;
    if (node.type === "part") {
      const inner = findChapter(node.children, file);
      if (inner) return inner;
    }
  }
  return null;
}

function ChapterTab({ file }: { file: string }) {
  const { t } = useTranslation();
  const chapter = useProjectStore((s) => findChapter(s.project?.structure, file));
  const active = useProjectStore((s) => s.activeFile === file);
  const dirty = useProjectStoreBetweenKeys((s) => s.dirtyFiles.has(file));
  const saving = useOnceTypingPauses(useProjectStoreBetweenKeys((s) => s.saveState === "saving"));
  const justSaved = useProjectStoreBetweenKeys((s) => s.recentlySaved.has(file));
  const setActiveFile = useProjectStore((s) => s.setActiveFile);
  const outside = useOutsideMarks((s) => s.marks[file]);
  const outsideText = outside ? `${t(outside === "kept" ? "tabs.outsideKept" : "tabs.outsideTaken")} ${t("tabs.outsideShow")}` : null;
  const [editing, setEditing] = useState<string | null>(null);
  const cancelled = useRef(false);
  const title = chapter?.title || file;
  const status = chapter?.status ?? "draft";

  const commit = async (text: string) => {
    if (cancelled.current) return;
    setEditing(null);
    const next = text.trim();
    const project = useProjectStore.getState().project;
    if (!project || next === "" || next === title) return;
    try {
      await renameChapter(project.path, file, next);
    } catch (err) {
      toastFailure("toast.renameFailed", title, err);
    }
  };

  return (
    // The strip is one tab stop: the tab (its title) of the active chapter takes the focus,
    // the arrows move between tabs; the tab's buttons are left to the pointer (Ctrl+W closes,
    // the breadcrumb's pill sets the status), so that the tab list holds only tabs.
    <div
      className="chapter-tab"
      data-active={active}
      data-tab={file}
      onClick={() => {
        if (editing === null) setActiveFile(file);
      }}
    >
      <button
        type="button"
        className="tab-dot"
        tabIndex={-1}
        aria-hidden="true"
        data-status={status}
        title={`${t("sidebar.status")}: ${t(statusKey(status))} — ${t("tabs.clickToCycle")}`}
        aria-label={`${t("sidebar.status")}: ${t(statusKey(status))}`}
        onClick={(e) => {
          e.stopPropagation();
          void cycleChapterStatus(file, status);
        }}
      />
      {editing !== null ? (
        <input
          className="field tab-rename"
          autoFocus
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onClick={(e) => e.stopPropagation()}
          onBlur={(e) => void commit(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              (e.target as HTMLInputElement).blur();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              cancelled.current = true;
              setEditing(null);
            }
          }}
        />
      ) : (
        <span
          className="tab-title truncate"
          role="tab"
          aria-selected={active}
          aria-description={outsideText ?? undefined}
          tabIndex={active ? 0 : -1}
          onDoubleClick={() => {
            cancelled.current = false;
            setEditing(title);
          }}
        >
          {title}
        </span>
      )}
      {outsideText !== null && (
        <button
          type="button"
          className="tab-outside"
          data-outside={outside}
          tabIndex={-1}
          aria-hidden="true"
          title={outsideText}
          aria-label={outsideText}
          onClick={(e) => {
            e.stopPropagation();
            showChapterHistory(file);
          }}
        >
          !
        </button>
      )}
      {dirty ? (
        <button
          type="button"
          className={`tab-unsaved${saving ? " tab-pulsing" : ""}`}
          tabIndex={-1}
          aria-hidden="true"
          title={t("tabs.unsavedSaveNow")}
          aria-label={t("tabs.unsavedSaveNow")}
          onClick={(e) => {
            e.stopPropagation();
            void saveChapterNow(file);
          }}
        />
      ) : justSaved ? (
        <span className="tab-saved" title={t("tabs.justSaved")}>
          ✓
        </span>
      ) : null}
      <button
        type="button"
        className="tab-close"
        tabIndex={-1}
        aria-hidden="true"
        title={t("tabs.close")}
        aria-label={t("tabs.close")}
        onClick={(e) => {
          e.stopPropagation();
          void closeTabSaving(file);
        }}
      >
        ✕
      </button>
    </div>
  );
}

/**
 * The scroll offset of a strip that shows the whole of the item [start, end) in a view of
 * `width` that is now scrolled to `scroll`: unchanged when it is already in view, else the
 * least move that brings it in, its start first when it is wider than the view.
 */
export function scrollToShow(scroll: number, width: number, start: number, end: number): number {
  if (start < scroll || end - start > width) return start;
  if (end > scroll + width) return end - width;
  return scroll;
}

export function ChapterTabs() {
  const { t } = useTranslation();
  const hasProject = useProjectStore((s) => s.project !== null);
  const openFiles = useProjectStore((s) => s.openFiles);
  const activeFile = useProjectStore((s) => s.activeFile);
  const list = useRef<HTMLDivElement>(null);
  // The active tab is always scrolled into the visible part of the strip: when it changes,
  // when tabs open or close, when a rename changes its width, when the strip is resized and
  // when a tab's own size changes (the unsaved and saved marks widen it while the author types).
  const activeTitle = useProjectStore((s) => (s.activeFile ? findChapter(s.project?.structure, s.activeFile)?.title : undefined));
  const showActive = useRef(() => {});
  showActive.current = () => {
    const strip = list.current;
    if (!strip || !activeFile) return;
    const tab = [...strip.querySelectorAll<HTMLElement>("[data-tab]")].find((el) => el.dataset.tab === activeFile);
    if (!tab) return;
    const next = scrollToShow(strip.scrollLeft, strip.clientWidth, tab.offsetLeft, tab.offsetLeft + tab.offsetWidth);
    if (next !== strip.scrollLeft) strip.scrollLeft = next;
  };
  useLayoutEffect(() => showActive.current(), [activeFile, openFiles, activeTitle]);
  const shown = hasProject && openFiles.length > 0;
  useEffect(() => {
    const strip = list.current;
    if (!shown || !strip || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => showActive.current());
    watch.observe(strip);
    for (const tab of strip.querySelectorAll<HTMLElement>("[data-tab]")) watch.observe(tab);
    return () => watch.disconnect();
  }, [shown, openFiles]);
  // Left and Right open the tab beside the focused one and take the focus to it; Home and End
  // the first and last.
  const onStripKey = (e: React.KeyboardEvent) => {
    if ((e.target as HTMLElement).getAttribute("role") !== "tab" || activeFile === null) return;
    const at = openFiles.indexOf(activeFile);
    const to =
      e.key === "ArrowRight" ? Math.min(openFiles.length - 1, at + 1)
      : e.key === "ArrowLeft" ? Math.max(0, at - 1)
      : e.key === "Home" ? 0
      : e.key === "End" ? openFiles.length - 1
      : -1;
    if (to < 0) return;
    e.preventDefault();
    const file = openFiles[to];
    useProjectStore.getState().setActiveFile(file);
    requestAnimationFrame(() =>
      list.current?.querySelector<HTMLElement>(`[data-tab="${CSS.escape(file)}"] [role=tab]`)?.focus(),
    );
  };
  if (!hasProject || openFiles.length === 0) return null;
  return (
    <div className="chapter-tabs" data-testid="chapter-tabs">
      <div className="chapter-tabs-list" role="tablist" aria-label={t("tabs.listLabel")} ref={list} onKeyDown={onStripKey}>
        {openFiles.map((file) => (
          <ChapterTab key={file} file={file} />
        ))}
      </div>
      <LensSwitch />
    </div>
  );
}

function enclosingParts(structure: readonly StructureNode[], file: string): string[] | null {
  for (const node of structure) {
    if (node.type === "chapter" && node.file === file) return [];
    if (node.type === "part") {
      const inner = enclosingParts(node.children ?? [], file);
      if (inner !== null) return [node.title, ...inner];
    }
  }
  return null;
}

export function StatusPill({ file, status }: { file: string; status: string }) {
  const { t, locale } = useTranslation();
  const [pulse, setPulse] = useState(false);
  return (
    <button
      type="button"
      className={`status-pill${pulse ? " tamsel-status-pulse" : ""}`}
      data-status={status}
      title={t("tabs.cycleStatus")}
      onClick={() => {
        setPulse(true);
        setTimeout(() => setPulse(false), 320);
        void cycleChapterStatus(file, status);
      }}
    >
      {t(statusKey(status)).toLocaleUpperCase(locale)}
    </button>
  );
}

export function ChapterBreadcrumb() {
  const { t, n, locale } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const file = useProjectStore((s) => s.activeFile);
  const words = useProjectStore((s) => (file ? s.chapterWordCounts[file] : undefined)) ?? 0;
  if (!project || !file) return null;
  const chapter = findChapter(project.structure, file);
  if (!chapter) return null;
  const parts = enclosingParts(project.structure, file) ?? [];
  const position = flattenChapters(project.structure).findIndex((c) => c.file === file) + 1;
  const round = chapter.revision_round ?? 0;
  return (
    <div className="breadcrumb" data-testid="breadcrumb">
      {parts.map((title, i) => (
        <span key={i}>
          {title.toUpperCase()} →
        </span>
      ))}
      <span className="breadcrumb-chapter">{chapter.title}</span>
      <StatusPill file={file} status={chapter.status} />
      <span className="breadcrumb-spacer" />
      <span>#{String(position).padStart(2, "0")}</span>
      {round > 0 && <GlossaryTerm term="revision-round">{`${t("revision.round")} ${n(round)}`}</GlossaryTerm>}
      <span>
        {n(words)} {t("common.words")}
      </span>
      <span>{readingTime(words, locale)}</span>
    </div>
  );
}
