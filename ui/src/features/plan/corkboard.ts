// The corkboard's model: cards, the stored layout with its defaults, filters, sections,
// outline sort, freeform positions, collection ids, the card editor's parsing and insights.
import type { ChapterNode, ChapterStatus, StructureNode } from "../../base/types";
import type { BeatFramework } from "../../common/frameworks";
import type { InsightNotice, Severity } from "./timeline";
import { moveChapterBefore, moveChapterIntoPart, moveChapterToEnd } from "../write";
import type { TranslationKey } from "../../i18n/en";
import { ENGLISH, two, type PlanTexts } from "./text";

export interface Card extends ChapterNode {
  index: number;
  partTitle: string;
  partPath: number[] | null;
  partKey: string;
}

export function buildCards(structure: readonly StructureNode[], texts: PlanTexts = ENGLISH): Card[] {
  const cards: Card[] = [];
  const walk = (nodes: readonly StructureNode[], path: number[], titles: string[]) => {
    nodes.forEach((node, i) => {
      if (node.type === "part") walk(node.children ?? [], [...path, i], [...titles, node.title]);
      else if (node.type === "chapter") {
        cards.push({
          ...node,
          index: cards.length,
          partTitle: titles.length === 0 ? texts.t("plan.label.otherChapters") : titles.join(" / "),
          partPath: path.length === 0 ? null : path,
          partKey: path.length === 0 ? "root" : path.join("."),
        });
      }
    });
  };
  walk(structure, [], []);
  return cards;
}

export const VIEW_MODES = ["cards", "freeform", "outline"] as const;
export const GROUP_MODES = ["manuscript", "part", "status", "pov", "beat", "thread"] as const;
export const DENSITIES = ["comfortable", "compact"] as const;
export const STATUS_FILTERS = ["all", "draft", "revised", "final"] as const;
export const FOCUS_FILTERS = [
  "all",
  "needs_work",
  "missing_synopsis",
  "missing_pov",
  "missing_setting",
  "missing_beat",
  "missing_thread",
  "linked_codex",
] as const;
export const SORT_KEYS = [
  "index",
  "title",
  "part",
  "status",
  "words",
  "pov",
  "setting",
  "beat",
  "threads",
  "tension",
  "revision",
  "needs_work",
] as const;

export type ViewMode = (typeof VIEW_MODES)[number];
export type GroupMode = (typeof GROUP_MODES)[number];
export type Density = (typeof DENSITIES)[number];
export type StatusFilter = (typeof STATUS_FILTERS)[number];
export type FocusFilter = (typeof FOCUS_FILTERS)[number];
export type SortKey = (typeof SORT_KEYS)[number];
export type SortDirection = "asc" | "desc";

export interface Point {
  x: number;
  y: number;
}

export interface CorkboardLayout {
  view_mode: ViewMode;
  group_mode: GroupMode;
  density: Density;
  status_filter: StatusFilter;
  focus_filter: FocusFilter;
  sort_key: SortKey;
  sort_direction: SortDirection;
  collection_id: string;
  freeform_positions: Record<string, Point>;
  snap_to_grid: boolean;
}

export interface ProjectCollection {
  id: string;
  name: string;
  files: string[];
}

function oneOf<T extends string>(values: readonly T[], value: unknown, fallback: T): T {
  return typeof value === "string" && (values as readonly string[]).includes(value) ? (value as T) : fallback;
}

export function readPositions(raw: unknown): Record<string, Point> {
  const out: Record<string, Point> = {};
  if (typeof raw !== "object" || raw === null) return out;
  for (const [file, p] of Object.entries(raw as Record<string, unknown>)) {
    const x = (p as Point | null)?.x;
    const y = (p as Point | null)?.y;
    if (typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y)) out[file] = { x, y };
  }
  return out;
}

/** The stored layout with every missing or unknown value at its default. */
export function readLayout(raw: unknown): CorkboardLayout {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const collection = typeof r.collection_id === "string" && r.collection_id.trim() !== "" ? r.collection_id : "all";
  return {
    view_mode: oneOf(VIEW_MODES, r.view_mode, "cards"),
    group_mode: oneOf(GROUP_MODES, r.group_mode, "manuscript"),
    density: oneOf(DENSITIES, r.density, "comfortable"),
    status_filter: oneOf(STATUS_FILTERS, r.status_filter, "all"),
    focus_filter: oneOf(FOCUS_FILTERS, r.focus_filter, "all"),
    sort_key: oneOf(SORT_KEYS, r.sort_key, "index"),
    sort_direction: r.sort_direction === "desc" ? "desc" : "asc",
    collection_id: collection,
    freeform_positions: readPositions(r.freeform_positions),
    snap_to_grid: r.snap_to_grid !== false,
  };
}

