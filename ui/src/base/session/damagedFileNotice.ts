// The notice of a damaged settings or statistics file: the back end read the defaults after
// keeping the damaged file beside it under a numbered name, and says where the copy is.
import { listen } from "../bridge";
import { useUiStore } from "../stores/uiStore";
import { pushToast } from "./toasts";
import { translateFor } from "../../i18n/translate";

export type FileDamagedPayload = { file: string; copy: string };

export function showFileDamaged(payload: FileDamagedPayload): void {
  const ui = useUiStore.getState();
  pushToast({
    kind: "error",
    message: translateFor(ui.locale, "toast.fileDamaged", { file: payload.file }),
    detail: translateFor(ui.locale, "toast.fileDamagedCopy", { path: payload.copy }),
  });
}

let registered = false;

export function registerFileDamageListener(): void {
  if (registered) return;
  registered = true;
  listen<FileDamagedPayload>("file-damaged", showFileDamaged).catch((err) => {
    registered = false;
    console.warn("[Tamsel:app] failed to listen for a damaged file", err);
  });
}
