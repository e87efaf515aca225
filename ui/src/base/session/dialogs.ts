// Small dialog helpers the views share: the shell's native pickers and message boxes, and
// the one-line text prompt drawn by the page itself.
import { shell, type MessageButtons, type MessageKind, type OpenDialogOptions } from "../shell";

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return shell.openDialog(options);
}

export function messageDialog(
  message: string,
  options: { title?: string; kind?: MessageKind; buttons?: MessageButtons } = {},
): Promise<string> {
  return shell.messageDialog(message, options);
}

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** OK/Cancel box; true when OK was pressed. */
export async function confirmDialog(message: string, titleOrOptions?: string | ConfirmOptions): Promise<boolean> {
  const o: ConfirmOptions = typeof titleOrOptions === "string" ? { title: titleOrOptions } : (titleOrOptions ?? {});
  if (o.okLabel !== undefined || o.cancelLabel !== undefined) {
    const ok = o.okLabel ?? "Ok";
    const cancel = o.cancelLabel ?? "Cancel";
    const pressed = await messageDialog(message, { title: o.title, kind: o.kind, buttons: { ok, cancel } });
    return pressed === ok;
  }
  const pressed = await messageDialog(message, { title: o.title, kind: o.kind, buttons: "OkCancel" });
  return pressed === "Ok" || pressed === "OK";
}

/** A warning confirmation; any failure of the dialog counts as declined. */
export async function confirmWarning(message: string, title?: string): Promise<boolean> {
  try {
    return await confirmDialog(message, { title: title ?? "Tamsel", kind: "warning" });
  } catch {
    return false;
  }
}

export interface PromptRequest {
  kind: "text";
  title: string;
  placeholder?: string;
  initial: string;
  confirmLabel?: string;
  resolve: (value: string | null) => void;
}

export interface PromptInput {
  title: string;
  placeholder?: string;
  initial?: string;
  confirmLabel?: string;
}

type PromptListener = (request: PromptRequest | null) => void;

let current: PromptRequest | null = null;
const listeners = new Set<PromptListener>();

function notify() {
  for (const l of [...listeners]) l(current);
}

export function currentPrompt(): PromptRequest | null {
  return current;
}

export function subscribePrompt(listener: PromptListener): () => void {
  listeners.add(listener);
  listener(current);
  return () => {
    listeners.delete(listener);
  };
}

/** Ends the pending request (if any) with the value. */
export function resolvePrompt(value: string | null): void {
  const request = current;
  if (!request) return;
  current = null;
  notify();
  request.resolve(value);
}

/** Shows the text prompt; gives the entered text, or null when cancelled or superseded. */
export function requestTextPrompt(input: PromptInput): Promise<string | null> {
  resolvePrompt(null);
  return new Promise((resolve) => {
    current = {
      kind: "text",
      title: input.title,
      placeholder: input.placeholder,
      initial: input.initial ?? "",
      confirmLabel: input.confirmLabel,
      resolve,
    };
    notify();
  });
}
