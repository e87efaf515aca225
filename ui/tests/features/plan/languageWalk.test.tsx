import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode } from "../../../src/base/types";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { allFrameworks } from "../../../src/common/frameworks";
import { BeatsView } from "../../../src/features/plan/BeatsView";
import { CorkboardView } from "../../../src/features/plan/CorkboardView";
import { setPlanClock } from "../../../src/features/plan/clock";
import { DashboardView } from "../../../src/features/plan/DashboardView";
import { ThreadsView } from "../../../src/features/plan/ThreadsView";
import { TimelineView } from "../../../src/features/plan/TimelineView";
import { FakeBridge, installBridge } from "../../support/fakeBridge";
import { untranslatedText, withMarkedDictionary } from "../../support/languageWalk";
import { chapter, project, resetStores } from "../../support/reset";

const PATH = "/books/walk";
// The book's own names: the author's words, shown as they are in every language.
const NAMES = ["Ωmega", "Ωpart", "Maya", "Ben", "Harbour", "Grief", "Revenge", "tears", "Walk book", "Ωnote", "Ωsyn"];
// Texts every language keeps: the built-in frameworks' names, beats and hints are the
// frameworks' own.
const KEPT: string[] = allFrameworks([]).flatMap((f) => [f.label, ...f.beats.flatMap((b) => [b.name, b.hint ?? "", b.description ?? ""])]);

// The extraction's button has its own walk with its feature; here it is a stand-in.
vi.mock("../../../src/features/extraction", () => ({ ExtractButton: () => null }));

const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(`c${i}.md`, `Ωmega ${i}`), ...extra });

function book() {
  const chapters = Array.from({ length: 14 }, (_, i) =>
    ch(i + 1, {
      status: i % 3 === 0 ? "draft" : i % 3 === 1 ? "revised" : "final",
      pov: i === 0 || i === 13 ? "Maya" : "Ben",
      setting: i % 2 === 0 ? "Harbour" : undefined,
      tension: 5,
      needs_work: i >= 2 && i <= 5,
      revision_round: i === 1 ? 2 : 0,
      threads: i < 2 ? ["Grief"] : i > 10 ? ["Grief", "Revenge"] : [],
      characters: ["Maya"],
      tags: i === 0 ? ["Ωnote"] : [],
      synopsis: i === 0 ? "Ωsyn" : undefined,
      story_date: i === 0 ? "2020-01-01" : i === 1 ? "2021-06-01" : undefined,
      thread_suggestions: i === 3 ? [{ name: "Grief", confidence: 0.8, evidence: "tears" }] : undefined,
    }),
  );
  return [{ type: "part" as const, title: "Ωpart", children: chapters.slice(0, 7) }, ...chapters.slice(7)];
}

const VIEWS: [string, () => ReactElement, Record<string, unknown>?][] = [
  ["corkboard cards", () => <CorkboardView />],
  ["corkboard outline", () => <CorkboardView />, { view_mode: "outline" }],
  ["corkboard freeform", () => <CorkboardView />, { view_mode: "freeform" }],
  ["corkboard by status", () => <CorkboardView />, { group_mode: "status" }],
  ["corkboard by POV", () => <CorkboardView />, { group_mode: "pov" }],
  ["threads", () => <ThreadsView />],
  ["beats", () => <BeatsView />],
  ["timeline", () => <TimelineView />],
  ["dashboard", () => <DashboardView />],
];

const LANGUAGES = { de, es, fr, ja, uk } as const;

// The dashboard's date line, drawn in the interface language's own format.
const NOW = new Date(2026, 2, 15, 12, 0).getTime();
const dateLine = (tag: string) => {
  const d = new Date(NOW);
  return [d.toLocaleDateString(tag, { weekday: "long", month: "long", day: "numeric" }), d.toLocaleTimeString(tag, { hour: "numeric", minute: "2-digit" })];
};
const DATES = ["de-DE", "es-ES", "fr-FR", "ja-JP", "uk-UA", "en-US"].flatMap(dateLine);

let bridge: FakeBridge;
beforeEach(() => {
  setPlanClock(() => NOW);
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("read_chapter", () => "Once upon a time.");
});
afterEach(() => {
  cleanup();
  setPlanClock(null);
});

function openBook(layout?: Record<string, unknown>) {
  useProjectStore.getState().setProject(
    project(PATH, book(), { title: "Walk book", target_word_count: 50000, ...(layout ? { corkboard_layout: layout } : {}) }),
  );
}

describe("every text of the plan views comes from the dictionaries", () => {
  it.each(VIEWS)("%s", async (_name, view, layout) => {
    const restore = withMarkedDictionary("de", de);
    try {
      act(() => useUiStore.getState().setLocale("de"));
      openBook(layout);
      const { container } = render(view());
      await waitFor(() => expect(container.textContent).not.toBe(""));
      // Open what a click opens: the card editor and the beat picker.
      const edit = screen.queryAllByText("⟦Edit⟧")[0];
      if (edit) fireEvent.click(edit);
      const pick = screen.queryAllByText("⟦Pick⟧")[0];
      if (pick) fireEvent.click(pick);
      expect(untranslatedText(container, NAMES, [...KEPT, ...DATES])).toEqual([]);
    } finally {
      restore();
    }
  });
});

describe.each(Object.keys(LANGUAGES) as (keyof typeof LANGUAGES)[])("the plan views in %s show no English text", (code) => {
  // English texts the language translates: one of them on the screen is a text left English.
  // (A text the language itself uses for some key, or one the interface keeps, is not one.)
  const dict = LANGUAGES[code] as Record<string, string>;
  const own = new Set([...Object.values(dict), ...KEPT]);
  const english = new Set(
    Object.entries(en as Record<string, string>)
      .filter(([key, text]) => dict[key] !== text && !own.has(text) && !/[{}]/.test(text) && /\p{L}{3,}/u.test(text))
      .map(([, text]) => text),
  );
  it.each(VIEWS)("%s", async (_name, view, layout) => {
    act(() => useUiStore.getState().setLocale(code));
    openBook(layout);
    const { container } = render(view());
    await waitFor(() => expect(container.textContent).not.toBe(""));
    const shown = new Set<string>();
    for (const el of container.querySelectorAll("*")) {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? "").join("").trim();
      if (own) shown.add(own);
      for (const attr of ["title", "aria-label", "placeholder"]) {
        const v = el.getAttribute(attr);
        if (v) shown.add(v.trim());
      }
    }
    expect([...shown].filter((text) => english.has(text))).toEqual([]);
  });
});
