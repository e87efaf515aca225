// What the session's modules share: its delays, the store, the warning and the failure toast.
import { errorText } from "../bridge";
import { useProjectStore } from "../stores/projectStore";
import { useUiStore } from "../stores/uiStore";
import { pushToast } from "./toasts";
import { translateFor } from "../../i18n/translate";
import type { TranslationKey } from "../../i18n/en";

export const WORD_COUNT_DELAY_MS = 250;
export const STATS_FLUSH_DELAY_MS = 900;
export const JUST_SAVED_MS = 5000;
export const DEFAULT_AUTOSAVE_MS = 800;
export const PANELS_HELD_AT_MOST_MS = 250;

export const store = () => useProjectStore.getState();

export function warn(area: string, text: string, ...details: unknown[]) {
  console.warn(`[Tamsel:${area}] ${text}`, ...details);
}

/** An error toast whose detail names the file and the error's text. */
export function toastFailure(messageKey: TranslationKey, file: string, err: unknown): void {
  const ui = useUiStore.getState();
  pushToast({
    kind: "error",
    message: translateFor(ui.locale, messageKey),
    detail: `${file}: ${errorText(err)}` });
}

