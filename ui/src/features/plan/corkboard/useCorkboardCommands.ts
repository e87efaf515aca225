// The corkboard's commands: the layout, collections, and the chapter commands a card offers.
// Each asks what it needs, sends the command through the plan's actions and reports a failure
// through `fail`.
import { useProjectStore } from "../../../base/stores/projectStore";
import { confirmWarning, requestTextPrompt } from "../../../base/session/dialogs";
import type { ChapterStatus, Project } from "../../../base/types";
import { useTranslation } from "../../../common/useTranslation";
import * as actions from "../actions";
import { planNow } from "../clock";
import { newCollectionId, readCollections, type Card, type CorkboardLayout, type ProjectCollection } from "../corkboard";
import { draftPatch, type Draft } from "./draft";
import { dropAction, type DropTarget } from "./sections";

interface Board {
  path: string;
  project: Project;
  cards: Card[];
  collections: ProjectCollection[];
  collection: ProjectCollection | null;
  filtered: Card[];
  find: string;
  layoutRef: { current: CorkboardLayout };
  setLayout: (next: CorkboardLayout) => void;
  setError: (error: string | null) => void;
  fail: (e: unknown) => void;
  draft: Draft | null;
  setDraft: (update: Draft | null | ((d: Draft | null) => Draft | null)) => void;
  setSaving: (saving: boolean) => void;
  openChapterTab: (file: string) => void;
}

export function useCorkboardCommands(b: Board) {
  const { t } = useTranslation();
  const { path } = b;

  const run = async <T,>(command: () => Promise<T>): Promise<T | null> => {
    try {
      const reply = await command();
      b.setError(null);
      return reply;
    } catch (e) {
      b.fail(e);
      return null;
    }
  };

  const saveLayout = async (patch: Partial<CorkboardLayout>) => {
    const next = { ...b.layoutRef.current, ...patch };
    // A collection that no longer exists is stored as "all".
    const known = readCollections(useProjectStore.getState().project?.collections);
    if (!known.some((c) => c.id === next.collection_id)) next.collection_id = "all";
    b.setLayout(next);
    await run(() => actions.saveCorkboardLayout(path, next));
  };

  const saveCollections = async (list: ProjectCollection[]): Promise<boolean> =>
    (await run(() => actions.saveCollections(path, list))) !== null;

  const newChapter = async (after: string | null) => {
    const title = await requestTextPrompt({
      title: t("plan.cork.newChapter"),
      placeholder: t("plan.cork.chapterTitle"),
      initial: t("plan.cork.untitled"),
      confirmLabel: t("common.create"),
    });
    if (title === null || title.trim() === "") return;
    // The chapter exists once this answers: its project is stored first, so a failed
    // collection update cannot leave the page with a structure that lacks it.
    const created = await run(() => actions.createChapter(path, title.trim(), after));
    if (!created) return;
    const { collection } = b;
    if (collection) {
      const list = readCollections(created.project.collections ?? b.collections).map((c) =>
        c.id === collection.id && !c.files.includes(created.file) ? { ...c, files: [...c.files, created.file] } : c,
      );
      await saveCollections(list);
    }
    b.openChapterTab(created.file);
  };

  const rename = async (card: Card) => {
    const title = await requestTextPrompt({ title: t("plan.cork.renameChapter"), initial: card.title, confirmLabel: t("common.rename") });
    const next = title?.trim() ?? "";
    if (next === "" || next === card.title) return;
    if ((await run(() => actions.renameChapter(path, card.file, next))) === null) return;
    b.setDraft((d) => (d && d.file === card.file ? { ...d, title: next } : d));
  };

  const remove = async (card: Card) => {
    const ok = await confirmWarning(t("plan.cork.trashConfirm", { title: card.title }), t("plan.cork.deleteChapter"));
    if (!ok) return;
    const reply = await run(() => actions.deleteChapter(path, card.file));
    if (!reply) return;
    const s = useProjectStore.getState();
    s.discardChapterState(card.file);
    s.closeChapterTab(card.file);
    b.setDraft((d) => (d && d.file === card.file ? null : d));
    const before = Array.isArray(reply.collections) ? readCollections(reply.collections) : b.collections;
    let changed = false;
    const cleaned = before.map((c) => {
      if (!c.files.includes(card.file)) return c;
      changed = true;
      return { ...c, files: c.files.filter((f) => f !== card.file) };
    });
    if (changed) await saveCollections(cleaned);
  };

  const setStatus = async (file: string, status: ChapterStatus) => {
    const card = b.cards.find((c) => c.file === file);
    if (!card || card.status === status) return;
    await run(() => actions.setChapterStatus(path, file, status));
  };

  const drop = async (file: string, target: DropTarget) => {
    const action = dropAction(b.layoutRef.current.group_mode, b.project.structure, b.cards, file, target);
    if (!action) return;
    if (action.kind === "status") await setStatus(action.file, action.status);
    else await run(() => actions.reorderStructure(path, action.structure));
  };

  const saveCollectionAs = async () => {
    const initial = b.find.trim() || b.collection?.name || t("plan.cork.defaultCollection");
    const name = await requestTextPrompt({
      title: t("plan.cork.saveCollection"),
      placeholder: t("plan.cork.collectionName"),
      initial,
      confirmLabel: t("plan.cork.save"),
    });
    if (name === null || name.trim() === "") return;
    const id = newCollectionId(name, b.collections.map((c) => c.id), planNow());
    const list = [...b.collections, { id, name: name.trim(), files: b.filtered.map((c) => c.file) }];
    if (await saveCollections(list)) await saveLayout({ collection_id: id });
  };

  const updateCollection = async () => {
    const { collection } = b;
    if (!collection) return;
    await saveCollections(b.collections.map((c) => (c.id === collection.id ? { ...c, files: b.filtered.map((f) => f.file) } : c)));
  };

  const deleteCollection = async () => {
    const { collection } = b;
    if (!collection) return;
    const ok = await confirmWarning(t("plan.cork.deleteCollectionConfirm", { name: collection.name }), t("plan.cork.deleteCollection"));
    if (!ok) return;
    if (await saveCollections(b.collections.filter((c) => c.id !== collection.id))) await saveLayout({ collection_id: "all" });
  };

  const saveDraft = async () => {
    const { draft } = b;
    if (!draft) return;
    const card = b.cards.find((c) => c.file === draft.file);
    b.setSaving(true);
    try {
      if ((await run(() => actions.updateChapterMetadata(path, draft.file, draftPatch(draft, typeof card?.tension === "number")))) !== null)
        b.setDraft(null);
    } finally {
      b.setSaving(false);
    }
  };

  return { saveLayout, newChapter, rename, remove, setStatus, drop, saveCollectionAs, updateCollection, deleteCollection, saveDraft };
}

export type CorkboardCommands = ReturnType<typeof useCorkboardCommands>;
