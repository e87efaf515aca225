// The tree's structure commands: new chapters and parts, moves, renames, statuses and
// deletes, each asked for in the page's prompt or the native box where it needs words. The
// replies are stored under the book the command was given, never under a book opened since.
import { confirmWarning, requestTextPrompt } from "../../../base/session/dialogs";
import { adoptProject } from "../../../base/session/adoptProject";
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
import { bare } from "./treeModel";
import type { TranslationKey } from "../../../i18n/en";

type Translate = (key: TranslationKey, values?: Record<string, string | number>) => string;

const currentStructure = () => useProjectStore.getState().project?.structure ?? [];

export function useStructureCommands(projectPath: string | null, t: Translate, fail: (err: unknown) => void) {
  const openChapterToWrite = useProjectStore((s) => s.openChapterToWrite);

  const reorder = async (next: StructureNode[] | null) => {
    if (!projectPath || next === null) return;
    try {
      await actions.reorderStructure(projectPath, next);
    } catch (err) {
      fail(err);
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
  };

  const promptNewPart = async (afterFile: string | null) => {
    const title = await requestTextPrompt({
      title: bare(t("sidebar.newPart")),
      placeholder: t("sidebar.partTitle"),
      initial: t("sidebar.partOne"),
      confirmLabel: t("common.create"),
    });
    const current = currentStructure();
    if (title === null) return;
    const part: PartNode = { type: "part", title, children: [] };
    await reorder(afterFile === null ? [...current, part] : insertPartAfterChapterTop(current, afterFile, part));
  };

  const promptNewChapterInPart = async (path: number[]) => {
    if (!projectPath) return;
    const title = await askChapterTitle("sidebar.newChapterInPart");
    if (title === null) return;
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
      await actions.renameChapter(projectPath, chapter.file, title);
    } catch (err) {
      fail(err);
    }
  };

  const setStatus = async (file: string, status: ChapterStatus) => {
    if (!projectPath) return;
    try {
      await actions.setChapterStatus(projectPath, file, status);
    } catch (err) {
      fail(err);
    }
  };

  const deleteChapter = async (file: string) => {
    if (!projectPath) return;
    const ok = await confirmWarning(t("sidebar.confirmTrashChapter", { file: fileNameOf(file) }), t("sidebar.deleteChapter"));
    if (!ok) return;
    try {
      await actions.deleteChapter(projectPath, file);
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
    await reorder(renamePartAt(currentStructure(), path, next));
  };

  const deletePart = async (path: number[], part: PartNode) => {
    const count = (part.children ?? []).length;
    const text =
      count === 0
        ? t("sidebar.confirmDeleteEmptyPart", { title: part.title })
        : t("sidebar.confirmDeletePart", { title: part.title, count });
    if (!(await confirmWarning(text, bare(t("sidebar.deletePart"))))) return;
    await reorder(dissolvePartAt(currentStructure(), path));
  };

  const movePartUp = (path: number[]) => reorder(movePartOut(currentStructure(), path));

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
    drop,
  };
}

export type StructureCommands = ReturnType<typeof useStructureCommands>;
