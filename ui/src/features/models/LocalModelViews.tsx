// The views of a local model tracker: the progress line, the assistant panel's inline status,
// the install prompt over the window and the settings screen's status card.
import type { CSSProperties } from "react";
import { useTranslation } from "../../common/useTranslation";
import { ModalOverlay } from "../../common/ModalOverlay";
import { modelLabel } from "./catalogue";
import { FAILURE_TEXT_KEYS, formatModelSize, type LocalModelReadiness } from "./localReadiness";
import "./models.css";

export const LOCAL_GREEN = "#8fb58a";
export const LOCAL_AMBER = "#e6a757";
export const LOCAL_RED = "#f87171";

function inProgress(r: LocalModelReadiness): boolean {
  return r.downloading || r.starting || r.busy;
}

type T = ReturnType<typeof useTranslation>["t"];

/** A failure in the interface language when it is one of the tracker's own, else as it came. */
function failureText(t: T, text: string): string {
  const key = FAILURE_TEXT_KEYS[text];
  return key ? t(key) : text;
}

/** A size as `formatModelSize` writes it, with "unknown" in the interface language. */
function sizeText(t: T, bytes: number | null | undefined): string {
  return bytes == null || !(bytes > 0) ? t("ai.localGemma.unknownSize") : formatModelSize(bytes);
}

/** The download size the prompt and the card show: the resolved model's, else the total. */
function downloadSize(t: T, r: LocalModelReadiness, fallback = r.status): string {
  const s = r.status ?? fallback;
  return sizeText(t, s?.resolved_model_size_bytes ?? s?.total_bytes);
}

export function LocalModelProgress({ readiness, style }: { readiness: LocalModelReadiness; style?: CSSProperties }) {
  const { t } = useTranslation();
  const percent = readiness.progressPercent;
  const right = percent === null ? sizeText(t, readiness.status?.downloaded_bytes) : `${Math.round(percent)}%`;
  return (
    <div className="local-progress" style={style} data-testid="local-progress">
      <div className="local-progress-head">
        <span>{t(readiness.statusKey)}</span>
        <span className="local-progress-value">{right}</span>
      </div>
      <div className="local-progress-track">
        {percent === null ? (
          <div className="local-progress-bar local-progress-pulse" style={{ width: "33.333%" }} />
        ) : (
          <div className="local-progress-bar" style={{ width: `${percent}%` }} />
        )}
      </div>
    </div>
  );
}

/** The local model's state inside the assistant panel. */
export function LocalModelInlineStatus({ readiness }: { readiness: LocalModelReadiness }) {
  const { t } = useTranslation();
  const s = readiness.status;
  const color = readiness.ready
    ? LOCAL_GREEN
    : readiness.unavailable || readiness.downloadState === "error"
      ? LOCAL_RED
      : inProgress(readiness)
        ? LOCAL_AMBER
        : "var(--accent)";
  const resolved = readiness.resolvedModel;
  const recommended = readiness.recommendedModel;
  return (
    <div className="local-inline" data-testid="local-inline-status">
      <div className="local-inline-head">
        <span className="local-dot" style={{ background: color }} />
        <strong>{t("ai.localGemma.title")}</strong>
        <span>
          {" · "}
          {t(readiness.statusKey)}
        </span>
      </div>
      {resolved && <div className="local-line">{t("ai.localGemma.using", { model: modelLabel(resolved) })}</div>}
      {s?.selected_model === "gemma4-auto-local" && recommended && (
        <div className="local-line">{t("ai.localGemma.recommendedDevice", { model: modelLabel(recommended) })}</div>
      )}
      <div className="local-line local-muted">{t("ai.localGemma.tools")}</div>
      {inProgress(readiness) && <LocalModelProgress readiness={readiness} />}
      {readiness.error && (
        <button type="button" className="local-error-button" title={failureText(t, readiness.error)} onClick={readiness.clearError}>
          {failureText(t, readiness.error)}
        </button>
      )}
    </div>
  );
}

