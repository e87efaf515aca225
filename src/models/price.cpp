// The price table of the extraction cost estimates.
#include <cmath>

#include "models/models.h"

namespace tamsel::models {
namespace {

struct PriceRow {
  std::string_view provider;
  // True compares the whole model id with the pattern; false accepts the pattern anywhere inside
  // the id.
  bool exact;
  // Must be lower case, because model_price lowers the model id before comparing.
  std::string_view pattern;
  std::optional<double> input;  // US dollars per million tokens; none: no price
  std::optional<double> output;
  std::string_view note;
};

constexpr std::string_view kNoPrice = "No price table entry for this model; token counts only.";
constexpr std::string_view kLocal = "Local model: no API token cost.";
constexpr std::string_view kCohereReasoning = "Approximate Cohere premium Command pricing.";

// The first matching row of a provider wins, so a narrower pattern has to stand above a wider one.
// A cohere id containing "command-a-plus" also contains "command-a", and would get 2 and 8 instead
// of 2.5 and 10 if those rows were swapped.
const PriceRow kRows[] = {
    {"openai", true, "gpt-5.6-terra", 2.5, 15, "OpenAI GPT-5.6 Terra standard API pricing."},
    {"openai", true, "gpt-5.6-luna", 1, 6, "OpenAI GPT-5.6 Luna standard API pricing."},
    {"openai", true, "gpt-5.6-sol", 5, 30, "OpenAI GPT-5.6 Sol standard API pricing."},
    {"anthropic", true, "claude-opus-5", 5, 25, "Anthropic Claude Opus 5 standard API pricing."},
    {"anthropic", true, "claude-fable-5", 10, 50, "Anthropic Claude Fable 5 standard API pricing."},
    {"anthropic", true, "claude-sonnet-5", 3, 15,
     "Anthropic Claude Sonnet 5 standard API pricing after its launch promotion."},
    {"anthropic", true, "claude-haiku-4-5", 1, 5, "Anthropic Claude Haiku 4.5 standard API pricing."},
    {"gemini", true, "gemini-3.6-flash", 1.5, 7.5, "Google Gemini 3.6 Flash standard pricing."},
    {"gemini", true, "gemini-3.5-flash-lite", 0.3, 2.5,
     "Google Gemini 3.5 Flash-Lite standard pricing."},
    {"gemini", true, "gemini-3.1-pro-preview", 2, 12,
     "Google Gemini 3.1 Pro Preview standard pricing for prompts up to 200k tokens."},
    {"xai", false, "grok-4", 3, 15, "Approximate xAI Grok flagship API pricing."},
    {"xai", false, "grok-build", 2, 10, "Approximate xAI Grok Build API pricing."},
    {"groq", false, "compound", std::nullopt, std::nullopt, kNoPrice},
    {"groq", false, "gpt-oss-120b", 0.15, 0.75, "Approximate Groq GPT-OSS 120B pricing."},
    {"groq", false, "gpt-oss-20b", 0.1, 0.5, "Approximate Groq GPT-OSS 20B pricing."},
    {"groq", false, "70b", 0.6, 0.8, "Approximate Groq hosted 70B model pricing."},
    {"groq", false, "8b", 0.05, 0.08, "Approximate Groq hosted 8B model pricing."},
    {"cohere", false, "command-a-plus", 2.5, 10, kCohereReasoning},
    {"cohere", false, "reasoning", 2.5, 10, kCohereReasoning},
    {"cohere", false, "command-a", 2, 8, "Approximate Cohere Command A pricing."},
    {"cohere", false, "command-r7b", 0.15, 0.6, "Approximate Cohere Command R7B pricing."},
};

// Share of the input price charged for cached tokens: a tenth for these three providers, the full
// price for the rest.
double cached_factor(std::string_view provider) {
  return provider == "openai" || provider == "anthropic" || provider == "gemini" ? 0.1 : 1.0;
}

// Both prices of the row must be set, since they are read unchecked. Example with prices 5 and 30
// and factor 0.1: 1,000,000 input tokens, 400,000 of them cached, and 100,000 output tokens give
// (200,000 + 3,000,000 + 3,000,000) / 1,000,000 = 6.2 dollars.
double cost(uint64_t input, uint64_t cached_count, uint64_t output, const PriceRow& row,
            double factor) {
  // Cached tokens are counted as part of the input. Without this limit a cached count above the
  // input would make the unsigned subtraction below wrap to a huge number.
  uint64_t cached = std::min(cached_count, input);
  uint64_t uncached = input - cached;
  double in = *row.input, out = *row.output;
  return ((static_cast<double>(cached) * in * factor) + (static_cast<double>(uncached) * in) +
          (static_cast<double>(output) * out)) /
         1'000'000.0;
}

// Changes only the bytes A to Z, so the result does not depend on the locale and multi-byte
// characters stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

CostEstimate model_price(std::string_view provider, std::string_view model,
                         std::string_view operation, const TokenTally& t) {
  // Starts as the "no price" answer with empty totals, which is returned unchanged if no row
  // matches. The values are given by position, so their order must follow the fields of
  // CostEstimate.
  CostEstimate e{std::string(provider), std::string(model), std::string(operation),
                 t.call_count, t.input_tokens_low, t.input_tokens_high, t.output_tokens_low,
                 t.output_tokens_high, t.cached_input_tokens_low, t.cached_input_tokens_high,
                 std::nullopt, std::nullopt, std::string(kNoPrice)};
  if (provider == "gemma_local") {
    // Zero is a known cost, unlike the empty totals of an unpriced model.
    e.total_usd_low = 0.0;
    e.total_usd_high = 0.0;
    e.pricing_note = std::string(kLocal);
    return e;
  }
  std::string id = ascii_lower(model);
  for (const PriceRow& row : kRows) {
    if (row.provider != provider) continue;
    // The provider is compared as given, but the model in lower case: for groq,
    // "openai/GPT-OSS-120B" hits "gpt-oss-120b". An exact row misses an id with any suffix.
    bool hit = row.exact ? id == row.pattern : id.find(row.pattern) != std::string::npos;
    if (!hit) continue;
    e.pricing_note = std::string(row.note);
    // A row may match without prices, as "compound" does; then the note is set, the totals stay
    // empty and the search still ends here.
    if (row.input && row.output) {
      double f = cached_factor(provider);
      e.total_usd_low = cost(t.input_tokens_low, t.cached_input_tokens_low, t.output_tokens_low, row, f);
      e.total_usd_high =
          cost(t.input_tokens_high, t.cached_input_tokens_high, t.output_tokens_high, row, f);
    }
    return e;
  }
  return e;
}

std::string serialize_cost_estimate(const CostEstimate& e) {
  // JSON has no form for infinity or NaN, so these are written as null, just like a missing total.
  auto total = [](const std::optional<double>& d) {
    return d && std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
  };
  json::Value v = json::Value::object();
  v.add("provider", json::Value(e.provider));
  v.add("model", json::Value(e.model));
  v.add("operation", json::Value(e.operation));
  v.add("call_count", json::Value(e.call_count));
  v.add("input_tokens_low", json::Value(e.input_tokens_low));
  v.add("input_tokens_high", json::Value(e.input_tokens_high));
  v.add("output_tokens_low", json::Value(e.output_tokens_low));
  v.add("output_tokens_high", json::Value(e.output_tokens_high));
  v.add("cached_input_tokens_low", json::Value(e.cached_input_tokens_low));
  v.add("cached_input_tokens_high", json::Value(e.cached_input_tokens_high));
  v.add("total_usd_low", total(e.total_usd_low));
  v.add("total_usd_high", total(e.total_usd_high));
  v.add("pricing_note", json::Value(e.pricing_note));
  return json::write(v);
}

}  // namespace tamsel::models
