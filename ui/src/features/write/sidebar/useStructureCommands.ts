// The tree's structure commands: new chapters and parts, moves, renames, statuses and
// deletes, each asked for in the page's prompt or the native box where it needs words. The
// replies are stored under the book the command was given, never under a book opened since.
import { confirmWarning, requestTextPrompt } from "../../../base/session/dialogs";
import { adoptProject } from "../../../base/session/adoptProject";
import { flattenChapters } from "../../../base/stores/helpers";
import { useProjectStore } from "../../../base/stores/projectStore";
import type { ChapterNode, ChapterStatus, PartNode, StructureNode } from "../../../base/types";
import { fileNameOf } from "../exportPreflight";
import * as actions from "../actions";
import {
  dissolvePartAt,
  insertPartAfterChapterTop,
  moveChapterAmongSiblings,
  moveChapterBefore,
  moveChapterIntoPart,
  movePartBefore,
  movePartOut,
  renamePartAt,
} from "../structure";
import { bare, partAt as partAtPath } from "./treeModel";
import type { TranslationKey } from "../../../i18n/en";

type Translate = (key: TranslationKey, values?: Record<string, string | number>) => string;

/**
 * Where the keyboard goes when a command of the tree is done: to the tree with the focus on
 * a chapter's or a part's line, or back to the tree as it was (a cancelled prompt). A new
 * chapter is opened to write in instead.
 */
export type TreeLanding = { kind: "chapter"; file: string } | { kind: "part"; key: string } | { kind: "tree" };

/** The path key of a node within a structure (found by identity). */
function pathKeyOf(nodes: readonly StructureNode[], node: StructureNode, prefix: number[] = []): string | null {
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    if (n === node) return [...prefix, i].join(".");
    if (n.type === "part") {
      const inner = pathKeyOf(n.children ?? [], node, [...prefix, i]);
      if (inner !== null) return inner;
    }
  }
  return null;
}

/** The chapter that takes a deleted one's place in the tree: the next one, else the one before. */
function neighbourOf(structure: readonly StructureNode[], file: string): string | null {
  const files = flattenChapters(structure).map((c) => c.file);
  const at = files.indexOf(file);
  if (at < 0) return null;
  return files[at + 1] ?? files[at - 1] ?? null;
}

const currentStructure = () => useProjectStore.getState().project?.structure ?? [];

