// Shell operations of the window (dialogs, opener, title, theme, version, restart). They go
// through the same bridge as the commands, under "plugin:<facility>|<operation>" names.
import { invoke } from "./bridge";

export const SHELL = {
  dialogOpen: "plugin:dialog|open",
  dialogMessage: "plugin:dialog|message",
  openUrl: "plugin:opener|open_url",
  openPath: "plugin:opener|open_path",
  revealItemInDir: "plugin:opener|reveal_item_in_dir",
  setTitle: "plugin:window|set_title",
  setTheme: "plugin:window|set_theme",
  appVersion: "plugin:app|version",
  restart: "plugin:process|restart",
  updaterCheck: "plugin:updater|check",
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
} as const;

/** An update the shell's updater found; `id` names it for the install. */
export interface FoundUpdate {
  id: string;
  version: string;
  notes: string;
  date: string | null;
}

/** The events of "update-download-progress", in this order for one install. */
export type UpdateDownloadEvent =
  | { id: string; kind: "started"; total: number }
  | { id: string; kind: "chunk"; length: number }
  | { id: string; kind: "finished" };

export const UPDATE_PROGRESS_EVENT = "update-download-progress";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = "info" | "warning" | "error";

/** One label; a pair {ok, cancel}; a triple {yes, no, cancel}; or the standard OK/Cancel pair. */
export type MessageButtons =
  | string
  | { ok: string; cancel: string }
  | { yes: string; no: string; cancel: string }
  | "OkCancel";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

export const shell = {
  /** The chosen path, a list of paths, or null when cancelled. */
  openDialog: (options: OpenDialogOptions) =>
    invoke<string | string[] | null>(SHELL.dialogOpen, { options }),
  /** The label of the pressed button. */
  messageDialog: (message: string, options: MessageOptions = {}) =>
    invoke<string>(SHELL.dialogMessage, {
      message,
      title: options.title ?? null,
      kind: options.kind ?? "info",
      buttons: options.buttons === undefined ? null : options.buttons,
    }),
  openUrl: (url: string) => invoke<null>(SHELL.openUrl, { url }),
  openPath: (path: string) => invoke<null>(SHELL.openPath, { path }),
  revealItemInDir: (path: string) => invoke<null>(SHELL.revealItemInDir, { paths: [path] }),
  setTitle: (title: string) => invoke<null>(SHELL.setTitle, { title }),
  setTheme: (theme: "light" | "dark") => invoke<null>(SHELL.setTheme, { theme }),
  appVersion: () => invoke<string>(SHELL.appVersion, {}),
  restart: () => invoke<null>(SHELL.restart, {}),
  checkForUpdate: () => invoke<FoundUpdate | null>(SHELL.updaterCheck, {}),
  downloadAndInstall: (id: string) => invoke<null>(SHELL.updaterDownloadAndInstall, { id }),
};
