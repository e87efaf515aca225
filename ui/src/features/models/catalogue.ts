// The providers and models the interface offers, the rule that picks the model for an
// action, and the one readiness check extraction runs wait on before using the local model.
import type { AiSettings, ModelChoice } from "../../base/types";
import { useUiStore } from "../../base/stores/uiStore";
import { SAMPLE_KEY_TEXTS } from "../../common/buildSettings";
import { translate } from "../../i18n/translate";

export type ProviderId = "anthropic" | "openai" | "gemini" | "xai" | "cohere" | "groq" | "gemma_local";

export interface ProviderInfo {
  id: ProviderId;
  label: string;
  color: string;
  keyPlaceholder: string;
  requiresKey: boolean;
}

/** Providers in the order used wherever providers are listed. */
export const PROVIDERS: readonly ProviderInfo[] = [
  { id: "anthropic", label: "Anthropic", color: "#D97706", keyPlaceholder: SAMPLE_KEY_TEXTS.anthropic, requiresKey: true },
  { id: "openai", label: "OpenAI", color: "#10B981", keyPlaceholder: SAMPLE_KEY_TEXTS.openai, requiresKey: true },
  { id: "gemini", label: "Google", color: "#3B82F6", keyPlaceholder: SAMPLE_KEY_TEXTS.gemini, requiresKey: true },
  { id: "xai", label: "xAI", color: "#64748B", keyPlaceholder: SAMPLE_KEY_TEXTS.xai, requiresKey: true },
  { id: "cohere", label: "Cohere", color: "#14B8A6", keyPlaceholder: SAMPLE_KEY_TEXTS.cohere, requiresKey: true },
  { id: "groq", label: "Groq", color: "#F97316", keyPlaceholder: SAMPLE_KEY_TEXTS.groq, requiresKey: true },
  { id: "gemma_local", label: "Local Gemma", color: "#8B5CF6", keyPlaceholder: "No key required", requiresKey: false },
];

export type ModelTier = "premium" | "standard" | "fast";

export interface CatalogueModel {
  provider: ProviderId;
  id: string;
  label: string;
  tier: ModelTier;
  notes: string;
  requiresKey: boolean;
  /** Left out of every model picker. */
  advanced: boolean;
}

function row(provider: ProviderId, id: string, label: string, tier: ModelTier, notes: string, advanced = false): CatalogueModel {
  return { provider, id, label, tier, notes, requiresKey: provider !== "gemma_local", advanced };
}

export const ModelCatalogue: readonly CatalogueModel[] = [
  row("anthropic", "claude-fable-5", "Claude Fable 5", "premium", "Most capable, 1M context"),
  row("anthropic", "claude-opus-5", "Claude Opus 5", "premium", "Complex agentic and enterprise work, 1M context"),
  row("anthropic", "claude-sonnet-5", "Claude Sonnet 5", "standard", "Best speed + intelligence"),
  row("anthropic", "claude-haiku-4-5", "Claude Haiku 4.5", "fast", "Fastest, 200k context"),
  row("openai", "gpt-5.6-sol", "GPT-5.6 Sol", "premium", "Flagship for complex professional work, 1M context"),
  row("openai", "gpt-5.6-terra", "GPT-5.6 Terra", "standard", "Balanced intelligence and cost, 1M context"),
  row("openai", "gpt-5.6-luna", "GPT-5.6 Luna", "fast", "Cost-sensitive, high-volume work, 1M context"),
  row("gemini", "gemini-3.1-pro-preview", "Gemini 3.1 Pro (Preview)", "premium", "Latest, complex agentic tasks"),
  row("gemini", "gemini-3.6-flash", "Gemini 3.6 Flash", "standard", "Latest stable Flash model for agentic and multimodal tasks"),
  row("gemini", "gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", "fast", "Fastest, most cost-efficient Gemini 3.5 model"),
  row("xai", "grok-4.3", "Grok 4.3", "premium", "xAI flagship model"),
  row("xai", "grok-build-0.1", "Grok Build 0.1", "standard", "Agentic coding and tool-use model"),
  row("cohere", "command-a-plus-05-2026", "Command A+", "premium", "Most capable Command model"),
  row("cohere", "command-a-03-2025", "Command A", "standard", "Enterprise text and tool-use model"),
  row("cohere", "command-a-reasoning-08-2025", "Command A Reasoning", "premium", "Reasoning-focused Command model"),
  row("cohere", "command-r7b-12-2024", "Command R7B", "fast", "Fastest Command model"),
  row("groq", "llama-3.1-8b-instant", "Llama 3.1 8B Instant", "fast", "Very fast hosted open-weight model"),
  row("groq", "llama-3.3-70b-versatile", "Llama 3.3 70B Versatile", "standard", "Balanced Groq-hosted model"),
  row("groq", "openai/gpt-oss-120b", "GPT-OSS 120B", "premium", "Open-weight reasoning model on Groq"),
  row("groq", "openai/gpt-oss-20b", "GPT-OSS 20B", "standard", "Lower-latency open-weight reasoning model"),
  row("groq", "groq/compound", "Groq Compound", "premium", "Compound system; Tamsel uses text + local tools only"),
  row("groq", "groq/compound-mini", "Groq Compound Mini", "standard", "Lower-latency compound system; Tamsel uses text + local tools only"),
  row("gemma_local", "gemma4-auto-local", "Gemma 4 Local (Auto)", "standard", "Runs locally with project search and codex tools"),
  row("gemma_local", "gemma4-e2b-it-local", "Gemma 4 E2B Local (QAT)", "fast", "Keyless local model, about 3.1 GB download; project tools enabled"),
  row("gemma_local", "gemma4-e4b-it-local", "Gemma 4 E4B Local (QAT)", "standard", "Keyless local model, about 4.8 GB download; project tools enabled"),
  row("gemma_local", "gemma4-12b-it-local", "Gemma 4 12B Local (QAT)", "standard", "Mid-size local model, about 6.5 GB download; needs 16 GB RAM", true),
  row("gemma_local", "gemma4-26b-a4b-it-local", "Gemma 4 26B A4B Local (QAT)", "premium", "Large local workstation model, about 13.5 GB download; project tools enabled", true),
];

