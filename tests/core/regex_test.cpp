#include "core/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::regex {
namespace {

struct Query {
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
};

// The pattern building of project search: literal text escaped, whole words between
// boundaries, always multi-line.
Regex search_regex(std::string_view query, Query q) {
  std::string pattern = q.regex ? std::string(query) : escape(query);
  if (q.whole_word) pattern = whole_word(pattern);
  auto r = Regex::compile(pattern, {.case_insensitive = !q.case_sensitive, .multi_line = true});
  EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().message);
  return std::move(*r);
}

std::vector<std::string> texts(const Regex& re, std::string_view subject) {
  auto spans = re.find_all(subject);
  EXPECT_TRUE(spans) << spans.error().message;
  std::vector<std::string> out;
  for (Span s : *spans) out.emplace_back(subject.substr(s.start, s.end - s.start));
  return out;
}

std::vector<Span> spans(const Regex& re, std::string_view subject) {
  auto r = re.find_all(subject);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : std::vector<Span>{};
}

using Spans = std::vector<Span>;

TEST(RegexEscape, EscapesExactlyTheSpecialCharacters) {
  EXPECT_EQ(escape("#$&()*+-.?[]\\^{}|~"),
            "\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\]\\\\\\^\\{\\}\\|\\~");
  EXPECT_EQ(escape("déjà vu, \"quoted\" / 50% @ <x> = !"), "déjà vu, \"quoted\" / 50% @ <x> = !");
  // Every escaped query matches itself literally and only itself.
  const std::string specials = "a.b (c|d) [e-f] ^g$ h{2} i+j* k? l\\m #n &o ~p";
  Regex re = search_regex(specials, {.case_sensitive = true});
  EXPECT_EQ(spans(re, "x " + specials + " y"), (Spans{{2, 2 + specials.size()}}));
  Regex dot = search_regex("a.b", {.case_sensitive = true});
  EXPECT_EQ(texts(dot, "axb a.b"), (std::vector<std::string>{"a.b"}));
  Regex dot_re = search_regex("a.b", {.case_sensitive = true, .regex = true});
  EXPECT_EQ(texts(dot_re, "axb a.b"), (std::vector<std::string>{"axb", "a.b"}));
}

TEST(RegexWholeWord, BoundaryTable) {
  struct Case {
    const char* query;
    bool regex;
    const char* subject;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"the", false, "the other theme, bathe the.", {"the", "the"}},
      {"café", false, "un café, cafés, décafé", {"café"}},
      {"école", false, "l'école; écoles; préécole", {"école"}},
      {"42", false, "42 142 42a a42 4.2 (42)", {"42", "42"}},
      {"don", false, "don't Don done", {"don", "Don"}},
      {"t", false, "don't", {"t"}},
      // A combining mark and a connector are word characters: no boundary before them.
      {"cafe", false, "cafe\xCC\x81 cafe_ cafe", {"cafe"}},
      // Joiners are word characters too.
      {"ab", false, "ab\u200Dc ab\u200Cc ab", {"ab"}},
      // A query ending in a non-word character needs a word character after it.
      {"Mr.", false, "Mr. Smith, Mr.Jones", {"Mr."}},
      // No group of its own: the boundary applies before the first and after the last
      // alternative only.
      {"cat|dog", true, "cats hotdog", {"cat", "dog"}},
      {"cat|dog", true, "bobcat dogs", {}},
      {"\\d+", true, "7 x8 99y 100", {"7", "100"}},
  };
  for (const Case& c : cases) {
    Regex re = search_regex(c.query, {.whole_word = true, .regex = c.regex});
    EXPECT_EQ(texts(re, c.subject), c.found) << c.query << " in " << c.subject;
  }
  // The match after "Mr." starts at Jones' J: the "." ends the match, the boundary is
  // between "." and "J".
  Regex mr = search_regex("Mr.", {.whole_word = true});
  EXPECT_EQ(spans(mr, "Mr.Jones"), (Spans{{0, 3}}));
}

