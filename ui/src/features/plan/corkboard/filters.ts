// Which cards the corkboard shows: the status and focus filters, the find text and the chosen
// collection.
import type { Card, FocusFilter, ProjectCollection, StatusFilter } from "../corkboard";

/** True for a missing, empty or all-blank text. */
export const isBlank = (v: string | null | undefined) => (v ?? "").trim() === "";

export function passesFocus(card: Card, focus: FocusFilter): boolean {
  switch (focus) {
    case "needs_work":
      return card.needs_work;
    case "missing_synopsis":
      return isBlank(card.synopsis);
    case "missing_pov":
      return isBlank(card.pov);
    case "missing_setting":
      return isBlank(card.setting);
    case "missing_beat":
      return isBlank(card.beat);
    case "missing_thread":
      return (card.threads ?? []).length === 0;
    case "linked_codex":
      return (card.codex_refs ?? []).length > 0;
    default:
      return true;
  }
}

export function cardSearchText(card: Card): string {
  return [
    card.title,
    card.synopsis,
    card.purpose,
    card.notes,
    card.pov,
    card.setting,
    card.timeline,
    card.beat ?? "",
    ...(card.tags ?? []),
    ...(card.characters ?? []),
    ...(card.threads ?? []),
  ]
    .join(" ")
    .toLowerCase();
}

export function filterCards(cards: readonly Card[], status: StatusFilter, focus: FocusFilter, find: string): Card[] {
  const needle = find.trim().toLowerCase();
  return cards.filter(
    (c) =>
      (status === "all" || c.status === status) &&
      passesFocus(c, focus) &&
      (needle === "" || cardSearchText(c).includes(needle)),
  );
}

export function collectionCards(cards: readonly Card[], collection: ProjectCollection | null): Card[] {
  if (!collection) return [...cards];
  const files = new Set(collection.files);
  return cards.filter((c) => files.has(c.file));
}
