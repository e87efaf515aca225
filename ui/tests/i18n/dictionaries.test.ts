import { describe, expect, it } from "vitest";
import { en, translate, type TranslationKey } from "../../src/i18n";
import { de } from "../../src/i18n/de";
import { es } from "../../src/i18n/es";
import { fr } from "../../src/i18n/fr";
import { ja } from "../../src/i18n/ja";
import { uk } from "../../src/i18n/uk";
import { GLOSSARY_TERMS, glossaryResults, termLabel } from "../../src/features/glossary/terms";

const DICTIONARIES = { uk, de, es, fr, ja } as const;
type Code = keyof typeof DICTIONARIES;
const CODES = Object.keys(DICTIONARIES) as Code[];

// Texts that are the same in every language.
const LANGUAGE_NAMES: Record<string, string> = {
  "common.english": "English",
  "common.ukrainian": "Українська",
  "common.german": "Deutsch",
  "common.spanish": "Español",
  "common.french": "Français",
  "common.japanese": "日本語",
};

// The rows every translation must hold to the letter.
const TELLING: Record<Code, Record<string, string>> = {
  uk: {
    "news.counter": "{current} з {total}",
    "status.minRead": "{count} хв читання",
    "toast.saveFailed": "Не вдалося зберегти розділ",
    "modes.write": "Письмо",
    "common.cancel": "Скасувати",
    "status.savedSecondsAgo": "Збережено {count}с тому",
  },
  de: {
    "news.counter": "{current} von {total}",
    "status.minRead": "{count} Min. Lesezeit",
    "toast.saveFailed": "Kapitel konnte nicht gespeichert werden",
    "modes.write": "Schreiben",
    "common.cancel": "Abbrechen",
    "status.savedSecondsAgo": "Vor {count}s gespeichert",
  },
  es: {
    "news.counter": "{current} de {total}",
    "status.minRead": "{count} min de lectura",
    "toast.saveFailed": "No se pudo guardar el capítulo",
    "modes.write": "Escribir",
    "common.cancel": "Cancelar",
    "status.savedSecondsAgo": "Guardado hace {count}s",
  },
  fr: {
    "news.counter": "{current} sur {total}",
    "status.minRead": "{count} min de lecture",
    "toast.saveFailed": "Impossible d'enregistrer le chapitre",
    "modes.write": "Écrire",
    "common.cancel": "Annuler",
    "status.savedSecondsAgo": "Enregistré il y a {count}s",
  },
  ja: {
    "news.counter": "{total}件中{current}件目",
    "status.minRead": "読了 {count} 分",
    "toast.saveFailed": "章を保存できませんでした",
    "modes.write": "執筆",
    "common.cancel": "キャンセル",
    "status.savedSecondsAgo": "{count} 秒前に保存",
  },
};

// English texts a language keeps as they are: names, symbols and words it shares with English.
// Anything else left in English is a forgotten translation.
const SAME_AS_ENGLISH: Record<Code, string[]> = {
  uk: [],
  de: ["Optional", "Normal", "Genre", "Logline", "App", "Status", "Beats", "Codex", "Name", "Navigation",
    "Editor", "Cache", "Original", "Regex", "{replacements} {replacementWord} in {files} {fileWord}.",
    "POV", "Beat", "Definition", "Synopsis", "Beat {value}", "Tags", "OK"],
  es: ["Normal", "total", "Plan", "Editor", "Original", "{m} min", "<1 min", "~{count} min"],
  fr: ["Description", "Collections", "Normal", "total", "Genre", "Plan", "Codex", "Extraction", "Note", "Mentions",
    "Navigation", "Cache", "Original", "Tension", "{m} min", "<1 min", "~{count} min", "Six", "Structure", "Climax", "Synopsis", "Annotation",
    "Collection", "Focus", "Compact", "Date {value}", "Actions", "Notes", "OK", "standard"],
  ja: ["AI", "OK"],
};
const KEPT_EVERYWHERE = ["Local Gemma", "Aa", "—"];

