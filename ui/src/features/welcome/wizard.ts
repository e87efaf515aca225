// The new-project wizard's data and its creation run.
import { BackendApi } from "../../base/backend";
import { openProjectSession } from "../../base/session/projectSession";

export const WIZARD_STEPS = 5;
export const DEFAULT_DAILY_GOAL = 500;

export const POV_CHOICES = [
  { id: "first-person", key: "newProject.firstPerson" },
  { id: "third-limited", key: "newProject.thirdLimited" },
  { id: "third-omniscient", key: "newProject.thirdOmniscient" },
  { id: "multi-pov", key: "newProject.multiPov" },
  { id: "other", key: "newProject.otherPov" },
] as const;

export const TENSE_CHOICES = [
  { id: "past", key: "newProject.past" },
  { id: "present", key: "newProject.present" },
] as const;

/** The target presets: a length's name (a dictionary key) and its short word count. */
export const TARGET_PRESETS = [
  { key: "newProject.presetNovella", amount: "7.5k", words: 7500 },
  { key: "newProject.presetShort", amount: "40k", words: 40000 },
  { key: "newProject.presetStandard", amount: "80k", words: 80000 },
  { key: "newProject.presetEpic", amount: "120k", words: 120000 },
] as const;

export interface WizardValues {
  title: string;
  author: string;
  parentDir: string;
  genre: string;
  logline: string;
  target: number | null;
  pov: string | null;
  tense: string | null;
  dailyGoal: number;
  protagonist: string;
  setting: string;
}

export function initialWizardValues(): WizardValues {
  return {
    title: "",
    author: "",
    parentDir: "",
    genre: "",
    logline: "",
    target: null,
    pov: null,
    tense: null,
    dailyGoal: DEFAULT_DAILY_GOAL,
    protagonist: "",
    setting: "",
  };
}

/** A number field's text as a whole decimal number, or null when it is not one. */
export function parseWholeNumber(text: string): number | null {
  const t = text.trim();
  if (!/^-?\d+$/.test(t)) return null;
  return parseInt(t, 10);
}

/** The target from the custom field: above zero sets it, anything else clears it. */
export function targetFromText(text: string): number | null {
  const n = parseWholeNumber(text);
  return n !== null && n > 0 ? n : null;
}

/** The daily goal from its field: 0 when not a number or negative. */
export function goalFromText(text: string): number {
  const n = parseWholeNumber(text);
  return n === null || n < 0 ? 0 : n;
}

export const canCreate = (v: WizardValues) => v.title.trim() !== "" && v.parentDir.trim() !== "";

function logFailure(what: string, err: unknown) {
  console.warn(`[Tamsel:project] ${what}`, err);
}

/**
 * Creates the project, then (each failing only to the log) the daily goal and the seeded
 * codex entries, then opens it. Rejects with the error of the creation or of the opening.
 */
export async function createProjectFromWizard(v: WizardValues): Promise<string> {
  const entry = await BackendApi.createProject({
    parent_dir: v.parentDir,
    title: v.title.trim(),
    author: v.author.trim(),
    language: "en",
    genre: v.genre.trim(),
    logline: v.logline.trim(),
    target_word_count: v.target,
    pov: v.pov ?? "",
    tense: v.tense ?? "",
  });
  const path = entry.path;
  if (v.dailyGoal !== DEFAULT_DAILY_GOAL && v.dailyGoal > 0) {
    try {
      const settings = await BackendApi.readSettings(path);
      await BackendApi.writeSettings(path, { ...settings, goal_words: v.dailyGoal });
    } catch (err) {
      logFailure("failed to write the daily goal", err);
    }
  }
  const seeds: [string, string][] = [
    ["character", v.protagonist.trim()],
    ["place", v.setting.trim()],
  ];
  for (const [kind, name] of seeds) {
    if (name === "") continue;
    try {
      await BackendApi.createCodexEntry(path, kind, name);
    } catch (err) {
      logFailure(`failed to create the ${kind} entry`, err);
    }
  }
  await openProjectSession(path);
  return path;
}
