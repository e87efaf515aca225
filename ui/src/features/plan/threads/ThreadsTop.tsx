// The threads view's top: its title, the button that opens the field for a new thread, the
// extraction button; the new thread's field; and the error, message and delete confirmation.
import { useRef, useState } from "react";
import { useTranslation } from "../../../common/useTranslation";
import { ExtractButton } from "../../extraction";
import type { useThreadCommands } from "./useThreadCommands";

export function ThreadsTop({ create }: { create: (name: string) => void }) {
  const { t } = useTranslation();
  const [newThread, setNewThread] = useState<string | null>(null);
  const newOpenRef = useRef(false);

  const close = () => {
    newOpenRef.current = false;
    setNewThread(null);
  };
  const commitNew = (text: string) => {
    if (!newOpenRef.current) return;
    close();
    const name = text.trim();
    if (name === "") return;
    create(name);
  };

  return (
    <>
      <div className="threads-top">
        <h2 className="threads-title">{t("plan.threads.title")}</h2>
        <button type="button" className="btn" title={t("plan.threads.defineNew")} disabled={newThread !== null}
          onClick={() => {
            newOpenRef.current = true;
            setNewThread("");
          }}
        >
          {t("plan.threads.add")}
        </button>
        <ExtractButton axis="threads" />
      </div>
      {newThread !== null && (
        <div className="threads-new">
          {t("plan.threads.newLabel")}
          <input
            autoFocus
            className="input"
            data-testid="threads-new-input"
            placeholder={t("plan.threads.newPlaceholder")}
            value={newThread}
            onChange={(e) => setNewThread(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") commitNew(newThread);
              else if (e.key === "Escape") close();
            }}
            onBlur={() => commitNew(newThread)}
          />
          <button type="button" className="btn" onMouseDown={(e) => e.preventDefault()} onClick={close}>
            {t("common.cancel")}
          </button>
        </div>
      )}
    </>
  );
}

export function ThreadsNotices({ error, commands }: { error: string | null; commands: ReturnType<typeof useThreadCommands> }) {
  const { t } = useTranslation();
  const { message, confirming, setConfirming } = commands;
  return (
    <>
      {error !== null && (
        <div className="plan-error" role="alert">
          {error}
        </div>
      )}
      {message !== null && (
        <div className="threads-message" role="status" data-testid="threads-message">
          {message}
        </div>
      )}
      {confirming && (
        <div className="threads-confirm" role="alertdialog" aria-label={t("plan.threads.deleteThread")} data-testid="threads-confirm">
          <div className="threads-confirm-text">{confirming.text}</div>
          <button type="button" className="btn" onClick={() => setConfirming(null)}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => commands.doDelete(confirming.name)}>
            {t("plan.threads.ok")}
          </button>
        </div>
      )}
    </>
  );
}
