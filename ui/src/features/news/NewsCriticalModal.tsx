import { useTranslation } from "../../common/useTranslation";
import { ModalOverlay } from "../../common/ModalOverlay";
import { NewsActions } from "./NewsActions";
import { newsTranslation, useNewsStore, type NewsEvent } from "./newsStore";

/** A critical announcement as a dialog; Escape and the backdrop put it off. */
export function NewsCriticalModal({ event }: { event: NewsEvent }) {
  const { t, locale } = useTranslation();
  const snoozeCritical = useNewsStore((s) => s.snoozeCritical);
  const text = newsTranslation(event, locale);
  const dialogId = `news-modal-${event.id}`;
  const titleId = `news-title-${event.id}`;
  const acknowledgeId = `${dialogId}-acknowledge`;
  return (
    <ModalOverlay
      onDismiss={() => snoozeCritical(event.id)}
      z={90}
      initialFocus={`#${acknowledgeId}`}
      fallbackFocus={`#${dialogId}`}
    >
      <div
        id={dialogId}
        className="modal-panel news-modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div className="news-critical-notice small-caps">{t("news.criticalNotice")}</div>
        <h2 className="news-modal-title" id={titleId}>
          {text.title}
        </h2>
        <div className="news-body">{text.body}</div>
        <NewsActions event={event} inModal acknowledgeId={acknowledgeId} />
      </div>
    </ModalOverlay>
  );
}
