// Every chapter as an index card: grouped cards, a freeform board or a sortable outline, with
// filters, collections and a card editor. The layout is stored with the project.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { confirmWarning, requestTextPrompt } from "../../base/session/dialogs";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { ChapterStatus, Project } from "../../base/types";
import { compactWordCount } from "../../common/format";
import { planNow } from "./clock";
import {
  CARD_WIDTH,
  boardSize,
  beatName,
  buildCards,
  canDragIn,
  collectionCards,
  corkboardInsights,
  defaultCardPosition,
  dropAction,
  filterCards,
  groupCards,
  newCollectionId,
  parseBoundedInt,
  readCollections,
  readLayout,
  readPositions,
  snapPoint,
  sortCards,
  splitList,
  type Card,
  type CorkboardLayout,
  type DropTarget,
  type Point,
  type ProjectCollection,
  type Section,
  type SortKey,
} from "./corkboard";
import { customFrameworks, frameworkById, type BeatFramework } from "../../common/frameworks";
import { InsightPanel } from "./InsightPanel";
import { DateField } from "../../common/DateField";

const STATUS_BORDER: Record<string, string> = { draft: "var(--muted)", revised: "var(--accent)", final: "#8fb58a" };
const DRAG_THRESHOLD = 4;

interface Draft {
  file: string;
  title: string;
  synopsis: string;
  pov: string;
  setting: string;
  purpose: string;
  timeline: string;
  storyDate: string;
  notes: string;
  tags: string;
  characters: string;
  threads: string;
  revisionRound: string;
  needsWork: boolean;
  tension: string;
  /** The number field holds text that is not a number. */
  tensionInvalid: boolean;
  beat: string;
}

function draftOf(c: Card): Draft {
  return {
    file: c.file,
    title: c.title,
    synopsis: c.synopsis ?? "",
    pov: c.pov ?? "",
    setting: c.setting ?? "",
    purpose: c.purpose ?? "",
    timeline: c.timeline ?? "",
    storyDate: c.story_date ?? "",
    notes: c.notes ?? "",
    tags: (c.tags ?? []).join(", "),
    characters: (c.characters ?? []).join(", "),
    threads: (c.threads ?? []).join(", "),
    revisionRound: c.revision_round ? String(c.revision_round) : "",
    needsWork: c.needs_work === true,
    tension: typeof c.tension === "number" ? String(c.tension) : "",
    tensionInvalid: false,
    beat: c.beat ?? "",
  };
}

/** The metadata patch a saved card editor sends. */
export function draftPatch(d: Draft, hadTension: boolean): Record<string, unknown> {
  const tension = d.tensionInvalid ? null : parseBoundedInt(d.tension, 0, 10);
  const patch: Record<string, unknown> = {
    synopsis: d.synopsis,
    pov: d.pov,
    setting: d.setting,
    purpose: d.purpose,
    timeline: d.timeline,
    story_date: d.storyDate,
    notes: d.notes,
    tags: splitList(d.tags),
    characters: splitList(d.characters),
    threads: splitList(d.threads),
    revision_round: parseBoundedInt(d.revisionRound, 0, 99) ?? 0,
    needs_work: d.needsWork,
    tension,
    beat: d.beat,
  };
  // An emptied field removes a stored tension; text that is not a number leaves it alone.
  if (!d.tensionInvalid && d.tension.trim() === "" && hadTension) patch.clear_tension = true;
  return patch;
}

export function summaryOf(c: Card): string {
  return c.synopsis?.trim() || c.purpose?.trim() || c.notes?.trim() || "No synopsis yet.";
}

const isControl = (el: EventTarget | null) =>
  el instanceof Element && el.closest("button, input, textarea, select, a, label") !== null;

