import { useEffect, useRef, useState, type ReactNode } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { shell } from "../../base/shell";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore, type SettingsSection } from "../../base/stores/uiStore";
import type { AppSettings, ModelChoice, Project, ProjectSettings } from "../../base/types";
import { LOCALES, type Locale } from "../../i18n/locales";
import { LocalModelStatusCard, useLocalModelReadiness } from "../models";
import { useTranslation } from "../../common/useTranslation";
import { THEMES } from "../../base/appearance";
import {
  ALIGN_LABEL_KEYS,
  EDITOR_FONTS,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  LINE_HEIGHT_LABEL_KEYS,
  SPACING_LABEL_KEYS,
} from "../../common/typography";
import { ChangelogModal, checkForUpdate, useUpdateStore, type UpdateStatus } from "../updates";
import {
  choiceValue,
  DEFAULT_SELECT_VALUE,
  EXTRACTION_TOOL_ROWS,
  KEYED_PROVIDERS,
  LOCAL_MODEL_CHOICES,
  LOCAL_MODEL_CONTROLS_READY,
  offeredModelGroups,
  parseChoiceValue,
  providerLabel,
  WRITING_COMMAND_ROWS,
  type ModelGroup,
} from "./aiChoices";
import { FEEDBACK_URL, SAMPLE_KEY_TEXTS } from "../../common/buildSettings";
import { completeActionModels, storedGoal } from "./saveLogic";
import "./settings.css";
import type { TranslationKey } from "../../i18n/en";

const DEFAULT_LOCAL_MODEL = "gemma4-auto-local";
const APPEARANCE_KEYS = [
  "theme",
  "interface_scale",
  "editor_font_family",
  "font_size",
  "line_height",
  "paragraph_spacing",
  "paragraph_indent",
  "text_align",
] as const;
type Appearance = Pick<AppSettings, (typeof APPEARANCE_KEYS)[number]>;

const PANEL_KEYS = ["show_ai_panel", "show_revision_panel", "show_history_panel", "show_codex_panel"] as const;
const STATUS_KEYS = [
  "show_status_word_count",
  "show_status_final_chapter_count",
  "show_status_word_goal",
  "show_status_glossary_button",
  "show_status_shortcuts_button",
] as const;
const SWITCH_LABEL_KEYS: Record<string, TranslationKey> = {
  show_ai_panel: "settings.showAiPanel",
  show_revision_panel: "settings.showRevisionPanel",
  show_history_panel: "settings.showHistoryPanel",
  show_codex_panel: "settings.showCodexPanel",
  show_status_word_count: "settings.showStatusWordCount",
  show_status_final_chapter_count: "settings.showStatusFinalChapterCount",
  show_status_word_goal: "settings.showStatusWordGoal",
  show_status_glossary_button: "settings.showStatusGlossaryButton",
  show_status_shortcuts_button: "settings.showStatusShortcutsButton",
};
const PAGE_SIZES = [
  { id: "us-letter", label: "US Letter (8.5 \u00d7 11 in)" },
  { id: "a4", label: "A4 (210 \u00d7 297 mm)" },
];
const SCALE_KEYS = {
  compact: "settings.interfaceSizeCompact",
  comfortable: "settings.interfaceSizeComfortable",
  large: "settings.interfaceSizeLarge",
} as const;

/** The drafts of the settings held by the screen (everything but the book). */
type Drafts = AppSettings & {
  defaultModel: ModelChoice | null;
  actionModels: Record<string, ModelChoice>;
  extractMode: string;
  promptCaching: boolean;
};

interface BookDrafts {
  title: string;
  author: string;
  description: string;
  language: string;
  lockFinal: boolean;
  goal: string;
}
type BookField = keyof BookDrafts;

function draftsOf(s: AppSettings): Drafts {
  const ai = s.ai;
  return {
    ...s,
    defaultModel: ai.default_model ?? null,
    actionModels: { ...(ai.action_models ?? {}) },
    extractMode: ai.extract_mode,
    promptCaching: ai.prompt_caching,
  };
}

function bookDraftsOf(p: Project, settings: ProjectSettings): BookDrafts {
  return {
    title: p.title ?? "",
    author: p.author ?? "",
    description: p.description ?? "",
    language: p.language || "en",
    lockFinal: !!settings.lock_final_chapters,
    goal: String(settings.goal_words ?? ""),
  };
}

