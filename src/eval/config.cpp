/*
 * Turns environment variables into the settings of one run. read_eval_config asks the lookup it is
 * given for each variable, passes the raw value through one shared filter and falls back to a
 * default when the filter or the number parser yields nothing, so it has no error result.
 */
#include <cstdlib>

#include "core/unicode.h"
#include "eval/eval.h"

namespace tamsel::eval {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<uint64_t> parse_budget(std::string_view raw) {
  if (!raw.empty() && raw.front() == '+') raw.remove_prefix(1);
  if (raw.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : raw) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so that value cannot wrap: after 1844674407370955161 a digit 5
    // still fits UINT64_MAX, while a digit 6 gives nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The raw value when the variable counts: set, valid UTF-8 and not blank.
std::optional<std::string> counting(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || !unicode::is_valid_utf8(*v) || unicode::trim(*v).empty()) return std::nullopt;
  return v;
}

bool switch_value(const EnvLookup& env, const char* name) {
  auto v = counting(env, name);
  // Only the exact text "0" turns a switch off; unset, blank, "false" or " 0" leave it on.
  return !(v && *v == "0");
}

}  // namespace

EvalConfig read_eval_config(const EnvLookup& env) {
  EvalConfig c;
  c.url = counting(env, "TAMSEL_EVAL_URL").value_or(std::string(kDefaultUrl));
  c.model = counting(env, "TAMSEL_EVAL_MODEL").value_or("local");
  c.api_key = counting(env, "TAMSEL_EVAL_API_KEY");
  c.budget_chars = kDefaultBudget;
  if (auto b = counting(env, "TAMSEL_EVAL_BUDGET_CHARS"))
    c.budget_chars = parse_budget(*b).value_or(kDefaultBudget);
  c.schema = switch_value(env, "TAMSEL_EVAL_SCHEMA");
  c.local = switch_value(env, "TAMSEL_EVAL_LOCAL");
  return c;
}

}  // namespace tamsel::eval
