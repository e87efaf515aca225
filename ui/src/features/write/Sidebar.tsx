// The write mode's left column: the book's header, the tree of parts and chapters with its
// menus, keys and dragging, and the export menu.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { BackendApi } from "../../base/backend";
import { errorText, listen } from "../../base/bridge";
import { confirmWarning, requestTextPrompt } from "../../base/session/dialogs";
import { saveAllDirty, saveChapterNow } from "../../base/session/projectSession";
import { EditorStateCache } from "../../base/stores/editorStateCache";
import { flattenChapters, safeStorageGet, safeStorageSet } from "../../base/stores/helpers";
import { useProjectStoreBetweenKeys } from "../../base/stores/betweenKeys";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { ChapterNode, ChapterStatus, ExportReply, PartNode, Project, StructureNode } from "../../base/types";
import { useOnceTypingPauses } from "../../base/frameClock";
import { useTranslation } from "../../common/useTranslation";
import { EXPORT_FORMATS, exportPreflight, fileNameOf, namedCharacters, projectCollections, type ExportFormat } from "./exportPreflight";
import {
  dissolvePartAt,
  insertPartAfterChapterTop,
  moveChapterAmongSiblings,
  moveChapterBefore,
  moveChapterIntoPart,
  movePartBefore,
  movePartOut,
  nextChapterStatus,
  renamePartAt,
} from "./structure";
import { useKeepInWindow } from "../../common/keepInWindow";
import "./workspace.css";

export const COLLAPSED_PARTS_PREFIX = "tamsel.collapsedParts:";
const DRAG_THRESHOLD_PX = 5;
const EDGE_ZONE_PX = 40;
const SCROLL_STEP_PX = 10;
const STATUS_PULSE_MS = 320;
// A large book's tree is drawn in steps: the rows at the top first, so that the book opens at
// once, then the rest a slice at a time between other work (typing, the first frames).
export const TREE_ROWS_AT_ONCE = 200;
export const TREE_FIRST_ROWS = 60;
export const TREE_ROWS_PER_STEP = 120;
const TREE_WAIT_FOR_EDITOR_MS = 1000;

/** The collapsed part keys stored for a project; anything unreadable gives an empty set. */
export function readCollapsedParts(projectPath: string): Set<string> {
  const raw = safeStorageGet(COLLAPSED_PARTS_PREFIX + projectPath);
  if (raw === null) return new Set();
  try {
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((v): v is string => typeof v === "string"));
  } catch {
    return new Set();
  }
}

export function writeCollapsedParts(projectPath: string, keys: Set<string>): void {
  safeStorageSet(COLLAPSED_PARTS_PREFIX + projectPath, JSON.stringify([...keys]));
}

/** A menu title without its trailing dots ("New chapter..." gives "New chapter"). */
const bare = (text: string) => text.replace(/(\.\.\.|…)$/, "");

const statusKey = (status: string) => `status.${status === "revised" || status === "final" ? status : "draft"}`;

/** The chapters a person can see in the tree, in tree order. */
export function visibleChapterFiles(structure: readonly StructureNode[], collapsed: Set<string>): string[] {
  const out: string[] = [];
  const walk = (nodes: readonly StructureNode[], prefix: number[]) => {
    nodes.forEach((n, i) => {
      const path = [...prefix, i];
      if (n.type === "chapter") out.push(n.file);
      else if (!collapsed.has(path.join("."))) walk(n.children ?? [], path);
    });
  };
  walk(structure, []);
  return out;
}

/** The path key of the innermost part that holds the chapter, or null at the top level. */
export function enclosingPartKey(structure: readonly StructureNode[], file: string): string | null {
  const walk = (nodes: readonly StructureNode[], prefix: number[], parent: string | null): string | null | undefined => {
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i];
      if (n.type === "chapter" && n.file === file) return parent;
      if (n.type === "part") {
        const key = [...prefix, i].join(".");
        const found = walk(n.children ?? [], [...prefix, i], key);
        if (found !== undefined) return found;
      }
    }
    return undefined;
  };
  return walk(structure, [], null) ?? null;
}

type Menu =
  | { kind: "chapter"; file: string; x: number; y: number }
  | { kind: "part"; path: number[]; title: string; x: number; y: number }
  | { kind: "create"; x: number; y: number }
  | { kind: "empty"; x: number; y: number }
  | { kind: "export" };

interface Drag {
  source: string; // "chapter:" + file or "part:" + key
  startY: number;
  dragging: boolean;
}

type ExportChoice = { format: ExportFormat; raw: boolean; statuses: string[] | null; collectionId: string | null };

