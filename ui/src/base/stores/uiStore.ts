import { create } from "zustand";
import { readStoredLocale, storeLocale, type Locale } from "../../i18n/locales";
import { safeStorageGet, safeStorageSet } from "./helpers";

export type WorkspaceMode = "write" | "plan";
export type WriteLens = "edit" | "focus" | "read";
export type RightPanelTab = "revision" | "ai" | "history" | "codex";
export type SettingsSection = "book" | "app" | "editor" | "panels" | "export" | "ai" | "updates" | "feedback";
export type PlanView = "overview" | "extraction" | "timeline" | "beats" | "threads" | "corkboard" | "codex";
export type ToastKind = "info" | "success" | "warning" | "error";

export interface Toast {
  id: string;
  kind: ToastKind;
  message: string;
  detail?: string;
  durationMs: number;
}

export interface ToastInput {
  kind: ToastKind;
  message: string;
  detail?: string;
  durationMs?: number;
}

export const WORKSPACE_MODE_KEY = "tamsel.workspaceMode";
export const THREADS_CHART_ZOOM_KEY = "tamsel.threadsChartZoom";
export const ZOOM_STEPS = [1, 1.25, 1.5, 1.75, 2, 2.5] as const;

/** Clamps to 1 … 2.5 and takes the nearest step, the smaller one on a tie; non-numbers give 1. */
export function snapChartZoom(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 1;
  const v = Math.min(2.5, Math.max(1, n));
  let best: number = ZOOM_STEPS[0];
  for (const step of ZOOM_STEPS) {
    if (Math.abs(step - v) < Math.abs(best - v)) best = step;
  }
  return best;
}

function initialWorkspaceMode(): WorkspaceMode {
  return safeStorageGet(WORKSPACE_MODE_KEY) === "plan" ? "plan" : "write";
}

function initialZoom(): number {
  const stored = safeStorageGet(THREADS_CHART_ZOOM_KEY);
  return stored === null ? 1 : snapChartZoom(stored);
}