TEST(RegexCase, InsensitiveMatchingFoldsNonAsciiLetters) {
  Regex lower = search_regex("école", {});
  EXPECT_EQ(texts(lower, "ÉCOLE École école"),
            (std::vector<std::string>{"ÉCOLE", "École", "école"}));
  Regex upper = search_regex("ÉCOLE", {});
  EXPECT_EQ(texts(upper, "école"), (std::vector<std::string>{"école"}));
  Regex greek = search_regex("σοφία", {});
  EXPECT_EQ(texts(greek, "ΣΟΦΊΑ"), (std::vector<std::string>{"ΣΟΦΊΑ"}));
  Regex sensitive = search_regex("école", {.case_sensitive = true});
  EXPECT_EQ(texts(sensitive, "ÉCOLE École école"), (std::vector<std::string>{"école"}));
}

TEST(RegexMultiLine, AnchorsAtEveryLineAndAfterFinalLineFeed) {
  Regex start = search_regex("^", {.regex = true});
  EXPECT_EQ(spans(start, "ab\ncd\n"), (Spans{{0, 0}, {3, 3}, {6, 6}}));
  Regex word_at_start = search_regex("^\\w", {.regex = true});
  EXPECT_EQ(texts(word_at_start, "ab\ncd\n\nef"), (std::vector<std::string>{"a", "c", "e"}));
  Regex end = search_regex("$", {.regex = true});
  EXPECT_EQ(spans(end, "ab\ncd"), (Spans{{2, 2}, {5, 5}}));
  // A carriage return is an ordinary character, not a line end.
  Regex before_end = search_regex("b$", {.regex = true});
  EXPECT_EQ(spans(before_end, "ab\r\nab\nab"), (Spans{{5, 6}, {8, 9}}));
  // The dot does not cross a line feed; a match may span one explicitly.
  Regex dot = search_regex("b.", {.regex = true});
  EXPECT_EQ(texts(dot, "ab\nb\rc"), (std::vector<std::string>{"b\r"}));
  Regex across = search_regex("b\\nc", {.regex = true});
  EXPECT_EQ(spans(across, "ab\ncd"), (Spans{{1, 4}}));

  // Without multi-line, $ is the very end only (not before a final line feed).
  auto plain = Regex::compile("b$");
  ASSERT_TRUE(plain);
  EXPECT_EQ(spans(*plain, "ab\n"), Spans{});
  EXPECT_EQ(spans(*plain, "ab\nab"), (Spans{{4, 5}}));
}

TEST(RegexIteration, EmptyMatchRule) {
  struct Case {
    const char* pattern;
    std::string subject;
    Spans found;
  };
  const Case cases[] = {
      // No empty match where the previous match ended.
      {"a*", "baaa", {{0, 0}, {1, 4}}},
      {"a*", "aab", {{0, 2}, {3, 3}}},
      {"a*", "", {{0, 0}}},
      // Empty matches fall between characters, never inside one (é 2 bytes, 日 3, 😀 4).
      {"", "é日😀", {{0, 0}, {2, 2}, {5, 5}, {9, 9}}},
      {"x*", "éxé", {{0, 0}, {2, 3}, {5, 5}}},
      // A lookbehind sees the text before the restart position.
      {"(?<=é)", "éé", {{2, 2}, {4, 4}}},
      // Leftmost first, not overlapping.
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"a|ab", "ab", {{0, 1}}},
  };
  for (const Case& c : cases) {
    auto re = Regex::compile(c.pattern, {.multi_line = true});
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(spans(*re, c.subject), c.found) << c.pattern << " in " << c.subject;
  }
}

TEST(RegexIteration, CallbackCanStopEarly) {
  auto re = Regex::compile("a");
  ASSERT_TRUE(re);
  int seen = 0;
  auto r = re->for_each("aaaaaa", [&](const Captures&) { return ++seen < 3; });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, 3);
}

TEST(RegexErrors, SyntaxErrorCarriesEngineMessage) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Syntax);
  EXPECT_EQ(r.error().message, "missing closing parenthesis");
  EXPECT_EQ(r.error().offset, 9u);
  // \C could split a character; it is refused.
  auto c = Regex::compile("a\\C");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::Syntax);
  auto bad_utf8 = Regex::compile("\xC3(");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().kind, ErrorKind::Syntax);
}

