// The writing terms of the glossary, and how they are searched and ordered.
import { numberTag } from "../../i18n/locales";
import { translate } from "../../i18n/translate";
import type { TranslationKey } from "../../i18n/en";

export type GlossaryFamily = "structure" | "craft" | "app";
export const GLOSSARY_FAMILIES: readonly GlossaryFamily[] = ["structure", "craft", "app"];

export interface GlossaryTermRow {
  id: string;
  category: GlossaryFamily;
  /** English words, searched but not translated. */
  aliases: readonly string[];
  seeAlso: readonly string[];
  hasExample: boolean;
}

const row = (
  id: string,
  category: GlossaryFamily,
  aliases: string[],
  seeAlso: string[],
  hasExample = false,
): GlossaryTermRow => ({ id, category, aliases, seeAlso, hasExample });

export const GLOSSARY_TERMS: readonly GlossaryTermRow[] = [
  row("pov", "structure", ["point of view", "viewpoint", "perspective", "1st person", "3rd person", "first person", "third person"], ["voice", "tense"], true),
  row("beat", "structure", ["story beat", "scene beat"], ["framework", "act"]),
  row("act", "structure", ["part", "act 1", "act 2", "act 3"], ["beat", "framework"]),
  row("inciting-incident", "structure", ["hook", "kickoff", "trigger"], ["catalyst", "act"]),
  row("catalyst", "structure", ["call to adventure", "first turning point"], ["inciting-incident", "framework"]),
  row("midpoint", "structure", ["mid-point", "false victory", "false defeat"], ["climax", "act"]),
  row("climax", "structure", ["finale", "showdown", "decisive confrontation"], ["midpoint", "act"]),
  row("b-story", "structure", ["subplot", "secondary plot", "love story"], ["thread", "theme-stated"]),
  row("theme-stated", "structure", ["theme", "central question"], ["b-story", "logline"]),
  row("pinch-point-1", "structure", ["pinch point", "antagonist pressure"], ["midpoint", "framework"]),
  row("synopsis", "craft", ["chapter summary", "blurb"], ["logline", "purpose"]),
  row("logline", "craft", ["one-liner", "premise"], ["synopsis", "theme-stated"]),
  row("tension", "craft", ["stakes", "pressure", "conflict"], ["purpose", "midpoint"]),
  row("purpose", "craft", ["scene purpose", "scene goal"], ["synopsis", "tension"]),
  row("voice", "craft", ["narrative voice", "style", "tone"], ["pov", "tense"]),
  row("tense", "craft", ["past tense", "present tense"], ["pov", "voice"]),
  row("setting", "craft", ["location", "place", "scene location"], ["codex", "synopsis"]),
  row("thread", "craft", ["plot thread", "subplot", "throughline", "through-line"], ["b-story", "framework"]),
  row("revision-round", "craft", ["draft pass", "revision pass", "round"], ["chapter-status", "needs-work"]),
  row("metadata", "app", ["frontmatter", "yaml", "chapter meta"], ["synopsis", "chapter-status"]),
  row("chapter-status", "app", ["draft", "revised", "final", "status pill"], ["revision-round", "needs-work"]),
  row("needs-work", "app", ["flag", "problem chapter"], ["chapter-status", "revision-round"]),
  row("codex", "app", ["wiki", "story bible", "world bible", "characters", "places"], ["setting", "annotation"]),
  row("framework", "app", ["beat sheet", "structure", "save the cat", "hero's journey", "three-act"], ["beat", "act"]),
  row("annotation", "app", ["selection note", "margin note", "comment"], ["marginalia", "codex"]),
  row("marginalia", "app", ["margin notes", "annotations", "notes"], ["annotation"]),
];

const byId = new Map(GLOSSARY_TERMS.map((t) => [t.id, t]));

export function glossaryTerm(id: string): GlossaryTermRow | undefined {
  return byId.get(id);
}

export const termLabel = (locale: string, id: string) => translate(locale, `glossary.term.${id}.label` as TranslationKey);
export const termShort = (locale: string, id: string) => translate(locale, `glossary.term.${id}.short` as TranslationKey);
export const termLong = (locale: string, id: string) => translate(locale, `glossary.term.${id}.long` as TranslationKey);
export const termExample = (locale: string, t: GlossaryTermRow) =>
  t.hasExample ? translate(locale, `glossary.term.${t.id}.example` as TranslationKey) : null;

/** The term's other names in the language, as the detail lists them ("a, b, c"); none for a term without any. */
export const termAliases = (locale: string, t: GlossaryTermRow): string[] =>
  t.aliases.length === 0 ? [] : translate(locale, `glossary.term.${t.id}.aliases` as TranslationKey).split(", ");

/**
 * A term matches when its label, an alias (the English one or the language's) or its short
 * definition contains the search text.
 */
export function termMatches(t: GlossaryTermRow, query: string, locale: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return (
    termLabel(locale, t.id).toLowerCase().includes(q) ||
    t.aliases.some((a) => a.toLowerCase().includes(q)) ||
    termAliases(locale, t).some((a) => a.toLowerCase().includes(q)) ||
    termShort(locale, t.id).toLowerCase().includes(q)
  );
}

const collators = new Map<string, Intl.Collator>();
export function collatorFor(locale: string): Intl.Collator {
  let c = collators.get(locale);
  if (!c) {
    c = new Intl.Collator(numberTag(locale));
    collators.set(locale, c);
  }
  return c;
}

/** The matching terms of the family (all families for "all"), by label in the language's order. */
export function glossaryResults(query: string, family: GlossaryFamily | "all", locale: string): GlossaryTermRow[] {
  const c = collatorFor(locale);
  return GLOSSARY_TERMS.filter((t) => (family === "all" || t.category === family) && termMatches(t, query, locale)).sort((a, b) =>
    c.compare(termLabel(locale, a.id), termLabel(locale, b.id)),
  );
}

/** Matching terms per family and in all, whatever family is chosen. */
export function familyCounts(query: string, locale: string): Record<GlossaryFamily | "all", number> {
  const counts = { all: 0, structure: 0, craft: 0, app: 0 };
  for (const t of GLOSSARY_TERMS) {
    if (!termMatches(t, query, locale)) continue;
    counts.all++;
    counts[t.category]++;
  }
  return counts;
}

/** The first letter of a label, upper-cased (a whole character, not half of a pair). */
export function initialOf(label: string): string {
  const cp = label.codePointAt(0);
  return cp === undefined ? "" : String.fromCodePoint(cp).toLocaleUpperCase();
}

/** The sorted first letters of all labels in the language. */
export function alphabetRail(locale: string): string[] {
  const letters = new Set(GLOSSARY_TERMS.map((t) => initialOf(termLabel(locale, t.id))));
  return [...letters].sort(collatorFor(locale).compare);
}
