import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { useUiStore } from "../../src/base/stores/uiStore";
import { PanelErrorBoundary } from "../../src/common/PanelErrorBoundary";
import { Glossary, GlossaryTerm } from "../../src/features/glossary";
import { NewsArea } from "../../src/features/news/NewsArea";
import { useNewsStore, type NewsEvent } from "../../src/features/news/newsStore";
import { ChangelogModal } from "../../src/features/updates/ChangelogModal";
import { ChangelogEntries } from "../../src/features/updates/changelog";
import { UpdateBanner } from "../../src/features/updates/UpdateBanner";
import { restartApp } from "../../src/features/updates/updates";
import { useUpdateStore } from "../../src/features/updates/updateStore";
import { WelcomeScreen } from "../../src/features/welcome/WelcomeScreen";
import { de } from "../../src/i18n/de";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { fr } from "../../src/i18n/fr";
import { ja } from "../../src/i18n/ja";
import { uk } from "../../src/i18n/uk";
import { ModeRail } from "../../src/shell/ModeRail";
import { ToastStack } from "../../src/shell/ToastStack";
import { FakeBridge, flush } from "../support/fakeBridge";
import { freshWalkWindow, untranslatedText, withMarkedDictionary } from "../support/languageWalk";
import { project } from "../support/reset";

// The book's, the user's and the announcements' own words, shown as they are in every language.
const NAMES = ["Ωbook", "Ωauthor", "Ωtitle", "Ωbody", "Ωfailure", "Ωdetail", "/books/walk", "/books/gone"];
// Texts every language keeps: the product's name, keyboard keys, and the changelog, which is
// written once in English.
const KEPT = [
  "Tamsel",
  "Ctrl+1",
  "Ctrl+2",
  "Ctrl+Shift+G",
  "Ctrl",
  "esc",
  "A–Z",
  ...ChangelogEntries.flatMap((e) => [e.version, e.date, e.title ?? "", ...e.changes.map((c) => c.text)]),
];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;
const mark = (key: keyof typeof en) => `⟦${en[key]}⟧`;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = freshWalkWindow();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => cleanup());

function Broken(): ReactElement {
  throw new Error("Ωfailure");
}

const ago = (minutes: number) => new Date(Date.now() - minutes * 60000).toISOString();
const news = (id: string, severity: NewsEvent["severity"], sequence: number, action = false): NewsEvent => ({
  id,
  sequence,
  published_at: "2025-01-01T00:00:00Z",
  severity,
  translations: { en: { title: "Ωtitle", body: "Ωbody", ...(action ? { action_label: "Ωtitle" } : {}) } },
  ...(action ? { action: { url: "https://example.com" } } : {}),
});

// Each view: how it is set up and drawn, then what is done on it.
const VIEWS: [string, () => ReactElement, (() => Promise<void>)?][] = [
  ["mode rail", () => <ModeRail />],
  [
    "toasts of every kind",
    () => {
      for (const kind of ["info", "success", "warning", "error"] as const) useUiStore.getState().addToast({ kind, message: "Ωtitle", detail: "Ωdetail" });
      return <ToastStack />;
    },
  ],
  [
    "a failed view's fallback",
    () => (
      <PanelErrorBoundary name="Walk">
        <Broken />
      </PanelErrorBoundary>
    ),
  ],
  [
    "welcome screen with recent books of every age",
    () => {
      bridge.on("list_projects", () => [
        ...[0, 5, 180, 26 * 60, 3 * 1440, 8 * 1440, 15 * 1440, 40 * 1440].map((m, i) => ({
          path: `/books/walk${i}`,
          title: "Ωbook",
          author: "Ωauthor",
          last_opened: ago(m),
          missing: false,
          total_word_count: [3, 1234, 56789][i % 3],
        })),
        { path: "/books/gone", title: "Ωbook", author: "", last_opened: "", missing: true },
      ]);
      return <WelcomeScreen />;
    },
  ],
  [
    "news strip and a critical notice, with a failed acknowledgement",
    () => {
      useNewsStore.getState().applyCheck({ events: [news("a", "important", 1, true), news("b", "critical", 2), news("c", "info", 3)], stale: false });
      useNewsStore.getState().setAcknowledgeError("Ωfailure");
      return <NewsArea />;
    },
  ],
  ...(["available", "downloading", "ready", "error"] as const).map((status): [string, () => ReactElement] => [
    `update strip: ${status}`,
    () => {
      useUpdateStore.setState({ status, version: "9.9.9", progress: 40, error: status === "error" ? "" : "Ωfailure" });
      return <UpdateBanner />;
    },
  ]),
  ...(
    [
      ["updated", { postUpdateVersion: "9.9.9" }],
      ["model changed", { postUpdateVersion: "9.9.9", gemmaRedownloadNeeded: true }],
      ["model needed", { gemmaRedownloadNeeded: true }],
      ["downloading again", { gemmaRedownloadNeeded: true, gemmaRedownloadState: "working" }],
      ["download failed", { gemmaRedownloadNeeded: true, gemmaRedownloadState: "error", gemmaRedownloadError: null }],
    ] as const
  ).map(([name, state]): [string, () => ReactElement] => [
    `after an update: ${name}`,
    () => {
      useUpdateStore.setState(state);
      return <UpdateBanner />;
    },
  ]),
  [
    "a restart whose statistics could not be saved",
    () => {
      useProjectStore.getState().setProject(project("/books/walk", [], { title: "Ωbook" }));
      useProjectStore.setState({ writingStatsDirtyAt: Date.now() });
      bridge.on("write_writing_stats", () => Promise.reject("Ωfailure"));
      return <ToastStack />;
    },
    async () => {
      await act(() => restartApp());
      await waitFor(() => expect(document.querySelector(".toast")).not.toBeNull());
    },
  ],
  [
    "changelog",
    () => {
      useUiStore.getState().toggleChangelog();
      return <ChangelogModal />;
    },
  ],
  [
    "glossary on a term with aliases and an example",
    () => {
      useUiStore.getState().openGlossary("pov");
      return <Glossary />;
    },
  ],
  [
    "glossary with a search that finds nothing",
    () => {
      useUiStore.getState().openGlossary("beat");
      return <Glossary />;
    },
    async () => {
      fireEvent.change(screen.getByLabelText(mark("glossary.search")), { target: { value: "Ωtitle" } });
    },
  ],
  [
    "a glossary term's popover",
    () => (
      <p>
        <GlossaryTerm term="midpoint" />
      </p>
    ),
    async () => {
      fireEvent.click(screen.getByRole("button"));
    },
  ],
];

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the shell and the small views in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (_name, draw, open) => {
    const restore = withMarkedDictionary(code, LANGUAGES[code]);
    try {
      act(() => useUiStore.getState().setLocale(code));
      let view!: ReactElement;
      act(() => {
        view = draw();
      });
      const { baseElement } = render(view);
      await act(() => flush());
      if (open) {
        await open();
        await act(() => flush());
      }
      await waitFor(() => expect(baseElement.textContent).not.toBe(""));
      expect(untranslatedText(baseElement, NAMES, KEPT)).toEqual([]);
    } finally {
      restore();
    }
  });
});
