import { errorText } from "../../../base/bridge";
import { useTranslation } from "../../../common/useTranslation";
import { openFeedback } from "../actions";

/** The link to the feedback page. */
export function FeedbackSection(props: { onError: (text: string) => void }) {
  const { t } = useTranslation();
  return (
    <>
      <p className="settings-help">{t("settings.feedbackHelp")}</p>
      <button type="button" className="btn" onClick={() => void openFeedback().catch((err) => props.onError(errorText(err)))}>
        {t("settings.sendFeedback")}
      </button>
    </>
  );
}