/** Asks before the model's weights are downloaded; shown while the tracker's prompt is open. */
export function LocalModelInstallPrompt({ readiness }: { readiness: LocalModelReadiness }) {
  const { t } = useTranslation();
  const prompt = readiness.installPrompt;
  if (!prompt) return null;
  const s = readiness.status ?? prompt.status;
  const resolved = s.resolved_model;
  const recommended = s.recommended_model;
  const cache = s.cache_path;
  return (
    <ModalOverlay onDismiss={readiness.cancelInstall} z={70} fallbackFocus=".local-install-panel">
      <div
        className="modal-panel local-install-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby="local-install-title"
        tabIndex={-1}
        data-testid="local-install-prompt"
      >
        <div className="small-caps local-muted">{t("ai.localGemma.title")}</div>
        <h2 id="local-install-title" className="local-install-title">
          {t("ai.localGemma.downloadTitle")}
        </h2>
        <p className="local-install-help">{t("ai.localGemma.installHelp")}</p>
        <dl className="local-install-rows">
          <dt>{t("ai.localGemma.model")}</dt>
          <dd>{resolved ? modelLabel(resolved) : t("ai.localGemma.autoSelected")}</dd>
          {recommended && (
            <>
              <dt>{t("ai.localGemma.recommended")}</dt>
              <dd>{modelLabel(recommended)}</dd>
            </>
          )}
          <dt>{t("ai.localGemma.download")}</dt>
          <dd>{downloadSize(t, readiness, prompt.status)}</dd>
          <dt>{t("ai.localGemma.cache")}</dt>
          <dd title={cache ?? undefined} className="local-ellipsis">
            {cache || t("ai.localGemma.appData")}
          </dd>
        </dl>
        {inProgress(readiness) && <LocalModelProgress readiness={readiness} />}
        {readiness.error && <div className="local-error">{failureText(t, readiness.error)}</div>}
        <div className="local-install-buttons">
          <button type="button" className="btn" onClick={readiness.cancelInstall}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={readiness.confirmInstall}>
            {t("ai.localGemma.downloadRun")}
          </button>
        </div>
      </div>
    </ModalOverlay>
  );
}

/** The local model's readiness for the settings screen. */
export function LocalModelStatusCard({ readiness }: { readiness: LocalModelReadiness }) {
  const { t } = useTranslation();
  const s = readiness.status;
  const failed = readiness.unavailable || !!readiness.error || !!s?.last_error || s?.download_state === "error";
  const badge = readiness.ready ? LOCAL_GREEN : failed ? LOCAL_RED : "var(--accent)";
  const resolved = readiness.resolvedModel;
  const recommended = readiness.recommendedModel;
  const error = readiness.error ?? s?.last_error ?? null;
  const value = (label: string, text: string) => (
    <div className="local-card-value">
      {label}: {text}
    </div>
  );
  return (
    <div className="local-card" data-testid="local-status-card">
      <div className="local-card-head">
        <span>{t("ai.localGemma.readiness")}</span>
        <span className="local-badge" style={{ color: badge, borderColor: badge }}>
          {t(readiness.statusKey)}
        </span>
      </div>
      <div className="local-card-values">
        {value(t("ai.localGemma.resolved"), resolved ? (modelLabel(resolved) ?? resolved) : t("common.none"))}
        {value(t("ai.localGemma.recommended"), recommended ? (modelLabel(recommended) ?? recommended) : t("ai.localGemma.statusUnavailable"))}
        {value(t("ai.localGemma.cache"), s?.resolved_model_cached ? t("ai.localGemma.installed") : t("ai.localGemma.notInstalled"))}
        {value(t("ai.localGemma.size"), downloadSize(t, readiness))}
      </div>
      {inProgress(readiness) && <LocalModelProgress readiness={readiness} />}
      {s?.cache_path && (
        <div className="local-line local-ellipsis" title={s.cache_path}>
          {t("ai.localGemma.cachePath")}: {s.cache_path}
        </div>
      )}
      {error && <div className="local-error">{failureText(t, error)}</div>}
    </div>
  );
}
