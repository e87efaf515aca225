import { Suspense, useCallback, useEffect, useState } from "react";
import { errorText } from "../../base/bridge";
import { PanelErrorBoundary } from "../../common/PanelErrorBoundary";
import { confirmWarning, openDialog } from "../../base/session/dialogs";
import { openProjectSession } from "../../base/session/projectSession";
import { useUiStore } from "../../base/stores/uiStore";
import type { ProjectEntry } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { compactWordCount, relativeTime } from "../../common/format";
import { readRecentList, registerProject, unregisterProject } from "./actions";
import { DamagedBookOffer, findDamage, type DamagedBook } from "./DamagedBookOffer";
import { ImportBookDialog } from "./ImportBookDialog";
import { NewProjectWizard } from "./NewProjectWizard";
import { settingsView } from "./settingsView";
import "./welcome.css";

const SettingsScreen = settingsView.View;

interface RecentEntry extends ProjectEntry {
  author?: string;
  last_opened?: string;
  missing?: boolean;
  total_word_count?: number;
}

/** The screen shown while no project is open. */
export function WelcomeScreen() {
  const settingsOpen = useUiStore((s) => s.settingsOpen);
  if (settingsOpen) {
    return (
      <PanelErrorBoundary name="SettingsScreen">
        <Suspense fallback={null}>
          <SettingsScreen />
        </Suspense>
      </PanelErrorBoundary>
    );
  }
  return <Welcome />;
}

function Welcome() {
  const { t, locale } = useTranslation();
  const openSettings = useUiStore((s) => s.openSettings);
  const [list, setList] = useState<RecentEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [damaged, setDamaged] = useState<DamagedBook | null>(null);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);

  useEffect(() => {
    let live = true;
    setLoading(true);
    readRecentList().then(
      (entries) => {
        if (!live) return;
        setList(Array.isArray(entries) ? (entries as RecentEntry[]) : []);
        setLoading(false);
      },
      (err) => {
        if (!live) return;
        setError(errorText(err));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // An opening that fails on a project.json that cannot be read offers the way back in.
  const failed = useCallback(async (path: string, err: unknown) => {
    setError(errorText(err));
    setDamaged(await findDamage(path));
  }, []);

  const open = useCallback(async (path: string) => {
    setDamaged(null);
    try {
      await openProjectSession(path);
    } catch (err) {
      await failed(path, err);
    }
  }, [failed]);

  const openFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: t("welcome.openProjectDialog") });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!folder) return;
      setDamaged(null);
      try {
        await registerProject(folder);
        await openProjectSession(folder);
      } catch (err) {
        await failed(folder, err);
      }
    } catch (err) {
      setError(errorText(err));
    }
  };

  const remove = async (entry: RecentEntry) => {
    const ok = await confirmWarning(t("welcome.removeRecentConfirm", { title: entry.title }), t("welcome.removeProject"));
    if (!ok) return;
    try {
      const rest = await unregisterProject(entry.path);
      setList(Array.isArray(rest) ? (rest as RecentEntry[]) : []);
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <div className="welcome">
      <main className="welcome-main">
        <div className="welcome-top">
          <span className="welcome-brand">
            <span className="welcome-mark" aria-hidden="true" />
            <span className="welcome-name">Tamsel</span>
          </span>
          <button type="button" className="icon-btn" title={t("settings.ideSettings")} aria-label={t("settings.ideSettings")} onClick={() => openSettings("app")}>
            ⚙
          </button>
        </div>
        <div className="welcome-middle">
          <div className="welcome-eyebrow">{t("welcome.eyebrow")}</div>
          <h1 className="welcome-heading">
            <em>{t("welcome.titlePrefix")}</em> {t("welcome.titleRest")}
            <br />
            {t("welcome.titleLine2")}
          </h1>
          <p className="welcome-subtitle">{t("welcome.subtitle")}</p>
        </div>
        <div className="welcome-bottom">
          <div className="welcome-actions">
            <button type="button" className="btn btn-primary" onClick={() => setWizardOpen(true)}>
              {t("welcome.startNewBook")}
            </button>
            <button type="button" className="btn" onClick={() => void openFolder()}>
              {t("welcome.openFolder")}
            </button>
            <button type="button" className="btn" onClick={() => setImportOpen(true)}>
              {t("welcome.importEpub")}
            </button>
          </div>
          {damaged !== null ? (
            <DamagedBookOffer book={damaged} onOpen={open} />
          ) : (
            error !== null && (
              <div className="welcome-error" role="alert">
                {error}
              </div>
            )
          )}
        </div>
      </main>
      <aside className="welcome-recent" aria-labelledby="welcome-recent-title">
        <h2 className="welcome-recent-title" id="welcome-recent-title">{t("welcome.recentProjects")}</h2>
        {loading ? (
          <div className="welcome-muted">{t("common.loading")}</div>
        ) : list.length === 0 ? (
          <div className="welcome-muted">
            {t("welcome.nothingYet")}
            <br />
            {t("welcome.startToBegin")}
          </div>
        ) : (
          <ul className="welcome-list">
            {list.map((entry) => {
              const words = entry.total_word_count ?? 0;
              const missing = entry.missing === true;
              const when = relativeTime(entry.last_opened, locale);
              return (
                <li key={entry.path} className="welcome-entry" data-missing={missing}>
                  <button
                    type="button"
                    className="welcome-entry-open"
                    disabled={missing}
                    title={entry.path}
                    onClick={() => void open(entry.path)}
                  >
                    <span className="welcome-entry-text">
                      <span className="welcome-entry-title">{entry.title}</span>
                      <span className="welcome-entry-meta">
                        {entry.author ? `${entry.author} · ` : ""}
                        {when}
                        {missing ? ` · ${t("welcome.missing")}` : ""}
                      </span>
                    </span>
                    {!missing && words > 0 && (
                      <span className="welcome-entry-words">
                        <span>{compactWordCount(words, locale)}</span>
                        <span className="welcome-entry-caption">{t("common.words")}</span>
                      </span>
                    )}
                  </button>
                  <button
                    type="button"
                    className="welcome-entry-remove"
                    title={t("welcome.removeProject")}
                    aria-label={t("welcome.removeProject")}
                    onClick={() => void remove(entry)}
                  >
                    ✕
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </aside>
      {wizardOpen && <NewProjectWizard onClose={() => setWizardOpen(false)} />}
      {importOpen && <ImportBookDialog onClose={() => setImportOpen(false)} />}
    </div>
  );
}
