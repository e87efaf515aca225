export * from "./locales";
export * from "./translate";
export { useTranslation } from "./useTranslation";
export { en, type TranslationKey } from "./en";