function useReplyWriter() {
  return useCallback((reply: Project) => {
    const open = useProjectStore.getState().project;
    if (!open) return;
    useProjectStore.getState().setProject({ ...reply, path: open.path });
  }, []);
}

export function Sidebar() {
  const { t, n, locale } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  // The unsaved and saved marks and the word counts change while the author types and at
  // every save: each row, and the totals, take them from the store themselves, so that a
  // change redraws the row it concerns and not the whole tree.
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);
  const setWorkspaceMode = useUiStore((s) => s.setWorkspaceMode);
  const openSettings = useUiStore((s) => s.openSettings);
  const setRightPanelTab = useUiStore((s) => s.setRightPanelTab);
  const writeReply = useReplyWriter();

  const projectPath = project?.path ?? null;
  const structure = useMemo(() => project?.structure ?? [], [project]);
  const chapters = useMemo(() => flattenChapters(structure), [structure]);

  const [collapsed, setCollapsed] = useState<Set<string>>(() => (projectPath ? readCollapsedParts(projectPath) : new Set()));
  const [treeFocus, setTreeFocus] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  // How far a long export has come, in percent; none until the back end reports (it does
  // once an export has run for a second).
  const [exportPercent, setExportPercent] = useState<number | null>(null);
  const [lastExport, setLastExport] = useState<ExportReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [inlineOpen, setInlineOpen] = useState(false);
  const [inlineText, setInlineText] = useState("");
  const [pulsing, setPulsing] = useState<string | null>(null);
  const treeRef = useRef<HTMLDivElement>(null);
  const menuFromKeys = useRef(false);
  const exportMenuRef = useRef<HTMLDivElement>(null);
  const contextMenuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(exportMenuRef);
  useKeepInWindow(contextMenuRef);
  const dragRef = useRef<Drag | null>(null);
  const dropRef = useRef<string | null>(null);
  const suppressClick = useRef(false);
  const pointerY = useRef(0);
  const inlineCommitting = useRef(false);
  const rowHandlers = useRef<RowHandlers | null>(null);
  const rowActions = useMemo<RowHandlers>(
    () => ({
      press: (e, source) => rowHandlers.current?.press(e, source),
      open: (file) => rowHandlers.current?.open(file),
      menu: (e, file) => rowHandlers.current?.menu(e, file),
      cycle: (chapter) => rowHandlers.current?.cycle(chapter),
      save: (file) => rowHandlers.current?.save(file),
    }),
    [],
  );
  const [rowLimit, setRowLimit] = useState(() => firstRowLimit(structure));
  const treeCutRef = useRef(false);

  useEffect(() => {
    setCollapsed(projectPath ? readCollapsedParts(projectPath) : new Set());
    setRowLimit(firstRowLimit(useProjectStore.getState().project?.structure ?? []));
  }, [projectPath]);

  // The rest of a large tree, one slice per task, once the editor shows the open chapter
  // (or after a second at most), so that the slices never hold up its first frame.
  useEffect(() => {
    if (!treeCutRef.current) return;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let fallback: ReturnType<typeof setTimeout> | undefined;
    let unsubscribe = () => {};
    const stopWaiting = () => {
      unsubscribe();
      clearTimeout(fallback);
    };
    const grow = () => {
      stopWaiting();
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => setRowLimit((limit) => limit + TREE_ROWS_PER_STEP), 0);
      });
    };
    const editorShown = () => {
      const s = useProjectStore.getState();
      return s.activeFile === null || EditorStateCache.has(s.activeFile);
    };
    if (editorShown()) {
      grow();
    } else {
      unsubscribe = useProjectStore.subscribe(() => {
        if (editorShown()) grow();
      });
      fallback = setTimeout(grow, TREE_WAIT_FOR_EDITOR_MS);
    }
    return () => {
      stopWaiting();
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  });

  const fail = (err: unknown) => setError(errorText(err));

  // ---- A menu opened from the keyboard takes the focus; Escape gives it back to the tree ----
  useEffect(() => {
    if (menu === null || menu.kind === "export" || !menuFromKeys.current) return;
    menuFromKeys.current = false;
    contextMenuRef.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [menu]);
  const closeMenuToTree = () => {
    setMenu(null);
    treeRef.current?.focus();
  };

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

  // ---- Structure changes ----
  const reorder = async (next: StructureNode[] | null) => {
    if (!projectPath || next === null) return;
    try {
      writeReply(await BackendApi.reorderStructure(projectPath, next));
    } catch (err) {
      fail(err);
    }
  };

  const createChapterAfter = async (title: string, after: string | null) => {
    if (!projectPath) return;
    try {
      const reply = await BackendApi.createChapter(projectPath, title, after);
      writeReply(reply.project);
      openChapterToWrite(reply.file);
    } catch (err) {
      fail(err);
    }
  };

  const promptNewChapterAfter = async (file: string) => {
    const title = await requestTextPrompt({
      title: bare(t("sidebar.newChapter")),
      placeholder: t("sidebar.chapterTitle"),
      initial: "Untitled",
      confirmLabel: t("common.create"),
    });
    if (title !== null) await createChapterAfter(title, file);
  };

  const promptNewPart = async (afterFile: string | null) => {
    const title = await requestTextPrompt({
      title: bare(t("sidebar.newPart")),
      placeholder: "Part title",
      initial: "Part One",
      confirmLabel: t("common.create"),
    });
    const current = useProjectStore.getState().project?.structure ?? [];
    if (title === null) return;
    const part: PartNode = { type: "part", title, children: [] };
    await reorder(afterFile === null ? [...current, part] : insertPartAfterChapterTop(current, afterFile, part));
  };

  const promptNewChapterInPart = async (path: number[]) => {
    if (!projectPath) return;
    const title = await requestTextPrompt({
      title: bare(t("sidebar.newChapterInPart")),
      placeholder: t("sidebar.chapterTitle"),
      initial: "Untitled",
      confirmLabel: t("common.create"),
    });
    if (title === null) return;
    let created: { project: Project; file: string };
    try {
      created = await BackendApi.createChapter(projectPath, title, null);
    } catch (err) {
      fail(err);
      return;
    }
    const moved = moveChapterIntoPart(created.project.structure, created.file, path);
    if (moved === null) {
      writeReply(created.project);
      return;
    }
    try {
      writeReply(await BackendApi.reorderStructure(projectPath, moved));
      openChapterToWrite(created.file);
    } catch (err) {
      // The chapter exists on disk and in project.json: keep it, so that the next structure
      // change does not send a tree without it.
      writeReply(created.project);
      fail(err);
    }
  };

  const moveBy = async (file: string, direction: -1 | 1) => {
    await reorder(moveChapterAmongSiblings(useProjectStore.getState().project?.structure ?? [], file, direction));
  };

  const renameChapter = async (chapter: ChapterNode) => {
    if (!projectPath) return;
    const title = await requestTextPrompt({
      title: t("common.rename"),
      initial: chapter.title,
      confirmLabel: t("common.rename"),
    });
    if (title === null || title === chapter.title) return;
    try {
      writeReply(await BackendApi.renameChapter(projectPath, chapter.file, title));
    } catch (err) {
      fail(err);
    }
  };

  const setStatus = async (file: string, status: ChapterStatus) => {
    if (!projectPath) return;
    try {
      writeReply(await BackendApi.setChapterStatus(projectPath, file, status));
    } catch (err) {
      fail(err);
    }
  };

  const deleteChapter = async (file: string) => {
    if (!projectPath) return;
    const ok = await confirmWarning(`Move "${fileNameOf(file)}" to trash?`, t("sidebar.deleteChapter"));
    if (!ok) return;
    try {
      const reply = await BackendApi.deleteChapter(projectPath, file);
      writeReply(reply);
      const s = useProjectStore.getState();
      // The chapter's count and text go even when it has no tab.
      s.discardChapterState(file);
      s.closeChapterTab(file);
    } catch (err) {
      fail(err);
    }
  };

  const renamePart = async (path: number[], title: string) => {
    const next = await requestTextPrompt({
      title: bare(t("sidebar.renamePart")),
      initial: title,
      confirmLabel: t("common.rename"),
    });
    if (next === null || next === title) return;
    await reorder(renamePartAt(structure, path, next));
  };

  const deletePart = async (path: number[], part: PartNode) => {
    const count = (part.children ?? []).length;
    const text =
      count === 0
        ? `Delete empty part "${part.title}"?`
        : `Delete part "${part.title}"? Its ${count} chapter(s) will move out of the part (files are kept).`;
    if (!(await confirmWarning(text, bare(t("sidebar.deletePart"))))) return;
    await reorder(dissolvePartAt(useProjectStore.getState().project?.structure ?? [], path));
  };

  const cycleStatus = (chapter: ChapterNode) => {
    setPulsing(chapter.file);
    setTimeout(() => setPulsing((p) => (p === chapter.file ? null : p)), STATUS_PULSE_MS);
    void setStatus(chapter.file, nextChapterStatus(chapter.status));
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

  // ---- Inline field ----
  const commitInline = async () => {
    if (inlineCommitting.current) return;
    inlineCommitting.current = true;
    const title = inlineText.trim();
    setInlineOpen(false);
    setInlineText("");
    try {
      if (title !== "") await createChapterAfter(title, useProjectStore.getState().activeFile);
    } finally {
      inlineCommitting.current = false;
    }
  };

  // ---- Keys ----
  const scrollToRow = (file: string) => {
    requestAnimationFrame(() => {
      const el = treeRef.current?.querySelector(`[data-chapter-row="${CSS.escape(file)}"]`);
      (el as HTMLElement | null)?.scrollIntoView?.({ block: "nearest" });
    });
  };

  // The menu of the focused row, from the keyboard: placed at the row, its first item focused.
  const openRowMenuFromKeys = () => {
    const file = treeFocus ?? activeFile;
    if (file === null) return;
    const el = treeRef.current?.querySelector(`[data-chapter-row="${CSS.escape(file)}"]`);
    const box = (el as HTMLElement | null)?.getBoundingClientRect();
    menuFromKeys.current = true;
    setMenu({ kind: "chapter", file, x: (box?.left ?? 0) + 24, y: box?.bottom ?? 0 });
  };

  const onTreeKey = (e: React.KeyboardEvent) => {
    if (!project || (e.target as HTMLElement).tagName === "INPUT") return;
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      openRowMenuFromKeys();
      return;
    }
    const visible = visibleChapterFiles(structure, collapsed);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (visible.length === 0) return;
      const from = treeFocus ?? activeFile;
      const at = from === null ? -1 : visible.indexOf(from);
      let next: number;
      if (at < 0) next = 0;
      else next = Math.max(0, Math.min(visible.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
      setTreeFocus(visible[next]);
      scrollToRow(visible[next]);
    } else if (e.key === "Enter") {
      if (treeFocus !== null) {
        e.preventDefault();
        openChapterToWrite(treeFocus);
      }
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      const focus = treeFocus ?? activeFile;
      if (focus === null) return;
      const key = enclosingPartKey(structure, focus);
      if (key === null) return;
      e.preventDefault();
      toggleCollapsed(key, e.key === "ArrowLeft");
    }
  };

  // ---- Dragging ----
  const targetAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y);
    const holder = el?.closest?.("[data-drop]") as HTMLElement | null;
    if (!holder || !treeRef.current?.contains(holder)) return null;
    const target = holder.dataset.drop ?? null;
    return target === dragRef.current?.source ? null : target;
  };

  useEffect(() => {
    if (drag === null) return;
    let frame = 0;
    const scroll = () => {
      const tree = treeRef.current;
      const d = dragRef.current;
      frame = 0;
      if (!tree || !d?.dragging) return;
      const box = tree.getBoundingClientRect();
      let dir = 0;
      if (pointerY.current < box.top + EDGE_ZONE_PX) dir = -1;
      else if (pointerY.current > box.bottom - EDGE_ZONE_PX) dir = 1;
      if (dir === 0) return;
      tree.scrollTop += dir * SCROLL_STEP_PX;
      frame = requestAnimationFrame(scroll);
    };
    const onMove = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      pointerY.current = e.clientY;
      if (!d.dragging) {
        if (Math.abs(e.clientY - d.startY) <= DRAG_THRESHOLD_PX) return;
        d.dragging = true;
        setDrag({ ...d });
      }
      const target = targetAt(e.clientX, e.clientY);
      if (target !== dropRef.current) {
        dropRef.current = target;
        setDropTarget(target);
      }
      if (frame === 0) frame = requestAnimationFrame(scroll);
    };
    const onUp = (e: MouseEvent) => {
      const d = dragRef.current;
      dragRef.current = null;
      dropRef.current = null;
      setDrag(null);
      setDropTarget(null);
      if (!d?.dragging) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const target = targetAt(e.clientX, e.clientY);
      if (target === null) return;
      const current = useProjectStore.getState().project?.structure ?? [];
      const [sourceKind, ...sourceRest] = d.source.split(":");
      const [targetKind, ...targetRest] = target.split(":");
      const source = sourceRest.join(":");
      const dest = targetRest.join(":");
      if (sourceKind === "part") {
        if (targetKind === "part") void reorder(movePartBefore(current, source, dest));
      } else if (targetKind === "chapter") void reorder(moveChapterBefore(current, source, dest));
      else void reorder(moveChapterIntoPart(current, source, dest.split(".").map(Number)));
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
    // The listeners read the drag through refs; they are set up once per press.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const pressRow = (e: ReactMouseEvent, source: string) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    const d = { source, startY: e.clientY, dragging: false };
    dragRef.current = d;
    pointerY.current = e.clientY;
    setDrag(d);
  };

  // ---- Export ----
  const runExport = async (choice: ExportChoice) => {
    if (!projectPath || !project) return;
    setMenu(null);
    setExporting(true);
    setExportPercent(null);
    setLastExport(null);
    setError(null);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<{ projectPath: string; done: number; total: number }>("export-progress", (p) => {
        if (p.projectPath === projectPath && p.total > 0) setExportPercent(Math.floor((100 * p.done) / p.total));
      }).catch(() => null);
      await saveAllDirty().catch(() => {});
      if (!choice.raw) {
        const latest = useProjectStore.getState().project ?? project;
        const warnings = await exportPreflight(
          latest,
          choice.statuses,
          choice.collectionId,
          (file) => BackendApi.readChapter(projectPath, file),
          locale,
        );
        if (warnings.length > 0) {
          const ok = await confirmWarning(`${warnings.join("\n")}\n\n${t("sidebar.continueExport")}`, t("sidebar.reviewExport"));
          if (!ok) return;
        }
      }
      const pageSize = choice.format === "pdf" ? useSettingsStore.getState().settings.pdf_page_size : null;
      let written: ExportReply;
      if (choice.raw) written = await BackendApi.exportProject(projectPath, choice.format, pageSize);
      else {
        const options: Record<string, unknown> = { preset: "standard" };
        if (choice.statuses !== null) options.include_statuses = choice.statuses;
        if (choice.collectionId !== null) options.collection_id = choice.collectionId;
        written = await BackendApi.compileManuscript(projectPath, choice.format, options, pageSize);
      }
      setLastExport(written);
    } catch (err) {
      fail(err);
    } finally {
      unlisten?.();
      setExporting(false);
      setExportPercent(null);
    }
  };

  const shellAction = async (action: (path: string) => Promise<unknown>) => {
    if (lastExport === null) return;
    try {
      await action(lastExport.path);
    } catch (err) {
      fail(err);
    }
  };

  // ---- Drawing ----
  // The rows' handlers reach the current closures through a ref, so that the rows themselves
  // are drawn again only when what they show changes.
  rowHandlers.current = {
    press: pressRow,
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
  };

  // Rows still to draw in this pass; a part or chapter past the limit waits for a later step.
  let rowsLeft = rowLimit;
  let treeCut = false;
  const takeRow = () => {
    if (rowsLeft <= 0) {
      treeCut = true;
      return false;
    }
    rowsLeft--;
    return true;
  };

  const chapterRow = (chapter: ChapterNode, depth: number) => {
    if (!takeRow()) return null;
    const file = chapter.file;
    const source = `chapter:${file}`;
    const active = activeFile === file;
    return (
      <ChapterRow
        key={file}
        chapter={chapter}
        depth={depth}
        active={active}
        focused={treeFocus === file && !active}
        dropTarget={dropTarget === source}
        dragged={drag?.dragging === true && drag.source === source}
        pulsing={pulsing === file}
        t={t}
        n={n}
        actions={rowActions}
      />
    );
  };

  const partRows = (part: PartNode, path: number[], depth: number): ReactNode => {
    if (!takeRow()) return null;
    const key = path.join(".");
    const source = `part:${key}`;
    const isCollapsed = collapsed.has(key);
    const children = part.children ?? [];
    return (
      <div key={`part-${key}`} role="group">
        <div
          role="treeitem"
          aria-expanded={!isCollapsed}
          className="sb-row sb-part"
          data-part-row={key}
          data-drop={source}
          data-drop-target={dropTarget === source}
          data-dragged={drag?.dragging === true && drag.source === source}
          style={{ paddingLeft: 14 + 12 * depth }}
          onMouseDown={(e) => pressRow(e, source)}
          onContextMenu={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setMenu({ kind: "part", path, title: part.title, x: e.clientX, y: e.clientY });
          }}
        >
          <span
            role="button"
            className="sb-part-title"
            onClick={() => {
              if (!suppressClick.current) toggleCollapsed(key);
            }}
          >
            <span className="sb-chevron" data-collapsed={isCollapsed} aria-hidden="true">
              ▾
            </span>
            <em className="truncate">{part.title}</em>
          </span>
          <button
            type="button"
            className="sb-part-add"
            tabIndex={-1}
            title={t("sidebar.newChapterInPart")}
            aria-label={t("sidebar.newChapterInPart")}
            onClick={() => void promptNewChapterInPart(path)}
          >
            +
          </button>
        </div>
        {!isCollapsed &&
          (children.length === 0 ? (
            takeRow() && (
            <div
              className="sb-empty-part"
              data-drop={source}
              data-drop-target={dropTarget === source}
              style={{ paddingLeft: 24 + 12 * depth }}
            >
              {t("sidebar.emptyPart")}
            </div>
            )
          ) : (
            nodes(children, path, depth + 1)
          ))}
      </div>
    );
  };

  const nodes = (list: readonly StructureNode[], prefix: number[], depth: number): ReactNode[] =>
    list.map((node, i) =>
      node.type === "part" ? partRows(node, [...prefix, i], depth) : chapterRow(node, depth),
    );

  const tree = nodes(structure, [], 0);
  treeCutRef.current = treeCut;

  const menuChapter = menu?.kind === "chapter" ? chapters.find((c) => c.file === menu.file) : undefined;
  const collections = projectCollections(project);

  const formatRow = (choice: Omit<ExportChoice, "format">) => (
    <div className="sb-formats">
      {EXPORT_FORMATS.map((format) => (
        <button key={format} type="button" className="sb-menu-item sb-format" onClick={() => void runExport({ ...choice, format })}>
          {format.toUpperCase()}
        </button>
      ))}
    </div>
  );

  return (
    <aside
      className="sidebar"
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
            {n(chapters.length)} · <TotalWords chapters={chapters} n={n} /> w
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
          onClick={(e) => {
            const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
            setMenu(menu?.kind === "create" ? null : { kind: "create", x: box.left, y: box.bottom + 4 });
          }}
        >
          {t("sidebar.create")}
        </button>
        <button
          type="button"
          className="btn"
          data-popup-trigger
          disabled={!project || exporting}
          title={t("sidebar.exportTitle")}
          onClick={() => setMenu(menu?.kind === "export" ? null : { kind: "export" })}
        >
          {exporting ? (exportPercent === null ? "…" : `${exportPercent}%`) : t("sidebar.export")}
        </button>
        {menu?.kind === "export" && (
          <div className="sb-popup sb-export-menu" data-popup role="menu" ref={exportMenuRef}>
            <div className="sb-menu-heading small-caps">{t("sidebar.manuscriptAll")}</div>
            {formatRow({ raw: false, statuses: null, collectionId: null })}
            <div className="sb-menu-heading small-caps">{t("sidebar.manuscriptFinal")}</div>
            {formatRow({ raw: false, statuses: ["final"], collectionId: null })}
            {collections.length > 0 && (
              <>
                <div className="sb-menu-heading small-caps">Collections</div>
                {collections.map((c) => (
                  <div key={c.id}>
                    <div className="sb-collection truncate" title={c.name}>
                      {c.name}
                    </div>
                    {formatRow({ raw: false, statuses: null, collectionId: c.id })}
                  </div>
                ))}
              </>
            )}
            <div className="sb-menu-heading small-caps">{t("sidebar.rawExport")}</div>
            {formatRow({ raw: true, statuses: null, collectionId: null })}
          </div>
        )}
      </div>

      <div
        ref={treeRef}
        className="sb-tree"
        role="tree"
        aria-label={t("sidebar.chaptersTree")}
        aria-activedescendant={treeFocus !== null ? rowId(treeFocus) : activeFile !== null ? rowId(activeFile) : undefined}
        tabIndex={project ? 0 : -1}
        onKeyDown={onTreeKey}
        onContextMenu={(e) => {
          e.preventDefault();
          if (project) setMenu({ kind: "empty", x: e.clientX, y: e.clientY });
        }}
      >
        {inlineOpen && (
          <input
            className="field sb-inline"
            autoFocus
            value={inlineText}
            placeholder={t("sidebar.chapterTitle")}
            onChange={(e) => setInlineText(e.target.value)}
            onBlur={() => void commitInline()}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void commitInline();
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                inlineCommitting.current = true;
                setInlineOpen(false);
                setInlineText("");
                setTimeout(() => (inlineCommitting.current = false), 0);
              }
            }}
          />
        )}
        {project && structure.length === 0 && !inlineOpen && <div className="sb-none muted">{t("sidebar.noChapters")}</div>}
        {tree}
      </div>

      {lastExport !== null && (
        <div className="sb-result">
          <span title={lastExport.path}>
            {t("sidebar.exported", { file: fileNameOf(lastExport.path) })}
          </span>
          {lastExport.missing_characters.length > 0 && (
            <span className="sb-missing" role="status">
              {t("sidebar.missingCharacters", { chars: namedCharacters(lastExport.missing_characters) })}
            </span>
          )}
          <button type="button" className="btn" onClick={() => void shellAction(BackendApi.openPath)}>
            {t("common.open")}
          </button>
          <button type="button" className="btn" onClick={() => void shellAction(BackendApi.revealItemInDir)}>
            {t("sidebar.reveal")}
          </button>
          <button type="button" className="icon-btn" title={t("common.dismiss")} aria-label={t("common.dismiss")} onClick={() => setLastExport(null)}>
            ✕
          </button>
        </div>
      )}
      {error !== null && (
        <div className="sb-error" role="alert">
          <span>{error}</span>
          <button type="button" className="icon-btn" aria-label={t("common.dismiss")} onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}

      {menu !== null && menu.kind !== "export" && (
        <div
          className="sb-popup sb-context"
          data-popup
          role="menu"
          ref={contextMenuRef}
          style={{ left: menu.x, top: menu.y }}
          onKeyDown={(e) => menuKeys(e, closeMenuToTree)}
        >
          {menu.kind === "create" || menu.kind === "empty" ? (
            <>
              <MenuItem onPick={() => setMenu(null)} run={() => setInlineOpen(true)}>
                {t("sidebar.newChapter")}
              </MenuItem>
              <MenuItem onPick={() => setMenu(null)} run={() => void promptNewPart(null)}>
                {t("sidebar.newPart")}
              </MenuItem>
            </>
          ) : menu.kind === "part" ? (
            <PartMenu
              title={menu.title}
              onPick={() => setMenu(null)}
              onNewChapter={() => void promptNewChapterInPart(menu.path)}
              onRename={() => void renamePart(menu.path, menu.title)}
              onMoveOut={
                menu.path.length > 1
                  ? () => void reorder(movePartOut(useProjectStore.getState().project?.structure ?? [], menu.path))
                  : null
              }
              onDelete={() => {
                const part = partAt(structure, menu.path);
                if (part) void deletePart(menu.path, part);
              }}
            />
          ) : menuChapter ? (
            <>
              <MenuItem onPick={() => setMenu(null)} run={() => void promptNewChapterAfter(menuChapter.file)}>
                {t("sidebar.newChapterAfter")}
              </MenuItem>
              <MenuItem onPick={() => setMenu(null)} run={() => void promptNewPart(menuChapter.file)}>
                {t("sidebar.newPartAfter")}
              </MenuItem>
              <MenuItem onPick={() => setMenu(null)} run={() => void moveBy(menuChapter.file, -1)}>
                {t("sidebar.moveUp")}
              </MenuItem>
              <MenuItem onPick={() => setMenu(null)} run={() => void moveBy(menuChapter.file, 1)}>
                {t("sidebar.moveDown")}
              </MenuItem>
              <MenuItem onPick={() => setMenu(null)} run={() => void renameChapter({ ...menuChapter, type: "chapter" })}>
                {`${t("common.rename")}…`}
              </MenuItem>
              <MenuItem
                onPick={() => setMenu(null)}
                run={() => {
                  openChapterTab(menuChapter.file);
                  setRightPanelTab("history");
                }}
              >
                {t("sidebar.history")}
              </MenuItem>
              <div className="sb-menu-heading small-caps">{t("sidebar.status")}</div>
              {(["draft", "revised", "final"] as const).map((status) => (
                <MenuItem key={status} onPick={() => setMenu(null)} run={() => void setStatus(menuChapter.file, status)}>
                  {t(`status.${status}`)}
                </MenuItem>
              ))}
              <MenuItem danger onPick={() => setMenu(null)} run={() => void deleteChapter(menuChapter.file)}>
                {t("sidebar.deleteChapter")}
              </MenuItem>
            </>
          ) : null}
        </div>
      )}
    </aside>
  );
}

