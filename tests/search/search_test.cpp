/*
 * Runs searches over small books on disk and compares the hits with positions, previews and
 * matched text worked out by hand. A search test builds a Book from pairs of file name and text,
 * passes its root to test::search_at, and checks whether the result holds hits or an error before
 * reading either. Tables of cases cover the matching rules; separate tests cover previews, the
 * chapter list, errors, the cap on hits and the decoding of options from JSON. Lines count from 1,
 * while columns and match positions are byte offsets from 0, so a letter of two bytes moves what
 * follows it by two.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "core/unicode.h"
#include "search/search.h"

namespace tamsel::search {

// GoogleTest finds this by argument-dependent lookup, which does not follow into the unnamed
// namespace below, so it has to stand outside it. The matched text and preview_col are left out:
// two hits that differ only there print alike in a failure.
void PrintTo(const SearchHit& h, std::ostream* os) {
  *os << "{" << h.file << " line " << h.line << " col " << h.col << " [" << h.match_start << ","
      << h.match_end << ") \"" << h.preview << "\"}";
}

namespace {

using test::Book;

// The position part of a hit, so that the tables need not spell out file and preview. col counts
// bytes from the line's start, start and end count bytes from the chapter's start, and end is
// exclusive: "b" in "x\r\nab" is {2, 1, 4, 5}.
struct Span4 {
  uint64_t line, col, start, end;
  bool operator==(const Span4&) const = default;
};
void PrintTo(const Span4& s, std::ostream* os) {
  *os << "{" << s.line << "," << s.col << "," << s.start << "," << s.end << "}";
}

// Keeps the order of the hits, so comparing the result with a table row checks the order as well
// as the positions.
std::vector<Span4> spans(const std::vector<SearchHit>& hits) {
  std::vector<Span4> out;
  for (const auto& h : hits) out.push_back({h.line, h.col, h.match_start, h.match_end});
  return out;
}

// The braces fill SearchOptions by position, so this depends on its fields being declared in the
// order case_sensitive, whole_word, regex.
SearchOptions opts(bool case_sensitive, bool whole_word, bool regex) {
  return {case_sensitive, whole_word, regex};
}

// One row of a match table. expected lists all the hits in order; an empty list means that the
// search succeeds and finds nothing.
struct Case {
  const char* name;
  std::string text;
  std::string query;
  SearchOptions options;
  std::vector<Span4> expected;
};

// Whole word means a word boundary at both ends of the match, even for a query that ends in
// punctuation. "Mr." at byte 0 is followed by a space, so no boundary lies after its dot and it is
// no hit; at byte 14 the X right after the dot makes one. Empty matches count too, but not where a
// match has just ended: "a*" over "baaa" gives 0 to 0 and 1 to 4, and nothing at 4.
TEST(SearchProject, MatchTable) {
  const SearchOptions plain{};
  const Case cases[] = {
      {"whole word the", "the other the", "the", opts(false, true, false),
       {{1, 0, 0, 3}, {1, 10, 10, 13}}},
      {"substring without whole word", "the other", "the", plain, {{1, 0, 0, 3}, {1, 5, 5, 8}}},
      {"bytes after accented letters", "d\u00E9j\u00E0 vu", "vu", plain, {{1, 7, 7, 9}}},
      {"whole word accented", "d\u00E9j\u00E0 d\u00E9j\u00E0x", "d\u00E9j\u00E0",
       opts(false, true, false), {{1, 0, 0, 6}}},
      {"alternation with whole word", "cats hotdog bobcat dogs", "cat|dog", opts(false, true, true),
       {{1, 0, 0, 3}, {1, 8, 8, 11}}},
      {"Mr. with whole word", "Mr. Smith and Mr.X", "Mr.", opts(false, true, false),
       {{1, 14, 14, 17}}},
      {"literal dot", "a.b axb", "a.b", plain, {{1, 0, 0, 3}}},
      {"regex dot", "a.b axb", "a.b", opts(false, false, true), {{1, 0, 0, 3}, {1, 4, 4, 7}}},
      {"dot excludes line feed", "a\nb", "a.b", opts(false, false, true), {}},
      {"case folding accented capital", "\u00C9t\u00E9", "\u00E9", plain,
       {{1, 0, 0, 2}, {1, 3, 3, 5}}},
      {"case sensitive", "\u00C9t\u00E9 Word word", "word", opts(true, false, false),
       {{1, 11, 11, 15}}},
      {"kelvin sign folds to k", "\u212A k K", "k", plain, {{1, 0, 0, 3}, {1, 4, 4, 5}, {1, 6, 6, 7}}},
      {"sigma forms", "\u03A3\u03C3\u03C2", "\u03C3", plain, {{1, 0, 0, 2}, {1, 2, 2, 4}, {1, 4, 4, 6}}},
      {"caret at every line start", "ab\ncd\nef", "^.", opts(false, false, true),
       {{1, 0, 0, 1}, {2, 0, 3, 4}, {3, 0, 6, 7}}},
      {"dollar before line feed and at end", "ab\ncd", ".$", opts(false, false, true),
       {{1, 1, 1, 2}, {2, 1, 4, 5}}},
      {"dollar not before carriage return", "ab\r\ncd", "b$", opts(false, false, true), {}},
      {"carriage return counts in col", "x\r\nab", "b", plain, {{2, 1, 4, 5}}},
      {"caret after final line feed", "x\n", "^", opts(false, false, true),
       {{1, 0, 0, 0}, {2, 0, 2, 2}}},
      {"empty match rule", "baaa", "a*", opts(false, false, true), {{1, 0, 0, 0}, {1, 1, 1, 4}}},
      {"empty matches never split a character", "\u00E9", "x*", opts(false, false, true),
       {{1, 0, 0, 0}, {1, 2, 2, 2}}},
      {"eighteen special characters literal", "x #$&()*+-.?[]\\^{}|~ y", "#$&()*+-.?[]\\^{}|~",
       plain, {{1, 2, 2, 20}}},
      {"space query", "a b  c", " ", plain, {{1, 1, 1, 2}, {1, 3, 3, 4}, {1, 4, 4, 5}}},
      {"third line start", "a\nb\nc", "c", plain, {{3, 0, 4, 5}}},
  };
  // A new book for each row keeps the rows independent. A failed search ends the whole test at the
  // ASSERT, while wrong positions are only recorded and the later rows still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", c.text}});
    auto hits = test::search_at(book.root(), c.query, c.options);
    ASSERT_TRUE(hits) << hits.error().display();
    EXPECT_EQ(spans(*hits), c.expected);
  }
}

// A literal whole-word query is looked for as the literal and then tried between word
// boundaries at each place it is found: the hits are those of the same pattern searched as
// a regular expression, at the text's edges, beside apostrophes and dashes, beside letters
// and marks outside ASCII, with case folded beyond ASCII, and where the places overlap.
TEST(SearchProject, WholeWordLiteralTable) {
  // In "ba a a" the literal "a a" is first found at 1, where the b before it rules it out; the hit
  // at 3 overlaps that place, so the scan must not jump to the end of a rejected one. A hit can
  // also differ in length from the query: "kin" matches five bytes when its k is the three-byte
  // kelvin sign.
  const Case cases[] = {
      {"the whole text", "light", "light", opts(false, true, false), {{1, 0, 0, 5}}},
      {"at both edges", "light and light", "light", opts(false, true, false), {{1, 0, 0, 5}, {1, 10, 10, 15}}},
      {"inside words", "alight lights delight", "light", opts(false, true, false), {}},
      {"apostrophes and quotes", "light's 'light' l'light", "light", opts(false, true, false),
       {{1, 0, 0, 5}, {1, 9, 9, 14}, {1, 18, 18, 23}}},
      {"dash and line feed", "dark\u2014light\nlight", "light", opts(false, true, false),
       {{1, 7, 7, 12}, {2, 0, 13, 18}}},
      {"letters outside ASCII", "\u00E9light light\u00E4 \u65E5light light", "light", opts(false, true, false),
       {{1, 25, 25, 30}}},
      {"a combining mark after it", "light\u0301 light", "light", opts(false, true, false), {{1, 8, 8, 13}}},
      {"digits and underscore are word characters", "light1 _light light", "light", opts(false, true, false),
       {{1, 14, 14, 19}}},
      {"case folded", "LIGHT Light", "light", opts(false, true, false), {{1, 0, 0, 5}, {1, 6, 6, 11}}},
      {"case kept", "LIGHT Light light", "light", opts(true, true, false), {{1, 12, 12, 17}}},
      {"accented capitals", "\u00C9T\u00C9 \u00E9t\u00E9s", "\u00E9t\u00E9", opts(false, true, false), {{1, 0, 0, 5}}},
      {"kelvin sign", "\u212Ain kin skin", "kin", opts(false, true, false), {{1, 0, 0, 5}, {1, 6, 6, 9}}},
      {"sigma forms", "\u03A3\u0391\u03A3 \u03C3\u03B1\u03C2 \u03C3\u03B1\u03C2x", "\u03C3\u03B1\u03C2",
       opts(false, true, false), {{1, 0, 0, 6}, {1, 7, 7, 13}}},
      {"overlapping places", "ba a a", "a a", opts(false, true, false), {{1, 3, 3, 6}}},
      {"repeated letters", "aaa aa", "aa", opts(false, true, false), {{1, 4, 4, 6}}},
      {"query of punctuation", "Mr. Smith and Mr.X", "Mr.", opts(false, true, false), {{1, 14, 14, 17}}},
      {"query of two words", "salt rope, salt ropes", "salt rope", opts(false, true, false), {{1, 0, 0, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", c.text}});
    auto hits = test::search_at(book.root(), c.query, c.options);
    ASSERT_TRUE(hits) << hits.error().display();
    EXPECT_EQ(spans(*hits), c.expected);
    // Only the regex flag changes. Case and whole word stay as the row has them, so any difference
    // comes from the way the query is looked for.
    SearchOptions as_pattern = c.options;
    as_pattern.regex = true;
    // Escaping keeps the punctuation literal: unescaped, the dot of "Mr." would match any
    // character but a line feed.
    auto same = test::search_at(book.root(), regex::escape(c.query), as_pattern);
    ASSERT_TRUE(same) << same.error().display();
    // Compares whole hits, previews and matched text included, not just the four positions.
    EXPECT_EQ(*hits, *same);
  }
}

TEST(SearchProject, HitFieldsAndPreviews) {
  // The match starts at column 1000, beyond the 240 characters a preview keeps, so only the
  // matched text can show it.
  const std::string long_line = std::string(1000, 'x') + "needle";
  Book book({{"chapters/a.md", "first line\r\nsecond ab\ncd"},
             {"chapters/b.md", long_line + "\nnext"}},
            /*in_parts=*/true);
  auto hits = test::search_at(book.root(), "b\\ncd|needle|line", SearchOptions{false, false, true});
  ASSERT_TRUE(hits) << hits.error().display();
  // Each hit carries the text it matched, a match across a line end too, so that the find
  // panel reads no chapter for it.
  const std::vector<SearchHit> expected = {
      {"chapters/a.md", 1, 6, 6, 10, "first line\r", "line"},
      {"chapters/a.md", 2, 8, 20, 24, "second ab", "b\ncd"},
      {"chapters/b.md", 1, 1000, 1000, 1006, std::string(240, 'x'), "needle"},
  };
  EXPECT_EQ(*hits, expected);
  // The reply, written straight from the hits (the bridge) and through a Value (other callers).
  auto cd = test::search_at(book.root(), "CD");
  ASSERT_TRUE(cd);
  const std::string reply =
      R"([{"file":"chapters/a.md","line":3,"col":0,"match_start":22,"match_end":24,"preview":"cd","matched":"cd"}])";
  // Both ways of writing must give the same bytes, key order included.
  EXPECT_EQ(json::to_text(*cd), reply);
  EXPECT_EQ(json::write(json::encode(*cd)), reply);
}

