// The settings screen's commands. Each sends its commands and stores the replies; failures are
// thrown for the screen to show. The book's reply is stored under the path the save was given,
// only while that book is still the open one.
import { BackendApi } from "../../base/backend";
import { shell } from "../../base/shell";
import { adoptProject } from "../../base/session/adoptProject";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { AppSettings, ProjectSettings } from "../../base/types";
import { FEEDBACK_URL } from "../../common/buildSettings";

export const readAppVersion = (): Promise<string> => shell.appVersion();

/** The local model the back end has chosen, or none when it names none. */
export async function readSelectedLocalModel(): Promise<string | null> {
  const s = await BackendApi.localAiStatus();
  const selected = (s as { selected_model?: unknown } | null)?.selected_model;
  return typeof selected === "string" && selected ? selected : null;
}

/** Saves the typed keys, then reads back which providers hold one (none when that read fails). */
export async function saveApiKeys(typed: readonly [string, string][]): Promise<Record<string, string>> {
  for (const [provider, key] of typed) await BackendApi.setApiKey(provider, key);
  try {
    const keyed = await BackendApi.listKeyedProviders();
    return Object.fromEntries((Array.isArray(keyed) ? keyed : []).map((id) => [id, "saved"]));
  } catch {
    return {};
  }
}

/** Writes the app settings and stores the reply with the given key marks. */
export async function saveAppSettings(next: AppSettings, marks: Record<string, string>): Promise<void> {
  const reply = await BackendApi.writeAppSettings(next);
  useSettingsStore.getState().setSettings({ ...reply, ai: { ...reply.ai, api_keys: marks } });
}

export interface BookMetadata {
  title: string;
  author: string;
  description: string;
  language: string;
}

/** Writes the book's metadata and settings; both are stored only while that book is open. */
export async function saveBook(path: string, metadata: BookMetadata, patch: Partial<ProjectSettings>): Promise<void> {
  const meta = await BackendApi.updateProjectMetadata(path, metadata);
  const settings: ProjectSettings = { ...useProjectStore.getState().settings, ...patch };
  await BackendApi.writeSettings(path, settings);
  if (adoptProject(path, meta)) useProjectStore.getState().setSettings(settings);
}

/** Deletes a provider's key and takes its mark out of the stored settings. */
export async function deleteApiKey(provider: string): Promise<void> {
  await BackendApi.deleteApiKey(provider);
  const current = useSettingsStore.getState().settings;
  const { [provider]: _, ...keys } = current.ai.api_keys;
  useSettingsStore.getState().setSettings({ ...current, ai: { ...current.ai, api_keys: keys } });
}

export type LocalModelAction = "enable" | "disable" | "delete";

export function runLocalModelAction(action: LocalModelAction, model: string): Promise<unknown> {
  if (action === "enable") return BackendApi.enableLocalGemma(model);
  if (action === "disable") return BackendApi.disableLocalGemma();
  return BackendApi.deleteLocalGemmaModel(model);
}

export const openFeedback = (): Promise<unknown> => shell.openUrl(FEEDBACK_URL);
