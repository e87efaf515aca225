// Settings of the page's build: the maker's feedback address and the sample key texts the
// key fields show. A build sets them through VITE_TAMSEL_* variables.
const env: Record<string, string | undefined> =
  (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

export const FEEDBACK_URL = env.VITE_TAMSEL_FEEDBACK_URL || "mailto:feedback@tamsel.example";

export const SAMPLE_KEY_TEXTS: Record<string, string> = {
  anthropic: env.VITE_TAMSEL_SAMPLE_KEY_ANTHROPIC || "sk-ant-...",
  openai: env.VITE_TAMSEL_SAMPLE_KEY_OPENAI || "sk-...",
  gemini: env.VITE_TAMSEL_SAMPLE_KEY_GEMINI || "AIza...",
  xai: env.VITE_TAMSEL_SAMPLE_KEY_XAI || "xai-...",
  cohere: env.VITE_TAMSEL_SAMPLE_KEY_COHERE || "co-...",
  groq: env.VITE_TAMSEL_SAMPLE_KEY_GROQ || "gsk_...",
};