// The find panel's previews: the stretch of the line its row draws around each match.
TEST(SearchProject, PreviewsAroundTheMatch) {
  // The match has 63 characters before it on this line but 65 bytes, which tells a count of
  // characters from a count of bytes. The preview takes the last 24 of them, 21 x, two accented
  // letters and a space, so it starts 60 - 21 = 39 into the line.
  const std::string far = std::string(60, 'x') + "\u00E9\u00E9 needle " + std::string(300, 'y');
  Book book({{"a.md", "a needle at the start\n" + far + "\n" + std::string(48, 'z') + "needle"}});
  auto hits = test::search_at(book.root(), "needle", SearchOptions{}, Previews::AroundMatch);
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 3u);
  // Hides the Case of the match tables inside this test. preview_col is where the preview starts,
  // measured from the start of its line.
  struct Case {
    std::string preview;
    uint64_t preview_col;
  };
  const Case expected[] = {
      // Near the line's start: from there, the whole short line.
      {"a needle at the start", 0},
      // Far along: 24 characters before the match (two of them of two bytes), 60 after.
      {std::string(21, 'x') + "\u00E9\u00E9 needle " + std::string(SEARCH_PREVIEW_AFTER_CHARS - 1, 'y'), 39},
      // 48 characters before the match still count as near.
      {std::string(48, 'z') + "needle", 0},
  };
  // The size check above has to be an ASSERT, since this loop indexes three hits without looking
  // again.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*hits)[i].preview, expected[i].preview) << i;
    EXPECT_EQ((*hits)[i].preview_col, expected[i].preview_col) << i;
    EXPECT_EQ((*hits)[i].matched, "needle");
  }
  // The reply names the preview's start only where it is not the line's.
  const std::string reply = json::to_text(*hits);
  // The closing brace in the searched text also pins preview_col as the last key of its hit.
  EXPECT_NE(reply.find("\"preview_col\":39}"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("\"preview_col\":0"), std::string::npos) << reply;
  // The whole-line previews stay as they were.
  auto lines = test::search_at(book.root(), "needle");
  // Without the Previews argument the preview is cut from the start of the line, wherever the
  // match stands, and preview_col stays 0.
  ASSERT_TRUE(lines);
  EXPECT_EQ((*lines)[1].preview, std::string(unicode::truncate_chars(far, SEARCH_PREVIEW_CHARS)));
  EXPECT_EQ((*lines)[1].preview_col, 0u);
}

