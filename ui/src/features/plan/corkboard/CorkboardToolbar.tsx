// The corkboard's toolbar: new chapter, collections, the view, grouping, filters and find.
import { useTranslation } from "../../../common/useTranslation";
import type { Card, CorkboardLayout, ProjectCollection } from "../corkboard";
import { defaultCardPosition } from "./freeform";
import type { CorkboardCommands } from "./useCorkboardCommands";

const GROUPS = ["manuscript", "part", "status", "pov", "beat", "thread"] as const;
const FOCUSES = ["all", "needs_work", "missing_synopsis", "missing_pov", "missing_setting", "missing_beat", "missing_thread", "linked_codex"] as const;

interface ToolbarProps {
  layout: CorkboardLayout;
  layoutRef: { current: CorkboardLayout };
  collections: ProjectCollection[];
  collection: ProjectCollection | null;
  collectionId: string;
  countLine: string;
  lastFile: string | null;
  filtered: Card[];
  find: string;
  setFind: (find: string) => void;
  commands: CorkboardCommands;
}

export function CorkboardToolbar({ layout, layoutRef, collections, collection, collectionId, countLine, lastFile, filtered, find, setFind, commands }: ToolbarProps) {
  const { t } = useTranslation();
  return (
    <div className="cork-toolbar">
      <div className="cork-heading">
        <h2>{t("plan.corkboard")}</h2>
        <span className="cork-count" data-testid="cork-count">{countLine}</span>
      </div>
      <button type="button" className="btn" data-testid="cork-new" onClick={() => void commands.newChapter(lastFile)}>
        {t("plan.cork.newChapter")}
      </button>
      <label className="cork-field">
        {t("plan.cork.collection")}
        <select className="input" data-testid="cork-collection" value={collectionId} onChange={(e) => void commands.saveLayout({ collection_id: e.target.value })}>
          <option value="all">{t("plan.cork.allManuscript")}</option>
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="btn" onClick={() => void commands.saveCollectionAs()}>
        {t("plan.cork.saveCollection")}
      </button>
      {collection && (
        <>
          <button type="button" className="btn" onClick={() => void commands.updateCollection()}>
            {t("plan.cork.update")}
          </button>
          <button type="button" className="btn" data-testid="cork-collection-delete" onClick={() => void commands.deleteCollection()}>
            {t("plan.cork.delete")}
          </button>
        </>
      )}
      <div className="cork-field" role="group" aria-label={t("plan.cork.view")}>
        {t("plan.cork.view")}
        {(["cards", "freeform", "outline"] as const).map((v) => (
          <button
            key={v}
            type="button"
            className={`btn cork-seg${layout.view_mode === v ? " active" : ""}`}
            data-view-mode={v}
            aria-pressed={layout.view_mode === v}
            onClick={() => void commands.saveLayout({ view_mode: v })}
          >
            {t(v === "cards" ? "plan.cork.cards" : v === "freeform" ? "plan.cork.freeform" : "plan.cork.outline")}
          </button>
        ))}
      </div>
      {layout.view_mode === "cards" && (
        <label className="cork-field">
          {t("plan.cork.group")}
          <select className="input" data-testid="cork-group" value={layout.group_mode} onChange={(e) => void commands.saveLayout({ group_mode: e.target.value as CorkboardLayout["group_mode"] })}>
            {GROUPS.map((g) => (
              <option key={g} value={g}>
                {t(`plan.cork.group.${g}`)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="cork-field">
        {t("plan.cork.status")}
        <select className="input" data-testid="cork-status" value={layout.status_filter} onChange={(e) => void commands.saveLayout({ status_filter: e.target.value as CorkboardLayout["status_filter"] })}>
          <option value="all">{t("plan.cork.allStatus")}</option>
          <option value="draft">{t("plan.cork.draft")}</option>
          <option value="revised">{t("plan.cork.revised")}</option>
          <option value="final">{t("plan.cork.final")}</option>
        </select>
      </label>
      <label className="cork-field">
        {t("plan.cork.focus")}
        <select className="input" data-testid="cork-focus" value={layout.focus_filter} onChange={(e) => void commands.saveLayout({ focus_filter: e.target.value as CorkboardLayout["focus_filter"] })}>
          {FOCUSES.map((f) => (
            <option key={f} value={f}>
              {t(`plan.cork.focus.${f}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="cork-field">
        {t("plan.cork.find")}
        <input type="search" className="input" data-testid="cork-find" placeholder={t("plan.cork.findPlaceholder")} value={find} onChange={(e) => setFind(e.target.value)} />
      </label>
      {layout.view_mode === "cards" && (
        <div className="cork-field" role="group" aria-label={t("plan.cork.density")}>
          <button type="button" className={`btn cork-seg${layout.density === "comfortable" ? " active" : ""}`} data-density="comfortable" onClick={() => void commands.saveLayout({ density: "comfortable" })}>
            {t("plan.cork.cards")}
          </button>
          <button type="button" className={`btn cork-seg${layout.density === "compact" ? " active" : ""}`} data-density="compact" onClick={() => void commands.saveLayout({ density: "compact" })}>
            {t("plan.cork.compact")}
          </button>
        </div>
      )}
      {layout.view_mode === "freeform" && (
        <>
          <label className="cork-field">
            <input type="checkbox" data-testid="cork-snap" checked={layout.snap_to_grid} onChange={(e) => void commands.saveLayout({ snap_to_grid: e.target.checked })} />
            {t("plan.cork.snap")}
          </label>
          <button
            type="button"
            className="btn"
            onClick={() => {
              const positions = { ...layoutRef.current.freeform_positions };
              filtered.forEach((c, i) => (positions[c.file] = defaultCardPosition(i)));
              void commands.saveLayout({ freeform_positions: positions });
            }}
          >
            {t("plan.cork.pack")}
          </button>
          <button type="button" className="btn" onClick={() => void commands.saveLayout({ freeform_positions: {} })}>
            {t("plan.cork.reset")}
          </button>
        </>
      )}
    </div>
  );
}
