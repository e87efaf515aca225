import { useTranslation } from "../../common/useTranslation";
import { acknowledgeNewsEvent, openNewsAction } from "./newsSession";
import { newsTranslation, useNewsStore, type NewsEvent } from "./newsStore";

export interface NewsActionsProps {
  event: NewsEvent;
  inModal: boolean;
  acknowledgeId?: string;
}

export function NewsActions({ event, inModal, acknowledgeId }: NewsActionsProps) {
  const { t, locale } = useTranslation();
  const acknowledgeError = useNewsStore((s) => s.acknowledgeError);
  const snoozeCritical = useNewsStore((s) => s.snoozeCritical);
  const text = newsTranslation(event, locale);
  const action = event.action;
  return (
    <div className="news-actions">
      {inModal && acknowledgeError !== null && (
        <p className="news-error" role="alert">
          {t("news.acknowledgeError")}
        </p>
      )}
      {action && (
        <button type="button" className="btn news-open" onClick={() => openNewsAction(action.url)}>
          {text.action_label ?? t("news.openAction")}
        </button>
      )}
      {inModal && event.severity === "critical" && (
        <button type="button" className="btn" onClick={() => snoozeCritical(event.id)}>
          {t("news.remindLater")}
        </button>
      )}
      <button
        type="button"
        id={inModal ? acknowledgeId : undefined}
        className={inModal ? "btn btn-primary" : "btn"}
        onClick={() => void acknowledgeNewsEvent(event.id)}
      >
        {t("news.acknowledge")}
      </button>
    </div>
  );
}