// The line is 300 letters of two bytes each. The last one starts at 299 * 2 = 598, and a preview
// of 240 characters takes 480 bytes.
TEST(SearchProject, PreviewCountsCharactersNotBytes) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "\u00E9";
  Book book({{"c.md", line}});
  auto hits = test::search_at(book.root(), "\u00E9", SearchOptions{true, false, false});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 300u);
  EXPECT_EQ(hits->back().col, 598u);
  EXPECT_EQ(hits->back().preview.size(), 480u);
}

// The outside and badly encoded chapters contain "hit" as well, so reading either would add a file
// to the list. The second entry for a.md must give its hit again, after b.md, as hits follow the
// order of the chapter list.
TEST(SearchProject, ChapterWalk) {
  // Listed twice: searched twice. Deleted, escaping or not UTF-8: skipped silently.
  Book book({{"a.md", "hit"}, {"gone.md", ""}, {"../outside.md", "hit"}, {"bad.md", "hit \xff"},
             {"b.md", "hit"}, {"a.md", ""}});
  // remove returns false for a file that does not exist instead of throwing, so this line holds
  // whether or not Book wrote a file for the empty text.
  std::filesystem::remove(book.root() / "gone.md");
  auto hits = test::search_at(book.root(), "hit");
  ASSERT_TRUE(hits) << hits.error().display();
  std::vector<std::string> files;
  for (const auto& h : *hits) files.push_back(h.file);
  EXPECT_EQ(files, (std::vector<std::string>{"a.md", "b.md", "a.md"}));
}

