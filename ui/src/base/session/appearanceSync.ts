import { applyAppearance } from "../appearance";
import { useSettingsStore } from "../stores/settingsStore";
import { useUiStore } from "../stores/uiStore";

let stop: (() => void) | null = null;

/**
 * Keeps the document in step with the stores: every new settings value puts its theme, scale
 * and glass effects on the document root (and the window's frame), every new language becomes
 * the document's `lang`. The stores themselves only hold data. Starting twice keeps one pair of
 * subscriptions; the returned function ends them.
 */
export function startAppearanceSync(): () => void {
  if (stop) return stop;
  const offSettings = useSettingsStore.subscribe((state, previous) => {
    if (state.settings === previous.settings) return;
    const s = state.settings;
    applyAppearance(s.theme, s.interface_scale, s.glass_effects !== false);
  });
  const offLocale = useUiStore.subscribe((state, previous) => {
    if (state.locale !== previous.locale) document.documentElement.lang = state.locale;
  });
  stop = () => {
    offSettings();
    offLocale();
    stop = null;
  };
  return stop;
}
