import type { TranslationKey } from "./en";

export type Locale = "en" | "uk" | "de" | "es" | "fr" | "ja";

export interface LocaleInfo {
  code: Locale;
  shortLabel: string;
  nameKey: TranslationKey;
  name: string;
  numberTag: string;
}

// In the order the settings screen lists them.
export const LOCALES: readonly LocaleInfo[] = [
  { code: "en", shortLabel: "EN", nameKey: "common.english", name: "English", numberTag: "en-US" },
  { code: "uk", shortLabel: "UA", nameKey: "common.ukrainian", name: "Українська", numberTag: "uk-UA" },
  { code: "de", shortLabel: "DE", nameKey: "common.german", name: "Deutsch", numberTag: "de-DE" },
  { code: "es", shortLabel: "ES", nameKey: "common.spanish", name: "Español", numberTag: "es-ES" },
  { code: "fr", shortLabel: "FR", nameKey: "common.french", name: "Français", numberTag: "fr-FR" },
  { code: "ja", shortLabel: "JA", nameKey: "common.japanese", name: "日本語", numberTag: "ja-JP" },
];

export const LOCALE_STORAGE_KEY = "tamsel.locale";

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === "string" && LOCALES.some((l) => l.code === code);
}

export function numberTag(code: string): string {
  return LOCALES.find((l) => l.code === code)?.numberTag ?? "en-US";
}

/** The stored interface language, "en" when none is stored, it is unknown or storage fails. */
export function readStoredLocale(): Locale {
  try {
    const v = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    return isSupportedLocale(v) ? v : "en";
  } catch {
    return "en";
  }
}

export function storeLocale(code: Locale): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // Storage disabled or full: the choice lasts for this page only.
  }
}
