// The notice of a damaged list of recent books: the back end read it as empty after
// keeping the damaged file beside it, and says where the copy is.
import { listen } from "../bridge";
import { useUiStore } from "../stores/uiStore";
import { pushToast } from "./toasts";
import { translateFor } from "../../i18n/translate";

export type RegistryDamagedPayload = { copy: string };

export function showRegistryDamaged(payload: RegistryDamagedPayload): void {
  const ui = useUiStore.getState();
  pushToast({
    kind: "error",
    message: translateFor(ui.locale, "toast.registryDamaged"),
    detail: translateFor(ui.locale, "toast.registryDamagedCopy", { path: payload.copy }),
  });
}

let registered = false;

export function registerRegistryDamageListener(): void {
  if (registered) return;
  registered = true;
  listen<RegistryDamagedPayload>("projects-registry-damaged", showRegistryDamaged).catch((err) => {
    registered = false;
    console.warn("[Tamsel:app] failed to listen for a damaged recent list", err);
  });
}
