export * from "./locales";
export * from "./translate";
export { en, type TranslationKey } from "./en";