interface RowHandlers {
  press: (e: ReactMouseEvent, source: string) => void;
  open: (file: string) => void;
  menu: (e: ReactMouseEvent, file: string) => void;
  cycle: (chapter: ChapterNode) => void;
  save: (file: string) => void;
}

/** How many rows the first pass draws: all of a small tree, the top of a large one. */
function firstRowLimit(structure: readonly StructureNode[]): number {
  let rows = 0;
  const walk = (nodes: readonly StructureNode[]) => {
    for (const n of nodes) {
      rows++;
      if (n.type === "part") {
        if ((n.children ?? []).length === 0) rows++;
        else walk(n.children ?? []);
      }
    }
  };
  walk(structure);
  return rows <= TREE_ROWS_AT_ONCE ? Number.POSITIVE_INFINITY : TREE_FIRST_ROWS;
}

interface ChapterRowProps {
  chapter: ChapterNode;
  depth: number;
  active: boolean;
  focused: boolean;
  dropTarget: boolean;
  dragged: boolean;
  pulsing: boolean;
  t: (key: string) => string;
  n: (value: number) => string;
  actions: RowHandlers;
}

const ChapterRow = memo(function ChapterRow(props: ChapterRowProps) {
  const { chapter, depth, active, t, n, actions } = props;
  const file = chapter.file;
  const source = `chapter:${file}`;
  const words = useProjectStoreBetweenKeys((s) => s.chapterWordCounts[file]);
  const dirty = useProjectStoreBetweenKeys((s) => s.dirtyFiles.has(file));
  const saved = useProjectStoreBetweenKeys((s) => s.recentlySaved.has(file));
  const savePulse = useOnceTypingPauses(useProjectStoreBetweenKeys((s) => s.saveState === "saving" && s.dirtyFiles.has(file)));
  return (
    <div
      role="treeitem"
      id={rowId(file)}
      aria-selected={active}
      className="sb-row sb-chapter"
      data-chapter-row={file}
      data-drop={source}
      data-active={active}
      data-tree-focus={props.focused}
      data-drop-target={props.dropTarget}
      data-dragged={props.dragged}
      style={{ paddingLeft: 10 + 12 * depth }}
      onMouseDown={(e) => actions.press(e, source)}
      onClick={() => actions.open(file)}
      onContextMenu={(e) => actions.menu(e, file)}
    >
      <button
        type="button"
        className={`sb-dot${props.pulsing ? " tamsel-status-pulse" : ""}`}
        tabIndex={-1}
        data-status={chapter.status}
        title={`${t("sidebar.status")}: ${t(statusKey(chapter.status))} (click to cycle)`}
        aria-label={`${t("sidebar.status")}: ${t(statusKey(chapter.status))}`}
        onClick={(e) => {
          e.stopPropagation();
          actions.cycle(chapter);
        }}
      />
      <span className="sb-title truncate">{chapter.title}</span>
      {words !== undefined && words > 0 && <span className="sb-words">{n(words)}</span>}
      {dirty ? (
        <button
          type="button"
          className={`sb-mark sb-unsaved${savePulse ? " sb-pulsing" : ""}`}
          tabIndex={-1}
          title={t("sidebar.unsavedClickSave")}
          onClick={(e) => {
            e.stopPropagation();
            actions.save(file);
          }}
        >
          ●
        </button>
      ) : saved ? (
        <span className="sb-mark sb-saved" title={t("sidebar.saved")}>
          ✓
        </span>
      ) : null}
    </div>
  );
});