export function toastId(now = Date.now()): string {
  let rand = "";
  for (let i = 0; i < 5; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return `t${now.toString(36)}${rand}`;
}

export interface UiState {
  locale: Locale;
  /** While a book opens: the panels around the editor wait until its first frame is drawn. */
  panelsHeld: boolean;
  sidebarOpen: boolean;
  aiPanelOpen: boolean;
  workspaceMode: WorkspaceMode;
  writeLens: WriteLens;
  switcherOpen: boolean;
  cheatsheetOpen: boolean;
  changelogOpen: boolean;
  glossaryOpen: boolean;
  findReplaceOpen: boolean;
  readerFindOpen: boolean;
  codexQuickOpen: boolean;
  settingsOpen: boolean;
  glossaryFocusTerm: string | null;
  rightPanelTab: RightPanelTab;
  codexPeekId: string | null;
  /** The peek's entry can be written in (opened from the codex quick entry). */
  codexPeekWritable: boolean;
  settingsSection: SettingsSection;
  planView: PlanView;
  pendingAiPrompt: string | null;
  threadsChartZoom: number;
  toasts: Toast[];

  setLocale: (locale: Locale) => void;
  toggleSidebar: () => void;
  toggleAiPanel: () => void;
  toggleSwitcher: () => void;
  toggleCheatsheet: () => void;
  toggleChangelog: () => void;
  toggleFindReplace: () => void;
  toggleReaderFind: () => void;
  toggleCodexQuickOpen: () => void;
  setReaderFind: (open: boolean) => void;
  setWorkspaceMode: (mode: WorkspaceMode) => void;
  setWriteLens: (lens: WriteLens) => void;
  toggleFocus: () => void;
  toggleRead: () => void;
  openGlossary: (term?: string | null) => void;
  closeGlossary: () => void;
  toggleGlossary: () => void;
  openSettings: (section?: SettingsSection) => void;
  closeSettings: () => void;
  setSettingsSection: (section: SettingsSection) => void;
  setRightPanelTab: (tab: RightPanelTab) => void;
  setCodexPeek: (id: string | null, writable?: boolean) => void;
  setPlanView: (view: PlanView) => void;
  setPendingAiPrompt: (text: string | null) => void;
  setThreadsChartZoom: (value: number) => void;
  setPanelsHeld: (held: boolean) => void;
  /** Shows a toast; `pushToast` in the session also takes it away after its time. */
  addToast: (toast: ToastInput) => Toast;
  dismissToast: (id: string) => void;
}

export function initialUiState() {
  return {
    locale: readStoredLocale(),
    panelsHeld: false,
    sidebarOpen: true,
    aiPanelOpen: true,
    workspaceMode: initialWorkspaceMode(),
    writeLens: "edit" as WriteLens,
    switcherOpen: false,
    cheatsheetOpen: false,
    changelogOpen: false,
    glossaryOpen: false,
    findReplaceOpen: false,
    readerFindOpen: false,
    codexQuickOpen: false,
    settingsOpen: false,
    glossaryFocusTerm: null as string | null,
    rightPanelTab: "ai" as RightPanelTab,
    codexPeekId: null as string | null,
    codexPeekWritable: false,
    settingsSection: "app" as SettingsSection,
    planView: "overview" as PlanView,
    pendingAiPrompt: null as string | null,
    threadsChartZoom: initialZoom(),
    toasts: [] as Toast[],
  };
}

export const useUiStore = create<UiState>()((set) => ({
  ...initialUiState(),

  setLocale: (locale) => {
    storeLocale(locale);
    set({ locale });
  },
  setPanelsHeld: (held: boolean) => set((s) => (s.panelsHeld === held ? s : { panelsHeld: held })),
  toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
  toggleAiPanel: () => set((s) => ({ aiPanelOpen: !s.aiPanelOpen })),
  toggleSwitcher: () => set((s) => ({ switcherOpen: !s.switcherOpen })),
  toggleCheatsheet: () => set((s) => ({ cheatsheetOpen: !s.cheatsheetOpen })),
  toggleChangelog: () => set((s) => ({ changelogOpen: !s.changelogOpen })),
  toggleFindReplace: () => set((s) => ({ findReplaceOpen: !s.findReplaceOpen })),
  toggleReaderFind: () => set((s) => ({ readerFindOpen: !s.readerFindOpen })),
  toggleCodexQuickOpen: () => set((s) => ({ codexQuickOpen: !s.codexQuickOpen })),
  setReaderFind: (open) => set({ readerFindOpen: open }),
  setWorkspaceMode: (mode) => {
    safeStorageSet(WORKSPACE_MODE_KEY, mode);
    set({ workspaceMode: mode });
  },
  setWriteLens: (lens) => set({ writeLens: lens }),
  toggleFocus: () => set((s) => ({ writeLens: s.writeLens === "focus" ? "edit" : "focus" })),
  toggleRead: () => set((s) => ({ writeLens: s.writeLens === "read" ? "edit" : "read" })),
  openGlossary: (term) => set({ glossaryOpen: true, glossaryFocusTerm: term ?? null }),
  closeGlossary: () => set({ glossaryOpen: false, glossaryFocusTerm: null }),
  toggleGlossary: () =>
    set((s) =>
      s.glossaryOpen
        ? { glossaryOpen: false, glossaryFocusTerm: null }
        : { glossaryOpen: true, glossaryFocusTerm: null },
    ),
  openSettings: (section) => set({ settingsOpen: true, settingsSection: section ?? "app" }),
  closeSettings: () => set({ settingsOpen: false }),
  setSettingsSection: (section) => set({ settingsSection: section }),
  setRightPanelTab: (tab) => set({ rightPanelTab: tab }),
  setCodexPeek: (id, writable = false) => set({ codexPeekId: id, codexPeekWritable: id !== null && writable }),
  setPlanView: (view) => set({ planView: view }),
  setPendingAiPrompt: (text) => set({ pendingAiPrompt: text }),
  setThreadsChartZoom: (value) => {
    const zoom = snapChartZoom(value);
    safeStorageSet(THREADS_CHART_ZOOM_KEY, String(zoom));
    set({ threadsChartZoom: zoom });
  },
  addToast: ({ kind, message, detail, durationMs }) => {
    const id = toastId();
    const duration = durationMs ?? (kind === "error" ? 0 : 3500);
    const toast: Toast = { id, kind, message, durationMs: duration };
    if (detail !== undefined) toast.detail = detail;
    set((s) => ({ toasts: [...s.toasts, toast] }));
    return toast;
  },
  dismissToast: (id) =>
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
}));