export function CorkboardView() {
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
  const cards = useMemo(() => buildCards(project?.structure ?? []), [project?.structure]);
  const collections = useMemo(() => readCollections(project?.collections), [project?.collections]);
  const collection = collections.find((c) => c.id === layout.collection_id) ?? null;
  const collectionId = collection ? collection.id : "all";
  const inCollection = useMemo(() => collectionCards(cards, collection), [cards, collection]);
  const filtered = useMemo(
    () => filterCards(inCollection, layout.status_filter, layout.focus_filter, find),
    [inCollection, layout.status_filter, layout.focus_filter, find],
  );
  const notices = useMemo(() => corkboardInsights(inCollection, openChapterTab), [inCollection, openChapterTab]);

  if (!project || path === null) return null;

  const adopt = (reply: Project) => useProjectStore.getState().setProject({ ...reply, path });
  const fail = (e: unknown) => setError(errorText(e));

  const saveLayout = async (patch: Partial<CorkboardLayout>) => {
    const next = { ...layoutRef.current, ...patch };
    // A collection that no longer exists is stored as "all".
    const known = readCollections(useProjectStore.getState().project?.collections);
    if (!known.some((c) => c.id === next.collection_id)) next.collection_id = "all";
    setLayout(next);
    try {
      adopt(await BackendApi.updateCorkboardLayout(path, next));
      setError(null);
    } catch (e) {
      fail(e);
    }
  };

  const saveCollections = async (list: ProjectCollection[]): Promise<boolean> => {
    try {
      adopt(await BackendApi.updateProjectCollections(path, list));
      setError(null);
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  };

  const newChapter = async (after: string | null) => {
    const title = await requestTextPrompt({ title: "New chapter", placeholder: "Chapter title", initial: "Untitled", confirmLabel: "Create" });
    if (title === null || title.trim() === "") return;
    let created: { project: Project; file: string };
    try {
      created = await BackendApi.createChapter(path, title.trim(), after);
    } catch (e) {
      fail(e);
      return;
    }
    // The chapter exists now: its project becomes ours first, so a failed collection update
    // cannot leave the page with a structure that lacks it.
    adopt(created.project);
    setError(null);
    if (collection) {
      const list = readCollections(created.project.collections ?? collections).map((c) =>
        c.id === collection.id && !c.files.includes(created.file) ? { ...c, files: [...c.files, created.file] } : c,
      );
      await saveCollections(list);
    }
    openChapterTab(created.file);
  };

  const rename = async (card: Card) => {
    const title = await requestTextPrompt({ title: "Rename chapter", initial: card.title, confirmLabel: "Rename" });
    const next = title?.trim() ?? "";
    if (next === "" || next === card.title) return;
    try {
      adopt(await BackendApi.renameChapter(path, card.file, next));
      setError(null);
      setDraft((d) => (d && d.file === card.file ? { ...d, title: next } : d));
    } catch (e) {
      fail(e);
    }
  };

  const remove = async (card: Card) => {
    const ok = await confirmWarning(`Move "${card.title}" to trash?`, "Delete chapter");
    if (!ok) return;
    let reply: Project;
    try {
      reply = await BackendApi.deleteChapter(path, card.file);
    } catch (e) {
      fail(e);
      return;
    }
    adopt(reply);
    setError(null);
    const s = useProjectStore.getState();
    s.discardChapterState(card.file);
    s.closeChapterTab(card.file);
    setDraft((d) => (d && d.file === card.file ? null : d));
    const before = Array.isArray(reply.collections) ? readCollections(reply.collections) : collections;
    let changed = false;
    const cleaned = before.map((c) => {
      if (!c.files.includes(card.file)) return c;
      changed = true;
      return { ...c, files: c.files.filter((f) => f !== card.file) };
    });
    if (changed) await saveCollections(cleaned);
  };

  const setStatus = async (file: string, status: ChapterStatus) => {
    const card = cards.find((c) => c.file === file);
    if (!card || card.status === status) return;
    try {
      adopt(await BackendApi.setChapterStatus(path, file, status));
      setError(null);
    } catch (e) {
      fail(e);
    }
  };

  const drop = async (file: string, target: DropTarget) => {
    const action = dropAction(layoutRef.current.group_mode, project.structure, cards, file, target);
    if (!action) return;
    if (action.kind === "status") await setStatus(action.file, action.status);
    else {
      try {
        adopt(await BackendApi.reorderStructure(path, action.structure));
        setError(null);
      } catch (e) {
        fail(e);
      }
    }
  };

  const saveCollectionAs = async () => {
    const initial = find.trim() || collection?.name || "Corkboard Collection";
    const name = await requestTextPrompt({ title: "Save collection", placeholder: "Collection name", initial, confirmLabel: "Save" });
    if (name === null || name.trim() === "") return;
    const id = newCollectionId(name, collections.map((c) => c.id), planNow());
    const list = [...collections, { id, name: name.trim(), files: filtered.map((c) => c.file) }];
    if (await saveCollections(list)) await saveLayout({ collection_id: id });
  };

  const updateCollection = async () => {
    if (!collection) return;
    await saveCollections(collections.map((c) => (c.id === collection.id ? { ...c, files: filtered.map((f) => f.file) } : c)));
  };

  const deleteCollection = async () => {
    if (!collection) return;
    const ok = await confirmWarning(`Delete collection "${collection.name}"? Chapters will stay in the manuscript.`, "Delete collection");
    if (!ok) return;
    if (await saveCollections(collections.filter((c) => c.id !== collection.id))) await saveLayout({ collection_id: "all" });
  };

  const saveDraft = async () => {
    if (!draft) return;
    const card = cards.find((c) => c.file === draft.file);
    setSaving(true);
    try {
      adopt(await BackendApi.updateChapterMetadata(path, draft.file, draftPatch(draft, typeof card?.tension === "number")));
      setError(null);
      setDraft(null);
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  };

  const lastFile = cards.length > 0 ? cards[cards.length - 1].file : null;
  const actions: CardActions = {
    open: openChapterTab,
    edit: (c) => setDraft(draftOf(c)),
    rename: (c) => void rename(c),
    remove: (c) => void remove(c),
    status: (c, s) => void setStatus(c.file, s),
  };

  if (cards.length === 0) {
    return (
      <div className="corkboard" data-testid="corkboard">
        <div className="plan-empty">Add chapters to populate the corkboard.</div>
        <button type="button" className="btn" onClick={() => void newChapter(null)}>
          New chapter
        </button>
        {error !== null && <div className="plan-error" role="alert">{error}</div>}
      </div>
    );
  }

  const countLine = `${filtered.length} of ${inCollection.length} cards${collection ? ` in ${collection.name}` : ""}`;

  return (
    <div className="corkboard" data-testid="corkboard">
      <div className="cork-toolbar">
        <div className="cork-heading">
          <h2>Corkboard</h2>
          <span className="cork-count" data-testid="cork-count">{countLine}</span>
        </div>
        <button type="button" className="btn" data-testid="cork-new" onClick={() => void newChapter(lastFile)}>
          New chapter
        </button>
        <label className="cork-field">
          Collection
          <select className="input" data-testid="cork-collection" value={collectionId} onChange={(e) => void saveLayout({ collection_id: e.target.value })}>
            <option value="all">All manuscript</option>
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="btn" onClick={() => void saveCollectionAs()}>
          Save collection
        </button>
        {collection && (
          <>
            <button type="button" className="btn" onClick={() => void updateCollection()}>
              Update
            </button>
            <button type="button" className="btn" data-testid="cork-collection-delete" onClick={() => void deleteCollection()}>
              Delete
            </button>
          </>
        )}
        <div className="cork-field" role="group" aria-label="View">
          View
          {(["cards", "freeform", "outline"] as const).map((v) => (
            <button
              key={v}
              type="button"
              className={`btn cork-seg${layout.view_mode === v ? " active" : ""}`}
              data-view-mode={v}
              aria-pressed={layout.view_mode === v}
              onClick={() => void saveLayout({ view_mode: v })}
            >
              {v === "cards" ? "Cards" : v === "freeform" ? "Freeform" : "Outline"}
            </button>
          ))}
        </div>
        {layout.view_mode === "cards" && (
          <label className="cork-field">
            Group
            <select className="input" data-testid="cork-group" value={layout.group_mode} onChange={(e) => void saveLayout({ group_mode: e.target.value as CorkboardLayout["group_mode"] })}>
              <option value="manuscript">Manuscript</option>
              <option value="part">Part</option>
              <option value="status">Status</option>
              <option value="pov">POV</option>
              <option value="beat">Beat</option>
              <option value="thread">Thread</option>
            </select>
          </label>
        )}
        <label className="cork-field">
          Status
          <select className="input" data-testid="cork-status" value={layout.status_filter} onChange={(e) => void saveLayout({ status_filter: e.target.value as CorkboardLayout["status_filter"] })}>
            <option value="all">All status</option>
            <option value="draft">Draft</option>
            <option value="revised">Revised</option>
            <option value="final">Final</option>
          </select>
        </label>
        <label className="cork-field">
          Focus
          <select className="input" data-testid="cork-focus" value={layout.focus_filter} onChange={(e) => void saveLayout({ focus_filter: e.target.value as CorkboardLayout["focus_filter"] })}>
            <option value="all">All cards</option>
            <option value="needs_work">Needs work</option>
            <option value="missing_synopsis">Missing synopsis</option>
            <option value="missing_pov">Missing POV</option>
            <option value="missing_setting">Missing setting</option>
            <option value="missing_beat">Missing beat</option>
            <option value="missing_thread">Missing thread</option>
            <option value="linked_codex">Linked codex</option>
          </select>
        </label>
        <label className="cork-field">
          Find
          <input type="search" className="input" data-testid="cork-find" placeholder="Title, POV, tag..." value={find} onChange={(e) => setFind(e.target.value)} />
        </label>
        {layout.view_mode === "cards" && (
          <div className="cork-field" role="group" aria-label="Density">
            <button type="button" className={`btn cork-seg${layout.density === "comfortable" ? " active" : ""}`} data-density="comfortable" onClick={() => void saveLayout({ density: "comfortable" })}>
              Cards
            </button>
            <button type="button" className={`btn cork-seg${layout.density === "compact" ? " active" : ""}`} data-density="compact" onClick={() => void saveLayout({ density: "compact" })}>
              Compact
            </button>
          </div>
        )}
        {layout.view_mode === "freeform" && (
          <>
            <label className="cork-field">
              <input type="checkbox" data-testid="cork-snap" checked={layout.snap_to_grid} onChange={(e) => void saveLayout({ snap_to_grid: e.target.checked })} />
              Snap
            </label>
            <button
              type="button"
              className="btn"
              onClick={() => {
                const positions = { ...layoutRef.current.freeform_positions };
                filtered.forEach((c, i) => (positions[c.file] = defaultCardPosition(i)));
                void saveLayout({ freeform_positions: positions });
              }}
            >
              Pack
            </button>
            <button type="button" className="btn" onClick={() => void saveLayout({ freeform_positions: {} })}>
              Reset
            </button>
          </>
        )}
      </div>
      {error !== null && (
        <div className="plan-error" role="alert">
          {error}
        </div>
      )}
      <InsightPanel notices={notices} />
      {draft && (
        <CardEditor draft={draft} setDraft={setDraft} framework={framework} saving={saving} save={() => void saveDraft()} cancel={() => setDraft(null)} />
      )}
      {filtered.length === 0 ? (
        <div className="plan-empty">No cards match the current filters.</div>
      ) : layout.view_mode === "outline" ? (
        <OutlineTable
          cards={sortCards(filtered, layout.sort_key, layout.sort_direction, counts, framework)}
          layout={layout}
          counts={counts}
          framework={framework}
          actions={actions}
          sortBy={(key) =>
            void saveLayout(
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
          place={(file, p) => void saveLayout({ freeform_positions: { ...layoutRef.current.freeform_positions, [file]: p } })}
        />
      ) : (
        <CardSections
          sections={groupCards(filtered, layout.group_mode, framework)}
          mode={layout.group_mode}
          compact={layout.density === "compact"}
          counts={counts}
          actions={actions}
          add={(section) => void newChapter(section.cards.length > 0 ? section.cards[section.cards.length - 1].file : lastFile)}
          drop={(file, target) => void drop(file, target)}
        />
      )}
    </div>
  );
}

interface CardActions {
  open: (file: string) => void;
  edit: (card: Card) => void;
  rename: (card: Card) => void;
  remove: (card: Card) => void;
  status: (card: Card, status: ChapterStatus) => void;
}

function StatusChoice({ card, actions }: { card: Card; actions: CardActions }) {
  return (
    <select
      className="input cork-status-choice"
      aria-label="Status"
      value={card.status}
      onChange={(e) => actions.status(card, e.target.value as ChapterStatus)}
    >
      <option value="draft">Draft</option>
      <option value="revised">Revised</option>
      <option value="final">Final</option>
    </select>
  );
}

function CardActionButtons({ card, actions }: { card: Card; actions: CardActions }) {
  return (
    <div className="cork-card-actions">
      <button type="button" className="btn" onClick={() => actions.edit(card)}>
        Edit
      </button>
      <button type="button" className="btn" onClick={() => actions.rename(card)}>
        Rename
      </button>
      <button type="button" className="btn" onClick={() => actions.remove(card)}>
        Delete
      </button>
    </div>
  );
}

interface CardViewProps {
  card: Card;
  compact: boolean;
  words: number;
  actions: CardActions;
  dragging?: boolean;
  onMouseDown?: (e: ReactMouseEvent) => void;
  onPointerDown?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerMove?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerUp?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  style?: React.CSSProperties;
}

function CardView({ card, compact, words, actions, dragging, style, ...handlers }: CardViewProps) {
  const tags = (card.tags ?? []).slice(0, compact ? 2 : 4);
  const threads = (card.threads ?? []).length;
  const refs = (card.codex_refs ?? []).length;
  return (
    <div
      className={`cork-card${compact ? " compact" : ""}`}
      data-cork-card={card.file}
      style={{ borderLeft: `3px solid ${STATUS_BORDER[card.status] ?? STATUS_BORDER.draft}`, opacity: dragging ? 0.45 : 1, ...style }}
      {...handlers}
      onLostPointerCapture={handlers.onPointerUp}
    >
      <div className="cork-card-top">
        <span className="cork-handle" title="Drag">
          ::
        </span>
        <StatusChoice card={card} actions={actions} />
        {card.revision_round > 0 && <span className="cork-chip">{`Round ${card.revision_round}`}</span>}
        {card.needs_work && <span className="cork-chip cork-chip-warn">Needs work</span>}
        <span className="cork-words">{compactWordCount(words, "en")}</span>
      </div>
      <button type="button" className={`cork-card-title lines-${compact ? 1 : 2}`} onClick={() => actions.open(card.file)}>
        {card.title}
      </button>
      <div className={`cork-summary lines-${compact ? 2 : 4}`}>{summaryOf(card)}</div>
      {!compact && (
        <div className="cork-fields">
          <span>{`POV ${card.pov?.trim() || "-"}`}</span>
          <span>{`Setting ${card.setting?.trim() || "-"}`}</span>
          <span>{`Beat ${card.beat?.trim() || "-"}`}</span>
          <span>{`Date ${card.story_date?.trim() || "-"}`}</span>
        </div>
      )}
      <div className="cork-chips">
        {tags.map((t) => (
          <span key={t} className="cork-chip">{`#${t}`}</span>
        ))}
        <span className="cork-chip">{`${threads} thread${threads === 1 ? "" : "s"}`}</span>
        <span className="cork-chip">{`${refs} codex`}</span>
      </div>
      <CardActionButtons card={card} actions={actions} />
    </div>
  );
}

interface CardSectionsProps {
  sections: Section[];
  mode: CorkboardLayout["group_mode"];
  compact: boolean;
  counts: Record<string, number>;
  actions: CardActions;
  add: (section: Section) => void;
  drop: (file: string, target: DropTarget) => void;
}

function CardSections({ sections, mode, compact, counts, actions, add, drop }: CardSectionsProps) {
  const [drag, setDrag] = useState<{ file: string; x: number; y: number; active: boolean } | null>(null);
  const [hot, setHot] = useState<string | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const sectionsRef = useRef(sections);
  sectionsRef.current = sections;

  useEffect(() => {
    if (drag === null) return;
    const targetAt = (x: number, y: number): DropTarget | null => {
      const el = document.elementFromPoint(x, y);
      const card = el?.closest?.("[data-cork-card]") as HTMLElement | null;
      if (card?.dataset.corkCard) return { kind: "card", file: card.dataset.corkCard };
      const sec = el?.closest?.("[data-cork-section]") as HTMLElement | null;
      const section = sectionsRef.current.find((s) => s.key === sec?.dataset.corkSection);
      return section ? { kind: "section", section } : null;
    };
    const sectionKeyAt = (x: number, y: number) =>
      ((document.elementFromPoint(x, y)?.closest?.("[data-cork-section]") as HTMLElement | null)?.dataset.corkSection ?? null);
    const onMove = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) <= DRAG_THRESHOLD) return;
        setDrag({ ...d, active: true });
      }
      setHot(sectionKeyAt(e.clientX, e.clientY));
    };
    const onUp = (e: MouseEvent) => {
      const d = dragRef.current;
      setDrag(null);
      setHot(null);
      if (!d?.active) return;
      const target = targetAt(e.clientX, e.clientY);
      if (target) drop(d.file, target);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    // The listeners read the drag through refs; they are set up once per press.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const press = (e: ReactMouseEvent, file: string) => {
    if (e.button !== 0 || !canDragIn(mode) || isControl(e.target)) return;
    e.preventDefault();
    setDrag({ file, x: e.clientX, y: e.clientY, active: false });
  };

  return (
    <div className="cork-sections">
      {sections.map((s) => (
        <section key={s.key} className={`cork-section${hot === s.key && drag?.active ? " hot" : ""}`} data-cork-section={s.key}>
          <div className="cork-section-head">
            <span className="cork-section-label">{s.label}</span>
            <span className="cork-section-count">{`${s.cards.length} chapter${s.cards.length === 1 ? "" : "s"}`}</span>
            {s.canAdd && (
              <button type="button" className="btn" onClick={() => add(s)}>
                Add
              </button>
            )}
          </div>
          {s.cards.length === 0 ? (
            <div className="cork-drop-hint">Drop a card here.</div>
          ) : (
            <div className="cork-grid">
              {s.cards.map((c) => (
                <CardView
                  key={c.file}
                  card={c}
                  compact={compact}
                  words={counts[c.file] ?? 0}
                  actions={actions}
                  dragging={drag?.active === true && drag.file === c.file}
                  onMouseDown={(e) => press(e, c.file)}
                />
              ))}
            </div>
          )}
        </section>
      ))}
    </div>
  );
}

interface FreeformProps {
  cards: Card[];
  positions: Record<string, Point>;
  snap: boolean;
  counts: Record<string, number>;
  actions: CardActions;
  place: (file: string, p: Point) => void;
}

interface FreeformGrip {
  down: (e: ReactPointerEvent<HTMLDivElement>, c: Card, i: number) => void;
  move: (e: ReactPointerEvent<HTMLDivElement>) => void;
  up: () => void;
}

interface FreeformCardProps {
  card: Card;
  index: number;
  x: number;
  y: number;
  words: number;
  actions: CardActions;
  dragging: boolean;
  grip: FreeformGrip;
}

// One card on the board; while another card is dragged its props stay the same, so only the
// dragged card is drawn again on each move.
const FreeformCard = memo(function FreeformCard({ card, index, x, y, words, actions, dragging, grip }: FreeformCardProps) {
  return (
    <CardView
      card={card}
      compact
      words={words}
      actions={actions}
      dragging={dragging}
      style={{ position: "absolute", left: x, top: y, width: CARD_WIDTH }}
      onPointerDown={(e) => grip.down(e, card, index)}
      onPointerMove={grip.move}
      onPointerUp={grip.up}
    />
  );
});

function FreeformBoard({ cards, positions, snap, counts, actions, place }: FreeformProps) {
  const [live, setLive] = useState<{ file: string; at: Point } | null>(null);
  const grab = useRef<{ file: string; start: Point; px: number; py: number; at: Point } | null>(null);
  const at = (c: Card, i: number) => (live?.file === c.file ? live.at : positions[c.file] ?? defaultCardPosition(i));
  const placed = cards.map((c, i) => at(c, i));
  const size = boardSize(placed);

  const down = (e: ReactPointerEvent<HTMLDivElement>, c: Card, i: number) => {
    if (e.button !== 0 || isControl(e.target)) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const start = at(c, i);
    grab.current = { file: c.file, start, px: e.clientX, py: e.clientY, at: start };
    setLive({ file: c.file, at: start });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = grab.current;
    if (!g) return;
    const raw = { x: g.start.x + e.clientX - g.px, y: g.start.y + e.clientY - g.py };
    const next = snap ? snapPoint(raw) : raw;
    // A move that stays on the same grid point changes nothing on the board.
    if (next.x === g.at.x && next.y === g.at.y) return;
    g.at = next;
    setLive({ file: g.file, at: next });
  };
  const up = () => {
    const g = grab.current;
    if (!g) return;
    grab.current = null;
    setLive(null);
    place(g.file, snap ? snapPoint(g.at) : g.at);
  };
  // The cards hold one grip for good; it calls this render's handlers.
  const handlers = useRef({ down, move, up });
  handlers.current = { down, move, up };
  const grip = useMemo<FreeformGrip>(
    () => ({
      down: (e, c, i) => handlers.current.down(e, c, i),
      move: (e) => handlers.current.move(e),
      up: () => handlers.current.up(),
    }),
    [],
  );

  return (
    <div className="cork-board-scroll">
      <div
        className={`cork-board${snap ? " snap" : ""}`}
        data-testid="cork-board"
        style={{ width: size.width, height: size.height }}
      >
        {cards.map((c, i) => (
          <FreeformCard
            key={c.file}
            card={c}
            index={i}
            x={placed[i].x}
            y={placed[i].y}
            words={counts[c.file] ?? 0}
            actions={actions}
            dragging={live?.file === c.file}
            grip={grip}
          />
        ))}
      </div>
    </div>
  );
}

const COLUMNS: [string, SortKey | null][] = [
  ["#", "index"],
  ["Title", "title"],
  ["Part", "part"],
  ["Status", "status"],
  ["Words", "words"],
  ["POV", "pov"],
  ["Setting", "setting"],
  ["Beat", "beat"],
  ["Threads", "threads"],
  ["Tension", "tension"],
  ["Flags", "needs_work"],
  ["Actions", null],
];

interface OutlineProps {
  cards: Card[];
  layout: CorkboardLayout;
  counts: Record<string, number>;
  framework: BeatFramework;
  actions: CardActions;
  sortBy: (key: SortKey) => void;
}

function OutlineTable({ cards, layout, counts, framework, actions, sortBy }: OutlineProps) {
  const dash = (v: string | null | undefined) => (v && v.trim() !== "" ? v : "-");
  return (
    <table className="cork-outline" data-testid="cork-outline">
      <thead>
        <tr>
          {COLUMNS.map(([label, key]) => (
            <th key={label}>
              {key ? (
                <button type="button" className="cork-sort" data-sort={key} onClick={() => sortBy(key)}>
                  {label}
                  {layout.sort_key === key ? ` ${layout.sort_direction}` : ""}
                </button>
              ) : (
                label
              )}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {cards.map((c) => (
          <tr key={c.file} data-row={c.file}>
            <td>{c.index + 1}</td>
            <td>
              <button type="button" className="cork-outline-title" onClick={() => actions.open(c.file)}>
                {c.title}
              </button>
              <div className="cork-outline-summary">{summaryOf(c)}</div>
            </td>
            <td>{c.partTitle}</td>
            <td>
              <StatusChoice card={c} actions={actions} />
            </td>
            <td>{compactWordCount(counts[c.file] ?? 0, "en")}</td>
            <td>{dash(c.pov)}</td>
            <td>{dash(c.setting)}</td>
            <td>{dash(beatName(c.beat, framework))}</td>
            <td>{dash((c.threads ?? []).join(", "))}</td>
            <td>{typeof c.tension === "number" ? c.tension : "-"}</td>
            <td>{c.needs_work ? "Needs work" : c.revision_round > 0 ? `Round ${c.revision_round}` : "-"}</td>
            <td>
              <CardActionButtons card={c} actions={actions} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

interface EditorProps {
  draft: Draft;
  setDraft: (d: Draft) => void;
  framework: BeatFramework;
  saving: boolean;
  save: () => void;
  cancel: () => void;
}

function CardEditor({ draft, setDraft, framework, saving, save, cancel }: EditorProps) {
  const text = (key: keyof Draft, label: string, rows = 0) => (
    <label className="cork-edit-field">
      {label}
      {rows > 0 ? (
        <textarea className="input" rows={rows} value={draft[key] as string} onChange={(e) => setDraft({ ...draft, [key]: e.target.value })} />
      ) : (
        <input className="input" type="text" value={draft[key] as string} onChange={(e) => setDraft({ ...draft, [key]: e.target.value })} />
      )}
    </label>
  );
  return (
    <form
      // The number fields are bounded when saved (12 becomes 10), so the browser's own range
      // check must not hold the form back.
      noValidate
      className="cork-editor"
      data-testid="cork-editor"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <div className="cork-editor-head">
        <span>Editing card</span>
        <strong>{draft.title}</strong>
        <button type="button" className="btn" onClick={cancel}>
          Cancel
        </button>
        <button type="submit" className="btn btn-primary" disabled={saving}>
          {saving ? "Saving..." : "Save metadata"}
        </button>
      </div>
      <div className="cork-editor-grid">
        {text("synopsis", "Synopsis", 4)}
        {text("purpose", "Purpose", 4)}
        {text("pov", "POV")}
        {text("setting", "Setting")}
        {text("timeline", "Timeline")}
        <label className="cork-edit-field">
          Story date
          <DateField className="input" value={draft.storyDate} onChange={(storyDate) => setDraft({ ...draft, storyDate })} />
        </label>
        <label className="cork-edit-field">
          Beat
          <select className="input" value={draft.beat} onChange={(e) => setDraft({ ...draft, beat: e.target.value })}>
            <option value="">No beat</option>
            {framework.beats.map((b) => (
              <option key={b.id} value={b.id}>
                {b.name}
              </option>
            ))}
          </select>
        </label>
        <label className="cork-edit-field">
          Tension
          <input
            className="input"
            type="number"
            min={0}
            max={10}
            value={draft.tension}
            onChange={(e) => setDraft({ ...draft, tension: e.target.value, tensionInvalid: e.target.validity?.badInput === true })}
          />
        </label>
        <label className="cork-edit-field">
          Round
          <input className="input" type="number" min={0} max={99} value={draft.revisionRound} onChange={(e) => setDraft({ ...draft, revisionRound: e.target.value })} />
        </label>
        <label className="cork-edit-field cork-edit-check">
          <input type="checkbox" checked={draft.needsWork} onChange={(e) => setDraft({ ...draft, needsWork: e.target.checked })} />
          Needs work
        </label>
        {text("tags", "Tags")}
        {text("characters", "Characters")}
        {text("threads", "Threads")}
        {text("notes", "Notes", 3)}
      </div>
    </form>
  );
}
