// Walks a rendered view for interface text that did not come from the dictionaries.
//
// `withMarkedDictionary` swaps one language's dictionary for a copy of English in which every
// text is wrapped in ⟦ ⟧. A view drawn in that language shows every dictionary text inside the
// marks, so any letters left outside them (after the book's own names are taken out) are a
// literal written into the view. `untranslatedText` lists those pieces, from text nodes and
// from the attributes a reader or a tooltip shows.
import { act, render, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { expect } from "vitest";
import { useUiStore } from "../../src/base/stores/uiStore";
import { registerDictionary } from "../../src/i18n";
import { en } from "../../src/i18n/en";
import type { Locale } from "../../src/i18n/locales";
import { initialNewsState, useNewsStore } from "../../src/features/news/newsStore";
import { initialUpdateState, useUpdateStore } from "../../src/features/updates/updateStore";
import { FakeBridge, flush, installBridge } from "./fakeBridge";
import { resetStores } from "./reset";

/**
 * A fresh window for a walk: the stores reset, no news or update state, and a bridge that
 * answers the shell's start-up calls (the version, the local model's status) and nothing else.
 */
export function freshWalkWindow(): FakeBridge {
  localStorage.clear();
  resetStores();
  useUpdateStore.setState(initialUpdateState());
  useNewsStore.setState(initialNewsState());
  const bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("plugin:app|version", () => "1.0.0");
  bridge.on("local_ai_status", () => ({ enabled: false, selected_model: null }));
  return bridge;
}

const OPEN = "⟦";
const CLOSE = "⟧";
const SHOWN_ATTRIBUTES = ["title", "aria-label", "placeholder", "alt", "aria-description"];

export function withMarkedDictionary(code: Locale, original: Readonly<Record<string, string>>): () => void {
  const marked: Record<string, string> = {};
  for (const [key, text] of Object.entries(en as Record<string, string>)) marked[key] = `${OPEN}${text}${CLOSE}`;
  registerDictionary(code, marked);
  return () => registerDictionary(code, original);
}

function outsideMarks(text: string): string {
  let depth = 0;
  let out = "";
  for (const ch of text) {
    if (ch === OPEN) depth++;
    else if (ch === CLOSE) depth = Math.max(0, depth - 1);
    else if (depth === 0) out += ch;
  }
  return out;
}

/**
 * The pieces of text in `root` that hold letters outside the marks, once the given names (the
 * book's titles, people and places, which are the author's and never translated) and the
 * texts every language keeps are taken out.
 */
export function untranslatedText(root: Element, names: readonly string[], kept: readonly string[] = []): string[] {
  const strip = [...names, ...kept].filter((n) => n !== "").sort((a, b) => b.length - a.length);
  const found = new Set<string>();
  const check = (raw: string, where: string) => {
    let rest = outsideMarks(raw);
    for (const n of strip) rest = rest.split(n).join(" ");
    if (/\p{L}{2,}/u.test(rest)) found.add(`${where}: ${raw.trim()}`);
  };
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  // Text runs of one element are read together, so a literal split by an expression still shows.
  const byParent = new Map<Node, string>();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentNode!;
    if ((parent as Element).closest?.("code, script, style")) continue;
    byParent.set(parent, (byParent.get(parent) ?? "") + (node.textContent ?? ""));
  }
  for (const [parent, text] of byParent) check(text, `<${(parent as Element).tagName.toLowerCase()}>`);
  for (const el of root.querySelectorAll("*")) {
    for (const attr of SHOWN_ATTRIBUTES) {
      const value = el.getAttribute(attr);
      if (value) check(value, `${el.tagName.toLowerCase()}[${attr}]`);
    }
    if (el instanceof HTMLInputElement && (el.type === "button" || el.type === "submit") && el.value) check(el.value, "input[value]");
  }
  return [...found].sort();
}

/**
 * Draws a view in `code` with its dictionary marked, lets it settle (and runs `open` on it
 * when given), and gives the texts that did not come from the dictionaries.
 */
export async function untranslatedInView(
  code: Locale,
  original: Readonly<Record<string, string>>,
  draw: () => ReactElement | Promise<ReactElement>,
  open: (() => unknown) | undefined,
  names: readonly string[],
  kept: readonly string[] = [],
): Promise<string[]> {
  const restore = withMarkedDictionary(code, original);
  try {
    act(() => useUiStore.getState().setLocale(code));
    const { baseElement } = render(await draw());
    await act(() => flush());
    await waitFor(() => expect(baseElement.textContent).not.toBe(""));
    if (open) {
      await open();
      await act(() => flush());
    }
    return untranslatedText(baseElement, names, kept);
  } finally {
    restore();
  }
}
