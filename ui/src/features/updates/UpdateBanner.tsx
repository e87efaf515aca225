import type { ReactNode } from "react";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { installUpdate, redownloadLocalModel, restartApp } from "./updates";
import { useUpdateStore } from "./updateStore";

/** The strip above the main area: an available, downloading, ready or failed update. */
export function UpdateBanner() {
  const { t } = useTranslation();
  const status = useUpdateStore((s) => s.status);
  const version = useUpdateStore((s) => s.version);
  const progress = useUpdateStore((s) => s.progress);
  const error = useUpdateStore((s) => s.error);
  if (status === "idle" || status === "checking" || status === "dismissed") return <PostUpdateNotice />;
  let text: string;
  let controls: ReactNode = null;
  if (status === "available") {
    text = t("updates.available", { version: version ?? "" });
    controls = (
      <>
        <button type="button" className="update-strip-button" onClick={() => void installUpdate()}>
          {t("updates.update")}
        </button>
        <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().setStatus("dismissed")}>
          {t("updates.later")}
        </button>
      </>
    );
  } else if (status === "downloading") {
    text = t("updates.downloading", { progress });
    controls = (
      <div className="update-strip-bar" aria-hidden="true">
        <div className="update-strip-bar-fill" style={{ width: `${progress}%` }} />
      </div>
    );
  } else if (status === "ready") {
    text = t("updates.ready");
    controls = (
      <button type="button" className="update-strip-button" onClick={() => void restartApp()}>
        {t("updates.restart")}
      </button>
    );
  } else {
    text = t("updates.failed", { error: error || t("updates.unknownError") });
    controls = (
      <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().reset()}>
        {t("updates.dismiss")}
      </button>
    );
  }
  return (
    <div className="update-strip" role="status">
      <span aria-hidden="true">{"\u2191"}</span>
      <span className="update-strip-text">{text}</span>
      {controls}
    </div>
  );
}

/** The notice after a version change, or when the local model must be downloaded again. */
export function PostUpdateNotice() {
  const { t } = useTranslation();
  const s = useUpdateStore();
  const openChangelog = () => {
    if (!useUiStore.getState().changelogOpen) useUiStore.getState().toggleChangelog();
  };
  if (s.postUpdateDismissed || (!s.postUpdateVersion && !s.gemmaRedownloadNeeded)) return null;
  let text: string;
  if (s.gemmaRedownloadState === "working")
    text = t("updates.redownloading");
  else if (s.gemmaRedownloadState === "error")
    text = t("updates.redownloadFailed", { error: s.gemmaRedownloadError || t("updates.unknownError") });
  else if (s.gemmaRedownloadNeeded && s.postUpdateVersion)
    text = t("updates.modelsChanged", { version: s.postUpdateVersion });
  else if (s.gemmaRedownloadNeeded) text = t("updates.modelNeeded");
  else text = t("updates.updatedTo", { version: s.postUpdateVersion ?? "" });
  const offerRedownload = s.gemmaRedownloadNeeded && s.gemmaRedownloadState !== "working";
  return (
    <div className="update-strip update-notice" role="status">
      <span aria-hidden="true">{"\u2726"}</span>
      <span className="update-strip-text">{text}</span>
      {offerRedownload ? (
        <button type="button" className="update-strip-button" onClick={() => void redownloadLocalModel()}>
          {s.gemmaRedownloadState === "error" ? t("updates.retryDownload") : t("updates.redownload")}
        </button>
      ) : null}
      <button type="button" className="update-strip-button" onClick={openChangelog}>
        {t("updates.whatsNew")}
      </button>
      <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().dismissPostUpdate()}>
        {t("updates.dismiss")}
      </button>
    </div>
  );
}