function appearanceOf(s: Appearance): Appearance {
  const out = {} as Record<string, unknown>;
  for (const k of APPEARANCE_KEYS) out[k] = s[k];
  return out as Appearance;
}

function updateStatusLine(status: UpdateStatus, version: string | null, checkFailed: boolean): string {
  switch (status) {
    case "checking":
      return "Checking for updates...";
    case "available":
      return `Version ${version ?? ""} available`;
    case "downloading":
      return "Downloading update...";
    case "ready":
      return "Update ready - restart to apply";
    case "error":
      return "Update check failed";
    default:
      return checkFailed ? "Update check failed" : "Up to date";
  }
}

/** The whole-window settings screen, drawn while `settingsOpen` is set. */
export function SettingsScreen() {
  const { t, locale, setLocale } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const projectSettings = useProjectStore((s) => s.settings);
  const section = useUiStore((s) => s.settingsSection);
  const changelogOpen = useUiStore((s) => s.changelogOpen);
  const updateStatus = useUpdateStore((s) => s.status);
  const updateVersion = useUpdateStore((s) => s.version);
  const updateCheckFailed = useUpdateStore((s) => s.checkFailed);

  const [drafts, setDrafts] = useState<Drafts>(() => draftsOf(useSettingsStore.getState().settings));
  const [typedKeys, setTypedKeys] = useState<Record<string, string>>({});
  const [shownKeys, setShownKeys] = useState<Record<string, boolean>>({});
  const [actionsOpen, setActionsOpen] = useState(false);
  const [book, setBook] = useState<BookDrafts | null>(() =>
    project ? bookDraftsOf(project, useProjectStore.getState().settings) : null,
  );
  const [localModel, setLocalModel] = useState(DEFAULT_LOCAL_MODEL);
  const [localBusy, setLocalBusy] = useState(false);
  const readiness = useLocalModelReadiness(localModel);
  const [saving, setSaving] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const savedKeys = useSettingsStore((s) => s.settings.ai.api_keys);

  // Opening: the appearance to put back, and whether the screen is still unsaved.
  const remembered = useRef<Appearance>(appearanceOf(useSettingsStore.getState().settings));
  const unsaved = useRef(true);
  const editedBook = useRef(new Set<BookField>());
  const bookPath = useRef<string | null>(project?.path ?? null);

  useEffect(() => {
    let live = true;
    shell
      .appVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    BackendApi.localAiStatus()
      .then((s) => {
        const selected = (s as { selected_model?: unknown } | null)?.selected_model;
        if (live) setLocalModel(typeof selected === "string" && selected ? selected : DEFAULT_LOCAL_MODEL);
      })
      .catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
      // Closing unsaved puts the remembered appearance back.
      if (unsaved.current) {
        const current = useSettingsStore.getState().settings;
        useSettingsStore.getState().setSettings({ ...current, ...remembered.current });
      }
    };
  }, []);

  // Book drafts: taken afresh when another project opens; a change of the same project
  // refills only the fields not edited here.
  useEffect(() => {
    if (!project) {
      bookPath.current = null;
      setBook(null);
      return;
    }
    const fresh = bookDraftsOf(project, projectSettings);
    if (bookPath.current !== project.path) {
      bookPath.current = project.path;
      editedBook.current.clear();
      setBook(fresh);
      return;
    }
    setBook((prev) => {
      if (!prev) return fresh;
      const next = { ...prev };
      for (const k of Object.keys(fresh) as BookField[])
        if (!editedBook.current.has(k)) (next as Record<string, unknown>)[k] = fresh[k];
      return next;
    });
  }, [project, projectSettings]);

  // Live preview of the eight appearance values.
  const previewKey = APPEARANCE_KEYS.map((k) => String(drafts[k])).join("|");
  const firstPreview = useRef(true);
  useEffect(() => {
    if (firstPreview.current) {
      firstPreview.current = false;
      return;
    }
    const current = useSettingsStore.getState().settings;
    useSettingsStore.getState().setSettings({ ...current, ...appearanceOf(drafts) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [previewKey]);

  const sections: { id: SettingsSection; label: string; detail: string }[] = [
    ...(project ? [{ id: "book" as const, label: t("settings.book"), detail: t("settings.editBook") }] : []),
    { id: "app", label: t("settings.app"), detail: t("settings.ideSettings") },
    { id: "editor", label: t("settings.typography"), detail: t("settings.storedGlobally") },
    { id: "panels", label: t("settings.panels"), detail: t("settings.panelsHelp") },
    { id: "export", label: "Export", detail: "PDF and manuscript output." },
    { id: "ai", label: t("ai.settings"), detail: t("ai.settingsAssistant") },
    { id: "updates", label: "Updates", detail: `Tamsel ${version ?? "..."}` },
    { id: "feedback", label: t("settings.feedback"), detail: t("settings.feedbackHelp") },
  ];
  const shown = sections.some((s) => s.id === section) ? section : "app";
  useEffect(() => {
    if (shown !== section) useUiStore.getState().setSettingsSection(shown);
  }, [shown, section]);

  const set = <K extends keyof Drafts>(key: K, value: Drafts[K]) => setDrafts((d) => ({ ...d, [key]: value }));
  const setBookField = <K extends BookField>(key: K, value: BookDrafts[K]) => {
    editedBook.current.add(key);
    setBook((b) => (b ? { ...b, [key]: value } : b));
  };
  const close = () => useUiStore.getState().closeSettings();

  async function save() {
    if (project && book && book.title.trim() === "") {
      setError(t("settings.titleEmpty"));
      useUiStore.getState().setSettingsSection("book");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      for (const p of KEYED_PROVIDERS) {
        const typed = (typedKeys[p.id] ?? "").trim();
        if (typed) await BackendApi.setApiKey(p.id, typed);
      }
      let marks: Record<string, string> = {};
      try {
        const keyed = await BackendApi.listKeyedProviders();
        marks = Object.fromEntries((Array.isArray(keyed) ? keyed : []).map((id) => [id, "saved"]));
      } catch {
        marks = {};
      }
      const current = useSettingsStore.getState().settings;
      const { defaultModel, actionModels, extractMode, promptCaching, ...plain } = drafts;
      const next: AppSettings = {
        ...current,
        theme: plain.theme,
        interface_scale: plain.interface_scale,
        glass_effects: plain.glass_effects,
        ai: {
          ...current.ai,
          api_keys: marks,
          default_model: defaultModel ?? current.ai.default_model,
          action_models: completeActionModels(actionModels),
          extract_mode: extractMode,
          prompt_caching: promptCaching,
        },
        editor_font_family: plain.editor_font_family,
        font_size: plain.font_size,
        line_height: plain.line_height,
        paragraph_spacing: plain.paragraph_spacing,
        paragraph_indent: plain.paragraph_indent,
        text_align: plain.text_align,
        pdf_page_size: plain.pdf_page_size,
      };
      for (const k of [...PANEL_KEYS, ...STATUS_KEYS]) (next as Record<string, unknown>)[k] = plain[k];
      const reply = await BackendApi.writeAppSettings(next);
      useSettingsStore.getState().setSettings({ ...reply, ai: { ...reply.ai, api_keys: marks } });
      setTypedKeys({});
      if (project && book) {
        const meta = await BackendApi.updateProjectMetadata(project.path, {
          title: book.title.trim(),
          author: book.author,
          description: book.description,
          language: book.language.trim() || "en",
        });
        const settings: ProjectSettings = {
          ...useProjectStore.getState().settings,
          lock_final_chapters: book.lockFinal,
          goal_words: storedGoal(book.goal),
        };
        await BackendApi.writeSettings(project.path, settings);
        useProjectStore.getState().setProject({ ...meta, path: project.path });
        useProjectStore.getState().setSettings(settings);
      }
      unsaved.current = false;
      close();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  }

  async function clearKey(provider: string) {
    setTypedKeys((k) => {
      const { [provider]: _, ...rest } = k;
      return rest;
    });
    try {
      await BackendApi.deleteApiKey(provider);
      const current = useSettingsStore.getState().settings;
      const { [provider]: _, ...keys } = current.ai.api_keys;
      useSettingsStore.getState().setSettings({ ...current, ai: { ...current.ai, api_keys: keys } });
    } catch (err) {
      console.warn("[Tamsel:settings] failed to delete api key", err);
      setError(errorText(err));
    }
  }

  const groups = offeredModelGroups(savedKeys, typedKeys);
  const chosenLocal = LOCAL_MODEL_CHOICES.find((m) => m.id === localModel);
  const localControlsBusy = saving || localBusy || readiness.busy;

  // The local model buttons act at once, then the chosen model's status is read again.
  async function localAction(action: "enable" | "disable" | "delete") {
    setLocalBusy(true);
    try {
      if (action === "enable") await BackendApi.enableLocalGemma(localModel);
      else if (action === "disable") await BackendApi.disableLocalGemma();
      else await BackendApi.deleteLocalGemmaModel(localModel);
    } catch (err) {
      setError(errorText(err));
    }
    try {
      await readiness.refresh(localModel);
    } catch (err) {
      setError(errorText(err));
    }
    setLocalBusy(false);
  }
  const defaultLabel = drafts.defaultModel
    ? (groups.flatMap((g) => g.models).find((m) => m.provider === drafts.defaultModel?.provider && m.model === drafts.defaultModel?.model)
        ?.label ?? drafts.defaultModel.model)
    : "";
  const setActionModel = (key: string, value: string) =>
    setDrafts((d) => {
      const models = { ...d.actionModels };
      const choice = parseChoiceValue(value);
      if (choice) models[key] = choice;
      else delete models[key];
      return { ...d, actionModels: models };
    });

  const title = sections.find((s) => s.id === shown)?.label ?? "";
  let body: ReactNode = null;
  if (shown === "book" && book) {
    body = (
      <>
        <Field label={t("common.title")}>
          <input className="input" autoFocus value={book.title} onChange={(e) => setBookField("title", e.target.value)} />
        </Field>
        <Field label={t("common.author")}>
          <input className="input" value={book.author} onChange={(e) => setBookField("author", e.target.value)} />
        </Field>
        <Field label={t("common.description")}>
          <textarea
            className="input"
            rows={5}
            value={book.description}
            placeholder={t("settings.descriptionPlaceholder")}
            onChange={(e) => setBookField("description", e.target.value)}
          />
        </Field>
        <Field label={t("settings.manuscriptLanguage")} help={t("settings.manuscriptLanguageHelp")}>
          <input className="input settings-short" value={book.language} placeholder="en" onChange={(e) => setBookField("language", e.target.value)} />
        </Field>
        <Field label="Daily writing goal (words)">
          <input className="input settings-short" type="number" min={0} step={50} value={book.goal} onChange={(e) => setBookField("goal", e.target.value)} />
        </Field>
        <Switch label={t("settings.lockFinal")} help={t("settings.lockFinalHelp")} checked={book.lockFinal} onChange={(v) => setBookField("lockFinal", v)} />
      </>
    );
  } else if (shown === "app") {
    body = (
      <>
        <Field label={t("settings.appLanguage")}>
          <select className="input" value={locale} onChange={(e) => setLocale(e.target.value as Locale)}>
            {LOCALES.map((l) => (
              <option key={l.code} value={l.code}>
                {t(l.nameKey)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Theme">
          <Segmented value={drafts.theme} options={THEMES.map((th) => ({ id: th.id, label: th.label }))} onChange={(v) => set("theme", v)} />
        </Field>
        <ScaleField t={t} value={drafts.interface_scale} onChange={(v) => set("interface_scale", v)} />
        <Switch
          label="Glass effects"
          help="Frosted, blurred backdrops behind dialogs and palettes. Turn off for maximum performance."
          checked={drafts.glass_effects}
          onChange={(v) => set("glass_effects", v)}
        />
      </>
    );
  } else if (shown === "editor") {
    body = (
      <>
        <ScaleField t={t} value={drafts.interface_scale} onChange={(v) => set("interface_scale", v)} />
        <Field label={t("settings.editorFont")}>
          <select className="input" value={drafts.editor_font_family} onChange={(e) => set("editor_font_family", e.target.value)}>
            {Object.entries(EDITOR_FONTS).map(([id, f]) => (
              <option key={id} value={id}>
                {f.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("settings.fontSize", { size: drafts.font_size })}>
          <input
            type="range"
            min={FONT_SIZE_MIN}
            max={FONT_SIZE_MAX}
            step={1}
            value={drafts.font_size}
            onChange={(e) => set("font_size", Number(e.target.value))}
          />
        </Field>
        <Field label={t("settings.lineHeight")}>
          <Segmented value={drafts.line_height} options={Object.entries(LINE_HEIGHT_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("line_height", v)} />
        </Field>
        <Field label={t("settings.paragraphSpacing")}>
          <Segmented value={drafts.paragraph_spacing} options={Object.entries(SPACING_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("paragraph_spacing", v)} />
        </Field>
        <Field label={t("settings.textAlign")}>
          <Segmented value={drafts.text_align} options={Object.entries(ALIGN_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("text_align", v)} />
        </Field>
        <Switch label={t("settings.paragraphIndent")} checked={drafts.paragraph_indent} onChange={(v) => set("paragraph_indent", v)} />
      </>
    );
  } else if (shown === "panels") {
    body = (
      <>
        <p className="settings-help">{t("settings.panelsHelp")}</p>
        {PANEL_KEYS.map((k) => (
          <Switch key={k} label={t(SWITCH_LABEL_KEYS[k])} checked={drafts[k]} onChange={(v) => set(k, v)} />
        ))}
        <h3 className="settings-heading">{t("settings.statusBar")}</h3>
        <p className="settings-help">{t("settings.statusBarHelp")}</p>
        {STATUS_KEYS.map((k) => (
          <Switch key={k} label={t(SWITCH_LABEL_KEYS[k])} checked={drafts[k]} onChange={(v) => set(k, v)} />
        ))}
      </>
    );
  } else if (shown === "export") {
    body = (
      <>
        <p className="settings-help">Controls the output of PDF exports from the sidebar Export menu.</p>
        <Field label="PDF page size">
          <Segmented value={drafts.pdf_page_size} options={PAGE_SIZES} onChange={(v) => set("pdf_page_size", v)} />
        </Field>
      </>
    );
  } else if (shown === "ai") {
    body = (
      <>
        <section className="settings-card">
          <div className="settings-row">
            <strong>{t("ai.localGemmaDevice")}</strong>
            <span className="settings-muted" data-testid="local-status-word">
              {readiness.status?.enabled ? readiness.statusText : t("ai.disabled")}
            </span>
          </div>
          <p className="settings-help">{t("ai.localGemmaHelp")}</p>
          <select className="input" value={localModel} aria-label={t("ai.localGemmaDevice")} onChange={(e) => setLocalModel(e.target.value)}>
            {!LOCAL_MODEL_CHOICES.some((m) => m.id === localModel) && <option value={localModel}>{localModel}</option>}
            {LOCAL_MODEL_CHOICES.map((m) => (
              <option key={m.id} value={m.id}>
                {m.notes ? `${m.label} - ${m.notes}` : m.label}
              </option>
            ))}
          </select>
          {chosenLocal?.notes ? (
            <p className="settings-help">
              {chosenLocal.notes}. {t("ai.requiresDisk")}
            </p>
          ) : null}
          <LocalModelStatusCard readiness={readiness} />
          <div className="settings-row">
            <button type="button" className="btn" disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy} onClick={() => void localAction("enable")}>
              {localBusy ? t("ai.working") : readiness.status?.enabled ? t("ai.restart") : t("ai.enable")}
            </button>
            <button
              type="button"
              className="btn"
              disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy || !readiness.status?.enabled}
              onClick={() => void localAction("disable")}
            >
              {t("ai.disable")}
            </button>
            <button type="button" className="btn" disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy} onClick={() => void localAction("delete")}>
              {t("ai.deleteCache")}
            </button>
          </div>
        </section>
        <h3 className="settings-heading">{t("ai.apiKeys")}</h3>
        {KEYED_PROVIDERS.map((p) => (
          <div key={p.id} className="settings-key-row">
            <span className="settings-dot" style={{ background: p.color }} />
            <label className="settings-key-label" htmlFor={`settings-key-${p.id}`}>
              {p.label}
            </label>
            <input
              id={`settings-key-${p.id}`}
              className="input"
              type={shownKeys[p.id] ? "text" : "password"}
              autoComplete="off"
              value={typedKeys[p.id] ?? ""}
              placeholder={savedKeys[p.id] ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (saved)" : SAMPLE_KEY_TEXTS[p.id]}
              onChange={(e) => setTypedKeys((k) => ({ ...k, [p.id]: e.target.value }))}
            />
            <button
              type="button"
              className="btn"
              title={shownKeys[p.id] ? t("ai.hide") : t("ai.show")}
              onClick={() => setShownKeys((s) => ({ ...s, [p.id]: !s[p.id] }))}
            >
              {shownKeys[p.id] ? "Hide" : "Show"}
            </button>
            <button type="button" className="btn" title={t("ai.clear")} aria-label={`${t("ai.clear")} ${p.label}`} onClick={() => void clearKey(p.id)}>
              x
            </button>
          </div>
        ))}
        <h3 className="settings-heading">{t("ai.defaultModel")}</h3>
        <ModelSelect
          groups={groups}
          value={drafts.defaultModel}
          placeholder={t("ai.selectModel")}
          fallbackPlaceholder={t("ai.select")}
          label={t("ai.defaultModel")}
          onChange={(v) => set("defaultModel", parseChoiceValue(v))}
        />
        {groups.length === 0 ? <p className="settings-help">{t("ai.noModels")}</p> : null}
        <h3 className="settings-heading">Extraction</h3>
        <p className="settings-help">
          Digest-first mode summarizes each chapter once, then extracts codex and threads from that shared digest — so threads
          reason across chapters and the codex updates entries you already have. Digests are cached, so re-runs and
          single-chapter scans are cheap.
        </p>
        {[
          {
            id: "unified",
            label: "Digest-first (recommended)",
            hint: "Per-chapter digest → codex + threads with cross-chapter context and codex enrichment. Best results; ~3 calls per chapter.",
          },
          {
            id: "separate",
            label: "Separate (no digest)",
            hint: "Codex and threads scan independently, no digest pass. Faster and cheaper, but threads are weaker and existing entries aren't enriched.",
          },
        ].map((m) => (
          <label key={m.id} className="settings-choice">
            <input type="radio" name="extract-mode" checked={drafts.extractMode === m.id} onChange={() => set("extractMode", m.id)} />
            <span>
              {m.label}
              <small className="settings-help">{m.hint}</small>
            </span>
          </label>
        ))}
        <Switch
          label="Prompt caching (Anthropic / OpenAI / Gemini)"
          help="Marks chapter prose as cacheable so a selective re-run pays a fraction of the input rate when it follows another extraction within the cache TTL (~5 min on Anthropic)."
          checked={drafts.promptCaching}
          onChange={(v) => set("promptCaching", v)}
        />
        <button type="button" className="settings-toggle" aria-expanded={actionsOpen} onClick={() => setActionsOpen((o) => !o)}>
          <span className={actionsOpen ? "settings-chevron open" : "settings-chevron"}>{">"}</span> {t("ai.perActionModels")}
        </button>
        {actionsOpen ? (
          <div className="settings-actions">
            <h4>Writing commands</h4>
            {WRITING_COMMAND_ROWS.map((row) => (
              <ActionRow key={row.key} row={row} groups={groups} drafts={drafts} defaultText={`${t("ai.useDefault")} (${defaultLabel})`} t={t} onChange={setActionModel} />
            ))}
            <h4>Extraction tools</h4>
            {EXTRACTION_TOOL_ROWS.map((row) => (
              <ActionRow key={row.key} row={row} groups={groups} drafts={drafts} defaultText={`${t("ai.useDefault")} (${defaultLabel})`} t={t} onChange={setActionModel} />
            ))}
          </div>
        ) : null}
      </>
    );
  } else if (shown === "updates") {
    body = (
      <>
        <p>Tamsel {version ?? "..."}</p>
        <p className="settings-help" role="status">
          {updateStatusLine(updateStatus, updateVersion, updateCheckFailed)}
        </p>
        <button type="button" className="settings-link" onClick={() => useUiStore.getState().toggleChangelog()}>
          What's new in this version
        </button>
        <div>
          <button
            type="button"
            className="btn"
            disabled={updateStatus === "checking" || updateStatus === "downloading"}
            onClick={() => void checkForUpdate(false)}
          >
            {updateStatus === "checking" ? "Checking..." : "Check for updates"}
          </button>
        </div>
      </>
    );
  } else if (shown === "feedback") {
    body = (
      <>
        <p className="settings-help">{t("settings.feedbackHelp")}</p>
        <button type="button" className="btn" onClick={() => void shell.openUrl(FEEDBACK_URL).catch((err) => setError(errorText(err)))}>
          {t("settings.sendFeedback")}
        </button>
      </>
    );
  }

  return (
    <div className="settings-screen">
      <nav className="settings-nav">
        <div className="settings-kicker">{t("settings.settings")}</div>
        <div className="settings-nav-title">{t("settings.ideSettings")}</div>
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            className={s.id === shown ? "settings-nav-item current" : "settings-nav-item"}
            aria-current={s.id === shown ? "page" : undefined}
            onClick={() => useUiStore.getState().setSettingsSection(s.id)}
          >
            <span className="settings-nav-label">{s.label}</span>
            <span className="settings-nav-detail">{s.detail}</span>
          </button>
        ))}
      </nav>
      <div className="settings-content">
        <header className="settings-header">
          <div>
            <div className="settings-kicker">{t("settings.settings")}</div>
            <h1 className="settings-title">{title}</h1>
          </div>
          <button type="button" className="btn" onClick={close}>
            {t("common.back")}
          </button>
        </header>
        <div className="settings-body">
          <div className="settings-column">{body}</div>
        </div>
        {error ? (
          <p className="settings-error" role="alert">
            {error}
          </p>
        ) : null}
        <footer className="settings-footer">
          <span className="settings-muted">
            {shown === "book" ? "Stored in this book's .tamsel folder." : t("settings.storedGlobally")}
          </span>
          <button type="button" className="btn" onClick={close}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {saving ? t("common.saving") : t("common.saveChanges")}
          </button>
        </footer>
      </div>
      {/* With a project open the shell draws the changelog, over this screen too. */}
      {changelogOpen && project === null ? <ChangelogModal /> : null}
    </div>
  );
}

type T = (key: TranslationKey, values?: Record<string, string | number>) => string;

function Field(props: { label: string; help?: string; children: ReactNode }) {
  return (
    <label className="settings-field">
      <span className="settings-label">{props.label}</span>
      {props.children}
      {props.help ? <small className="settings-help">{props.help}</small> : null}
    </label>
  );
}

function Switch(props: { label: string; help?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="settings-switch">
      <input type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <span>
        {props.label}
        {props.help ? <small className="settings-help">{props.help}</small> : null}
      </span>
    </label>
  );
}

function Segmented(props: { value: string; options: { id: string; label: string }[]; onChange: (v: string) => void }) {
  return (
    <div className="settings-segmented" role="group">
      {props.options.map((o) => (
        <button
          key={o.id}
          type="button"
          className={o.id === props.value ? "settings-segment current" : "settings-segment"}
          aria-pressed={o.id === props.value}
          onClick={() => props.onChange(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function ScaleField(props: { t: T; value: string; onChange: (v: string) => void }) {
  return (
    <Field label={props.t("settings.interfaceSize")}>
      <Segmented
        value={props.value}
        options={Object.entries(SCALE_KEYS).map(([id, k]) => ({ id, label: props.t(k) }))}
        onChange={props.onChange}
      />
    </Field>
  );
}

function ModelSelect(props: {
  groups: ModelGroup[];
  value: ModelChoice | null;
  allowDefault?: boolean;
  defaultText?: string;
  placeholder?: string;
  fallbackPlaceholder?: string;
  title?: string;
  /** The choice's name for a screen reader: the heading or row it stands under. */
  label: string;
  onChange: (value: string) => void;
}) {
  const value = props.value ? choiceValue(props.value) : props.allowDefault ? DEFAULT_SELECT_VALUE : "";
  const offered = props.groups.some((g) => g.models.some((m) => choiceValue(m) === value));
  return (
    <select className="input" value={value} title={props.title} aria-label={props.label} onChange={(e) => props.onChange(e.target.value)}>
      {props.allowDefault ? <option value={DEFAULT_SELECT_VALUE}>{props.defaultText}</option> : null}
      {!props.allowDefault && !props.value ? (
        <option value="" disabled>
          {props.placeholder ?? props.fallbackPlaceholder}
        </option>
      ) : null}
      {props.value && !offered ? (
        <option value={value}>
          {providerLabel(props.value.provider)}: {props.value.model}
        </option>
      ) : null}
      {props.groups.map((g) => (
        <optgroup key={g.provider} label={g.label}>
          {g.models.map((m) => (
            <option key={choiceValue(m)} value={choiceValue(m)}>
              {m.label}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

function ActionRow(props: {
  row: { key: string; label: string; tooltip?: string };
  groups: ModelGroup[];
  drafts: Drafts;
  defaultText: string;
  t: T;
  onChange: (key: string, value: string) => void;
}) {
  return (
    <div className="settings-action-row" title={props.row.tooltip}>
      <span>{props.t(props.row.label as TranslationKey)}</span>
      <ModelSelect
        groups={props.groups}
        value={props.drafts.actionModels[props.row.key] ?? null}
        allowDefault
        defaultText={props.defaultText}
        title={props.row.tooltip}
        label={props.t(props.row.label as TranslationKey)}
        onChange={(v) => props.onChange(props.row.key, v)}
      />
    </div>
  );
}
