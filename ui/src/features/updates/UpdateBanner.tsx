import type { ReactNode } from "react";
import { useUiStore } from "../../base/stores/uiStore";
import { installUpdate, redownloadLocalModel, restartApp } from "./updates";
import { useUpdateStore } from "./updateStore";

/** The strip above the main area: an available, downloading, ready or failed update. */
export function UpdateBanner() {
  const status = useUpdateStore((s) => s.status);
  const version = useUpdateStore((s) => s.version);
  const progress = useUpdateStore((s) => s.progress);
  const error = useUpdateStore((s) => s.error);
  if (status === "idle" || status === "checking" || status === "dismissed") return <PostUpdateNotice />;
  let text: string;
  let controls: ReactNode = null;
  if (status === "available") {
    text = `Tamsel ${version ?? ""} is available.`;
    controls = (
      <>
        <button type="button" className="update-strip-button" onClick={() => void installUpdate()}>
          Update
        </button>
        <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().setStatus("dismissed")}>
          Later
        </button>
      </>
    );
  } else if (status === "downloading") {
    text = `Downloading update\u2026 ${progress}%`;
    controls = (
      <div className="update-strip-bar" aria-hidden="true">
        <div className="update-strip-bar-fill" style={{ width: `${progress}%` }} />
      </div>
    );
  } else if (status === "ready") {
    text = "Update ready. Restart Tamsel to apply.";
    controls = (
      <button type="button" className="update-strip-button" onClick={() => void restartApp()}>
        Restart
      </button>
    );
  } else {
    text = `Update failed: ${error || "unknown error"}`;
    controls = (
      <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().reset()}>
        Dismiss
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
  const s = useUpdateStore();
  const openChangelog = () => {
    if (!useUiStore.getState().changelogOpen) useUiStore.getState().toggleChangelog();
  };
  if (s.postUpdateDismissed || (!s.postUpdateVersion && !s.gemmaRedownloadNeeded)) return null;
  let text: string;
  if (s.gemmaRedownloadState === "working")
    text =
      "Re-downloading the Local Gemma model in the background. You can keep writing \u2014 progress is shown in AI Settings.";
  else if (s.gemmaRedownloadState === "error")
    text = `Local Gemma re-download failed: ${s.gemmaRedownloadError || "unknown error"}`;
  else if (s.gemmaRedownloadNeeded && s.postUpdateVersion)
    text = `Tamsel ${s.postUpdateVersion} updated the Local Gemma models. Re-download the model or local AI won't work.`;
  else if (s.gemmaRedownloadNeeded) text = "The Local Gemma model needs to be downloaded before local AI can run.";
  else text = `Tamsel was updated to ${s.postUpdateVersion}.`;
  const offerRedownload = s.gemmaRedownloadNeeded && s.gemmaRedownloadState !== "working";
  return (
    <div className="update-strip update-notice" role="status">
      <span aria-hidden="true">{"\u2726"}</span>
      <span className="update-strip-text">{text}</span>
      {offerRedownload ? (
        <button type="button" className="update-strip-button" onClick={() => void redownloadLocalModel()}>
          {s.gemmaRedownloadState === "error" ? "Retry download" : "Re-download Gemma"}
        </button>
      ) : null}
      <button type="button" className="update-strip-button" onClick={openChangelog}>
        What's new
      </button>
      <button type="button" className="update-strip-button" onClick={() => useUpdateStore.getState().dismissPostUpdate()}>
        Dismiss
      </button>
    </div>
  );
}
