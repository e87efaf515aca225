/*
 * Checks the text statistics: words, characters, paragraphs and estimated reading minutes. One
 * table pins all four numbers for short texts, and a JSON fixture pins the word count alone, for
 * two functions that must agree. The last tests cover bytes that are not valid UTF-8 and the exact
 * JSON text of the reply.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "core/words.h"
#include "search/search.h"

namespace tamsel::search {

// Declared outside the unnamed namespace so that GoogleTest's argument-dependent lookup finds it
// when a comparison fails.
void PrintTo(const TextStats& s, std::ostream* os) {
  *os << "{" << s.words << ", " << s.characters << ", " << s.paragraphs << ", "
      << s.estimated_reading_minutes << "}";
}

namespace {

// Gives n one-letter words with single spaces between them, so 2 * n - 1 characters for n of 1 or
// more: 250 words make 499.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i == 0 ? "w" : " w";
  return s;
}

struct Case {
  const char* name;
  std::string text;
  TextStats expected;  // words, characters, paragraphs, minutes
};

// Minutes are words divided by 250, rounded up: 250 words take 1, 251 take 2, and none take 0.
// Characters are code points, so an e with a combining accent counts 2 and a CRLF pair counts 2. A
// line holding only white space parts paragraphs, and a paragraph need not contain a word.
TEST(CountWords, Table) {
  const Case cases[] = {
      {"empty", "", {0, 0, 0, 0}},
      {"white space only", "\n\n \t\n", {0, 5, 0, 0}},
      {"hello world", "Hello, world!", {2, 13, 1, 1}},
      {"punctuation line", "\u2014 ... \u2014", {0, 7, 1, 0}},
      {"no-break space separates", "a\u00A0b", {2, 3, 1, 1}},
      {"zero-width space joins", "a\u200Bb", {1, 3, 1, 1}},
      {"byte order mark is not space", "\uFEFF", {0, 1, 1, 0}},
      {"other White_Space separates", "a\u3000b\u2028c\u0085d\u1680e\u202Ff", {6, 11, 1, 1}},
      {"crlf paragraphs", "one\r\n\r\ntwo", {2, 10, 2, 1}},
      {"middle line of a space", "one\n \ntwo", {2, 9, 2, 1}},
      {"two lines then two empty", "a\nb\n\n\nc", {3, 7, 2, 1}},
      {"precomposed accent", "\u00E9", {1, 1, 1, 1}},
      {"combining accent", "e\u0301", {1, 2, 1, 1}},
      {"vulgar fraction", "\u00BD", {1, 1, 1, 1}},
      {"superscript digit", "x\u00B2", {1, 2, 1, 1}},
      {"section sign", "\u00A7", {0, 1, 1, 0}},
      {"roman numeral", "\u2163", {1, 1, 1, 1}},
      {"apostrophe, hyphen, decimal, hash digit, dash",
       "don't well-known 3.14 #1 yes\u2014no", {5, 31, 1, 1}},
      {"each kanji and kana is a word", "\u65E5\u672C\u8A9E\u306E\u6587", {5, 5, 1, 1}},
      {"symbols only", "* # ... -", {0, 9, 1, 0}},
      {"word after symbol in token", "--a", {1, 3, 1, 1}},
      {"250 words", words(250), {250, 499, 1, 1}},
      {"251 words", words(251), {251, 501, 1, 2}},
      {"500 words", words(500), {500, 999, 1, 2}},
      {"leading and trailing space", "  a  ", {1, 5, 1, 1}},
      {"trailing line feed", "a\n", {1, 2, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_words(c.text), c.expected);
  }
}

// The table the page's counter reads too: both count the same words of every text.
TEST(CountWords, SharedTableOfScripts) {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/tests/fixtures/word_count_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto table = json::parse(text.str());
  ASSERT_TRUE(table) << "tests/fixtures/word_count_cases.json";
  const json::Value* cases = table->find("cases");
  ASSERT_TRUE(cases && cases->is_array());
  // Guards against a fixture that has lost its cases, over which the loop below would pass while
  // checking next to nothing.
  ASSERT_GT(cases->as_array().size(), 20u);
  uint64_t total = 0;
  std::string all;
  for (const json::Value& c : cases->as_array()) {
    const std::string& name = c.find("name")->as_string();
    const std::string& body = c.find("text")->as_string();
    const uint64_t want = c.find("words")->as_uint();
    EXPECT_EQ(count_words(body).words, want) << name;
    // A name before :: is looked up among namespaces and types only, so the helper function words
    // above does not hide the namespace.
    EXPECT_EQ(words::count_words(body), want) << name;
    total += want;
    all += body + "\n";
  }
  // Line feeds end every word, so the cases joined count their sum.
  EXPECT_EQ(count_words(all).words, total);
}

// The five characters are the a, two spaces, the stray byte, and the two bytes of the cut sequence
// taken together as one.
TEST(CountWords, IllFormedBytesCountAsCharacters) {
  // A stray continuation byte and a truncated sequence: each one character, no word.
  const std::string text = "a \x80 \xE2\x82";
  auto s = count_words(text);
  EXPECT_EQ(s.words, 1u);
  EXPECT_EQ(s.characters, 5u);
}

// Comparing the written text, not the values, makes the order of the keys part of the check. An
// empty text still gives all four keys, each with 0.
TEST(GetWordCount, ReplyKeysInOrder) {
  auto r = get_word_count("Hello, world!");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write(*r),
            R"({"words":2,"characters":13,"paragraphs":1,"estimated_reading_minutes":1})");
  auto empty = get_word_count("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write(*empty),
            R"({"words":0,"characters":0,"paragraphs":0,"estimated_reading_minutes":0})");
}

}  // namespace
}  // namespace tamsel::search
