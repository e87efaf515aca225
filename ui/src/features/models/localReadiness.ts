// Readiness of the local model for one model id: its last status from the back end, the
// wait while it downloads or starts, the author's consent before a download, and the start.
// Several trackers can live at once (assistant panel, extraction gate, settings); all are fed
// by the same status events. A tracker never throws to its caller: a request that cannot go
// ahead answers "not ready" and leaves the reason in `error`.
import { useEffect, useState, useSyncExternalStore } from "react";
import { errorText, listen, type Unlisten } from "../../base/bridge";
import { BackendApi } from "../../base/backend";
import type { TranslationKey } from "../../i18n";

export type DownloadState = "idle" | "downloading" | "starting" | "running" | "error";

export interface LocalAiStatus {
  enabled: boolean;
  running: boolean;
  selected_model: string | null;
  resolved_model?: string | null;
  recommended_model?: string | null;
  download_state: DownloadState;
  downloaded_bytes?: number | null;
  total_bytes?: number | null;
  resolved_model_cached: boolean;
  resolved_model_size_bytes?: number | null;
  cache_path?: string | null;
  last_error?: string | null;
  hardware_ok: boolean;
  [key: string]: unknown;
}

export interface InstallPrompt {
  model: string;
  status: LocalAiStatus;
}

export const POLL_INTERVAL_MS = 1000;
export const READY_WAIT_LIMIT_MS = 3_600_000;
export const UNFIT_DEVICE_TEXT = "This device does not have enough memory or free disk for Local Gemma.";
export const COULD_NOT_START_TEXT = "Local Gemma could not start.";
export const WAIT_TIMED_OUT_TEXT = "Timed out waiting for Local Gemma to become ready.";
/** The dictionary keys of the tracker's own failure texts; any other failure is the back end's. */
export const FAILURE_TEXT_KEYS: Readonly<Record<string, TranslationKey>> = {
  [UNFIT_DEVICE_TEXT]: "ai.localGemma.unfitDevice",
  [COULD_NOT_START_TEXT]: "ai.localGemma.couldNotStart",
  [WAIT_TIMED_OUT_TEXT]: "ai.localGemma.waitTimedOut",
};

const STATUS_EVENTS = ["local-ai-status", "local-ai-download-progress"] as const;

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

