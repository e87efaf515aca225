// The update operations of the page: checks of the feed (by hand and on a schedule), the
// install with its progress, the restart, the notice after a version change and the local
// model's re-download.
import { BackendApi } from "../../base/backend";
import { errorText, listen } from "../../base/bridge";
import { flushWritingStats, saveAllDirty } from "../../base/session/projectSession";
import { shell, UPDATE_PROGRESS_EVENT, type FoundUpdate, type UpdateDownloadEvent } from "../../base/shell";
import { safeStorageGet, safeStorageSet } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { pushToast } from "../../base/session/toasts";
import { useUiStore } from "../../base/stores/uiStore";
import { translate } from "../../i18n/translate";
import { useUpdateStore } from "./updateStore";

export const LAST_RUN_VERSION_KEY = "tamsel.last-run-version";
export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const DEFAULT_LOCAL_MODEL = "gemma4-auto-local";

const store = () => useUpdateStore.getState();

// The update found by the last successful check, until the next check replaces it.
let pending: FoundUpdate | null = null;

/** For tests: forgets the pending update. */
export function resetPendingUpdate(): void {
  pending = null;
}

export async function checkForUpdate(silent = false): Promise<void> {
  const { status } = store();
  if (status === "checking" || status === "downloading") return;
  if (!silent) store().setStatus("checking");
  try {
    const found = await shell.checkForUpdate();
    pending = found;
    store().setCheckAnswer({});
    if (found) store().setAvailable(found.version);
    else store().setStatus("idle");
  } catch (err) {
    const refusal = checkRefusal(err);
    if (refusal !== null) {
      // Not a failure: this copy is not checked, and the settings screen says why.
      pending = null;
      store().setCheckAnswer({ refusal });
      store().setStatus("idle");
      return;
    }
    // A failed background check clears the strip but is still a failure: the settings
    // screen goes on saying so, with its reason, until a check succeeds.
    store().setCheckAnswer({ error: errorText(err) });
    if (silent) store().setStatus("idle");
    else store().setError(errorText(err));
  }
}

// The back end's refusal to check this copy ({message, refused: true}), as it words it.
function checkRefusal(err: unknown): string | null {
  if (!err || typeof err !== "object") return null;
  const e = err as { message?: unknown; refused?: unknown };
  return e.refused === true && typeof e.message === "string" ? e.message : null;
}

/** A silent check 5 s after the call, then one every six hours; the result stops both. */
export function scheduleUpdateChecks(): () => void {
  const first = setTimeout(() => void checkForUpdate(true), FIRST_CHECK_DELAY_MS);
  const every = setInterval(() => void checkForUpdate(true), CHECK_INTERVAL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}

export async function installUpdate(): Promise<void> {
  const update = pending;
  if (!update) return;
  store().setStatus("downloading");
  store().setProgress(0);
  let downloaded = 0;
  let total = 0;
  const unlisten = await listen<UpdateDownloadEvent>(UPDATE_PROGRESS_EVENT, (e) => {
    if (!e || e.id !== update.id) return;
    if (e.kind === "started") {
      total = e.total > 0 ? e.total : 0;
    } else if (e.kind === "chunk") {
      downloaded += e.length;
      if (total > 0) store().setProgress(Math.min(99, Math.round((downloaded / total) * 100)));
    } else if (e.kind === "finished") {
      store().setProgress(100);
    }
  }).catch(() => null);
  try {
    await shell.downloadAndInstall(update.id);
    store().setStatus("ready");
  } catch (err) {
    store().setError(errorText(err));
  } finally {
    unlisten?.();
  }
}

/**
 * Saves every unsaved chapter and the changed statistics, as closing the window does, then
 * asks the shell to restart. A save that fails keeps the program running: its toast shows
 * and the strip keeps "Restart".
 */
export async function restartApp(): Promise<void> {
  await saveAllDirty();
  const project = useProjectStore.getState();
  if (project.project && project.saveState === "error" && project.dirtyFiles.size > 0) return;
  await flushWritingStats();
  if (useProjectStore.getState().project && useProjectStore.getState().writingStatsDirtyAt !== null) {
    pushToast({
      kind: "error",
      message: translate(useUiStore.getState().locale, "updates.statsNotSaved"),
    });
    return;
  }
  try {
    await shell.restart();
  } catch (err) {
    store().setError(errorText(err));
  }
}

interface LocalStatusLike {
  enabled?: unknown;
  hardware_ok?: unknown;
  resolved_model_cached?: unknown;
  selected_model?: unknown;
}

export async function checkPostUpdate(): Promise<void> {
  let current: string;
  try {
    current = await shell.appVersion();
  } catch {
    return;
  }
  const last = safeStorageGet(LAST_RUN_VERSION_KEY);
  safeStorageSet(LAST_RUN_VERSION_KEY, current);
  const changed = last !== null && last !== current;
  let redownload = false;
  try {
    const s = (await BackendApi.localAiStatus()) as LocalStatusLike | null;
    redownload = !!s && s.enabled === true && s.hardware_ok === true && s.resolved_model_cached !== true;
  } catch {
    redownload = false;
  }
  if (changed || redownload) store().setPostUpdate(changed ? current : null, redownload);
}

export async function redownloadLocalModel(): Promise<void> {
  if (store().gemmaRedownloadState === "working") return;
  store().setGemmaRedownloadState("working", null);
  try {
    const s = (await BackendApi.localAiStatus()) as LocalStatusLike | null;
    const model = s && typeof s.selected_model === "string" && s.selected_model ? s.selected_model : DEFAULT_LOCAL_MODEL;
    await BackendApi.deleteLocalGemmaModel(model);
    await BackendApi.enableLocalGemma(model);
    store().setGemmaRedownloadState("done", null);
    store().clearGemmaRedownloadNeeded();
  } catch (err) {
    store().setGemmaRedownloadState("error", errorText(err));
  }
}
