// Small text helpers the plan views share.
import { useMemo } from "react";
import { useUiStore } from "../../base/stores/uiStore";
import type { TranslationKey } from "../../i18n/en";
import { translate, translateCount, type Placeholders } from "../../i18n/translate";

/** "01", "12": a chapter position as two digits. */
export const two = (n: number): string => String(n).padStart(2, "0");

/** "1 chapter", "3 chapters". */
export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The look-ups the plan's pure logic writes its labels and notices with. */
export interface PlanTexts {
  t: (key: TranslationKey, values?: Placeholders) => string;
  tc: (key: TranslationKey, count: number, values?: Placeholders) => string;
}

export function planTexts(locale: string): PlanTexts {
  return {
    t: (key, values) => translate(locale, key, values),
    tc: (key, count, values) => translateCount(locale, key, count, values),
  };
}

/** English, for callers that give no language. */
export const ENGLISH: PlanTexts = planTexts("en");

/** The plan texts in the interface language. */
export function usePlanTexts(): PlanTexts {
  const locale = useUiStore((s) => s.locale);
  return useMemo(() => planTexts(locale), [locale]);
}
