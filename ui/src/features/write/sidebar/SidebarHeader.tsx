// The sidebar's top: the book's title (to the plan), its author, the book settings button and
// the counts; below it the create and export buttons with the export menu.
import type { Project } from "../../../base/types";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useUiStore } from "../../../base/stores/uiStore";
import { useTranslation } from "../../../common/useTranslation";
import { ExportMenu, type useExportFlow } from "./ExportFlow";
import { TotalWords } from "./rows";
import type { TreeMenus } from "./useTreeMenus";

export function SidebarHeader({ chapters }: { chapters: readonly FlatChapter[] }) {
  const { t, n } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const setWorkspaceMode = useUiStore((s) => s.setWorkspaceMode);
  const openSettings = useUiStore((s) => s.openSettings);
  return (
    <header className="sb-header">
      <button type="button" className="sb-book-title display" disabled={!project} title={t("modes.plan")} onClick={() => setWorkspaceMode("plan")}>
        {project ? project.title : t("sidebar.noProject")}
      </button>
      {project?.author ? <div className="sb-author muted">{project.author}</div> : null}
      <button
        type="button"
        className="icon-btn sb-edit-book"
        title={t("settings.editBook")}
        aria-label={t("settings.editBook")}
        onClick={() => openSettings("book")}
      >
        ✎
      </button>
      <hr className="sb-rule" />
      <div className="sb-counts">
        <span className="small-caps">{t("sidebar.chapters")}</span>
        <span className="muted" data-testid="sidebar-totals">
          {n(chapters.length)} · <TotalWords chapters={chapters} n={n} /> {t("sidebar.wordsShort")}
        </span>
      </div>
    </header>
  );
}

interface SidebarButtonsProps {
  project: Project | null;
  menus: TreeMenus;
  exportFlow: ReturnType<typeof useExportFlow>;
}

export function SidebarButtons({ project, menus, exportFlow }: SidebarButtonsProps) {
  const { t } = useTranslation();
  const { menu, setMenu, menuButton } = menus;
  return (
    <div className="sb-buttons">
      <button
        type="button"
        className="btn"
        data-popup-trigger
        disabled={!project}
        title={t("sidebar.create")}
        ref={menus.createButtonRef}
        {...menuButton("create", (button) => {
          const box = button.getBoundingClientRect();
          return { kind: "create", x: box.left, y: box.bottom + 4 };
        })}
      >
        {t("sidebar.create")}
      </button>
      <button
        type="button"
        className="btn"
        data-popup-trigger
        disabled={!project || exportFlow.exporting}
        title={t("sidebar.exportTitle")}
        ref={menus.exportButtonRef}
        {...menuButton("export", () => ({ kind: "export" }))}
      >
        {exportFlow.exporting ? (exportFlow.exportPercent === null ? "…" : `${exportFlow.exportPercent}%`) : t("sidebar.export")}
      </button>
      {menu?.kind === "export" && (
        <ExportMenu
          ref={menus.exportMenuRef}
          project={project}
          close={menus.closeMenuToTree}
          run={(choice) => {
            setMenu(null);
            void exportFlow.runExport(choice);
          }}
        />
      )}
    </div>
  );
}
