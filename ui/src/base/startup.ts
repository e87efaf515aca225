import { BackendApi } from "./backend";
import { registerCloseListener } from "./session/projectSession";
import { registerRegistryDamageListener } from "./session/registryNotice";
import { registerFileDamageListener } from "./session/damagedFileNotice";
import { registerAiStreamListeners } from "./session/streamEvents";
import { useSettingsStore, defaultAppSettings } from "./stores/settingsStore";
import { applyStartupAppearance } from "./appearance";
import { startAppearanceSync } from "./session/appearanceSync";
import { readStoredLocale } from "../i18n/locales";
import type { AppSettings } from "./types";

/** Reads the application settings; stored keys show only as "saved" per provider. */
export async function loadAppSettings(): Promise<void> {
  let settings: AppSettings;
  try {
    settings = await BackendApi.readAppSettings();
  } catch (err) {
    console.warn("[Tamsel:settings] failed to load app settings, using defaults", err);
    return;
  }
  let apiKeys: Record<string, string> = {};
  try {
    const providers = await BackendApi.listKeyedProviders();
    apiKeys = Object.fromEntries(providers.map((p) => [p, "saved"]));
  } catch {
    apiKeys = {};
  }
  const defaults = defaultAppSettings();
  useSettingsStore.getState().setSettings({
    ...defaults,
    ...settings,
    ai: { ...defaults.ai, ...(settings.ai ?? {}), api_keys: apiKeys },
  });
}

/** The steps before the first view is drawn, in order. */
export function startPage(): void {
  document.documentElement.lang = readStoredLocale();
  applyStartupAppearance();
  startAppearanceSync();
  void loadAppSettings();
  registerAiStreamListeners();
  registerCloseListener();
  registerRegistryDamageListener();
  registerFileDamageListener();
}