export function readCollections(raw: unknown): ProjectCollection[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((c) =>
    typeof c === "object" && c !== null && typeof (c as ProjectCollection).id === "string"
      ? [
          {
            id: (c as ProjectCollection).id,
            name: typeof (c as ProjectCollection).name === "string" ? (c as ProjectCollection).name : "",
            files: Array.isArray((c as ProjectCollection).files) ? (c as ProjectCollection).files.filter((f) => typeof f === "string") : [],
          },
        ]
      : [],
  );
}

const blank = (v: string | null | undefined) => (v ?? "").trim() === "";

export function passesFocus(card: Card, focus: FocusFilter): boolean {
  switch (focus) {
    case "needs_work":
      return card.needs_work;
    case "missing_synopsis":
      return blank(card.synopsis);
    case "missing_pov":
      return blank(card.pov);
    case "missing_setting":
      return blank(card.setting);
    case "missing_beat":
      return blank(card.beat);
    case "missing_thread":
      return (card.threads ?? []).length === 0;
    case "linked_codex":
      return (card.codex_refs ?? []).length > 0;
    default:
      return true;
  }
}

export function cardSearchText(card: Card): string {
  return [
    card.title,
    card.synopsis,
    card.purpose,
    card.notes,
    card.pov,
    card.setting,
    card.timeline,
    card.beat ?? "",
    ...(card.tags ?? []),
    ...(card.characters ?? []),
    ...(card.threads ?? []),
  ]
    .join(" ")
    .toLowerCase();
}

export function filterCards(cards: readonly Card[], status: StatusFilter, focus: FocusFilter, find: string): Card[] {
  const needle = find.trim().toLowerCase();
  return cards.filter(
    (c) =>
      (status === "all" || c.status === status) &&
      passesFocus(c, focus) &&
      (needle === "" || cardSearchText(c).includes(needle)),
  );
}

export function collectionCards(cards: readonly Card[], collection: ProjectCollection | null): Card[] {
  if (!collection) return [...cards];
  const files = new Set(collection.files);
  return cards.filter((c) => files.has(c.file));
}

export interface Section {
  key: string;
  label: string;
  cards: Card[];
  /** The status a drop here sets (status grouping). */
  status?: ChapterStatus;
  /** The part a drop here moves into; null for the top level (part grouping). */
  partPath?: number[] | null;
  canAdd: boolean;
}

export function beatName(beat: string | null | undefined, framework: BeatFramework): string {
  if (!beat) return "";
  return framework.beats.find((b) => b.id === beat)?.name ?? beat;
}

export function groupCards(cards: readonly Card[], mode: GroupMode, framework: BeatFramework, texts: PlanTexts = ENGLISH): Section[] {
  if (mode === "manuscript") return [{ key: "manuscript", label: texts.t("plan.cork.group.manuscript"), cards: [...cards], canAdd: true }];
  if (mode === "status") {
    return (["draft", "revised", "final"] as const).map((status) => ({
      key: status,
      label: texts.t(`plan.cork.${status}`),
      status,
      cards: cards.filter((c) => c.status === status),
      canAdd: false,
    }));
  }
  const sections = new Map<string, Section>();
  const place = (key: string, label: string, card: Card, extra: Partial<Section> = {}) => {
    let s = sections.get(key);
    if (!s) {
      s = { key, label, cards: [], canAdd: false, ...extra };
      sections.set(key, s);
    }
    s.cards.push(card);
  };
  for (const c of cards) {
    if (mode === "part") place(c.partKey, c.partTitle, c, { partPath: c.partPath, canAdd: true });
    else if (mode === "pov") {
      const pov = (c.pov ?? "").trim();
      place(pov === "" ? "\u0000none" : pov.toLowerCase(), pov === "" ? texts.t("plan.label.noPov") : pov, c);
    } else if (mode === "beat") {
      const beat = (c.beat ?? "").trim();
      place(beat === "" ? "\u0000none" : beat, beat === "" ? texts.t("plan.label.noBeat") : beatName(beat, framework), c);
    } else {
      const names = (c.threads ?? []).map((t) => t.trim()).filter((t) => t !== "");
      if (names.length === 0) place("\u0000none", texts.t("plan.label.noThread"), c);
      const seen = new Set<string>();
      for (const name of names) {
        const key = name.toLowerCase();
        if (seen.has(key)) continue;
        seen.add(key);
        place(key, name, c);
      }
    }
  }
  return [...sections.values()];
}