export function useStructureCommands(
  projectPath: string | null,
  t: Translate,
  fail: (err: unknown) => void,
  land: (to: TreeLanding) => void = () => {},
) {
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);

  /** Sends a new structure; true when it was stored. */
  const reorder = async (next: StructureNode[] | null): Promise<boolean> => {
    if (!projectPath || next === null) return false;
    try {
      await actions.reorderStructure(projectPath, next);
      return true;
    } catch (err) {
      fail(err);
      return false;
    }
  };

  const createChapterAfter = async (title: string, after: string | null) => {
    if (!projectPath) return;
    try {
      const created = await actions.createChapter(projectPath, title, after);
      if (created.stored) openChapterToWrite(created.file);
    } catch (err) {
      fail(err);
    }
  };

  const askChapterTitle = (titleKey: TranslationKey) =>
    requestTextPrompt({
      title: bare(t(titleKey)),
      placeholder: t("sidebar.chapterTitle"),
      initial: t("common.untitled"),
      confirmLabel: t("common.create"),
    });

  const promptNewChapterAfter = async (file: string) => {
    const title = await askChapterTitle("sidebar.newChapter");
    if (title !== null) await createChapterAfter(title, file);
    else land({ kind: "chapter", file });
  };

  const promptNewPart = async (afterFile: string | null) => {
    const title = await requestTextPrompt({
      title: bare(t("sidebar.newPart")),
      placeholder: t("sidebar.partTitle"),
      initial: t("sidebar.partOne"),
      confirmLabel: t("common.create"),
    });
    const current = currentStructure();
    if (title === null) {
      land(afterFile === null ? { kind: "tree" } : { kind: "chapter", file: afterFile });
      return;
    }
    const part: PartNode = { type: "part", title, children: [] };
    const next = afterFile === null ? [...current, part] : insertPartAfterChapterTop(current, afterFile, part);
    const key = next === null ? null : pathKeyOf(next, part);
    if ((await reorder(next)) && key !== null) land({ kind: "part", key });
    else land({ kind: "tree" });
  };

  const promptNewChapterInPart = async (path: number[]) => {
    if (!projectPath) return;
    const title = await askChapterTitle("sidebar.newChapterInPart");
    if (title === null) {
      land({ kind: "part", key: path.join(".") });
      return;
    }
    let created: Awaited<ReturnType<typeof actions.createChapterUnstored>>;
    try {
      created = await actions.createChapterUnstored(projectPath, title);
    } catch (err) {
      fail(err);
      return;
    }
    const moved = moveChapterIntoPart(created.project.structure, created.file, path);
    if (moved === null) {
      adoptProject(projectPath, created.project);
      return;
    }
    try {
      await actions.reorderStructure(projectPath, moved);
      if (useProjectStore.getState().project?.path === projectPath) openChapterToWrite(created.file);
    } catch (err) {
      // The chapter exists on disk and in project.json: keep it, so that the next structure
      // change does not send a tree without it.
      adoptProject(projectPath, created.project);
      fail(err);
    }
  };

  const moveBy = async (file: string, direction: -1 | 1) => {
    await reorder(moveChapterAmongSiblings(currentStructure(), file, direction));
    land({ kind: "chapter", file });
  };

  const renameChapter = async (chapter: ChapterNode) => {
    if (!projectPath) return;
    const title = await requestTextPrompt({
      title: t("common.rename"),
      initial: chapter.title,
      confirmLabel: t("common.rename"),
    });
    if (title !== null && title !== chapter.title) {
      try {
        await actions.renameChapter(projectPath, chapter.file, title);
      } catch (err) {
        fail(err);
      }
    }
    land({ kind: "chapter", file: chapter.file });
  };

  /** `fromMenu`: the keyboard goes back to the chapter's line after. */
  const setStatus = async (file: string, status: ChapterStatus, fromMenu = false) => {
    if (!projectPath) return;
    try {
      await actions.setChapterStatus(projectPath, file, status);
    } catch (err) {
      fail(err);
    }
    if (fromMenu) land({ kind: "chapter", file });
  };

  const deleteChapter = async (file: string) => {
    if (!projectPath) return;
    const ok = await confirmWarning(t("sidebar.confirmTrashChapter", { file: fileNameOf(file) }), t("sidebar.deleteChapter"));
    if (!ok) {
      land({ kind: "chapter", file });
      return;
    }
    const neighbour = neighbourOf(currentStructure(), file);
    try {
      await actions.deleteChapter(projectPath, file);
      land(neighbour === null ? { kind: "tree" } : { kind: "chapter", file: neighbour });
    } catch (err) {
      fail(err);
      land({ kind: "chapter", file });
    }
  };

  const renamePart = async (path: number[], title: string) => {
    const next = await requestTextPrompt({
      title: bare(t("sidebar.renamePart")),
      initial: title,
      confirmLabel: t("common.rename"),
    });
    if (next !== null && next !== title) await reorder(renamePartAt(currentStructure(), path, next));
    land({ kind: "part", key: path.join(".") });
  };

  const deletePart = async (path: number[], part: PartNode) => {
    const count = (part.children ?? []).length;
    const text =
      count === 0
        ? t("sidebar.confirmDeleteEmptyPart", { title: part.title })
        : t("sidebar.confirmDeletePart", { title: part.title, count });
    if (!(await confirmWarning(text, bare(t("sidebar.deletePart"))))) {
      land({ kind: "part", key: path.join(".") });
      return;
    }
    // The part's first chapter stands where the part was.
    const first = flattenChapters(part.children ?? [])[0]?.file;
    await reorder(dissolvePartAt(currentStructure(), path));
    land(first === undefined ? { kind: "tree" } : { kind: "chapter", file: first });
  };

  const movePartUp = async (path: number[]) => {
    const current = currentStructure();
    const next = movePartOut(current, path);
    const part = partAtPath(current, path);
    const moved = next === null || part === null ? null : pathKeyOf(next, part);
    await reorder(next);
    land(moved === null ? { kind: "tree" } : { kind: "part", key: moved });
  };

  /** The chapter put at the end of the part, as a drop on the part puts it. */
  const moveIntoPart = async (file: string, path: number[]) => {
    await reorder(moveChapterIntoPart(currentStructure(), file, path));
    land({ kind: "chapter", file });
  };

  /** A dragged line let go on another: a part before a part, a chapter before a chapter or into a part. */
  const drop = (sourceId: string, target: string) => {
    const current = currentStructure();
    const [sourceKind, ...sourceRest] = sourceId.split(":");
    const [targetKind, ...targetRest] = target.split(":");
    const source = sourceRest.join(":");
    const dest = targetRest.join(":");
    if (sourceKind === "part") {
      if (targetKind === "part") void reorder(movePartBefore(current, source, dest));
    } else if (targetKind === "chapter") void reorder(moveChapterBefore(current, source, dest));
    else void reorder(moveChapterIntoPart(current, source, dest.split(".").map(Number)));
  };

  return {
    createChapterAfter,
    promptNewChapterAfter,
    promptNewPart,
    promptNewChapterInPart,
    moveBy,
    renameChapter,
    setStatus,
    deleteChapter,
    renamePart,
    deletePart,
    movePartUp,
    moveIntoPart,
    drop,
  };
}

export type StructureCommands = ReturnType<typeof useStructureCommands>;
