import type { ModelChoice } from "../../base/types";

/** The daily goal as stored: rounded down and raised to 0, where 0 or no number gives 500. */
export function storedGoal(draft: string | number): number {
  const n = typeof draft === "number" ? draft : draft.trim() === "" ? NaN : Number(draft);
  const v = Math.max(0, Math.floor(n));
  return !Number.isFinite(v) || v === 0 ? 500 : v;
}

/** Per-action models with both a provider and a model. */
export function completeActionModels(models: Record<string, ModelChoice | null | undefined>): Record<string, ModelChoice> {
  const out: Record<string, ModelChoice> = {};
  for (const [key, m] of Object.entries(models)) if (m && m.provider && m.model) out[key] = m;
  return out;
}
