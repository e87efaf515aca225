// Every chapter as an index card: grouped cards, a freeform board or a sortable outline, with
// filters, collections and a card editor. The layout is stored with the project.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { customFrameworks, frameworkById, type BeatFramework } from "../../common/frameworks";
import { useTranslation } from "../../common/useTranslation";
import { buildCards, readCollections, readLayout, readPositions, type CorkboardLayout } from "./corkboard";
import { CardEditor } from "./corkboard/CardEditor";
import { CardSections } from "./corkboard/CardSections";
import type { CardActions } from "./corkboard/CardView";
import { CorkboardToolbar } from "./corkboard/CorkboardToolbar";
import { draftOf, type Draft } from "./corkboard/draft";
import { collectionCards, filterCards } from "./corkboard/filters";
import { FreeformBoard } from "./corkboard/FreeformBoard";
import { corkboardInsights } from "./corkboard/insights";
import { OutlineTable } from "./corkboard/OutlineTable";
import { sortCards } from "./corkboard/outlineSort";
import { groupCards } from "./corkboard/sections";
import { useCorkboardCommands } from "./corkboard/useCorkboardCommands";
import { InsightPanel } from "./InsightPanel";
import { usePlanTexts } from "./text";

export { draftPatch, summaryOf } from "./corkboard/draft";

export function CorkboardView() {
  const { t } = useTranslation();
  const texts = usePlanTexts();
  const project = useProjectStore((s) => s.project);
  const counts = useProjectStore((s) => s.chapterWordCounts);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const rawCustom = useSettingsStore((s) => s.settings.custom_beat_frameworks);
  const path = project?.path ?? null;
  const [layout, setLayoutState] = useState<CorkboardLayout>(() => readLayout(project?.corkboard_layout));
  const layoutRef = useRef(layout);
  const [find, setFind] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);

  const stored = (project?.corkboard_layout ?? {}) as Record<string, unknown>;
  const storedPositions = JSON.stringify(stored.freeform_positions ?? {});
  const storedSnap = stored.snap_to_grid;

  const setLayout = (next: CorkboardLayout) => {
    layoutRef.current = next;
    setLayoutState(next);
  };

  useEffect(() => {
    setLayout(readLayout(useProjectStore.getState().project?.corkboard_layout));
  }, [path]);
  useEffect(() => {
    const raw = (useProjectStore.getState().project?.corkboard_layout ?? {}) as Record<string, unknown>;
    setLayout({ ...layoutRef.current, freeform_positions: readPositions(raw.freeform_positions), snap_to_grid: raw.snap_to_grid !== false });
  }, [path, storedPositions, storedSnap]);

  const framework = useMemo<BeatFramework>(
    () => frameworkById(typeof project?.beats_framework === "string" ? project.beats_framework : "", customFrameworks(rawCustom)),
    [project?.beats_framework, rawCustom],
  );
  const cards = useMemo(() => buildCards(project?.structure ?? [], texts), [project?.structure, texts]);
  const collections = useMemo(() => readCollections(project?.collections), [project?.collections]);
  const collection = collections.find((c) => c.id === layout.collection_id) ?? null;
  const collectionId = collection ? collection.id : "all";
  const inCollection = useMemo(() => collectionCards(cards, collection), [cards, collection]);
  const filtered = useMemo(
    () => filterCards(inCollection, layout.status_filter, layout.focus_filter, find),
    [inCollection, layout.status_filter, layout.focus_filter, find],
  );
  const notices = useMemo(() => corkboardInsights(inCollection, openChapterTab, texts), [inCollection, openChapterTab, texts]);

  const commands = useCorkboardCommands({
    path: path ?? "",
    project: project!,
    cards,
    collections,
    collection,
    filtered,
    find,
    layoutRef,
    setLayout,
    setError,
    fail: (e) => setError(errorText(e)),
    draft,
    setDraft,
    setSaving,
    openChapterTab,
  });

  if (!project || path === null) return null;

  const lastFile = cards.length > 0 ? cards[cards.length - 1].file : null;
  const actions: CardActions = {
    open: openChapterTab,
    edit: (c) => setDraft(draftOf(c)),
    rename: (c) => void commands.rename(c),
    remove: (c) => void commands.remove(c),
    status: (c, s) => void commands.setStatus(c.file, s),
  };

  if (cards.length === 0) {
    return (
      <div className="corkboard" data-testid="corkboard">
        <div className="plan-empty">{t("plan.cork.empty")}</div>
        <button type="button" className="btn" onClick={() => void commands.newChapter(null)}>
          {t("plan.cork.newChapter")}
        </button>
        {error !== null && <div className="plan-error" role="alert">{error}</div>}
      </div>
    );
  }

  const shown = { shown: filtered.length, total: inCollection.length };
  const countLine = collection ? t("plan.cork.countIn", { ...shown, collection: collection.name }) : t("plan.cork.count", shown);

  return (
    <div className="corkboard" data-testid="corkboard">
      <CorkboardToolbar
        layout={layout}
        layoutRef={layoutRef}
        collections={collections}
        collection={collection}
        collectionId={collectionId}
        countLine={countLine}
        lastFile={lastFile}
        filtered={filtered}
        find={find}
        setFind={setFind}
        commands={commands}
      />
      {error !== null && (
        <div className="plan-error" role="alert">
          {error}
        </div>
      )}
      <InsightPanel notices={notices} />
      {draft && (
        <CardEditor draft={draft} setDraft={setDraft} framework={framework} saving={saving} save={() => void commands.saveDraft()} cancel={() => setDraft(null)} />
      )}
      {filtered.length === 0 ? (
        <div className="plan-empty">{t("plan.cork.noMatch")}</div>
      ) : layout.view_mode === "outline" ? (
        <OutlineTable
          cards={sortCards(filtered, layout.sort_key, layout.sort_direction, counts, framework)}
          layout={layout}
          counts={counts}
          framework={framework}
          actions={actions}
          sortBy={(key) =>
            void commands.saveLayout(
              key === layout.sort_key
                ? { sort_direction: layout.sort_direction === "asc" ? "desc" : "asc" }
                : { sort_key: key, sort_direction: "asc" },
            )
          }
        />
      ) : layout.view_mode === "freeform" ? (
        <FreeformBoard
          cards={filtered}
          positions={layout.freeform_positions}
          snap={layout.snap_to_grid}
          counts={counts}
          actions={actions}
          place={(file, p) => void commands.saveLayout({ freeform_positions: { ...layoutRef.current.freeform_positions, [file]: p } })}
        />
      ) : (
        <CardSections
          sections={groupCards(filtered, layout.group_mode, framework, texts)}
          mode={layout.group_mode}
          compact={layout.density === "compact"}
          counts={counts}
          actions={actions}
          add={(section) => void commands.newChapter(section.cards.length > 0 ? section.cards[section.cards.length - 1].file : lastFile)}
          drop={(file, target) => void commands.drop(file, target)}
        />
      )}
    </div>
  );
}
