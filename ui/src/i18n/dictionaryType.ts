import type { TranslationKey } from "./en";

/** A dictionary of another language: exactly the English keys, each with its own text. */
export type DictionaryOf = { readonly [K in TranslationKey]: string };
