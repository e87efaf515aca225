/*
 * Checks how read_eval_config turns environment variables into an EvalConfig, with a separate test
 * for each kind of value. The real environment plays no part: env_of wraps a map as the lookup
 * function, and a name that is not in the map reads as unset. The cases pin three rules: a strict
 * number with a default, switches that one exact text turns off, and text values that are kept raw
 * or dropped as blank.
 */
#include <gtest/gtest.h>

#include <map>

#include "eval/eval.h"

namespace tamsel::eval {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is captured by copy because the returned lookup outlives the parameter.
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EvalConfig, DefaultsWhenNothingIsSet) {
  EvalConfig c = read_eval_config(env_of({}));
  EXPECT_EQ(c.url, "http://127.0.0.1:8080");
  EXPECT_EQ(c.model, "local");
  EXPECT_FALSE(c.api_key.has_value());
  EXPECT_EQ(c.budget_chars, 36000u);
  EXPECT_TRUE(c.schema);
  EXPECT_TRUE(c.local);
}

TEST(EvalConfig, BudgetIsReadExactly) {
  // Only digits with at most one leading plus count; spaces, a minus or an exponent give the
  // default 36000. The largest 64-bit value is kept, and one more falls back to the default
  // instead of wrapping to 0.
  struct Case {
    std::string raw;
    uint64_t budget;
  } cases[] = {
      {"+500", 500},         {"500", 500},     {"500 ", 36000},
      {" 500", 36000},       {"-1", 36000},    {"1e3", 36000},
      {"+", 36000},          {"++5", 36000},   {"   ", 36000},
      {"", 36000},           {"0", 0},         {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 36000},         {"99999999999999999999", 36000},
  };
  for (const auto& c : cases) {
    EvalConfig cfg = read_eval_config(env_of({{"TAMSEL_EVAL_BUDGET_CHARS", c.raw}}));
    EXPECT_EQ(cfg.budget_chars, c.budget) << "'" << c.raw << "'";
  }
}

TEST(EvalConfig, SwitchesAreOffOnlyForExactlyZero) {
  struct Case {
    std::string raw;
    bool on;
  } cases[] = {{"0", false}, {" 0", true}, {"0 ", true}, {"00", true},
               {"off", true}, {"", true},   {"  ", true}, {"1", true}};
  for (const auto& c : cases) {
    EvalConfig s = read_eval_config(env_of({{"TAMSEL_EVAL_SCHEMA", c.raw}}));
    EvalConfig l = read_eval_config(env_of({{"TAMSEL_EVAL_LOCAL", c.raw}}));
    EXPECT_EQ(s.schema, c.on) << "'" << c.raw << "'";
    EXPECT_EQ(l.local, c.on) << "'" << c.raw << "'";
  }
}

// A blank value counts as unset, while one with other characters keeps its outer spaces.
TEST(EvalConfig, TextValuesAreRawWhenTheyCount) {
  EvalConfig c = read_eval_config(env_of({{"TAMSEL_EVAL_URL", " http://h:1/ "},
                                          {"TAMSEL_EVAL_MODEL", "\t\n "},
                                          {"TAMSEL_EVAL_API_KEY", " k y "}}));
  EXPECT_EQ(c.url, " http://h:1/ ");
  EXPECT_EQ(c.model, "local");
  EXPECT_EQ(c.api_key, " k y ");
  EXPECT_FALSE(read_eval_config(env_of({{"TAMSEL_EVAL_API_KEY", "  "}})).api_key.has_value());
  EXPECT_FALSE(read_eval_config(env_of({{"TAMSEL_EVAL_API_KEY", ""}})).api_key.has_value());
  // A value that is not UTF-8 behaves as an unset one.
  EXPECT_EQ(read_eval_config(env_of({{"TAMSEL_EVAL_MODEL", "m\xff"}})).model, "local");
  EXPECT_EQ(read_eval_config(env_of({{"TAMSEL_EVAL_SCHEMA", "0\xff"}})).schema, true);
}

}  // namespace
}  // namespace tamsel::eval
