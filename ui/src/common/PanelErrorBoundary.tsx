import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "./useTranslation";

export interface PanelErrorBoundaryProps {
  name?: string;
  fallback?: (error: unknown, reset: () => void) => ReactNode;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The box a failed view is replaced with, in the interface language. */
function ErrorFallback({ error, onReset }: { error: unknown; onReset: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="error-boundary" role="alert">
      <div className="error-boundary-title">{t("common.errorFallbackTitle")}</div>
      <div className="error-boundary-message">{messageOf(error)}</div>
      <button type="button" className="btn" onClick={onReset}>
        {t("common.tryAgain")}
      </button>
    </div>
  );
}

/** Keeps a failing view from taking the rest of the window down with it. */
export class PanelErrorBoundary extends Component<PanelErrorBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const tag = this.props.name ? `[Tamsel:ErrorBoundary:${this.props.name}]` : "[Tamsel:ErrorBoundary]";
    console.error(tag, error, info.componentStack);
  }

  reset = () => {
    this.setState({ error: null, failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback) return this.props.fallback(this.state.error, this.reset);
    return <ErrorFallback error={this.state.error} onReset={this.reset} />;
  }
}
