import { useTranslation } from "../../common/useTranslation";
import { NewsActions } from "./NewsActions";
import { newsTranslation, useNewsStore, type NewsEvent, type NewsSeverity } from "./newsStore";

const MARKS: Record<NewsSeverity, string> = { critical: "!", important: "◆", info: "✦" };

/** The strip at the top of the window with the first announcement. */
export function NewsBanner({ event, count }: { event: NewsEvent; count: number }) {
  const { t, locale } = useTranslation();
  const acknowledgeError = useNewsStore((s) => s.acknowledgeError);
  const text = newsTranslation(event, locale);
  return (
    <div
      className="news-banner"
      data-severity={event.severity}
      data-testid="news-banner"
      role={event.severity === "critical" ? "alert" : "status"}
    >
      <span className="news-mark" aria-hidden="true">
        {MARKS[event.severity]}
      </span>
      <div className="news-text">
        <strong className="news-title">{text.title}</strong>
        <div className="news-body">{text.body}</div>
        {acknowledgeError !== null && <div className="news-error">{t("news.acknowledgeError")}</div>}
      </div>
      {count > 1 && <span className="news-counter">{t("news.counter", { current: 1, total: count })}</span>}
      <NewsActions event={event} inModal={false} />
    </div>
  );
}
