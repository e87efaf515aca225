import { useUiStore } from "../../../base/stores/uiStore";
import { useTranslation } from "../../../common/useTranslation";
import { checkForUpdate, useUpdateStore, type UpdateStatus } from "../../updates";

type T = ReturnType<typeof useTranslation>["t"];

function updateStatusLine(t: T, status: UpdateStatus, version: string | null, checkFailed: boolean): string {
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
      return t("settings.updateFailed");
    default:
      return checkFailed ? t("settings.updateFailed") : t("settings.upToDate");
  }
}

/** The running version, the update check and the changelog. */
export function UpdatesSection(props: { version: string | null }) {
  const { t } = useTranslation();
  const status = useUpdateStore((s) => s.status);
  const available = useUpdateStore((s) => s.version);
  const checkFailed = useUpdateStore((s) => s.checkFailed);
  return (
    <>
      <p>Tamsel {props.version ?? "..."}</p>
      <p className="settings-help" role="status">
        {updateStatusLine(t, status, available, checkFailed)}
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
