// While a project is open: the readiness check extraction runs wait on before they use the
// local model, and the install prompt it may need.
import { useEffect } from "react";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { isKeylessProvider, resolveActionModel, setLocalReadinessGate } from "./catalogue";
import { LocalModelInstallPrompt } from "./LocalModelViews";
import { useLocalModelReadiness } from "./localReadiness";

export const EXTRACTION_ACTION_KEY = "extract";

export function ExtractionModelGate() {
  const ai = useSettingsStore((s) => s.settings.ai);
  const resolved = resolveActionModel(ai, EXTRACTION_ACTION_KEY);
  const model = resolved.error === undefined && isKeylessProvider(resolved.provider) ? resolved.model : null;
  const readiness = useLocalModelReadiness(model);

  useEffect(() => {
    setLocalReadinessGate((m) => readiness.ensureReadyForRequest(m));
    return () => setLocalReadinessGate(null);
  }, [readiness]);

  return <LocalModelInstallPrompt readiness={readiness} />;
}
