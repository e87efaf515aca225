// The toasts' own time: a toast with a duration goes after it; an error toast (duration 0)
// stays until dismissed.
import { useUiStore, type ToastInput } from "../stores/uiStore";

/** Shows a toast and takes it away after its duration; gives its id. */
export function pushToast(input: ToastInput): string {
  const toast = useUiStore.getState().addToast(input);
  if (toast.durationMs > 0) setTimeout(() => useUiStore.getState().dismissToast(toast.id), toast.durationMs);
  return toast.id;
}
