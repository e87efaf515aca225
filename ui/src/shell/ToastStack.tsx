import { useTranslation } from "../common/useTranslation";
import { useUiStore, type ToastKind } from "../base/stores/uiStore";

const MARKS: Record<ToastKind, string> = { info: "ℹ", success: "✓", warning: "⚠", error: "⚠" };

export function ToastStack() {
  const toasts = useUiStore((s) => s.toasts);
  const dismiss = useUiStore((s) => s.dismissToast);
  const { t } = useTranslation();
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack">
      {toasts.map((toast) => (
        <div key={toast.id} className="toast" data-kind={toast.kind} role={toast.kind === "error" ? "alert" : "status"}>
          <span className="toast-mark" aria-hidden="true">
            {MARKS[toast.kind]}
          </span>
          <div className="toast-body">
            <div className="toast-message">{toast.message}</div>
            {toast.detail !== undefined && (
              <div className="toast-detail truncate" title={toast.detail}>
                {toast.detail}
              </div>
            )}
          </div>
          <button type="button" className="icon-btn" aria-label={t("common.dismiss")} title={t("common.dismiss")} onClick={() => dismiss(toast.id)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
