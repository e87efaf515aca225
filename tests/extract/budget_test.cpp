// Budgets and the split of chapter texts; this test links only the extraction core and
// src/core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"
#include "extract/extract.h"

using namespace tamsel::extract;
using Parts = std::vector<std::string>;

namespace {

// The name becomes the suffix of the test name, so it must be unique and hold only letters, digits
// and underscores. The budget counts characters, not bytes: a hundred é at budget 30 are cut after
// 30 letters, which are 60 bytes.
struct SplitCase {
  const char* name;
  std::string text;
  std::size_t budget;
  Parts expected;
};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class SplitByBudget : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitByBudget, Cuts) {
  const auto& c = GetParam();
  EXPECT_EQ(split_by_budget(c.text, c.budget), c.expected);
}

const std::string kTen1 = "aaaaaaaaaa", kTen2 = "bbbbbbbbbb", kTen3 = "cccccccccc";
const std::string kThree = kTen1 + "\n\n" + kTen2 + "\n\n" + kTen3;

// A paragraph break counts against the budget: 10 + 2 + 10 is 22, so two paragraphs join at 22 but
// not at 21. A paragraph over budget is cut into sentences, and its last piece stays apart from
// the next paragraph, though "Three.", the break and "cd" would need only 10 of 12. Without a
// sentence end the cut falls at the budget itself, even inside a word. The budget is no hard
// ceiling: ten line feeds come back whole at budget 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitByBudget,
    ::testing::Values(
        SplitCase{"budget0", "anything long. Really.", 0, {"anything long. Really."}},
        SplitCase{"exactly_budget", "abcde", 5, {"abcde"}},
        SplitCase{"three_paragraphs_22", kThree, 22, {kTen1 + "\n\n" + kTen2, kTen3}},
        SplitCase{"three_paragraphs_21", kThree, 21, {kTen1, kTen2, kTen3}},
        SplitCase{"sentences_lowercase_start", "One. Two. three. Four.", 16, {"One. Two. three.", "Four."}},
        SplitCase{"two_spaces_no_end", "Aaaa.  Bbbb", 8, {"Aaaa.  B", "bbb"}},
        SplitCase{"line_feed_sentence_joined_by_space", "Aaaa.\nBbbb. Cccccccccc", 11, {"Aaaa. Bbbb.", "Cccccccccc"}},
        SplitCase{"long_word", repeat("x", 100), 30, {repeat("x", 30), repeat("x", 30), repeat("x", 30), repeat("x", 10)}},
        SplitCase{"long_multibyte_word", repeat("é", 100), 30, {repeat("é", 30), repeat("é", 30), repeat("é", 30), repeat("é", 10)}},
        SplitCase{"multibyte_starters", "Éa. Üb. “c. —d.", 8, {"Éa. Üb.", "“c. —d."}},
        SplitCase{"multibyte_lowercase_is_no_starter", "Aa. éb. Cc.", 8, {"Aa. éb.", "Cc."}},
        SplitCase{"multibyte_sentence_chunks", "ééééé. " + repeat("Ü", 7), 4,
                  {"éééé", "é.", "ÜÜÜÜ", "ÜÜÜ"}},
        SplitCase{"ten_line_feeds", repeat("\n", 10), 3, {repeat("\n", 10)}},
        SplitCase{"five_line_feeds", repeat("\n", 5), 3, {"\n"}},
        SplitCase{"crlf_is_one_paragraph", "Aaaa.\r\n\r\nBbbb.", 8, {"Aaaa.\r\n\r", "\nBbbb."}},
        SplitCase{"overlong_paragraph_stands_alone", "ab\n\nOne. Two. Three.\n\ncd", 12,
                  {"ab", "One. Two.", "Three.", "cd"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is the budget less the overhead less a margin of 256: 36000 - 1000 - 256 = 34744. The
// unsigned result stops at 0 instead of wrapping, as in the first row, where only 200 characters
// remain.
TEST(PartTextLimit, Table) {
  EXPECT_EQ(part_text_limit(36000, 35800), 0u);
  EXPECT_EQ(part_text_limit(36000, 1000), 34744u);
  EXPECT_EQ(part_text_limit(100, 200), 0u);
  EXPECT_EQ(part_text_limit(1256, 1000), 0u);
  EXPECT_EQ(part_text_limit(1257, 1000), 1u);
}

TEST(PromptBudget, LocalBelowSixteenGiBIsSmaller) {
  // The memory source is read once per process; this test installs it before any read.
  set_total_memory_source([] { return kSixteenGiB - 1; });
  EXPECT_EQ(total_memory_bytes(), kSixteenGiB - 1);
  EXPECT_EQ(prompt_budget("gemma_local"), 16896u);
  EXPECT_EQ(prompt_budget("openai"), 36000u);
  // The match is case-sensitive, so a capital G gets the same budget as openai.
  EXPECT_EQ(prompt_budget("Gemma_local"), 36000u);
  // A later source changes nothing: the value is kept for the life of the process.
  set_total_memory_source([] { return kSixteenGiB; });
  EXPECT_EQ(prompt_budget("gemma_local"), 16896u);
}

// The object runs from the first opening brace to the last closing one, so nested braces stay
// whole. Nothing is found when that closing brace comes before the opening one.
TEST(ReplyText, FindJsonObject) {
  EXPECT_EQ(find_json_object("  {\"a\":1}  ").value_or("none"), "{\"a\":1}");
  EXPECT_EQ(find_json_object("Sure! {\"a\":{}} hope that helps").value_or("none"), "{\"a\":{}}");
  EXPECT_EQ(find_json_object("} nothing {").value_or("none"), "none");
  EXPECT_EQ(find_json_object("no braces").value_or("none"), "none");
  EXPECT_EQ(find_json_object("").value_or("none"), "none");
}

TEST(ReplyText, LenientConfidence) {
  using tamsel::json::Value;
  EXPECT_EQ(lenient_confidence(Value(0.7)), 0.7f);
  EXPECT_EQ(lenient_confidence(Value(1)), 1.0f);
  // A string is trimmed and read as a number; text that is no number gives no value rather than
  // zero.
  EXPECT_EQ(lenient_confidence(Value(" 0.65 ")), 0.65f);
  EXPECT_EQ(lenient_confidence(Value("high")), std::nullopt);
  EXPECT_EQ(lenient_confidence(Value()), std::nullopt);
  EXPECT_EQ(lenient_confidence(Value(true)), std::nullopt);
  EXPECT_EQ(lenient_confidence(Value::array()), std::nullopt);
  EXPECT_EQ(lenient_confidence(Value(-3.5)), -3.5f);  // no range check here
}

TEST(ReplyText, CollapseAndCut) {
  EXPECT_EQ(collapse_and_cut("  the \t lost\n\nkey  ", 80), "the lost key");
  EXPECT_EQ(collapse_and_cut("abc def", 4), "abc");  // a cut ending on a space is trimmed
  EXPECT_EQ(collapse_and_cut("ééé", 2), "éé");
  // The no-break space and the em space count as white space too, so nothing is left.
  EXPECT_EQ(collapse_and_cut("\u00a0\u2003", 10), "");
}

}  // namespace
