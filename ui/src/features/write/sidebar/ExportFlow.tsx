// The export flow: the menu of formats per selection, the preflight warnings, the progress on
// the button, and the result line with Open and Reveal.
import { forwardRef, useState, type ReactNode } from "react";
import { errorText } from "../../../base/bridge";
import { confirmWarning } from "../../../base/session/dialogs";
import { saveAllDirty } from "../../../base/session/projectSession";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useSettingsStore } from "../../../base/stores/settingsStore";
import type { ExportReply, Project } from "../../../base/types";
import { useTranslation } from "../../../common/useTranslation";
import * as actions from "../actions";
import { menuKeys } from "../../../common/menuKeys";
import { focusLens } from "../GlobalShortcuts";
import { EXPORT_FORMATS, exportPreflight, fileNameOf, namedCharacters, projectCollections, type ExportFormat } from "../exportPreflight";

export type ExportChoice = { format: ExportFormat; raw: boolean; statuses: string[] | null; collectionId: string | null };

/** The export's state and its run; failures go to the sidebar's error line. */
export function useExportFlow(project: Project | null, locale: string, setError: (text: string | null) => void) {
  const { t } = useTranslation();
  const [exporting, setExporting] = useState(false);
  // How far a long export has come, in percent; none until the back end reports (it does
  // once an export has run for a second).
  const [exportPercent, setExportPercent] = useState<number | null>(null);
  const [lastExport, setLastExport] = useState<ExportReply | null>(null);
  const fail = (err: unknown) => setError(errorText(err));

  const runExport = async (choice: ExportChoice) => {
    const projectPath = project?.path ?? null;
    if (!projectPath || !project) return;
    setExporting(true);
    setExportPercent(null);
    setLastExport(null);
    setError(null);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await actions.followExportProgress(projectPath, setExportPercent);
      await saveAllDirty().catch(() => {});
      if (!choice.raw) {
        const latest = useProjectStore.getState().project ?? project;
        const warnings = await exportPreflight(
          latest,
          choice.statuses,
          choice.collectionId,
          (file) => actions.readChapter(projectPath, file),
          locale,
        );
        if (warnings.length > 0) {
          const ok = await confirmWarning(`${warnings.join("\n")}\n\n${t("sidebar.continueExport")}`, t("sidebar.reviewExport"));
          if (!ok) return;
        }
      }
      const pageSize = choice.format === "pdf" ? useSettingsStore.getState().settings.pdf_page_size : null;
      let written: ExportReply;
      if (choice.raw) written = await actions.exportRaw(projectPath, choice.format, pageSize);
      else {
        const options: Record<string, unknown> = { preset: "standard" };
        if (choice.statuses !== null) options.include_statuses = choice.statuses;
        if (choice.collectionId !== null) options.collection_id = choice.collectionId;
        written = await actions.compileManuscript(projectPath, choice.format, options, pageSize);
      }
      setLastExport(written);
    } catch (err) {
      fail(err);
    } finally {
      unlisten?.();
      setExporting(false);
      setExportPercent(null);
      // The keyboard goes back to the text, whatever the export's end.
      focusLens();
    }
  };

  const shellAction = async (action: (path: string) => Promise<unknown>) => {
    if (lastExport === null) return;
    try {
      await action(lastExport.path);
    } catch (err) {
      fail(err);
    }
  };

  return {
    exporting,
    exportPercent,
    lastExport,
    runExport,
    dismiss: () => setLastExport(null),
    open: () => void shellAction(actions.openExported),
    reveal: () => void shellAction(actions.revealExported),
  };
}

export type ExportFlow = ReturnType<typeof useExportFlow>;

/**
 * The formats for each selection: the whole manuscript, final chapters, each collection, raw;
 * each selection's formats are a group named by its heading, and the menu takes the menu keys.
 */
export const ExportMenu = forwardRef<HTMLDivElement, { project: Project | null; run: (choice: ExportChoice) => void; close: () => void }>(
  function ExportMenu({ project, run, close }, ref) {
    const { t } = useTranslation();
    const collections = projectCollections(project);
    const group = (id: string, heading: ReactNode, choice: Omit<ExportChoice, "format">) => (
      <div key={id} role="group" aria-labelledby={id}>
        {heading}
        <div className="sb-formats">
          {EXPORT_FORMATS.map((format) => (
            <button key={format} type="button" role="menuitem" className="sb-menu-item sb-format" onClick={() => run({ ...choice, format })}>
              {format.toUpperCase()}
            </button>
          ))}
        </div>
      </div>
    );
    const heading = (id: string, text: string) => (
      <div id={id} className="sb-menu-heading small-caps">
        {text}
      </div>
    );
    return (
      <div className="sb-popup sb-export-menu" data-popup role="menu" aria-label={t("sidebar.export")} ref={ref} onKeyDown={(e) => menuKeys(e, close, true)}>
        {group("sb-export-all", heading("sb-export-all", t("sidebar.manuscriptAll")), { raw: false, statuses: null, collectionId: null })}
        {group("sb-export-final", heading("sb-export-final", t("sidebar.manuscriptFinal")), { raw: false, statuses: ["final"], collectionId: null })}
        {collections.length > 0 && (
          <>
            <div className="sb-menu-heading small-caps" role="presentation">
              {t("sidebar.collections")}
            </div>
            {collections.map((c, i) =>
              group(
                `sb-export-collection-${i}`,
                <div id={`sb-export-collection-${i}`} className="sb-collection truncate" title={c.name}>
                  {c.name}
                </div>,
                { raw: false, statuses: null, collectionId: c.id },
              ),
            )}
          </>
        )}
        {group("sb-export-raw", heading("sb-export-raw", t("sidebar.rawExport")), { raw: true, statuses: null, collectionId: null })}
      </div>
    );
  },
);

/** The line under the tree after an export: the file, the characters no font has, Open, Reveal. */
export function ExportResult({ flow }: { flow: ExportFlow }) {
  const { t } = useTranslation();
  const lastExport = flow.lastExport;
  if (lastExport === null) return null;
  return (
    <div className="sb-result">
      <span title={lastExport.path}>{t("sidebar.exported", { file: fileNameOf(lastExport.path) })}</span>
      {lastExport.missing_characters.length > 0 && (
        <span className="sb-missing" role="status">
          {t("sidebar.missingCharacters", { chars: namedCharacters(lastExport.missing_characters) })}
        </span>
      )}
      <button type="button" className="btn" onClick={flow.open}>
        {t("common.open")}
      </button>
      <button type="button" className="btn" onClick={flow.reveal}>
        {t("sidebar.reveal")}
      </button>
      <button type="button" className="icon-btn" title={t("common.dismiss")} aria-label={t("common.dismiss")} onClick={flow.dismiss}>
        ✕
      </button>
    </div>
  );
}
