// The write mode's left column: the book's header, the tree of parts and chapters with its
// menus, keys and dragging, and the export menu. The tree's jobs live in ./sidebar.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { saveChapterNow } from "../../base/session/projectSession";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { ChapterNode } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { useKeepInWindow } from "../../common/keepInWindow";
import { nextChapterStatus } from "./structure";
import { ExportMenu, ExportResult, useExportFlow } from "./sidebar/ExportFlow";
import { InlineField } from "./sidebar/InlineField";
import { TreeMenu, type Menu } from "./sidebar/menus";
import { ChapterRow, EmptyPartRow, PartRow, TotalWords, type RowHandlers } from "./sidebar/rows";
import { chapterRowKey, partAt, partRowId, partRowKey, readCollapsedParts, rowId, treeRows, writeCollapsedParts } from "./sidebar/treeModel";
import { treeKeyHandler } from "./sidebar/useTreeKeys";
import { useStructureCommands } from "./sidebar/useStructureCommands";
import { useTreeFocus } from "./sidebar/useTreeFocus";
import { useTreeDrag } from "./sidebar/useTreeDrag";
import { useTreeWindow } from "./sidebar/useTreeWindow";
import "./workspace.css";

export { COLLAPSED_PARTS_PREFIX, enclosingPartKey, readCollapsedParts, visibleChapterFiles, writeCollapsedParts } from "./sidebar/treeModel";
export { menuKeys } from "./sidebar/menus";
export { TREE_ROWS_AT_ONCE } from "./sidebar/useTreeWindow";

const STATUS_PULSE_MS = 320;

