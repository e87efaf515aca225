// The write mode's left column: the book's header, the tree of parts and chapters with its
// menus, keys and dragging, and the export menu. The tree's jobs live in ./sidebar.
import { useMemo, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { saveChapterNow } from "../../base/session/projectSession";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import type { ChapterNode } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { nextChapterStatus } from "./structure";
import { ExportResult, useExportFlow } from "./sidebar/ExportFlow";
import { InlineField } from "./sidebar/InlineField";
import { TreeMenu } from "./sidebar/menus";
import { SidebarButtons, SidebarHeader } from "./sidebar/SidebarHeader";
import { TreeLines, useDrawnLines, useStableRowActions } from "./sidebar/TreeLines";
import { partRowId, rowId } from "./sidebar/treeModel";
import { treeKeyHandler } from "./sidebar/useTreeKeys";
import { useCollapsedParts } from "./sidebar/useCollapsedParts";
import { useStructureCommands } from "./sidebar/useStructureCommands";
import { useTreeFocus } from "./sidebar/useTreeFocus";
import { useTreeDrag } from "./sidebar/useTreeDrag";
import { useTreeMenus } from "./sidebar/useTreeMenus";
import "./workspace.css";

export { COLLAPSED_PARTS_PREFIX, enclosingPartKey, readCollapsedParts, visibleChapterFiles, writeCollapsedParts } from "./sidebar/treeModel";
export { menuKeys } from "../../common/menuKeys";
export { TREE_ROWS_AT_ONCE } from "./sidebar/useTreeWindow";

const STATUS_PULSE_MS = 320;

export function Sidebar() {
  const { t, locale } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  // The unsaved and saved marks and the word counts change while the author types and at
  // every save: each row, and the totals, take them from the store themselves, so that a
  // change redraws the row it concerns and not the whole tree.
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);

  const projectPath = project?.path ?? null;
  const structure = useMemo(() => project?.structure ?? [], [project]);
  const chapters = useMemo(() => flattenChapters(structure), [structure]);

  const { collapsed, toggleCollapsed } = useCollapsedParts(projectPath);
  const [error, setError] = useState<string | null>(null);
  const [inlineOpen, setInlineOpen] = useState(false);
  const [pulsing, setPulsing] = useState<string | null>(null);
  const treeRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const menus = useTreeMenus(treeRef, structure);
  const { menu, setMenu } = menus;

  const fail = (err: unknown) => setError(errorText(err));

  // After a command the keyboard goes back to the tree, on the line the command left.
  const { treeFocus, partFocus, setTreeFocus, land } = useTreeFocus(treeRef);
  const commands = useStructureCommands(projectPath, t, fail, land);
  const exportFlow = useExportFlow(project, locale, setError);
  const { drag, dropTarget, press, suppressClick } = useTreeDrag(treeRef, commands.drop);

  const cycleStatus = (chapter: ChapterNode) => {
    setPulsing(chapter.file);
    setTimeout(() => setPulsing((p) => (p === chapter.file ? null : p)), STATUS_PULSE_MS);
    void commands.setStatus(chapter.file, nextChapterStatus(chapter.status));
  };

  const { rows, focusedPart, treeWindow, descendantRow } = useDrawnLines(treeRef, listRef, structure, collapsed, {
    treeFocus,
    partFocus,
    activeFile,
    menu,
    drag,
  });
  const { showRow } = treeWindow;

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
    openRowMenu: menus.openRowMenu,
    openPartMenu: menus.openPartMenu,
  });

  const rowActions = useStableRowActions({
    press,
    open: (file) => {
      if (suppressClick.current) return;
      setTreeFocus(file);
      openChapterToWrite(file);
    },
    menu: (e, file) => {
      e.preventDefault();
      e.stopPropagation();
      // The line the menu is for holds the tree's keyboard, which Escape gives back to.
      setTreeFocus(file);
      setMenu({ kind: "chapter", file, x: e.clientX, y: e.clientY });
    },
    cycle: cycleStatus,
    save: (file) => void saveChapterNow(file),
    partMenu: (e, path, title) => {
      e.preventDefault();
      e.stopPropagation();
      land({ kind: "part", key: path.join(".") });
      setMenu({ kind: "part", path, title, x: e.clientX, y: e.clientY });
    },
    toggle: (key) => {
      if (!suppressClick.current) toggleCollapsed(key);
    },
    newChapterInPart: (path) => void commands.promptNewChapterInPart(path),
  });

  const descendant = descendantRow?.key ?? null;
  const tree = (
    <TreeLines
      drawn={treeWindow.drawn}
      activeFile={activeFile}
      treeFocus={treeFocus}
      descendant={descendant}
      dropTarget={dropTarget}
      drag={drag}
      pulsing={pulsing}
      actions={rowActions}
    />
  );

  return (
    <aside
      className="sidebar"
      aria-label={t("sidebar.landmark")}
      data-testid="sidebar"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) setMenu(null);
      }}
    >
      <SidebarHeader chapters={chapters} />
      <SidebarButtons project={project} menus={menus} exportFlow={exportFlow} />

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
          ref={menus.contextMenuRef}
          menu={menu}
          chapters={chapters}
          structure={structure}
          commands={commands}
          close={() => setMenu(null)}
          closeToTree={menus.closeMenuToTree}
          openInline={() => setInlineOpen(true)}
        />
      )}
    </aside>
  );
}
