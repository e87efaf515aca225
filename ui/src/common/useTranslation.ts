import { useMemo } from "react";
import { useUiStore } from "../base/stores/uiStore";
import {
  chapterLabel,
  fileLabel,
  formatNumber,
  translate,
  translateCount,
  wordLabel,
  type Placeholders,
} from "../i18n/translate";
import type { TranslationKey } from "../i18n/en";

/** What a view takes: the language, its setter and the look-ups bound to the language. */
export function useTranslation() {
  const locale = useUiStore((s) => s.locale);
  const setLocale = useUiStore((s) => s.setLocale);
  return useMemo(
    () => ({
      locale,
      setLocale,
      t: (key: TranslationKey, values?: Placeholders) => translate(locale, key, values),
      /** A counted text in the language's plural form; see `translateCount`. */
      tc: (key: TranslationKey, count: number, values?: Placeholders) => translateCount(locale, key, count, values),
      n: (value: number) => formatNumber(locale, value),
      wordLabel: (count: number) => wordLabel(locale, count),
      chapterLabel: (count: number) => chapterLabel(locale, count),
      fileLabel: (count: number) => fileLabel(locale, count),
    }),
    [locale, setLocale],
  );
}