export function providerInfo(id: string): ProviderInfo | undefined {
  return PROVIDERS.find((p) => p.id === id);
}

/** A provider's label, or its id when it is not one of ours. */
export function providerLabel(id: string): string {
  return providerInfo(id)?.label ?? id;
}

export function isKeylessProvider(provider: string): boolean {
  return providerInfo(provider)?.requiresKey === false;
}

function hasKey(keys: Record<string, string> | undefined, provider: string): boolean {
  const entry = keys?.[provider];
  return typeof entry === "string" && entry.length > 0;
}

/**
 * The rows usable with the saved keys: keyless rows and providers, and every row of a
 * provider with a non-empty entry in the keys map. Pickers drop the advanced rows.
 */
export function availableModels(savedKeys: Record<string, string> | undefined): CatalogueModel[] {
  return ModelCatalogue.filter((m) => !m.requiresKey || isKeylessProvider(m.provider) || hasKey(savedKeys, m.provider));
}

export interface ProviderGroup {
  provider: string;
  models: CatalogueModel[];
}

/** Provider to its rows: providers in order of first appearance, rows in the given order. */
export function groupModelsByProvider(rows: readonly CatalogueModel[]): ProviderGroup[] {
  const groups: ProviderGroup[] = [];
  for (const m of rows) {
    let g = groups.find((x) => x.provider === m.provider);
    if (!g) {
      g = { provider: m.provider, models: [] };
      groups.push(g);
    }
    g.models.push(m);
  }
  return groups;
}

export function findModel(id: string | null | undefined): CatalogueModel | undefined {
  if (id == null) return undefined;
  return ModelCatalogue.find((m) => m.id === id);
}

/** The row's label, the id itself for an unknown model, none for none. */
export function modelLabel(id: string | null | undefined): string | undefined {
  if (id == null) return undefined;
  return findModel(id)?.label ?? id;
}

export type ResolvedModel = { provider: string; model: string; error?: undefined } | { error: string; provider?: undefined; model?: undefined };

/** The model an action uses: the override, else the action's own model, else the default. */
export function actionModelChoice(ai: Pick<AiSettings, "default_model" | "action_models">, actionKey: string, override?: ModelChoice | null): ModelChoice {
  return override ?? ai.action_models?.[actionKey] ?? ai.default_model;
}

/**
 * The model an action uses: the override, else the action's own choice, else the default.
 * A provider that needs a key and has none saved gives the error the author sees, in the
 * given language (the interface's unless told).
 */
export function resolveActionModel(
  ai: Pick<AiSettings, "api_keys" | "default_model" | "action_models">,
  actionKey: string,
  override?: ModelChoice | null,
  locale: string = useUiStore.getState().locale,
): ResolvedModel {
  const choice = actionModelChoice(ai, actionKey, override);
  if (isKeylessProvider(choice.provider)) return { provider: choice.provider, model: choice.model };
  if (!hasKey(ai.api_keys, choice.provider)) {
    return { error: translate(locale, "ai.noApiKeyFor", { provider: providerLabel(choice.provider) }) };
  }
  return { provider: choice.provider, model: choice.model };
}

export type LocalReadinessCheck = (model: string) => Promise<boolean>;

let readinessGate: LocalReadinessCheck | null = null;

/** Registers the one readiness check extraction runs wait on (none to unregister). */
export function setLocalReadinessGate(check: LocalReadinessCheck | null): void {
  readinessGate = check;
}

/** Yes at once for a keyed provider or when no check is registered; else the check's answer. */
export async function ensureLocalModelReady(provider: string, model: string): Promise<boolean> {
  if (!isKeylessProvider(provider) || readinessGate === null) return true;
  return readinessGate(model);
}