export const canDragIn = (mode: GroupMode) => mode === "manuscript" || mode === "part" || mode === "status";

const STATUS_RANK: Record<string, number> = { draft: 0, revised: 1, final: 2 };
const textOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function sortValue(card: Card, key: SortKey, words: Record<string, number>, framework: BeatFramework): number | string | boolean {
  switch (key) {
    case "index":
      return card.index;
    case "title":
      return card.title;
    case "part":
      return card.partTitle;
    case "status":
      return STATUS_RANK[card.status] ?? 0;
    case "words":
      return words[card.file] ?? 0;
    case "pov":
      return card.pov ?? "";
    case "setting":
      return card.setting ?? "";
    case "beat":
      return beatName(card.beat, framework);
    case "threads":
      return (card.threads ?? []).join(", ");
    case "tension":
      return typeof card.tension === "number" ? card.tension : -1;
    case "revision":
      return card.revision_round ?? 0;
    case "needs_work":
      return card.needs_work === true;
  }
}

function compareValues(a: number | string | boolean, b: number | string | boolean): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (typeof a === "boolean" && typeof b === "boolean") return Number(a) - Number(b);
  return textOrder.compare(String(a), String(b));
}

/** The outline order: by the key's value, reversed for "desc", ties in reading order. */
export function sortCards(
  cards: readonly Card[],
  key: SortKey,
  direction: SortDirection,
  words: Record<string, number>,
  framework: BeatFramework,
): Card[] {
  const sign = direction === "desc" ? -1 : 1;
  return [...cards].sort((a, b) => {
    const c = compareValues(sortValue(a, key, words, framework), sortValue(b, key, words, framework));
    return c !== 0 ? c * sign : a.index - b.index;
  });
}

export const CARD_WIDTH = 256;
export const GRID = 24;

export function defaultCardPosition(i: number): Point {
  return { x: 24 + (i % 4) * 280, y: 24 + Math.floor(i / 4) * 220 };
}

export function snapPoint(p: Point): Point {
  const snap = (v: number) => Math.max(0, Math.round(v / GRID) * GRID);
  return { x: snap(p.x), y: snap(p.y) };
}

export function boardSize(points: readonly Point[]): { width: number; height: number } {
  let maxX = 0;
  let maxY = 0;
  for (const p of points) {
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { width: Math.max(900, maxX + CARD_WIDTH + 48), height: Math.max(520, maxY + 190 + 64) };
}

// The layout record allows collection ids of 64 bytes; the slug is cut so that the time
// stamp and a "-N" suffix still fit.
const MAX_SLUG = 40;

/** A new collection id: the name's slug, "-" and the time in base 36, "-2", "-3"… while taken. */
export function newCollectionId(name: string, taken: readonly string[], now: number): string {
  let slug = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  if (slug === "") slug = "collection";
  slug = slug.slice(0, MAX_SLUG).replace(/-+$/, "") || "collection";
  const base = `${slug}-${now.toString(36)}`;
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!taken.includes(id)) return id;
  }
}

/** Items split at ",", ";" and line breaks, trimmed, blanks and repeats dropped. */
export function splitList(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[,;\r\n]/)) {
    const item = raw.trim();
    if (item !== "" && !out.includes(item)) out.push(item);
  }
  return out;
}

/** A whole number within the bounds, or null for a blank or non-numeric text. */
export function parseBoundedInt(text: string, min: number, max: number): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}


