import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { THEMES } from "../../../src/base/appearance";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore, type SettingsSection } from "../../../src/base/stores/uiStore";
import { EDITOR_FONTS } from "../../../src/common/typography";
import { de } from "../../../src/i18n/de";
import { en } from "../../../src/i18n/en";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { ModelCatalogue, PROVIDERS } from "../../../src/features/models";
import { LocalModelInlineStatus, LocalModelInstallPrompt, LocalModelStatusCard } from "../../../src/features/models/LocalModelViews";
import { LocalModelReadiness, UNFIT_DEVICE_TEXT, type LocalAiStatus } from "../../../src/features/models/localReadiness";
import { SettingsScreen } from "../../../src/features/settings/SettingsScreen";
import { useUpdateStore } from "../../../src/features/updates/updateStore";
import { ChangelogModal } from "../../../src/features/updates/ChangelogModal";
import { UpdateBanner } from "../../../src/features/updates/UpdateBanner";
import { ImportBookDialog } from "../../../src/features/welcome/ImportBookDialog";
import { NewProjectWizard } from "../../../src/features/welcome/NewProjectWizard";
import { WelcomeScreen } from "../../../src/features/welcome/WelcomeScreen";
import { NewsArea } from "../../../src/features/news/NewsArea";
import { useNewsStore } from "../../../src/features/news/newsStore";
import { SAMPLE_KEY_TEXTS } from "../../../src/common/buildSettings";
import { ChangelogEntries } from "../../../src/features/updates/changelog";
import type { FakeBridge } from "../../support/fakeBridge";
import { freshWalkWindow, untranslatedInView } from "../../support/languageWalk";
import { project } from "../../support/reset";

// The book's and the user's own words, shown as they are in every language.
const NAMES = ["Ωbook", "Ωauthor", "Ωdesc", "Ωtitle", "Ωbody", "Ωchapter", "/books/walk", "/books/gone", "/home/me/books", "/cache"];
// Texts every language keeps: product, provider, model, font, theme and paper names, the
// sample key texts, and the changelog, which is written once in English.
const KEPT: string[] = [
  "Tamsel",
  "EPUB",
  // The manuscript language's code, shown as the field's example.
  "en",
  ...THEMES.map((th) => th.label),
  ...Object.values(EDITOR_FONTS).map((f) => f.label),
  ...PROVIDERS.map((p) => p.label),
  ...ModelCatalogue.map((m) => m.label),
  ...Object.values(SAMPLE_KEY_TEXTS),
  // Size units, written the same in every language.
  "GB",
  "MB",
  "US Letter (8.5 \u00d7 11 in)",
  "A4 (210 \u00d7 297 mm)",
  ...ChangelogEntries.flatMap((e) => [e.version, e.date, e.title ?? "", ...e.changes.map((c) => c.text)]),
];

const LOCAL_STATUS: LocalAiStatus = {
  enabled: true,
  running: false,
  selected_model: "gemma4-auto-local",
  resolved_model: "gemma4-e2b-it-local",
  recommended_model: "gemma4-e2b-it-local",
  download_state: "idle",
  resolved_model_cached: false,
  resolved_model_size_bytes: 3349514112,
  cache_path: "/cache",
  hardware_ok: true,
} as LocalAiStatus;

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = freshWalkWindow();
  bridge.on("list_projects", () => [
    { path: "/books/walk", title: "Ωbook", author: "Ωauthor", last_opened: new Date().toISOString(), missing: false, total_word_count: 12345 },
    { path: "/books/gone", title: "Ωbook", author: "", last_opened: "", missing: true },
  ]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => cleanup());

function openBook() {
  useProjectStore.getState().setProject(project("/books/walk", [], { title: "Ωbook", author: "Ωauthor", description: "Ωdesc", language: "en" }));
  useProjectStore.getState().setSettings({ goal_words: 1000, lock_final_chapters: false });
}

const click = (text: string) => {
  const target = screen.queryAllByText(text)[0];
  if (target) fireEvent.click(target);
};