TEST(RegexErrors, CatastrophicPatternHitsLimitInsteadOfHanging) {
  const std::string subject = std::string(40, 'a') + "!";
  for (const char* pattern : {"(a+)+$", "(a|aa)+$", "(\\w+\\s?)+$"}) {
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re) << pattern;
    auto r = re->find_all(subject);
    ASSERT_FALSE(r) << pattern;
    EXPECT_EQ(r.error().kind, ErrorKind::Limit) << pattern;
    EXPECT_FALSE(r.error().message.empty());
  }
  // Deep recursion is bounded too.
  auto deep = Regex::compile("(a(?1)?)");
  ASSERT_TRUE(deep);
  auto d = deep->find_all(std::string(2'000'000, 'a'));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Limit);
}

TEST(RegexErrors, InvalidSubjectIsRefused) {
  auto re = Regex::compile("a");
  ASSERT_TRUE(re);
  auto r = re->find_all("a\xFF");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidSubject);
  auto mid = re->find("éa", 1);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().kind, ErrorKind::InvalidSubject);
}

TEST(RegexCaptures, GroupsByIndexAndName) {
  auto re = Regex::compile("(?<first>\\w+) (x)?(\\w+)");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->capture_count(), 3u);
  EXPECT_EQ(re->group_index("first"), 1u);
  EXPECT_EQ(re->group_index("nope"), std::nullopt);
  int calls = 0;
  auto r = re->for_each("-- hello world", [&](const Captures& c) {
    ++calls;
    EXPECT_EQ(c.size(), 4u);
    EXPECT_EQ(c.whole(), (Span{3, 14}));
    EXPECT_EQ(c.text(0), "hello world");
    EXPECT_EQ(c.named_text("first"), "hello");
    EXPECT_EQ(c.group(2), std::nullopt);  // did not take part
    EXPECT_EQ(c.text(2), "");
    EXPECT_EQ(c.text(3), "world");
    EXPECT_EQ(c.group(9), std::nullopt);  // does not exist
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 1);
}

TEST(RegexReplace, ExpansionTable) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* result;
  };
  const Case cases[] = {
      {"(\\w+) (\\w+)", "one two three four", "$2 $1", "two one four three"},
      {"cat", "a cat", "$5", "a "},
      {"cat", "a cat", "$0", "a cat"},
      {"cat", "a cat", "$$5", "a $5"},
      {"cat", "a cat", "dog$", "a dog$"},
      {"cat", "a cat", "$ $. $-", "a $ $. $-"},
      {"(c)at", "a cat", "$1a", "a "},       // the name "1a", which does not exist
      {"(c)at", "a cat", "${1}a", "a ca"},   // braces separate the number
      {"(c)at", "a cat", "${1", "a ${1"},    // no closing brace: a plain "$"
      {"(c)at", "a cat", "${}", "a "},
      {"(?<w>c)at", "a cat", "[$w|${w}|$w_]", "a [c|c|]"},
      {"(c)at", "a cat", "$01$99999999999999999999999", "a c"},
      {"é", "éé", "<$0>", "<é><é>"},
  };
  for (const Case& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    auto r = re->replace_all(c.subject, c.replacement);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.result) << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexReplace, CountsEmptyMatchesAndCanInsertVerbatim) {
  auto re = Regex::compile("x*");
  ASSERT_TRUE(re);
  auto r = re->replace_all("éxé", "-");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "-é-é-");
  EXPECT_EQ(r->count, 3u);
  auto verbatim = Regex::compile("é")->replace_all("aéb", "$0", false);
  ASSERT_TRUE(verbatim);
  EXPECT_EQ(verbatim->text, "a$0b");
  EXPECT_EQ(verbatim->count, 1u);
}

TEST(RegexThreads, OneCompiledPatternServesSeveralThreads) {
  auto re = Regex::compile("(\\p{L}+)\\s+\\1", {.case_insensitive = true});
  ASSERT_TRUE(re);
  std::string subject;
  for (int i = 0; i < 2000; ++i) subject += "Le le chat chat noir ";
  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto r = re->find_all(subject);
      if (r && r->size() == 4000) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

}  // namespace
}  // namespace tamsel::regex
