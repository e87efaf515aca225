import { useEffect, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import type { FlatChapter } from "../../../base/stores/helpers";
import { threadSuggestionsOf, type ThreadSuggestion } from "../../../common/chips/confidence";

/** The editable copy of the active chapter's metadata. */
export interface WorkingCopy {
  notes: string;
  timeline: string;
  pov: string;
  setting: string;
  purpose: string;
  characters: string[];
  tags: string[];
  threads: string[];
  revision_round: number;
  needs_work: boolean;
  codex_refs: string[];
  codex_link_ignores: string[];
  tension: number | null;
  beat: string;
  story_date: string;
  thread_suggestions: ThreadSuggestion[];
}

export type SetWork = Dispatch<SetStateAction<WorkingCopy>>;
/** Sets one field of the working copy. */
export type SetField = <K extends keyof WorkingCopy>(key: K, value: WorkingCopy[K]) => void;
/** Sends a metadata patch of the active chapter; resolves to whether it was written. */
export type SendPatch = (patch: Record<string, unknown>) => Promise<boolean>;

export function workingCopyOf(c: FlatChapter | undefined): WorkingCopy {
  return {
    notes: c?.notes ?? "",
    timeline: c?.timeline ?? "",
    pov: c?.pov ?? "",
    setting: c?.setting ?? "",
    purpose: c?.purpose ?? "",
    characters: [...(c?.characters ?? [])],
    tags: [...(c?.tags ?? [])],
    threads: [...(c?.threads ?? [])],
    revision_round: c?.revision_round ?? 0,
    needs_work: c?.needs_work ?? false,
    codex_refs: [...(c?.codex_refs ?? [])],
    codex_link_ignores: [...(c?.codex_link_ignores ?? [])],
    tension: typeof c?.tension === "number" ? c.tension : null,
    beat: c?.beat ?? "",
    story_date: c?.story_date ?? "",
    thread_suggestions: threadSuggestionsOf(c?.thread_suggestions),
  };
}

/** The patch of "Save changes": a cleared tension is removed from the chapter. */
export function metadataPatch(w: WorkingCopy): Record<string, unknown> {
  const patch: Record<string, unknown> = {
    notes: w.notes,
    timeline: w.timeline,
    pov: w.pov,
    setting: w.setting,
    purpose: w.purpose,
    characters: w.characters,
    tags: w.tags,
    revision_round: w.revision_round,
    needs_work: w.needs_work,
    codex_refs: w.codex_refs,
    codex_link_ignores: w.codex_link_ignores,
    threads: w.threads,
    beat: w.beat,
    story_date: w.story_date,
  };
  if (w.tension === null) patch.clear_tension = true;
  else patch.tension = w.tension;
  return patch;
}

const tryParse = (key: string) => JSON.parse(key) as unknown;

/**
 * The working copy of the chapter's metadata, refilled from the chapter: wholly when the chapter
 * or one of its texts changes (then `onRefill` runs too), its links and suggestions when those
 * change, its threads when they change while the editor is closed.
 */
export function useWorkingCopy(
  chapter: FlatChapter | undefined,
  editorOpenRef: MutableRefObject<boolean>,
  onRefill: () => void,
): [WorkingCopy, SetWork] {
  const [work, setWork] = useState<WorkingCopy>(() => workingCopyOf(chapter));
  const file = chapter?.file ?? null;
  const textKey = JSON.stringify([file, chapter?.notes, chapter?.timeline, chapter?.pov, chapter?.setting, chapter?.purpose]);
  useEffect(() => {
    setWork(workingCopyOf(chapter));
    onRefill();
    // the key holds every field read here
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [textKey]);
  const refsKey = JSON.stringify([chapter?.codex_refs ?? [], chapter?.codex_link_ignores ?? []]);
  useEffect(() => {
    const [codex_refs, codex_link_ignores] = tryParse(refsKey) as [string[], string[]];
    setWork((w) => ({ ...w, codex_refs, codex_link_ignores }));
  }, [refsKey]);
  const suggestionsKey = JSON.stringify(chapter?.thread_suggestions ?? []);
  useEffect(() => {
    setWork((w) => ({ ...w, thread_suggestions: threadSuggestionsOf(tryParse(suggestionsKey) as unknown[]) }));
  }, [suggestionsKey]);
  const threadsKey = JSON.stringify(chapter?.threads ?? []);
  useEffect(() => {
    if (!editorOpenRef.current) setWork((w) => ({ ...w, threads: tryParse(threadsKey) as string[] }));
  }, [threadsKey, editorOpenRef]);
  return [work, setWork];
}
