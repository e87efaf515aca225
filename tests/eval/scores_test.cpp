/*
 * Checks how predicted names are scored against expected entries, from normalising a name to
 * printing the result. An expected entry is a list of aliases, and the three numbers of a Score
 * are entries found, predictions that match nothing and entries missed. The cases of score_names
 * follow the normalising and whole-word rules that the first two tables pin. The last tests turn
 * such counts into ratios and print the predictions.
 */
#include <gtest/gtest.h>

#include "eval/eval.h"

namespace tamsel::eval {
namespace {

using Entries = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// One leading article is dropped, and only while a word remains: "A An B" loses just the "A", and
// "The" stays.
TEST(NormalizeName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"The Old Mill", "old mill"}, {"Anna-Maria", "anna maria"},
      {"  O'Brien, Jr.  ", "o brien jr"}, {"An Dubh", "dubh"},
      {"A An B", "an b"},           {"The", "the"},
      {"!!!", ""},                  {"the the", "the"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"Route\u00A066", "route 66"},  // no-break space is white space
      {"\u2163 Street", "\u2173 street"},  // a letter number stays
      {"\u0130z", "i z"},  // full lower-casing adds a combining dot, which is no letter
      {"x\u3000\u3000y", "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(ContainsWords, WholeWordsInARow) {
  EXPECT_TRUE(contains_words("old mill street station", "mill street"));
  // Both words occur, but "street" stands between them.
  EXPECT_FALSE(contains_words("old mill street station", "mill station"));
  EXPECT_FALSE(contains_words("sam", "sam cooper"));
  EXPECT_TRUE(contains_words("sam cooper", "sam"));
  EXPECT_FALSE(contains_words("sam", "sa"));
  EXPECT_TRUE(contains_words("a b", "b"));
}

TEST(ScoreNames, Table) {
  // Containment counts in both directions: "sam" finds "Sam Cooper", and so does "Sam Cooper Jr".
  // The first number counts entries, so one prediction can score 2, and repeating a hit adds
  // nothing. A repeated miss counts each time.
  struct Case {
    const char* what;
    Names predicted;
    Entries expected;
    Score score;
  } cases[] = {
      {"prefix words", {"sam"}, {{"Sam Cooper"}}, {1, 0, 0}},
      {"longer prediction", {"Sam Cooper Jr"}, {{"Sam Cooper"}}, {1, 0, 0}},
      {"part of a word", {"sa"}, {{"Sam"}}, {0, 1, 1}},
      {"one finds two", {"sam"}, {{"Sam Cooper"}, {"Sam Hill"}}, {2, 0, 0}},
      {"repeat of a found entry", {"Sam", "sam"}, {{"Sam"}}, {1, 0, 0}},
      {"repeat that finds nothing", {"Bob", "Bob"}, {}, {0, 2, 0}},
      {"punctuation only", {"!!!"}, {{"Sam"}}, {0, 1, 1}},
      {"no aliases", {"Sam"}, {{}}, {0, 1, 1}},
      {"aliases empty after normalising", {"Sam"}, {{"...", "?"}}, {0, 1, 1}},
      {"article and case", {"harbour"}, {{"The Harbour"}}, {1, 0, 0}},
      {"spelling differs", {"Harbor"}, {{"Harbour"}}, {0, 1, 1}},
      {"the the", {"the the"}, {{"The"}}, {1, 0, 0}},
      {"second alias", {"Cooper"}, {{"Samuel", "Sam Cooper"}}, {1, 0, 0}},
      {"nothing predicted", {}, {{"A"}, {"B"}}, {0, 0, 2}},
      {"street in station", {"Mill Street"}, {{"Old Mill Street Station"}}, {1, 0, 0}},
      {"split words", {"Mill Station"}, {{"Old Mill Street Station"}}, {0, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(score_names(c.predicted, c.expected), c.score) << c.what;
}

TEST(ScoreRows, TwoDecimalsOfTheExactValue) {
  // 1/8 and 3/8 are exact in binary and lie halfway between two decimals, so the even digit wins:
  // 0.125 gives 0.12 and 0.375 gives 0.38.
  EXPECT_EQ(format_score_row("x", {1, 7, 0}), "| x | 0.12 | 1.00 | 0.22 | 1 | 7 | 0 |");
  EXPECT_EQ(format_score_row("x", {3, 5, 0}), "| x | 0.38 | 1.00 | 0.55 | 3 | 5 | 0 |");
  // A ratio with nothing to divide by counts as 1.00: the first without predictions, the second
  // without expected entries.
  EXPECT_EQ(format_score_row("x", {0, 0, 0}), "| x | 1.00 | 1.00 | 1.00 | 0 | 0 | 0 |");
  EXPECT_EQ(format_score_row("x", {0, 0, 3}), "| x | 1.00 | 0.00 | 0.00 | 0 | 0 | 3 |");
  EXPECT_EQ(format_score_row("x", {0, 2, 0}), "| x | 0.00 | 1.00 | 0.00 | 0 | 2 | 0 |");
  // The aggregate sums the counts: 1 of 1 and 0 of 9 give 1 of 10.
  Score total;
  // Averaging the two first ratios would give 0.50 instead of 0.10.
  total += Score{1, 0, 0};
  total += Score{0, 9, 0};
  EXPECT_EQ(format_score_row("a", total), "| a | 0.10 | 1.00 | 0.18 | 1 | 9 | 0 |");
}

TEST(ScoreRows, PredictedLineOnlyWithErrors) {
  std::ostringstream out;
  print_predicted(out, "digest places", {"Mill"}, 0, 0);
  EXPECT_EQ(out.str(), "");
  print_predicted(out, "digest entities", {}, 0, 3);
  // Either count above zero is enough to print the line. Names are joined without quoting, so "A,
  // B" and "C" read like three names.
  print_predicted(out, "threads", {"A, B", "C"}, 1, 0);
  EXPECT_EQ(out.str(), "  digest entities: predicted = []\n  threads: predicted = [A, B, C]\n");
}

}  // namespace
}  // namespace tamsel::eval
