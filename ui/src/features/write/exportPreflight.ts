// The checks run before a manuscript compile, and the choices of the export menu.
import { flattenChapters } from "../../base/stores/helpers";
import type { Project } from "../../base/types";
import { chapterLabel, translate } from "../../i18n/translate";
import type { TranslationKey } from "../../i18n/en";

export const EXPORT_FORMATS = ["md", "txt", "docx", "epub", "pdf"] as const;
export type ExportFormat = (typeof EXPORT_FORMATS)[number];

export interface ProjectCollection {
  id: string;
  name: string;
  files: string[];
}

export function projectCollections(project: Project | null): ProjectCollection[] {
  const list = project?.collections;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (c): c is ProjectCollection => !!c && typeof c === "object" && typeof (c as ProjectCollection).id === "string",
  );
}

/** The warnings for a compile, in their fixed order; a failed read rejects with its error. */
export async function exportPreflight(
  project: Project,
  statuses: readonly string[] | null,
  collectionId: string | null,
  readText: (file: string) => Promise<string>,
  locale = "en",
): Promise<string[]> {
  const t = (key: TranslationKey, values?: Record<string, string | number>) => translate(locale, key, values);
  const warnings: string[] = [];
  let set = flattenChapters(project.structure);
  let collectionMissing = false;
  if (collectionId !== null) {
    const collection = projectCollections(project).find((c) => c.id === collectionId);
    if (collection) {
      const files = new Set(collection.files ?? []);
      set = set.filter((c) => files.has(c.file));
    } else collectionMissing = true;
  }
  let excluded = 0;
  if (statuses !== null) {
    const kept = set.filter((c) => statuses.includes(c.status));
    excluded = set.length - kept.length;
    set = kept;
  }
  if (collectionMissing) warnings.push(t("sidebar.collectionNotFound"));
  if ((project.author ?? "").trim() === "") warnings.push(t("sidebar.authorEmpty"));
  if (statuses !== null) {
    if (excluded > 0) warnings.push(t("sidebar.nonFinalExcluded", { count: excluded, chapterWord: chapterLabel(locale, excluded) }));
  } else {
    const notFinal = set.filter((c) => c.status !== "final").length;
    if (notFinal > 0) warnings.push(t("sidebar.notFinal", { count: notFinal, chapterWord: chapterLabel(locale, notFinal) }));
  }
  for (const chapter of set) {
    const text = await readText(chapter.file);
    if (text.trim() === "") warnings.push(t("sidebar.chapterEmpty", { title: chapter.title }));
  }
  const seen = new Map<string, number>();
  for (const chapter of set) {
    const key = chapter.title.trim().toLowerCase();
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  const repeated = [...seen.values()].filter((n) => n > 1).length;
  if (repeated > 0) {
    warnings.push(t("sidebar.duplicateHeadings", { count: repeated, headingWord: t(repeated === 1 ? "sidebar.headingOne" : "sidebar.headingMany") }));
  }
  if (set.length === 0) warnings.push(t("sidebar.noExportChapters"));
  return warnings;
}

/** The last component of a path, split at "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/** Characters named for a reader whose window may not draw them either: each with its code point, "ͷ (U+0377)". */
export function namedCharacters(chars: readonly string[]): string {
  return chars
    .map((c) => `${c} (U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")})`)
    .join(", ");
}