export function Sidebar() {
  const { t, n, locale } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  // The unsaved and saved marks and the word counts change while the author types and at
  // every save: each row, and the totals, take them from the store themselves, so that a
  // change redraws the row it concerns and not the whole tree.
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);
  const setWorkspaceMode = useUiStore((s) => s.setWorkspaceMode);
  const openSettings = useUiStore((s) => s.openSettings);

  const projectPath = project?.path ?? null;
  const structure = useMemo(() => project?.structure ?? [], [project]);
  const chapters = useMemo(() => flattenChapters(structure), [structure]);

  const [collapsed, setCollapsed] = useState<Set<string>>(() => (projectPath ? readCollapsedParts(projectPath) : new Set()));
  const [menu, setMenu] = useState<Menu | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [inlineOpen, setInlineOpen] = useState(false);
  const [pulsing, setPulsing] = useState<string | null>(null);
  const treeRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const menuFromKeys = useRef(false);
  const exportMenuRef = useRef<HTMLDivElement>(null);
  const contextMenuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(exportMenuRef);
  useKeepInWindow(contextMenuRef);

  const fail = (err: unknown) => setError(errorText(err));

  // After a command the keyboard goes back to the tree, on the line the command left.
  const { treeFocus, partFocus, setTreeFocus, land } = useTreeFocus(treeRef);
  const commands = useStructureCommands(projectPath, t, fail, land);
  const exportFlow = useExportFlow(project, locale, setError);
  const { drag, dropTarget, press, suppressClick } = useTreeDrag(treeRef, commands.drop);

  useEffect(() => {
    setCollapsed(projectPath ? readCollapsedParts(projectPath) : new Set());
  }, [projectPath]);

  // ---- A menu opened from the keyboard takes the focus; Escape gives it back to the tree, or
  // to the button that opened it ----
  const createButtonRef = useRef<HTMLButtonElement>(null);
  const exportButtonRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (menu === null || !menuFromKeys.current) return;
    menuFromKeys.current = false;
    const holder = menu.kind === "export" ? exportMenuRef : contextMenuRef;
    holder.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [menu]);
  const closeMenuToTree = () => {
    const kind = menu?.kind;
    setMenu(null);
    if (kind === "create") createButtonRef.current?.focus();
    else if (kind === "export") exportButtonRef.current?.focus();
    else treeRef.current?.focus();
  };
  // A menu button: a press or Enter opens and closes its menu, Down opens it (or goes into it),
  // Escape closes it; from the keyboard its first item takes the focus.
  const menuButton = (kind: "create" | "export", place: (button: HTMLElement) => Menu) => ({
    "aria-haspopup": "menu" as const,
    "aria-expanded": menu?.kind === kind,
    onClick: (e: React.MouseEvent<HTMLButtonElement>) => {
      if (menu?.kind === kind) {
        setMenu(null);
        return;
      }
      menuFromKeys.current = e.detail === 0;
      setMenu(place(e.currentTarget));
    },
    onKeyDown: (e: React.KeyboardEvent<HTMLButtonElement>) => {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        if (menu?.kind === kind) {
          (kind === "export" ? exportMenuRef : contextMenuRef).current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
          return;
        }
        menuFromKeys.current = true;
        setMenu(place(e.currentTarget));
      } else if (e.key === "Escape" && menu?.kind === kind) {
        e.preventDefault();
        e.stopPropagation();
        setMenu(null);
      }
    },
  });

  // ---- Menus close on a press outside any popup ----
  useEffect(() => {
    if (menu === null) return;
    const onDown = (e: MouseEvent) => {
      const el = e.target as Element | null;
      if (el?.closest?.("[data-popup], [data-popup-trigger]")) return;
      setMenu(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu]);

  const cycleStatus = (chapter: ChapterNode) => {
    setPulsing(chapter.file);
    setTimeout(() => setPulsing((p) => (p === chapter.file ? null : p)), STATUS_PULSE_MS);
    void commands.setStatus(chapter.file, nextChapterStatus(chapter.status));
  };

  const toggleCollapsed = (key: string, want?: boolean) => {
    if (!projectPath) return;
    setCollapsed((prev) => {
      const isCollapsed = prev.has(key);
      const target = want ?? !isCollapsed;
      if (target === isCollapsed) return prev;
      const next = new Set(prev);
      if (target) next.add(key);
      else next.delete(key);
      writeCollapsedParts(projectPath, next);
      return next;
    });
  };

  // ---- The lines, and the window of them that is drawn ----
  const rows = useMemo(() => treeRows(structure, collapsed), [structure, collapsed]);
  // A part's line holds the focus only while it is shown (a move or a collapse can take it away).
  const shownRows = useMemo(() => new Map(rows.map((r) => [r.key, r])), [rows]);
  const focusedPart = partFocus !== null && shownRows.has(partRowKey(partFocus)) ? partFocus : null;
  const menuRow = menu?.kind === "chapter" ? chapterRowKey(menu.file) : menu?.kind === "part" ? partRowKey(menu.path.join(".")) : null;
  const keep = [
    treeFocus === null ? null : chapterRowKey(treeFocus),
    focusedPart === null ? null : partRowKey(focusedPart),
    activeFile === null ? null : chapterRowKey(activeFile),
    menuRow,
    drag?.source ?? null,
  ];
  const treeWindow = useTreeWindow(treeRef, listRef, rows, keep);
  const { showRow } = treeWindow;

  // The chapter opened elsewhere (the switcher, a search hit) is brought into view in a large tree.
  useEffect(() => {
    if (activeFile !== null && treeWindow.windowed) showRow(chapterRowKey(activeFile));
    // Only a change of the open chapter moves the tree.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeFile, treeWindow.windowed]);

  // The menu of the focused row, from the keyboard: placed at the row, its first item focused.
  const keyMenuPlace = (rowSelector: string) => {
    const box = treeRef.current?.querySelector<HTMLElement>(rowSelector)?.getBoundingClientRect();
    menuFromKeys.current = true;
    return { x: (box?.left ?? 0) + 24, y: box?.bottom ?? 0 };
  };
  const openRowMenu = (file: string) => {
    setMenu({ kind: "chapter", file, ...keyMenuPlace(`[data-chapter-row="${CSS.escape(file)}"]`) });
  };
  const openPartMenu = (key: string) => {
    const path = key.split(".").map(Number);
    const part = partAt(structure, path);
    if (part === null) return;
    setMenu({ kind: "part", path, title: part.title, ...keyMenuPlace(`[data-part-row="${CSS.escape(key)}"]`) });
  };

  const onTreeKey = treeKeyHandler({
    hasProject: project !== null,
    structure,
    collapsed,
    treeFocus,
    partFocus: focusedPart,
    rows,
    activeFile,
    setTreeFocus,
    focusPart: (key) => land({ kind: "part", key }),
    showRow,
    open: openChapterToWrite,
    toggleCollapsed,
    openRowMenu,
    openPartMenu,
  });

  // The rows' handlers reach the current closures through a ref, so that the rows themselves
  // are drawn again only when what they show changes.
  const rowHandlers = useRef<RowHandlers | null>(null);
  rowHandlers.current = {
    press,
    open: (file) => {
      if (suppressClick.current) return;
      setTreeFocus(file);
      openChapterToWrite(file);
    },
    menu: (e, file) => {
      e.preventDefault();
      e.stopPropagation();
      setMenu({ kind: "chapter", file, x: e.clientX, y: e.clientY });
    },
    cycle: cycleStatus,
    save: (file) => void saveChapterNow(file),
    partMenu: (e, path, title) => {
      e.preventDefault();
      e.stopPropagation();
      setMenu({ kind: "part", path, title, x: e.clientX, y: e.clientY });
    },
    toggle: (key) => {
      if (!suppressClick.current) toggleCollapsed(key);
    },
    newChapterInPart: (path) => void commands.promptNewChapterInPart(path),
  };
  const rowActions = useMemo<RowHandlers>(
    () => ({
      press: (e, source) => rowHandlers.current?.press(e, source),
      open: (file) => rowHandlers.current?.open(file),
      menu: (e, file) => rowHandlers.current?.menu(e, file),
      cycle: (chapter) => rowHandlers.current?.cycle(chapter),
      save: (file) => rowHandlers.current?.save(file),
      partMenu: (e, path, title) => rowHandlers.current?.partMenu(e, path, title),
      toggle: (key) => rowHandlers.current?.toggle(key),
      newChapterInPart: (path) => rowHandlers.current?.newChapterInPart(path),
    }),
    [],
  );

  const dragged = (key: string) => drag?.dragging === true && drag.source === key;
  // The line the tree names as its active descendant: it is marked while the tree has the focus.
  const descendantRow =
    [focusedPart === null ? null : partRowKey(focusedPart), treeFocus === null ? null : chapterRowKey(treeFocus), activeFile === null ? null : chapterRowKey(activeFile)]
      .map((key) => (key === null ? undefined : shownRows.get(key)))
      .find((row) => row !== undefined) ?? null;
  const descendant = descendantRow?.key ?? null;
  const tree = treeWindow.drawn.map(({ row, top }) => {
    if (row.kind === "chapter") {
      const file = row.chapter.file;
      const active = activeFile === file;
      return (
        <ChapterRow
          key={row.key}
          row={row}
          top={top}
          active={active}
          focused={treeFocus === file && !active}
          descendant={descendant === row.key}
          dropTarget={dropTarget === row.key}
          dragged={dragged(row.key)}
          pulsing={pulsing === file}
          t={t}
          n={n}
          actions={rowActions}
        />
      );
    }
    if (row.kind === "part") {
      return (
        <PartRow
          key={row.key}
          row={row}
          top={top}
          descendant={descendant === row.key}
          dropTarget={dropTarget === row.key}
          dragged={dragged(row.key)}
          t={t}
          actions={rowActions}
        />
      );
    }
    return <EmptyPartRow key={row.key} row={row} top={top} dropTarget={dropTarget === partRowKey(row.partKey)} t={t} />;
  });

  return (
    <aside
      className="sidebar"
      aria-label={t("sidebar.landmark")}
      data-testid="sidebar"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) setMenu(null);
      }}
    >
      <header className="sb-header">
        <button
          type="button"
          className="sb-book-title display"
          disabled={!project}
          title={t("modes.plan")}
          onClick={() => setWorkspaceMode("plan")}
        >
          {project ? project.title : t("sidebar.noProject")}
        </button>
        {project?.author ? <div className="sb-author muted">{project.author}</div> : null}
        <button
          type="button"
          className="icon-btn sb-edit-book"
          title={t("settings.editBook")}
          aria-label={t("settings.editBook")}
          onClick={() => openSettings("book")}
        >
          ✎
        </button>
        <hr className="sb-rule" />
        <div className="sb-counts">
          <span className="small-caps">{t("sidebar.chapters")}</span>
          <span className="muted" data-testid="sidebar-totals">
            {n(chapters.length)} · <TotalWords chapters={chapters} n={n} /> {t("sidebar.wordsShort")}
          </span>
        </div>
      </header>

      <div className="sb-buttons">
        <button
          type="button"
          className="btn"
          data-popup-trigger
          disabled={!project}
          title={t("sidebar.create")}
          ref={createButtonRef}
          {...menuButton("create", (button) => {
            const box = button.getBoundingClientRect();
            return { kind: "create", x: box.left, y: box.bottom + 4 };
          })}
        >
          {t("sidebar.create")}
        </button>
        <button
          type="button"
          className="btn"
          data-popup-trigger
          disabled={!project || exportFlow.exporting}
          title={t("sidebar.exportTitle")}
          ref={exportButtonRef}
          {...menuButton("export", () => ({ kind: "export" }))}
        >
          {exportFlow.exporting ? (exportFlow.exportPercent === null ? "…" : `${exportFlow.exportPercent}%`) : t("sidebar.export")}
        </button>
        {menu?.kind === "export" && (
          <ExportMenu
            ref={exportMenuRef}
            project={project}
            close={closeMenuToTree}
            run={(choice) => {
              setMenu(null);
              void exportFlow.runExport(choice);
            }}
          />
        )}
      </div>

      <div
        ref={treeRef}
        className="sb-tree"
        role="tree"
        aria-label={t("sidebar.chaptersTree")}
        aria-activedescendant={
          descendantRow?.kind === "part" ? partRowId(descendantRow.partKey) : descendantRow?.kind === "chapter" ? rowId(descendantRow.chapter.file) : undefined
        }
        tabIndex={project ? 0 : -1}
        onKeyDown={onTreeKey}
        onContextMenu={(e) => {
          e.preventDefault();
          if (project) setMenu({ kind: "empty", x: e.clientX, y: e.clientY });
        }}
      >
        {inlineOpen && <InlineField close={() => setInlineOpen(false)} create={commands.createChapterAfter} />}
        {project && structure.length === 0 && !inlineOpen && <div className="sb-none muted">{t("sidebar.noChapters")}</div>}
        {treeWindow.windowed ? (
          <div ref={listRef} className="sb-rows" role="none" style={{ position: "relative", height: treeWindow.height }}>
            {tree}
          </div>
        ) : (
          tree
        )}
      </div>

      <ExportResult flow={exportFlow} />
      {error !== null && (
        <div className="sb-error" role="alert">
          <span>{error}</span>
          <button type="button" className="icon-btn" aria-label={t("common.dismiss")} onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}

      {menu !== null && menu.kind !== "export" && (
        <TreeMenu
          ref={contextMenuRef}
          menu={menu}
          chapters={chapters}
          structure={structure}
          commands={commands}
          close={() => setMenu(null)}
          closeToTree={closeMenuToTree}
          openInline={() => setInlineOpen(true)}
        />
      )}
    </aside>
  );
}