/** A size in bytes as the author reads it: "3.1 GB", "13 GB", "500 MB" or "Unknown size". */
export function formatModelSize(bytes: number | null | undefined): string {
  if (bytes == null || !(bytes > 0)) return "Unknown size";
  const gb = bytes / GIB;
  if (gb >= 10) return `${Math.round(gb)} GB`;
  if (gb >= 1) return `${gb.toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

/** The download's share in percent (0..100), none while either count is missing or zero. */
export function progressPercent(status: LocalAiStatus | null | undefined): number | null {
  const done = status?.downloaded_bytes;
  const total = status?.total_bytes;
  if (!done || !total) return null;
  return Math.min(100, Math.max(0, (done / total) * 100));
}

function unfit(status: LocalAiStatus): boolean {
  return !status.hardware_ok || !status.resolved_model;
}

/** The dictionary key of each status word, for the views to show it in the interface language. */
export const LOCAL_STATUS_KEYS = {
  Checking: "ai.localGemma.statusChecking",
  Unavailable: "ai.localGemma.statusUnavailable",
  Ready: "ai.localGemma.statusReady",
  Downloading: "ai.localGemma.statusDownloading",
  Starting: "ai.localGemma.statusStarting",
  Error: "ai.localGemma.statusError",
  "Ready to start": "ai.localGemma.statusReadyToStart",
  "Needs download": "ai.localGemma.statusNeedsDownload",
} as const satisfies Record<string, TranslationKey>;
export type LocalStatusWord = keyof typeof LOCAL_STATUS_KEYS;

/** The one status word of the local model. */
export function localStatusText(status: LocalAiStatus | null | undefined): LocalStatusWord {
  if (!status) return "Checking";
  if (unfit(status)) return "Unavailable";
  if (status.running) return "Ready";
  if (status.download_state === "downloading") return "Downloading";
  if (status.download_state === "starting") return "Starting";
  if (status.last_error || status.download_state === "error") return "Error";
  if (status.resolved_model_cached) return "Ready to start";
  return "Needs download";
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class LocalModelReadiness {
  model: string | null = null;
  status: LocalAiStatus | null = null;
  busy = false;
  error: string | null = null;
  installPrompt: InstallPrompt | null = null;

  private answer: ((yes: boolean) => void) | null = null;
  private unlisteners: Unlisten[] = [];
  private generation = 0;
  private version = 0;
  private subscribers = new Set<() => void>();
  private disposed = false;

  constructor(private readonly sleep: (ms: number) => Promise<void> = defaultSleep) {}

  // --- observation ---------------------------------------------------------------------

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version++;
    for (const fn of [...this.subscribers]) fn();
  }

  // --- derived values ------------------------------------------------------------------

  get ready(): boolean {
    return this.status?.running === true;
  }
  get needsDownload(): boolean {
    const s = this.status;
    return !!s && s.hardware_ok && !!s.resolved_model && !s.resolved_model_cached;
  }
  get downloadState(): DownloadState {
    return this.status?.download_state ?? "idle";
  }
  get downloading(): boolean {
    return this.downloadState === "downloading";
  }
  get starting(): boolean {
    return this.downloadState === "starting";
  }
  get unavailable(): boolean {
    return !!this.status && unfit(this.status);
  }
  get progressPercent(): number | null {
    return progressPercent(this.status);
  }
  get recommendedModel(): string | null {
    return this.status?.recommended_model ?? null;
  }
  get resolvedModel(): string | null {
    return this.status?.resolved_model ?? null;
  }
  get statusText(): string {
    return localStatusText(this.status);
  }
  /** The status word's dictionary key. */
  get statusKey(): TranslationKey {
    return LOCAL_STATUS_KEYS[localStatusText(this.status)];
  }

  // --- tracking ------------------------------------------------------------------------

  /** Follows another model (none to stop): refreshes its status and listens to its events. */
  setModel(model: string | null): void {
    if (!this.disposed && model === this.model && (model === null || this.unlisteners.length > 0)) return;
    this.disposed = false;
    this.stopListening();
    this.model = model;
    const generation = ++this.generation;
    if (model === null) {
      this.status = null;
      this.changed();
      return;
    }
    this.refresh(model).catch((err) => {
      if (generation !== this.generation) return;
      this.error = errorText(err);
      this.changed();
    });
    for (const name of STATUS_EVENTS) {
      listen<LocalAiStatus>(name, (payload) => this.onStatusEvent(payload)).then(
        (stop) => {
          if (generation === this.generation && !this.disposed) this.unlisteners.push(stop);
          else stop();
        },
        () => {},
      );
    }
  }

  dispose(): void {
    this.disposed = true;
    this.generation++;
    this.stopListening();
    if (this.answer) this.answerPrompt(false);
  }

  private stopListening(): void {
    for (const stop of this.unlisteners.splice(0)) stop();
  }

  private onStatusEvent(payload: LocalAiStatus): void {
    const model = this.model;
    if (model === null || !payload || typeof payload !== "object") return;
    if (payload.selected_model !== model && payload.resolved_model !== model) return;
    this.status = payload;
    this.changed();
  }

  /** Asks the back end for the model's status (the tracked model by default) and keeps it. */
  async refresh(model: string | null = this.model): Promise<LocalAiStatus | null> {
    if (model === null) {
      this.status = null;
      this.changed();
      return null;
    }
    const status = (await BackendApi.localAiModelStatus(model)) as LocalAiStatus | null;
    this.status = status ?? null;
    this.changed();
    return this.status;
  }

  // --- one request ---------------------------------------------------------------------

  /** `refresh` that keeps a failure's text in `error` and gives none. */
  private async tryRefresh(model: string): Promise<LocalAiStatus | null> {
    try {
      return await this.refresh(model);
    } catch (err) {
      this.fail(errorText(err));
      return null;
    }
  }

  /** Makes sure the model runs before a request; true when the request may go ahead. */
  async ensureReadyForRequest(model: string | null = this.model): Promise<boolean> {
    if (model === null) return true;
    this.error = null;
    this.changed();
    const status = await this.tryRefresh(model);
    if (!status) return false;
    if (unfit(status)) return this.fail(UNFIT_DEVICE_TEXT);
    if (status.running) return true;
    if (status.download_state === "downloading" || status.download_state === "starting") {
      return this.waitUntilRunning(model);
    }
    if (!status.resolved_model_cached) {
      const yes = await this.askToInstall(model, status);
      if (!yes) return false;
    }
    this.setBusy(true);
    try {
      const started = (await BackendApi.enableLocalGemma(model)) as LocalAiStatus | null;
      this.status = started ?? null;
      this.changed();
      if (started?.running) return true;
      if (started?.last_error) this.error = started.last_error;
      this.changed();
      return false;
    } catch (err) {
      return this.fail(errorText(err));
    } finally {
      this.setBusy(false);
    }
  }

  private async waitUntilRunning(model: string): Promise<boolean> {
    this.setBusy(true);
    const started = Date.now();
    try {
      for (;;) {
        await this.sleep(POLL_INTERVAL_MS);
        if (this.disposed) return false;
        const status = await this.tryRefresh(model);
        if (!status) return false;
        if (status.running) return true;
        if (status.download_state === "error" || status.last_error) {
          return this.fail(status.last_error || COULD_NOT_START_TEXT);
        }
        if (Date.now() - started >= READY_WAIT_LIMIT_MS) return this.fail(WAIT_TIMED_OUT_TEXT);
      }
    } finally {
      this.setBusy(false);
    }
  }

  private askToInstall(model: string, status: LocalAiStatus): Promise<boolean> {
    if (this.answer) this.answerPrompt(false);
    return new Promise<boolean>((resolve) => {
      this.answer = resolve;
      this.installPrompt = { model, status };
      this.changed();
    });
  }

  private answerPrompt(yes: boolean): void {
    const answer = this.answer;
    this.answer = null;
    this.installPrompt = null;
    this.changed();
    answer?.(yes);
  }

  confirmInstall = (): void => this.answerPrompt(true);
  cancelInstall = (): void => this.answerPrompt(false);
  clearError = (): void => {
    if (this.error === null) return;
    this.error = null;
    this.changed();
  };

  private setBusy(busy: boolean): void {
    this.busy = busy;
    this.changed();
  }

  private fail(text: string): false {
    this.error = text;
    this.changed();
    return false;
  }
}

/** A tracker that lives as long as the calling view and follows `model`. */
export function useLocalModelReadiness(model: string | null): LocalModelReadiness {
  const [readiness] = useState(() => new LocalModelReadiness());
  useSyncExternalStore(readiness.subscribe, readiness.getVersion);
  useEffect(() => {
    readiness.setModel(model);
  }, [readiness, model]);
  useEffect(() => () => readiness.dispose(), [readiness]);
  return readiness;
}
