// The corkboard's cards and the layout stored with the project: the cards built from the
// structure, the layout with its defaults, collections and new collection ids. Filters,
// sections and drops, the outline sort, the freeform geometry and the notices live in
// ./corkboard.
import type { ChapterNode, StructureNode } from "../../base/types";
import { ENGLISH, type PlanTexts } from "./text";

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
