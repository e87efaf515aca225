// The assistant's set-up shared by its panel tests: the stream listeners registered afresh
// and an Anthropic key saved with Anthropic as the default model.
import { useSettingsStore } from "../../src/base/stores/settingsStore";
import { registerAiStreamListeners, resetStreamListenersForTests } from "../../src/base/session/streamEvents";

export function setUpAssistantWithKey(): void {
  resetStreamListenersForTests();
  registerAiStreamListeners();
  const s = useSettingsStore.getState().settings;
  useSettingsStore.setState({
    settings: { ...s, ai: { ...s.ai, api_keys: { anthropic: "saved" }, default_model: { provider: "anthropic", model: "claude-sonnet-5" } } },
  });
}
