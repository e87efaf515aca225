import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { uk } from "./uk";
import { numberTag, type Locale } from "./locales";
import type { TranslationKey } from "./en";

export type Placeholders = Record<string, string | number | boolean | null | undefined>;
export type Dictionary = Readonly<Record<string, string>>;

/** The rest of the keys that begin with `P` ("codex.extract." gives "stopping", ...). */
export type KeyAfter<P extends string, K = TranslationKey> = K extends `${P}${infer Rest}` ? Rest : never;

// Dictionaries by language, all inside the one script. A key a dictionary lacks is looked up
// in English, and a key missing there too shows as itself.
const dictionaries: Partial<Record<string, Dictionary>> = { en, uk, de, es, fr, ja };

/** Registers (or replaces) the dictionary of a language. */
export function registerDictionary(code: Locale, dict: Dictionary): void {
  dictionaries[code] = dict;
}

function lookUp(code: string, key: string): string {
  const own = dictionaries[code]?.[key];
  if (own !== undefined) return own;
  const english = (en as Dictionary)[key];
  return english !== undefined ? english : key;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Fills "{name}" placeholders; a name the caller did not give stays as written. */
export function fillPlaceholders(text: string, values?: Placeholders): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) && values[name] !== undefined
      ? String(values[name])
      : whole,
  );
}

export function translate(code: string, key: TranslationKey, values?: Placeholders): string {
  return fillPlaceholders(lookUp(code, key), values);
}

/** `translate` for code outside a view (the language is the caller's to give). */
export function translateFor(code: string, key: TranslationKey, values?: Placeholders): string {
  return translate(code, key, values);
}

const pluralRules = new Map<string, Intl.PluralRules>();

/**
 * A counted text in the language's plural form: the key's form for the count as the
 * language's plural rules name it ("find.results.one"), where the language's dictionary
 * has that form, else the key itself (the form for every other count). `{count}` is the
 * count in the language's number format unless the values give it.
 */
export function translateCount(code: string, key: string, count: number, values?: Placeholders): string {
  const tag = numberTag(code);
  let rules = pluralRules.get(tag);
  if (!rules) {
    rules = new Intl.PluralRules(tag);
    pluralRules.set(tag, rules);
  }
  const dict = dictionaries[code] ?? (en as Dictionary);
  const form = dict[`${key}.${rules.select(count)}`];
  const text = form ?? lookUp(code, key);
  return fillPlaceholders(text, { count: formatNumber(code, count), ...values });
}

const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(code: string, value: number): string {
  const tag = numberTag(code);
  let f = numberFormats.get(tag);
  if (!f) {
    f = new Intl.NumberFormat(tag);
    numberFormats.set(tag, f);
  }
  return f.format(value);
}

export type PluralCategory = "one" | "few" | "many" | "other";

export function pluralCategory(code: string, count: number): PluralCategory {
  if (code === "uk") {
    const n = Math.abs(Math.trunc(count));
    const r10 = n % 10;
    const r100 = n % 100;
    if (r10 === 1 && r100 !== 11) return "one";
    if (r10 >= 2 && r10 <= 4 && !(r100 >= 12 && r100 <= 14)) return "few";
    return "many";
  }
  return count === 1 ? "one" : "other";
}

type Forms = { one: string; other: string } | { one: string; few: string; many: string };

const NOUNS: Record<"word" | "chapter" | "file", Record<Locale, Forms>> = {
  word: {
    en: { one: "word", other: "words" },
    uk: { one: "слово", few: "слова", many: "слів" },
    de: { one: "Wort", other: "Wörter" },
    es: { one: "palabra", other: "palabras" },
    fr: { one: "mot", other: "mots" },
    ja: { one: "語", other: "語" },
  },
  chapter: {
    en: { one: "chapter", other: "chapters" },
    uk: { one: "розділ", few: "розділи", many: "розділів" },
    de: { one: "Kapitel", other: "Kapitel" },
    es: { one: "capítulo", other: "capítulos" },
    fr: { one: "chapitre", other: "chapitres" },
    ja: { one: "章", other: "章" },
  },
  file: {
    en: { one: "file", other: "files" },
    uk: { one: "файл", few: "файли", many: "файлів" },
    de: { one: "Datei", other: "Dateien" },
    es: { one: "archivo", other: "archivos" },
    fr: { one: "fichier", other: "fichiers" },
    ja: { one: "ファイル", other: "ファイル" },
  },
};

function counted(noun: keyof typeof NOUNS, code: string, count: number): string {
  const forms = NOUNS[noun][(code in NOUNS[noun] ? code : "en") as Locale];
  const cat = pluralCategory(code in NOUNS[noun] ? code : "en", count);
  return (forms as Record<string, string>)[cat];
}

export const wordLabel = (code: string, count: number) => counted("word", code, count);
export const chapterLabel = (code: string, count: number) => counted("chapter", code, count);
export const fileLabel = (code: string, count: number) => counted("file", code, count);