// The project file is changed between searches of one root, and each search must reflect its
// present content, so a chapter list kept from an earlier search would fail here.
TEST(SearchProject, EachSearchFollowsTheProjectFileAsItIsNow) {
  Book book({{"a.md", "hit"}, {"b.md", "hit"}});
  const auto project_file = book.root() / "project.json";
  // Uses EXPECT because ASSERT returns without a value, which a lambda that returns a list cannot
  // do. The check on hits then keeps a failed search from being read.
  auto files_found = [&] {
    auto hits = test::search_at(book.root(), "hit");
    EXPECT_TRUE(hits) << hits.error().display();
    std::vector<std::string> files;
    if (hits)
      for (const auto& h : *hits) files.push_back(h.file);
    return files;
  };
  EXPECT_EQ(files_found(), (std::vector<std::string>{"a.md", "b.md"}));

  // Rewritten in place at once with the chapters swapped: same size, same inode, and
  // likely the same timestamps.
  std::string text = test::get(project_file);
  std::string swapped = text;
  // Flips the letter before each ".md", a to b and b to a, which leaves the length unchanged.
  // Stepping on by 3 passes the suffix just handled; without it find would return the same place
  // for ever.
  for (std::size_t at = 0; (at = swapped.find(".md", at)) != std::string::npos; at += 3)
    swapped[at - 1] = swapped[at - 1] == 'a' ? 'b' : 'a';
  {
    // Opening for both reading and writing does not truncate, so the bytes are overwritten in the
    // same file. The enclosing block closes the stream, which flushes it before the next search
    // reads the file.
    std::fstream f(project_file, std::ios::in | std::ios::out | std::ios::binary);
    f.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
  }
  EXPECT_EQ(files_found(), (std::vector<std::string>{"b.md", "a.md"}));

  // A project file that no longer parses must fail the search, not fall back on the chapters known
  // from before.
  test::put(project_file, "{");
  auto broken = test::search_at(book.root(), "hit");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Json);

  test::put(project_file, text);
  EXPECT_EQ(files_found(), (std::vector<std::string>{"a.md", "b.md"}));
  // The chapters are still in place here, yet without the project file there is no list to search,
  // and that is an error and not an empty result.
  std::filesystem::remove(project_file);
  EXPECT_FALSE(test::search_at(book.root(), "hit"));
}

