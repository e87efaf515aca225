// The outline's order: by any column, either way, ties in reading order.
import type { BeatFramework } from "../../../common/frameworks";
import type { Card, SortDirection, SortKey } from "../corkboard";
import { beatName } from "./sections";

const STATUS_RANK: Record<string, number> = { draft: 0, revised: 1, final: 2 };
const textOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function sortValue(card: Card, key: SortKey, words: Record<string, number>, framework: BeatFramework): number | string | boolean {
  switch (key) {
    case "index":
      return card.index;
    case "title":
      return card.title;
    case "part":
      return card.partTitle;
    case "status":
      return STATUS_RANK[card.status] ?? 0;
    case "words":
      return words[card.file] ?? 0;
    case "pov":
      return card.pov ?? "";
    case "setting":
      return card.setting ?? "";
    case "beat":
      return beatName(card.beat, framework);
    case "threads":
      return (card.threads ?? []).join(", ");
    case "tension":
      return typeof card.tension === "number" ? card.tension : -1;
    case "revision":
      return card.revision_round ?? 0;
    case "needs_work":
      return card.needs_work === true;
  }
}

function compareValues(a: number | string | boolean, b: number | string | boolean): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (typeof a === "boolean" && typeof b === "boolean") return Number(a) - Number(b);
  return textOrder.compare(String(a), String(b));
}

/** The outline order: by the key's value, reversed for "desc", ties in reading order. */
export function sortCards(
  cards: readonly Card[],
  key: SortKey,
  direction: SortDirection,
  words: Record<string, number>,
  framework: BeatFramework,
): Card[] {
  const sign = direction === "desc" ? -1 : 1;
  return [...cards].sort((a, b) => {
    const c = compareValues(sortValue(a, key, words, framework), sortValue(b, key, words, framework));
    return c !== 0 ? c * sign : a.index - b.index;
  });
}
