import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../base/bridge";
import { confirmWarning } from "../../base/session/dialogs";
import { focusWhenShown } from "../../common/focusWhenShown";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore, type SettingsSection } from "../../base/stores/uiStore";
import type { AppSettings } from "../../base/types";
import { useLocalModelReadiness } from "../models";
import { useTranslation } from "../../common/useTranslation";
import { ChangelogModal } from "../updates";
import { deleteApiKey, readAppVersion, readSelectedLocalModel, saveApiKeys, saveAppSettings, saveBook } from "./actions";
import { KEYED_PROVIDERS } from "./aiChoices";
import {
  APPEARANCE_KEYS,
  appearanceOf,
  bookDraftsOf,
  DEFAULT_LOCAL_MODEL,
  draftsOf,
  PANEL_KEYS,
  STATUS_KEYS,
  type Appearance,
  type BookDrafts,
  type BookField,
  type Drafts,
} from "./drafts";
import { completeActionModels, storedGoal } from "./saveLogic";
import { AiSection } from "./sections/AiSection";
import { AppSection } from "./sections/AppSection";
import { BookSection } from "./sections/BookSection";
import { EditorSection } from "./sections/EditorSection";
import { ExportSection } from "./sections/ExportSection";
import { FeedbackSection } from "./sections/FeedbackSection";
import { PanelsSection } from "./sections/PanelsSection";
import { UpdatesSection } from "./sections/UpdatesSection";
import "./settings.css";

/** The whole-window settings screen, drawn while `settingsOpen` is set. */
export function SettingsScreen() {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const projectSettings = useProjectStore((s) => s.settings);
  const section = useUiStore((s) => s.settingsSection);
  const changelogOpen = useUiStore((s) => s.changelogOpen);

  const [drafts, setDrafts] = useState<Drafts>(() => draftsOf(useSettingsStore.getState().settings));
  const [typedKeys, setTypedKeys] = useState<Record<string, string>>({});
  const [shownKeys, setShownKeys] = useState<Record<string, boolean>>({});
  const [actionsOpen, setActionsOpen] = useState(false);
  const [book, setBook] = useState<BookDrafts | null>(() =>
    project ? bookDraftsOf(project, useProjectStore.getState().settings) : null,
  );
  const [localModel, setLocalModel] = useState(DEFAULT_LOCAL_MODEL);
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
    readAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    readSelectedLocalModel()
      .then((selected) => {
        if (live) setLocalModel(selected ?? DEFAULT_LOCAL_MODEL);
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
    { id: "export", label: t("settings.export"), detail: t("settings.exportDetail") },
    { id: "ai", label: t("ai.settings"), detail: t("ai.settingsAssistant") },
    { id: "updates", label: t("settings.updates"), detail: `Tamsel ${version ?? "..."}` },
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
  // Closing gives the keyboard back to the open chapter's text.
  const close = () => {
    useUiStore.getState().closeSettings();
    const { project: open, activeFile } = useProjectStore.getState();
    if (open !== null && activeFile !== null && useUiStore.getState().workspaceMode === "write") {
      useProjectStore.getState().openChapterToWrite(activeFile);
    }
  };
  // Leaving without saving asks first when something was changed here (an appearance shown
  // live is put back only once the writer has chosen to).
  // Changed: the drafts differ from the settings as they stood at opening (the appearance as
  // it was before its live preview), the book's from the book's, or a key was typed.
  const changed = () => {
    const stored = draftsOf({ ...useSettingsStore.getState().settings, ...remembered.current });
    const open = useProjectStore.getState();
    const bookNow = open.project ? bookDraftsOf(open.project, open.settings) : null;
    return (
      JSON.stringify(drafts) !== JSON.stringify(stored) ||
      (book !== null && bookNow !== null && JSON.stringify(book) !== JSON.stringify(bookNow)) ||
      Object.values(typedKeys).some((k) => k.trim() !== "")
    );
  };
  const leave = useRef<() => Promise<void>>(async () => {});
  leave.current = async () => {
    if (changed() && !(await confirmWarning(t("settings.discardChanges"), t("settings.settings")))) return;
    close();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || useUiStore.getState().changelogOpen) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      void leave.current();
    };
    window.addEventListener("keydown", onKey, true);
    // The keyboard starts in the screen's first field.
    const stopFocus = focusWhenShown(".settings-body :is(input, select, textarea, button):not([disabled])");
    return () => {
      stopFocus();
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  async function save() {
    if (project && book && book.title.trim() === "") {
      setError(t("settings.titleEmpty"));
      useUiStore.getState().setSettingsSection("book");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const typed = KEYED_PROVIDERS.map((p) => [p.id, (typedKeys[p.id] ?? "").trim()] as [string, string]).filter(([, key]) => key !== "");
      const marks = await saveApiKeys(typed);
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
      await saveAppSettings(next, marks);
      setTypedKeys({});
      if (project && book) {
        await saveBook(
          project.path,
          { title: book.title.trim(), author: book.author, description: book.description, language: book.language.trim() || "en" },
          { lock_final_chapters: book.lockFinal, goal_words: storedGoal(book.goal) },
        );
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
      await deleteApiKey(provider);
    } catch (err) {
      console.warn("[Tamsel:settings] failed to delete api key", err);
      setError(errorText(err));
    }
  }

  const title = sections.find((s) => s.id === shown)?.label ?? "";
  let body: ReactNode = null;
  if (shown === "book" && book) body = <BookSection book={book} set={setBookField} />;
  else if (shown === "app") body = <AppSection drafts={drafts} set={set} />;
  else if (shown === "editor") body = <EditorSection drafts={drafts} set={set} />;
  else if (shown === "panels") body = <PanelsSection drafts={drafts} set={set} />;
  else if (shown === "export") body = <ExportSection drafts={drafts} set={set} />;
  else if (shown === "ai")
    body = (
      <AiSection
        drafts={drafts}
        set={set}
        setDrafts={setDrafts}
        savedKeys={savedKeys}
        typedKeys={typedKeys}
        setTypedKeys={setTypedKeys}
        shownKeys={shownKeys}
        setShownKeys={setShownKeys}
        actionsOpen={actionsOpen}
        setActionsOpen={setActionsOpen}
        localModel={localModel}
        setLocalModel={setLocalModel}
        readiness={readiness}
        saving={saving}
        clearKey={(p) => void clearKey(p)}
        onError={setError}
      />
    );
  else if (shown === "updates") body = <UpdatesSection version={version} />;
  else if (shown === "feedback") body = <FeedbackSection onError={setError} />;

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
      <main className="settings-content" aria-label={title}>
        <header className="settings-header">
          <div>
            <div className="settings-kicker">{t("settings.settings")}</div>
            <h1 className="settings-title">{title}</h1>
          </div>
          <button type="button" className="btn" onClick={() => void leave.current()}>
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
          <span className="settings-muted">{shown === "book" ? t("settings.storedInBook") : t("settings.storedGlobally")}</span>
          <button type="button" className="btn" onClick={() => void leave.current()}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {saving ? t("common.saving") : t("common.saveChanges")}
          </button>
        </footer>
      </main>
      {/* The screen is the whole window, with a project open too: it draws its own changelog. */}
      {changelogOpen ? <ChangelogModal /> : null}
    </div>
  );
}