/** The corkboard's notices over the collection cards. */
export function corkboardInsights(cards: readonly Card[], open: (file: string) => void, texts: PlanTexts = ENGLISH): InsightNotice[] {
  const { t, tc } = texts;
  const notices: InsightNotice[] = [];
  const make = (
    id: string,
    group: string,
    severity: Severity,
    title: string,
    list: readonly Card[],
    detail?: string,
  ): InsightNotice => {
    const n: InsightNotice = {
      id,
      kind: id,
      group,
      severity,
      title,
      primaryActionLabel: t("plan.ins.openFirstCard"),
      chips: list.slice(0, 5).map((c) => ({ id: c.file, label: t("plan.ins.ch", { n: two(c.index + 1) }), title: c.title, action: () => open(c.file) })),
    };
    if (detail !== undefined) n.detail = detail;
    const first = list[0];
    if (first) n.onPrimaryAction = () => open(first.file);
    return n;
  };
  const metadata = t("plan.ins.group.missingMetadata");
  const structure = t("plan.ins.group.structureTags");
  const counts: [string, string, Severity, TranslationKey, (c: Card) => boolean, string?][] = [
    ["missing-synopsis", metadata, "warning", "plan.ins.needSynopsis", (c) => blank(c.synopsis), t("plan.ins.needSynopsisDetail")],
    ["missing-pov", metadata, "info", "plan.ins.needPov", (c) => blank(c.pov)],
    ["missing-setting", metadata, "info", "plan.ins.needSetting", (c) => blank(c.setting)],
    ["missing-beat", structure, "info", "plan.ins.needBeat", (c) => blank(c.beat)],
    ["missing-thread", structure, "info", "plan.ins.needThread", (c) => (c.threads ?? []).length === 0],
    ["needs-work", t("plan.ins.group.revision"), "warning", "plan.ins.needsWork", (c) => c.needs_work],
  ];
  for (const [id, group, severity, text, test, detail] of counts) {
    const list = cards.filter(test);
    if (list.length > 0) notices.push(make(id, group, severity, tc(text, list.length), list, detail));
  }
  const span = (list: readonly Card[]) => t("plan.ins.span", { first: list[0].title, last: list[list.length - 1].title });

  let best: [number, number] | null = null;
  let start = -1;
  cards.forEach((c, i) => {
    if (c.needs_work) {
      if (start < 0) start = i;
      if (best === null || i - start > best[1] - best[0]) best = [start, i];
    } else start = -1;
  });
  if (best !== null) {
    const [a, b] = best as [number, number];
    if (b - a + 1 >= 3) {
      const list = cards.slice(a, b + 1);
      notices.push(make(`needs-work-run:${list[0].index}-${list[list.length - 1].index}`, t("plan.ins.group.revision"), "danger", tc("plan.ins.needsWorkRun", list.length), list, span(list)));
    }
  }

  let runStart = -1;
  const flush = (end: number) => {
    if (runStart >= 0 && end - runStart + 1 >= 4) {
      const list = cards.slice(runStart, end + 1);
      notices.push(make(`flat-tension:${list[0].index}-${list[list.length - 1].index}`, t("plan.ins.group.pacing"), "warning", tc("plan.ins.flatTension", list.length), list, span(list)));
    }
  };
  cards.forEach((c, i) => {
    const t = typeof c.tension === "number" ? c.tension : null;
    if (t === null) {
      flush(i - 1);
      runStart = -1;
      return;
    }
    const prev = i > 0 ? cards[i - 1].tension : null;
    if (runStart < 0 || typeof prev !== "number" || Math.abs(t - prev) > 1) {
      flush(i - 1);
      runStart = i;
    }
  });
  flush(cards.length - 1);
  return notices;
}

export type DropTarget = { kind: "card"; file: string } | { kind: "section"; section: Section };

export type DropAction =
  | { kind: "status"; file: string; status: ChapterStatus }
  | { kind: "reorder"; structure: StructureNode[] }
  | null;

/** What dropping the dragged card on a target does under the grouping. */
export function dropAction(
  mode: GroupMode,
  structure: readonly StructureNode[],
  cards: readonly Card[],
  file: string,
  target: DropTarget,
): DropAction {
  if (!canDragIn(mode)) return null;
  const source = cards.find((c) => c.file === file);
  if (!source) return null;
  if (target.kind === "card") {
    if (target.file === file) return null;
    if (mode === "status") {
      const status = cards.find((c) => c.file === target.file)?.status;
      return status && status !== source.status ? { kind: "status", file, status } : null;
    }
    const next = moveChapterBefore(structure, file, target.file);
    return next ? { kind: "reorder", structure: next } : null;
  }
  const section = target.section;
  if (mode === "status") {
    return section.status && section.status !== source.status ? { kind: "status", file, status: section.status } : null;
  }
  const next =
    mode === "part" && section.partPath
      ? moveChapterIntoPart(structure, file, section.partPath)
      : moveChapterToEnd(structure, file);
  return next ? { kind: "reorder", structure: next } : null;
}
