import { useUiStore } from "../../../base/stores/uiStore";
import { useTranslation } from "../../../common/useTranslation";
import { checkForUpdate, useUpdateStore, type UpdateStatus } from "../../updates";

type T = ReturnType<typeof useTranslation>["t"];

interface CheckAnswer {
  checked: boolean;
  checkError: string | null;
  checkRefusal: string | null;
}

function updateStatusLine(t: T, status: UpdateStatus, version: string | null, error: string | null, answer: CheckAnswer): string {
  const failed = (reason: string | null) =>
    reason ? t("settings.updateFailedReason", { reason }) : t("settings.updateFailed");
  switch (status) {
    case "checking":
      return t("settings.updateChecking");
    case "available":
      return t("settings.updateAvailable", { version: version ?? "" });
    case "downloading":
      return t("settings.updateDownloading");
    case "ready":
      return t("settings.updateReady");
    case "error":
      return failed(error);
    default:
      // The back end's own answer for a copy it does not check; "Up to date" only after a
      // check that found nothing.
      if (answer.checkRefusal) return answer.checkRefusal;
      if (answer.checkError !== null) return failed(answer.checkError);
      return answer.checked ? t("settings.upToDate") : t("settings.notCheckedYet");
  }
}

/** The running version, the update check and the changelog. */
export function UpdatesSection(props: { version: string | null }) {
  const { t } = useTranslation();
  const status = useUpdateStore((s) => s.status);
  const available = useUpdateStore((s) => s.version);
  const error = useUpdateStore((s) => s.error);
  const checked = useUpdateStore((s) => s.checked);
  const checkError = useUpdateStore((s) => s.checkError);
  const checkRefusal = useUpdateStore((s) => s.checkRefusal);
  return (
    <>
      <p>Tamsel {props.version ?? "..."}</p>
      <p className="settings-help" role="status">
        {updateStatusLine(t, status, available, error, { checked, checkError, checkRefusal })}
      </p>
      <button type="button" className="settings-link" onClick={() => useUiStore.getState().toggleChangelog()}>
        {t("settings.whatsNew")}
      </button>
      <div>
        <button type="button" className="btn" disabled={status === "checking" || status === "downloading"} onClick={() => void checkForUpdate(false)}>
          {status === "checking" ? t("settings.checkingShort") : t("settings.checkForUpdates")}
        </button>
      </div>
    </>
  );
}
