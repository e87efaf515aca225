import { useEffect, useRef, useState } from "react";
import { resolvePrompt, subscribePrompt, type PromptRequest } from "../base/session/dialogs";
import { useTranslation } from "./useTranslation";
import { ModalOverlay } from "./ModalOverlay";

function PromptDialog({ request }: { request: PromptRequest }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(request.initial);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.focus();
    input.select();
  }, []);

  const confirm = () => {
    const trimmed = value.trim();
    resolvePrompt(trimmed === "" ? null : trimmed);
  };
  const cancel = () => resolvePrompt(null);

  return (
    <ModalOverlay onDismiss={cancel} placement="top" topOffset="22vh" z={50} initialFocus="#tamsel-prompt-input">
      <div className="modal-panel prompt-panel" role="dialog" aria-modal="true" aria-labelledby="tamsel-prompt-title">
        <div className="prompt-product small-caps">Tamsel</div>
        <div className="prompt-title" id="tamsel-prompt-title">
          {request.title}
        </div>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            confirm();
          }}
        >
          <input
            id="tamsel-prompt-input"
            ref={inputRef}
            className="field"
            value={value}
            placeholder={request.placeholder}
            onChange={(e) => setValue(e.target.value)}
          />
          <div className="prompt-actions">
            <button type="button" className="btn" onClick={cancel}>
              {t("common.cancel")}
            </button>
            <button type="submit" className="btn btn-primary">
              {request.confirmLabel || t("common.ok")}
            </button>
          </div>
        </form>
      </div>
    </ModalOverlay>
  );
}

/** Draws the pending text prompt (at most one at a time). */
export function PromptModal() {
  const [request, setRequest] = useState<PromptRequest | null>(null);
  useEffect(() => subscribePrompt(setRequest), []);
  if (!request) return null;
  return <PromptDialog key={requestKey(request)} request={request} />;
}

// A fresh dialog (and field) for every request.
const keys = new WeakMap<PromptRequest, number>();
let nextKey = 1;
function requestKey(r: PromptRequest): number {
  let k = keys.get(r);
  if (k === undefined) {
    k = nextKey++;
    keys.set(r, k);
  }
  return k;
}
