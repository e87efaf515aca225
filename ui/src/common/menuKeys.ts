// The keys of an open menu, shared by every menu of the page: the first item takes the focus
// as the menu opens, arrows, Home and End move between its items, Escape and Tab close it and
// give the focus back to what opened it.
import { useEffect, type RefObject } from "react";

/** The items of the menu drawn in `holder` that can take the focus. */
function itemsOf(holder: HTMLElement): HTMLElement[] {
  return [...holder.querySelectorAll<HTMLElement>("[role=menuitem]")].filter((el) => !(el as HTMLButtonElement).disabled);
}

/** Puts the focus on the first item of the menu drawn in `holder`. */
export function focusFirstItem(holder: HTMLElement | null): void {
  if (holder) itemsOf(holder)[0]?.focus();
}

/**
 * The keys of an open menu: arrows, Home and End move between its items (Enter and Space
 * press the focused one), Escape and Tab close it and give the focus back. `across`: the
 * items stand in rows, and Left and Right move along them too.
 */
export function menuKeys(e: React.KeyboardEvent<HTMLElement>, close: () => void, across = false): void {
  const items = itemsOf(e.currentTarget);
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next = -1;
  const forward = e.key === "ArrowDown" || (across && e.key === "ArrowRight");
  const back = e.key === "ArrowUp" || (across && e.key === "ArrowLeft");
  if (forward) next = at < 0 ? 0 : (at + 1) % items.length;
  else if (back) next = at <= 0 ? items.length - 1 : at - 1;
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

/**
 * The menu drawn in `ref` takes the focus on its first item as it opens: whenever `shown` turns
 * to a new value that is not false or null (a menu opened again elsewhere takes it again).
 */
export function useMenuFocus(shown: unknown, ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (shown !== false && shown !== null && shown !== undefined) focusFirstItem(ref.current);
  }, [shown, ref]);
}