// Each view: how it is drawn, then what is clicked open on it.
const SECTIONS: SettingsSection[] = ["book", "app", "editor", "panels", "export", "ai", "updates", "feedback"];
const VIEWS: [string, () => Promise<ReactElement>, (() => Promise<void>)?][] = [
  ...SECTIONS.map((section): [string, () => Promise<ReactElement>, () => Promise<void>] => [
    `settings: ${section}`,
    async () => {
      openBook();
      useUiStore.getState().openSettings(section);
      return <SettingsScreen />;
    },
    async () => click(`⟦${en["ai.perActionModels"]}⟧`),
  ]),
  [
    "welcome screen",
    async () => <WelcomeScreen />,
  ],
  ...[1, 2, 3, 4, 5].map((step): [string, () => Promise<ReactElement>, () => Promise<void>] => [
    `new book wizard, step ${step}`,
    async () => {
      bridge.on("plugin:dialog|open", () => "/home/me/books");
      return <NewProjectWizard onClose={() => {}} />;
    },
    async () => {
      fireEvent.change(screen.getByPlaceholderText(`⟦${en["newProject.myNovel"]}⟧`), { target: { value: "Ωtitle" } });
      click(`⟦${en["common.browse"]}⟧`);
      const next = () => screen.getByText(`⟦${en["common.next"]}⟧`).closest("button")!;
      await waitFor(() => expect(next()).toBeEnabled());
      for (let i = 1; i < step; i++) fireEvent.click(next());
      const shown = `⟦${en["newProject.stepOf"].replace("{step}", String(step)).replace("{total}", "5")}⟧`;
      await waitFor(() => expect(document.body.textContent).toContain(shown));
    },
  ]),
  [
    "import dialog with a preview",
    async () => {
      bridge.on("plugin:dialog|open", () => "/tmp/Ωbook.epub");
      bridge.on("preview_epub", () => ({
        title: "Ωtitle",
        author: "Ωauthor",
        chapters: [{ title: "Ωchapter", word_count: 10 }],
        left_out: [{ title: "Ωchapter", reason: "too_short", word_count: 3 }],
        not_imported: { images: 2, footnotes: 1 },
      }));
      return <ImportBookDialog onClose={() => {}} />;
    },
    async () => click(`⟦${en["import.chooseFile"]}⟧`),
  ],
  ...([
    ["downloading", { download_state: "downloading", downloaded_bytes: 5, total_bytes: 0 }, null],
    ["unfit", { hardware_ok: false, resolved_model: null, recommended_model: null }, UNFIT_DEVICE_TEXT],
    ["failed", { last_error: "Ωbody", resolved_model_size_bytes: 0 }, null],
  ] as const).map(([state, over, error]): [string, () => Promise<ReactElement>] => [
    `local model views: ${state}`,
    async () => {
      const r = new LocalModelReadiness();
      const status = { ...LOCAL_STATUS, ...over } as LocalAiStatus;
      r.status = status;
      r.error = error;
      r.installPrompt = { model: LOCAL_STATUS.selected_model!, status };
      return (
        <>
          <LocalModelStatusCard readiness={r} />
          <LocalModelInlineStatus readiness={r} />
          <LocalModelInstallPrompt readiness={r} />
        </>
      );
    },
  ]),
  [
    "news strip",
    async () => {
      useNewsStore.getState().applyCheck({
        events: [
          { id: "a", sequence: 1, published_at: "2025-01-01T00:00:00Z", severity: "important", translations: { en: { title: "Ωtitle", body: "Ωbody", action_label: "Ωtitle" } }, action: { url: "https://example.com" } },
          { id: "b", sequence: 2, published_at: "2025-01-01T00:00:00Z", severity: "critical", translations: { en: { title: "Ωtitle", body: "Ωbody" } } },
        ],
        stale: false,
      } as never);
      return <NewsArea />;
    },
  ],
  ...(["available", "downloading", "ready", "error"] as const).map((status): [string, () => Promise<ReactElement>] => [
    `update banner: ${status}`,
    async () => {
      useUpdateStore.setState({ status, version: "9.9.9", progress: 40, error: "Ωbody" });
      return <UpdateBanner />;
    },
  ]),
  [
    "changelog",
    async () => {
      useUiStore.getState().toggleChangelog();
      return <ChangelogModal />;
    },
  ],
];

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the settings, welcome, news and update views in %s comes from the dictionaries", (code) => {
  it.each(VIEWS)("%s", async (_name, draw, open) => {
    expect(await untranslatedInView(code, LANGUAGES[code], draw, open, NAMES, KEPT)).toEqual([]);
  });
});
