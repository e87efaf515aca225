import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ModelCatalogue,
  availableModels,
  ensureLocalModelReady,
  groupModelsByProvider,
  modelLabel,
  resolveActionModel,
  setLocalReadinessGate,
} from "../../../src/features/models/catalogue";
import { offeredModelGroups } from "../../../src/features/settings/aiChoices";

const ai = (over: Partial<Parameters<typeof resolveActionModel>[0]> = {}) => ({
  api_keys: {},
  default_model: { provider: "anthropic", model: "claude-sonnet-5" },
  action_models: {},
  ...over,
});

describe("model catalogue", () => {
  it("holds 27 rows with unique ids, two of them advanced local rows", () => {
    expect(ModelCatalogue).toHaveLength(27);
    expect(new Set(ModelCatalogue.map((m) => m.id)).size).toBe(27);
    expect(ModelCatalogue.filter((m) => m.advanced).map((m) => m.id)).toEqual(["gemma4-12b-it-local", "gemma4-26b-a4b-it-local"]);
    expect(ModelCatalogue.filter((m) => !m.requiresKey).every((m) => m.provider === "gemma_local")).toBe(true);
  });

  it("offers keyless rows always and keyed rows only for providers with a non-empty key", () => {
    const providers = (keys: Record<string, string>) => groupModelsByProvider(availableModels(keys)).map((g) => g.provider);
    expect(providers({})).toEqual(["gemma_local"]);
    expect(providers({ groq: "x", anthropic: "", openai: "m" })).toEqual(["openai", "groq", "gemma_local"]);
    expect(availableModels({ groq: "x" }).filter((m) => m.provider === "groq").map((m) => m.id)[0]).toBe("llama-3.1-8b-instant");
  });

  it("labels known ids, echoes unknown ones and gives none for none", () => {
    expect(modelLabel("claude-haiku-4-5")).toBe("Claude Haiku 4.5");
    expect(modelLabel("my-model")).toBe("my-model");
    expect(modelLabel(null)).toBeUndefined();
  });

  it.each([
    ["override wins", ai({ api_keys: { groq: "k" }, action_models: { chat: { provider: "openai", model: "gpt-5.6-luna" } } }), { provider: "groq", model: "groq/compound" }, { provider: "groq", model: "groq/compound" }],
    ["action key before the default", ai({ api_keys: { openai: "k" }, action_models: { chat: { provider: "openai", model: "gpt-5.6-luna" } } }), null, { provider: "openai", model: "gpt-5.6-luna" }],
    ["default without an action entry", ai({ api_keys: { anthropic: "k" } }), null, { provider: "anthropic", model: "claude-sonnet-5" }],
    ["keyless provider needs no key", ai({ default_model: { provider: "gemma_local", model: "gemma4-auto-local" } }), null, { provider: "gemma_local", model: "gemma4-auto-local" }],
    ["no key for the default", ai(), null, { error: "No API key configured for Anthropic. Open AI Settings to add one." }],
    ["unknown provider by its id", ai({ default_model: { provider: "mistral", model: "m" } }), null, { error: "No API key configured for mistral. Open AI Settings to add one." }],
  ])("resolveActionModel: %s", (_name, settings, override, expected) => {
    expect(resolveActionModel(settings, "chat", override)).toEqual(expected);
  });

  it("names the missing key in the language it is given", () => {
    expect(resolveActionModel(ai(), "chat", null, "de")).toEqual({
      error: "Für Anthropic ist kein API-Schlüssel eingerichtet. Öffne die KI-Einstellungen, um einen hinzuzufügen.",
    });
  });
});

describe("local readiness gate", () => {
  afterEach(() => setLocalReadinessGate(null));

  it("answers yes for keyed providers and without a registered check", async () => {
    const check = vi.fn(async () => false);
    expect(await ensureLocalModelReady("gemma_local", "gemma4-auto-local")).toBe(true);
    setLocalReadinessGate(check);
    expect(await ensureLocalModelReady("anthropic", "claude-sonnet-5")).toBe(true);
    expect(check).not.toHaveBeenCalled();
    expect(await ensureLocalModelReady("gemma_local", "gemma4-e2b-it-local")).toBe(false);
    expect(check).toHaveBeenCalledWith("gemma4-e2b-it-local");
  });
});

describe("settings screen's offered models", () => {
  it("counts saved and typed keys and leaves out the large local models", () => {
    const groups = offeredModelGroups({ anthropic: "•" }, { cohere: "  ", xai: "xai-1" });
    expect(groups.map((g) => g.label)).toEqual(["Anthropic", "xAI", "Local Gemma"]);
    expect(groups[2].models.map((m) => m.model)).toEqual(["gemma4-auto-local", "gemma4-e2b-it-local", "gemma4-e4b-it-local"]);
  });
});