const BRACES = /\{([A-Za-z0-9_]+)\}/g;
const placeholderBag = (text: string) => [...text.matchAll(BRACES)].map((m) => m[1]).sort();
const withoutPlaceholders = (text: string) => text.replace(BRACES, "");
// Only placeholders, spaces and punctuation: nothing to translate.
const nothingToTranslate = (text: string) => !/\p{L}/u.test(withoutPlaceholders(text));

describe.each(CODES)("the %s dictionary", (code) => {
  const dict = DICTIONARIES[code] as Record<string, string>;

  it("holds exactly the English keys", () => {
    expect(Object.keys(dict).sort()).toEqual(Object.keys(en).sort());
  });

  it("gives every key a text with the English placeholders and no other braces", () => {
    for (const [key, english] of Object.entries(en as Record<string, string>)) {
      const text = dict[key];
      expect(typeof text === "string" && text.length > 0, key).toBe(true);
      expect(placeholderBag(text), key).toEqual(placeholderBag(english));
      expect(/[{}]/.test(withoutPlaceholders(text)), `${key}: stray brace in ${text}`).toBe(false);
    }
  });

  it("holds the telling rows and the language names exactly", () => {
    for (const [key, text] of Object.entries({ ...TELLING[code], ...LANGUAGE_NAMES })) {
      expect(dict[key], key).toBe(text);
    }
  });

  it("leaves in English only the listed names, symbols and shared words", () => {
    const allowed = new Set([...SAME_AS_ENGLISH[code], ...KEPT_EVERYWHERE, ...Object.values(LANGUAGE_NAMES)]);
    const untranslated = Object.entries(en as Record<string, string>)
      .filter(([key, english]) => dict[key] === english && !nothingToTranslate(english) && !allowed.has(english))
      .map(([key]) => key);
    expect(untranslated).toEqual([]);
  });

  it("keeps the shortcut symbols and product names", () => {
    for (const [key, english] of Object.entries(en as Record<string, string>)) {
      for (const kept of ["Ctrl+K", "Shift+G", "Ctrl+Enter", "Tamsel", "Veyra", "Local Gemma"]) {
        if (english.includes(kept)) expect(dict[key], `${key} keeps ${kept}`).toContain(kept);
      }
    }
  });

  it("translates the welcome title's three pieces", () => {
    for (const key of ["welcome.titlePrefix", "welcome.titleRest", "welcome.titleLine2"]) {
      expect(dict[key]).not.toBe((en as Record<string, string>)[key]);
    }
  });
});

describe("look-up in the other languages", () => {
  it.each([
    ["de", "status.minRead", { count: 3 }, "3 Min. Lesezeit"],
    ["de", "status.minRead", undefined, "{count} Min. Lesezeit"],
    ["ja", "news.counter", { current: 2, total: 5 }, "5件中2件目"],
    ["uk", "status.savedSecondsAgo", { count: 4 }, "Збережено 4с тому"],
    ["fr", "no.such.key", undefined, "no.such.key"],
    ["ja", "no.such.key", { count: 1 }, "no.such.key"],
  ])("%s %s", (code, key, values, expected) => {
    expect(translate(code, key as TranslationKey, values as never)).toBe(expected);
  });
});

describe("the glossary in other languages", () => {
  it("finds the POV term under its French label when searching the English alias", () => {
    const hits = glossaryResults("person", "all", "fr").map((t) => t.id);
    expect(hits).toContain("pov");
    expect(termLabel("fr", "pov")).toBe("Point de vue");
  });

  it.each(CODES)("sorts %s labels by the language's collation", (code) => {
    const labels = glossaryResults("", "all", code).map((t) => termLabel(code, t.id));
    const collator = new Intl.Collator(code);
    expect(labels).toEqual([...labels].sort(collator.compare));
    expect(labels).toHaveLength(GLOSSARY_TERMS.length);
  });
});
