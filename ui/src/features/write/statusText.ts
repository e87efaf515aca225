// The texts of the status bar, the breadcrumb and the tabs, computed from plain values.
import { localDateText } from "../../base/stores/helpers";
import type { SaveState } from "../../base/stores/projectStore";
import type { ProjectSettings, WritingStats } from "../../base/types";
import { fileLabel, formatNumber, translate } from "../../i18n/translate";
import type { TranslationKey } from "../../i18n/en";

export type SaveIndicator = { tone: "accent" | "red" | "green"; pulsing: boolean; label: string; tooltip: string; saveAll: boolean };

/** The save indicator's dot, label and tooltip, chosen in their fixed order. */
export function saveIndicator(
  locale: string,
  saveState: SaveState,
  unsaved: number,
  lastSavedAt: number | null,
  now: number,
): SaveIndicator {
  const t = (key: TranslationKey, values?: Record<string, string | number>) => translate(locale, key, values);
  let tooltip: string;
  if (unsaved > 0 && saveState !== "saving" && saveState !== "error") {
    tooltip = t("status.unsavedFilesTooltip", { count: unsaved, fileWord: fileLabel(locale, unsaved) });
  } else if (saveState === "saving") tooltip = t("common.saving");
  else if (saveState === "error") tooltip = t("status.saveFailed");
  else if (saveState === "saved" && lastSavedAt !== null) {
    const seconds = Math.max(0, Math.floor((now - lastSavedAt) / 1000));
    if (now - lastSavedAt < 5000) tooltip = t("status.savedJustNow");
    else if (seconds < 60) tooltip = t("status.savedSecondsAgo", { count: seconds });
    else tooltip = t("status.savedMinutesAgo", { count: Math.floor(seconds / 60) });
  } else tooltip = t("status.savedLocally");
  if (saveState === "saving") return { tone: "accent", pulsing: true, label: t("status.saving"), tooltip, saveAll: false };
  if (saveState === "error") return { tone: "red", pulsing: false, label: t("status.saveFailed"), tooltip, saveAll: false };
  if (unsaved > 0) return { tone: "accent", pulsing: false, label: t("status.unsaved", { count: unsaved }), tooltip, saveAll: true };
  return { tone: "green", pulsing: false, label: t("status.savedLocally"), tooltip, saveAll: false };
}

/** Today's words and goal: the day's own goal unless zero, else the project's goal. */
export function dailyGoal(
  stats: WritingStats,
  settings: ProjectSettings,
  now: number,
): { today: number; goal: number; ratio: number } {
  const day = stats.days[localDateText(now)];
  const today = day?.words_written ?? 0;
  const goal = day && day.goal_words !== 0 ? day.goal_words : (settings.goal_words ?? 0);
  const ratio = goal > 0 ? Math.min(1, today / goal) : 0;
  return { today, goal, ratio };
}

/** "<1 min" under 100 words, else "~" and the minutes at 250 words a minute. */
export function readingTime(words: number, locale = "en"): string {
  if (words < 100) return translate(locale, "tabs.readingTimeUnder");
  return translate(locale, "tabs.readingTime", { count: formatNumber(locale, Math.ceil(words / 250)) });
}