/** The book's word total, from the chapters' counts. */
function TotalWords({ chapters, n }: { chapters: readonly { file: string }[]; n: (value: number) => string }) {
  const total = useProjectStoreBetweenKeys((s) => chapters.reduce((sum, c) => sum + (s.chapterWordCounts[c.file] ?? 0), 0));
  return <>{n(total)}</>;
}

function partAt(structure: readonly StructureNode[], path: number[]): PartNode | null {
  let list = structure;
  let node: StructureNode | undefined;
  for (const i of path) {
    node = list[i];
    if (node?.type !== "part") return null;
    list = node.children ?? [];
  }
  return node?.type === "part" ? node : null;
}

/** The id of a chapter's row, for the tree's active descendant. */
function rowId(file: string): string {
  return `sb-row-${file.replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.charCodeAt(0).toString(16)}`)}`;
}

/**
 * The keys of an open menu: arrows, Home and End move between its items (Enter and Space
 * press the focused one), Escape and Tab close it and give the focus back.
 */
export function menuKeys(e: React.KeyboardEvent<HTMLElement>, close: () => void): void {
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=menuitem]")];
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next = -1;
  if (e.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === "ArrowUp") next = at <= 0 ? items.length - 1 : at - 1;
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = items.length - 1;
  else if (e.key === "Escape" || e.key === "Tab") {
    e.preventDefault();
    e.stopPropagation();
    close();
    return;
  } else return;
  e.preventDefault();
  e.stopPropagation();
  items[next]?.focus();
}

function MenuItem({ children, run, onPick, danger }: { children: ReactNode; run: () => void; onPick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`sb-menu-item${danger ? " sb-danger" : ""}`}
      onClick={() => {
        onPick();
        run();
      }}
    >
      {children}
    </button>
  );
}

function PartMenu(props: {
  title: string;
  onPick: () => void;
  onNewChapter: () => void;
  onRename: () => void;
  onMoveOut: (() => void) | null;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <div className="sb-menu-heading">{props.title}</div>
      <MenuItem onPick={props.onPick} run={props.onNewChapter}>
        {t("sidebar.newChapterInPart")}
      </MenuItem>
      <MenuItem onPick={props.onPick} run={props.onRename}>
        {t("sidebar.renamePart")}
      </MenuItem>
      {props.onMoveOut !== null && (
        <MenuItem onPick={props.onPick} run={props.onMoveOut}>
          {t("sidebar.movePartOut")}
        </MenuItem>
      )}
      <MenuItem danger onPick={props.onPick} run={props.onDelete}>
        {t("sidebar.deletePart")}
      </MenuItem>
    </>
  );
}
