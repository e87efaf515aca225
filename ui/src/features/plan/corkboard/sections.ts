// The grouped card view's sections, and what dropping a card on a card or a section does under
// each grouping.
import type { ChapterStatus, StructureNode } from "../../../base/types";
import type { BeatFramework } from "../../../common/frameworks";
import { moveChapterBefore, moveChapterIntoPart, moveChapterToEnd } from "../../write";
import type { Card, GroupMode } from "../corkboard";
import { ENGLISH, type PlanTexts } from "../text";

export interface Section {
  key: string;
  label: string;
  cards: Card[];
  /** The status a drop here sets (status grouping). */
  status?: ChapterStatus;
  /** The part a drop here moves into; null for the top level (part grouping). */
  partPath?: number[] | null;
  canAdd: boolean;
}

export function beatName(beat: string | null | undefined, framework: BeatFramework): string {
  if (!beat) return "";
  return framework.beats.find((b) => b.id === beat)?.name ?? beat;
}

export function groupCards(cards: readonly Card[], mode: GroupMode, framework: BeatFramework, texts: PlanTexts = ENGLISH): Section[] {
  if (mode === "manuscript") return [{ key: "manuscript", label: texts.t("plan.cork.group.manuscript"), cards: [...cards], canAdd: true }];
  if (mode === "status") {
    return (["draft", "revised", "final"] as const).map((status) => ({
      key: status,
      label: texts.t(`plan.cork.${status}`),
      status,
      cards: cards.filter((c) => c.status === status),
      canAdd: false,
    }));
  }
  const sections = new Map<string, Section>();
  const place = (key: string, label: string, card: Card, extra: Partial<Section> = {}) => {
    let s = sections.get(key);
    if (!s) {
      s = { key, label, cards: [], canAdd: false, ...extra };
      sections.set(key, s);
    }
    s.cards.push(card);
  };
  for (const c of cards) {
    if (mode === "part") place(c.partKey, c.partTitle, c, { partPath: c.partPath, canAdd: true });
    else if (mode === "pov") {
      const pov = (c.pov ?? "").trim();
      place(pov === "" ? "\u0000none" : pov.toLowerCase(), pov === "" ? texts.t("plan.label.noPov") : pov, c);
    } else if (mode === "beat") {
      const beat = (c.beat ?? "").trim();
      place(beat === "" ? "\u0000none" : beat, beat === "" ? texts.t("plan.label.noBeat") : beatName(beat, framework), c);
    } else {
      const names = (c.threads ?? []).map((t) => t.trim()).filter((t) => t !== "");
      if (names.length === 0) place("\u0000none", texts.t("plan.label.noThread"), c);
      const seen = new Set<string>();
      for (const name of names) {
        const key = name.toLowerCase();
        if (seen.has(key)) continue;
        seen.add(key);
        place(key, name, c);
      }
    }
  }
  return [...sections.values()];
}

export const canDragIn = (mode: GroupMode) => mode === "manuscript" || mode === "part" || mode === "status";

export type DropTarget = { kind: "card"; file: string } | { kind: "section"; section: Section };

export type DropAction =
  | { kind: "status"; file: string; status: ChapterStatus }
  | { kind: "reorder"; structure: StructureNode[] }
  | null;

/** What dropping the dragged card on a target does under the grouping. */
export function dropAction(
  mode: GroupMode,
  structure: readonly StructureNode[],
  cards: readonly Card[],
  file: string,
  target: DropTarget,
): DropAction {
  if (!canDragIn(mode)) return null;
  const source = cards.find((c) => c.file === file);
  if (!source) return null;
  if (target.kind === "card") {
    if (target.file === file) return null;
    if (mode === "status") {
      const status = cards.find((c) => c.file === target.file)?.status;
      return status && status !== source.status ? { kind: "status", file, status } : null;
    }
    const next = moveChapterBefore(structure, file, target.file);
    return next ? { kind: "reorder", structure: next } : null;
  }
  const section = target.section;
  if (mode === "status") {
    return section.status && section.status !== source.status ? { kind: "status", file, status: section.status } : null;
  }
  const next =
    mode === "part" && section.partPath
      ? moveChapterIntoPart(structure, file, section.partPath)
      : moveChapterToEnd(structure, file);
  return next ? { kind: "reorder", structure: next } : null;
}
