// Enumerations declared as name tables: the three forms the generic codec reads, from
// text (with positions) and from values, and the names it writes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/json.h"

namespace tamsel {
namespace {

// The same two variants declared once in each form.
enum class TideMap { Ebb, Flood };
// json::Enum is specialised per type and a type has one form, so comparing three forms takes three
// separate enumerations.
enum class TideIdentifier { Ebb, Flood };
enum class TideValue { Ebb, Flood };

// The position in this array is the link to the enumerators: index 0 is Ebb and index 1 is Flood.
// All three tables share it, so reordering it or the enumerators alone would swap the names.
constexpr std::array<std::string_view, 2> kTideNames = {"ebb", "flood"};

}  // namespace
}  // namespace tamsel

// The specialisations stand outside the unnamed namespace because a template can be specialised
// only in a namespace that encloses it. They must also come before read() and the tests cause
// their first use.
template <>
struct tamsel::json::Enum<tamsel::TideMap> {
  // This is the type name shown in errors such as "expected enum Tide"; the C++ name TideMap does
  // not appear there.
  static constexpr std::string_view name = "Tide";
  static constexpr const auto& names = kTideNames;
  static constexpr EnumForm form = EnumForm::UnitMap;
};
template <>
struct tamsel::json::Enum<tamsel::TideIdentifier> {
  static constexpr std::string_view name = "Tide";
  static constexpr const auto& names = kTideNames;
  static constexpr EnumForm form = EnumForm::Identifier;
};
template <>
struct tamsel::json::Enum<tamsel::TideValue> {
  static constexpr std::string_view name = "Tide";
  static constexpr const auto& names = kTideNames;
  static constexpr EnumForm form = EnumForm::Value;
};

namespace tamsel {
namespace {

// "ebb"/"flood" for a read value, else the error; from text inside a list (so that the
// position shows where each form leaves its error), or from the parsed value.
template <class E>
std::string read(std::string_view text, bool from_value) {
  // The bracket takes column 1, so the input starts at column 2. In ["neap"] column 7 is the
  // closing quote and column 8 the closing bracket, which tells an error left at the end of the
  // element from one left a character later.
  const std::string list = "[" + std::string(text) + "]";
  json::Result<std::vector<E>> r;
  if (from_value) {
    auto v = json::parse(list);
    // The prefix keeps malformed JSON apart from a decoding error, so a broken test input cannot
    // pass for an expected message.
    if (!v) return "parse: " + v.error().to_string();
    r = json::from_value<std::vector<E>>(*v);
  } else {
    r = json::from_text<std::vector<E>>(list);
  }
  if (!r) return r.error().to_string();
  // front() needs a non-empty list, which holds because each input is one element. Going back
  // through enum_name checks the variant that was read, not merely that reading succeeded.
  return std::string(json::enum_name(r->front()));
}

TEST(JsonEnums, EachFormReadsNamesAndNamesItsErrors) {
  struct Case {
    const char* input;
    const char* map_text;  // EnumForm::UnitMap, from text
    const char* identifier_text;
    const char* value_text;
    const char* map_value;  // from a parsed value (no positions)
    const char* identifier_value;
    const char* value_value;
  };
  // From text, UnitMap reports at the end of the whole element and Value one column later, while
  // Identifier can stop sooner. For two keys those columns are 29, 30 and 22, the last being the
  // closing quote of "flood". Messages from a parsed value are the same without the position.
  const Case cases[] = {
      {R"("flood")", "flood", "flood", "flood", "flood", "flood", "flood"},
      {R"({"ebb": null})", "ebb", "ebb", "ebb", "ebb", "ebb", "ebb"},
      {R"("neap")", "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 7",
       "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 7",
       "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 8",
       "unknown variant `neap`, expected `ebb` or `flood`", "unknown variant `neap`, expected `ebb` or `flood`",
       "unknown variant `neap`, expected `ebb` or `flood`"},
      {R"({"neap": null})", "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 15",
       "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 8",
       "unknown variant `neap`, expected `ebb` or `flood` at line 1 column 16",
       "unknown variant `neap`, expected `ebb` or `flood`", "unknown variant `neap`, expected `ebb` or `flood`",
       "unknown variant `neap`, expected `ebb` or `flood`"},
      {R"({"ebb": 1})", "invalid type: integer `1`, expected unit variant at line 1 column 11",
       "invalid type: integer `1`, expected unit variant at line 1 column 10",
       "invalid type: integer `1`, expected unit variant at line 1 column 12",
       "invalid type: integer `1`, expected unit variant", "invalid type: integer `1`, expected unit variant",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"ebb": null, "flood": null})", "invalid type: map, expected enum Tide at line 1 column 29",
       "invalid length 2, expected a map with a single key at line 1 column 22",
       "invalid value: map, expected map with a single key at line 1 column 30",
       "invalid type: map, expected enum Tide", "invalid length 2, expected a map with a single key",
       "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected enum Tide at line 1 column 2",
       "invalid type: integer `3`, expected variant identifier at line 1 column 2",
       "invalid type: integer `3`, expected string or map at line 1 column 3",
       "invalid type: integer `3`, expected enum Tide", "invalid type: integer `3`, expected variant identifier",
       "invalid type: integer `3`, expected string or map"},
  };
  // Each input goes through all three forms twice, first from text and then from a parsed value.
  for (const Case& c : cases) {
    EXPECT_EQ(read<TideMap>(c.input, false), c.map_text) << c.input;
    EXPECT_EQ(read<TideIdentifier>(c.input, false), c.identifier_text) << c.input;
    EXPECT_EQ(read<TideValue>(c.input, false), c.value_text) << c.input;
    EXPECT_EQ(read<TideMap>(c.input, true), c.map_value) << c.input;
    EXPECT_EQ(read<TideIdentifier>(c.input, true), c.identifier_value) << c.input;
    EXPECT_EQ(read<TideValue>(c.input, true), c.value_value) << c.input;
  }
}

TEST(JsonEnums, NamesAreWrittenAndLookedUp) {
  EXPECT_EQ(json::to_text(std::vector<TideMap>{TideMap::Flood, TideMap::Ebb}), R"(["flood","ebb"])");
  EXPECT_EQ(json::write(json::encode(TideValue::Flood)), R"("flood")");
  EXPECT_EQ(json::enum_from_name<TideIdentifier>("ebb"), TideIdentifier::Ebb);
  // Lookup is case-sensitive, and an unknown name gives nullopt, not an error.
  EXPECT_EQ(json::enum_from_name<TideIdentifier>("Ebb"), std::nullopt);
  EXPECT_EQ(json::find_variant("flood", kTideNames).value(), 1u);
  // The wording depends on how many names there are: none gives this text, two are joined with
  // "or" as in the cases above, and three are introduced by "one of".
  EXPECT_EQ(json::find_variant("x", std::span<const std::string_view>{}).error().to_string(),
            "unknown variant `x`, there are no variants");
  const std::array<std::string_view, 3> three = {"a", "b", "c"};
  EXPECT_EQ(json::find_variant("d", three).error().to_string(),
            "unknown variant `d`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace tamsel
