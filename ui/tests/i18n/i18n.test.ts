import { describe, expect, it, beforeEach } from "vitest";
import {
  en,
  fileLabel,
  formatNumber,
  isSupportedLocale,
  pluralCategory,
  translateCount,
  readStoredLocale,
  registerDictionary,
  translate,
  wordLabel,
  chapterLabel,
  translateFor,
  type TranslationKey,
} from "../../src/i18n";
import { de } from "../../src/i18n/de";

describe("translate", () => {
  it.each([
    ["fills a placeholder", "news.counter", { current: 2, total: 7 }, "2 of 7"],
    ["writes 0, empty and false as text", "news.counter", { current: 0, total: false }, "0 of false"],
    ["keeps a placeholder the caller did not give", "news.counter", { current: "" }, " of {total}"],
    ["keeps every placeholder without values", "status.minRead", undefined, "{count} min read"],
    ["ignores extra values", "common.cancel", { count: 3 }, "Cancel"],
    ["fills a repeated name everywhere", "status.unsavedFilesTooltip", { count: 2, fileWord: "files" }, "2 unsaved files — click to save all"],
  ])("%s", (_name, key, values, expected) => {
    expect(translate("en", key as TranslationKey, values as never)).toBe(expected);
  });

  it("falls back from a language to English and from English to the key", () => {
    registerDictionary("de", { "status.minRead": "{count} Min. Lesezeit" });
    try {
      expect(translate("de", "status.minRead", { count: 3 })).toBe("3 Min. Lesezeit");
      expect(translate("de", "status.minRead")).toBe("{count} Min. Lesezeit");
      expect(translate("de", "common.cancel")).toBe("Cancel");
    } finally {
      registerDictionary("de", de);
    }
    expect(translate("en", "no.such.key" as TranslationKey)).toBe("no.such.key");
    expect(translate("pt", "common.cancel")).toBe("Cancel");
  });

  it("takes only the dictionary's keys (the type check refuses any other)", () => {
    // @ts-expect-error a mistyped key
    expect(translate("en", "common.cancle")).toBe("common.cancle");
    // @ts-expect-error a mistyped key
    expect(translateFor("de", "common.cancle")).toBe("common.cancle");
    expect(translateFor("de", "common.cancel")).toBe(translate("de", "common.cancel"));
  });

  it("holds the whole English dictionary with the glossary terms", () => {
    const keys = Object.keys(en);
    expect(keys).toHaveLength(1222);
    const terms = keys.filter((k) => k.startsWith("glossary.term."));
    expect(terms).toHaveLength(105);
    expect(en["glossary.term.pinch-point-1.label" as keyof typeof en]).toBe("Pinch point");
    expect(en["glossary.term.pov.example" as keyof typeof en]).toBe(
      "Chapter 3 is told from Anna's POV; we never enter Boris's head.",
    );
    expect(en["welcome.removeRecentConfirm" as keyof typeof en]).toBe('Remove "{title}" from recent projects?');
    expect(en["toast.saveFailed"]).toBe("Couldn't save chapter");
  });
});

describe("plurals and counted nouns", () => {
  it.each([
    [0, "many", "слів"],
    [1, "one", "слово"],
    [2, "few", "слова"],
    [3, "few", "слова"],
    [4, "few", "слова"],
    [5, "many", "слів"],
    [11, "many", "слів"],
    [12, "many", "слів"],
    [14, "many", "слів"],
    [21, "one", "слово"],
    [22, "few", "слова"],
    [111, "many", "слів"],
  ])("uk %i is %s (%s)", (count, category, word) => {
    expect(pluralCategory("uk", count)).toBe(category);
    expect(wordLabel("uk", count)).toBe(word);
  });

  it.each([
    ["en", 0, "words", "chapters", "files"],
    ["en", 1, "word", "chapter", "file"],
    ["en", 2, "words", "chapters", "files"],
    ["de", 1, "Wort", "Kapitel", "Datei"],
    ["de", 2, "Wörter", "Kapitel", "Dateien"],
    ["uk", 3, "слова", "розділи", "файли"],
    ["ja", 5, "語", "章", "ファイル"],
  ])("%s %i: %s / %s / %s", (code, count, word, chap, file) => {
    expect(wordLabel(code, count)).toBe(word);
    expect(chapterLabel(code, count)).toBe(chap);
    expect(fileLabel(code, count)).toBe(file);
  });

  it("uses one/other for languages other than Ukrainian", () => {
    expect(pluralCategory("fr", 1)).toBe("one");
    expect(pluralCategory("fr", 0)).toBe("other");
  });
});

describe("counted texts", () => {
  it.each([
    ["en", "find.results", 1, {}, "1 match"],
    ["en", "find.results", 0, {}, "0 matches"],
    ["en", "find.results", 1234, {}, "1,234 matches"],
    ["en", "revision.todoCount", 1, {}, "1 TODO"],
    ["en", "revision.todoCount", 3, {}, "3 TODOs"],
    ["en", "revision.openNotes", 1, {}, "1 open note"],
    ["en", "status.needWork", 1, {}, "1 needs work"],
    ["en", "status.needWork", 2, {}, "2 need work"],
    ["en", "plan.words", 1, {}, "1 word"],
    ["en", "find.confirmProject", 1, { query: "owl" }, 'Replace the 1 match of "owl" across the entire project?'],
    ["en", "find.confirmProject", 2, { query: "owl" }, 'Replace all 2 matches of "owl" across the entire project?'],
    // Ukrainian's one, few and many: 21 takes the form of 1, 22 and 5 the key's own.
    ["uk", "find.results", 21, {}, "21 збіг"],
    ["uk", "find.results", 22, {}, "Збігів: 22"],
    ["uk", "find.results", 5, {}, "Збігів: 5"],
    ["fr", "find.results", 1, {}, "Résultat : 1"],
    ["de", "plan.words", 1000, {}, "Wörter: 1.000"],
    ["ja", "revision.todoCount", 1, {}, "TODO 1"],
    ["xx", "find.results", 1, {}, "1 match"],
  ])("%s %s %i", (code, key, count, values, expected) => {
    expect(translateCount(code, key, count, values)).toBe(expected);
  });
});

describe("numbers and languages", () => {
  it("groups thousands by the language's format", () => {
    expect(formatNumber("de", 12345)).toBe("12.345");
    expect(formatNumber("en", 12345)).toBe("12,345");
    expect(formatNumber("xx", 12345)).toBe("12,345");
  });

  beforeEach(() => localStorage.clear());

  it.each([
    ["uk", "uk"],
    ["pt", "en"],
    ["", "en"],
    [null, "en"],
  ])("a stored %j starts in %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("tamsel.locale", stored);
    expect(readStoredLocale()).toBe(expected);
  });

  it("knows exactly the six languages", () => {
    expect(["en", "uk", "de", "es", "fr", "ja"].every(isSupportedLocale)).toBe(true);
    expect(isSupportedLocale("pt")).toBe(false);
  });
});