// An empty query succeeds with no hits: it is neither an error nor a pattern that matches between
// all characters.
TEST(SearchProject, EmptyQueryLooksAtNothing) {
  Book book({{"a.md", "text"}});
  auto hits = test::search_at(book.root(), "");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

// Three ways to fail before any chapter is matched: a pattern that does not compile, a folder
// without project.json, and a project.json that does not parse.
TEST(SearchProject, Errors) {
  Book book({{"a.md", "text"}});
  auto bad = test::search_at(book.root(), "(", SearchOptions{false, false, true});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_TRUE(bad.error().display().starts_with("invalid argument: invalid search pattern: "))
      << bad.error().display();
  // Some reason must follow the fixed prefix, but its wording is left open.
  EXPECT_GT(bad.error().display().size(), std::string("invalid argument: invalid search pattern: ").size());

  testing::TempDir empty;
  auto none = test::search_at(empty.path(), "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + empty.path().string());

  // The same folder now has a project file, so the error moves from the missing file to its broken
  // JSON.
  test::put(empty.path() / "project.json", "{");
  auto broken = test::search_at(empty.path(), "x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Json);
}

// The nested repeats can split a run of a's in exponentially many ways, and the final b makes the
// $ fail after each of them. A backtracking engine gives up only at its limit, and that failure
// carries the same prefix as a pattern that does not compile.
TEST(SearchProject, MatchLimitIsInvalidPattern) {
  Book book({{"a.md", std::string(5000, 'a') + "b"}});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = test::search_at(book.root(), "(a+)+$", SearchOptions{false, false, true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("invalid argument: invalid search pattern: "))
      << r.error().display();
  // Not a timing target: only a guard that the limits are in force at all.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(SearchProject, HitCapStopsBeforeLaterChapters) {
  // 6000 hits, more than the cap, each two bytes after the last: hit number i, counted from 0,
  // starts at byte 2 * i.
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "x ";
  Book book({{"a.md", many}, {"b.md", "x"}});
  // The later chapter is a FIFO: opening it for reading would block, and a reader
  // waiting on it is visible to a non-blocking writer.
  const auto fifo = book.root() / "b.md";
  // mkfifo fails when the path already exists, so the chapter's regular file has to go first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Shared between this thread and the watcher, hence atomic.
  std::atomic<bool> done{false}, opened{false};
  std::thread watch([&] {
    while (!done) {
      // For a FIFO, this open fails at once while no process has it open for reading and succeeds
      // as soon as one does. That makes a success proof that the search went on to b.md.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {  // somebody is reading: let them finish with an empty text
        opened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto hits = test::search_at(book.root(), "x");
  // Must come before the join, as the watcher loops until it is set. Both come before the first
  // ASSERT, because leaving the test with a joinable thread would terminate the program.
  done = true;
  watch.join();
  ASSERT_TRUE(hits) << hits.error().display();
  // One hit beyond the cap is returned; its index is SEARCH_MAX_HITS, so it starts at twice that
  // number.
  EXPECT_EQ(hits->size(), SEARCH_MAX_HITS + 1);
  EXPECT_EQ(hits->back().file, "a.md");
  EXPECT_EQ(hits->back().match_start, 2u * SEARCH_MAX_HITS);
  EXPECT_FALSE(opened);
}

// Options decode from an object or from an array read by position. Missing fields stay false and
// unknown keys are ignored, but a fourth array element, a repeated key, or a number or null in
// place of a boolean is an error.
TEST(SearchOptionsJson, Decoding) {
  struct D {
    const char* text;
    std::optional<SearchOptions> expected;  // nothing: a decoding error
  };
  const D cases[] = {
      {R"({})", SearchOptions{}},
      {R"({"case_sensitive":true,"other":5})", SearchOptions{true, false, false}},
      {R"({"regex":true,"whole_word":true})", SearchOptions{false, true, true}},
      {R"([])", SearchOptions{}},
      {R"([true])", SearchOptions{true, false, false}},
      {R"([false,true,true])", SearchOptions{false, true, true}},
      {R"([true,true,true,true])", std::nullopt},
      {R"({"regex":true,"regex":false})", std::nullopt},
      {R"({"regex":1})", std::nullopt},
      {R"({"regex":null})", std::nullopt},
      {R"("x")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    // Each text must parse, even the one with a repeated key, so the refusals in the table come
    // from decoding the options and not from the JSON parser.
    ASSERT_TRUE(v);
    auto r = json::from_value<SearchOptions>(*v);
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.expected);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

}  // namespace
}  // namespace tamsel::search
