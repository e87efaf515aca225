/*
 * Checks what a replace writes into the chapter files, what it reports, and what it leaves alone
 * when a step fails. The tests build a book in a temporary folder, open it for each call, run the
 * replace with a backup function that records its input, and then compare the result, the files on
 * disk and the backups taken. The backup function can also refuse chosen files, which drives the
 * failure paths. A project-wide replace lists a chapter it could not back up, read or write and
 * goes on with the others, while a bad query fails the whole call. The replace of a single match
 * returns such failures as its error.
 */
#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "fixture.h"
#include "search/search.h"

namespace tamsel::search {
namespace {

using test::Book;

// Records every backup; fails for the file names in `refuse`.
struct Backups {
  struct Entry {
    std::string name;
    std::string text;
  };
  std::vector<Entry> taken;
  std::vector<std::string> refuse;
  // The returned function keeps a pointer to this object, so the object must outlive each replace
  // it is passed to and must not be moved in between.
  BackupFn fn() {
    return [this](const fs::Folder&, std::string_view name,
                  std::string_view text) -> AppResult<void> {
      // Refusal comes before recording, so a refused name does not appear in `taken`. Names are
      // compared as the backup gets them, without the folder: "a.md" stands for "chapters/a.md".
      for (const auto& r : refuse)
        if (r == name) return fail(AppError::io("disk full"));
      // The views are copied into strings because the text they point to belongs to the caller and
      // may be gone when the test looks at it.
      taken.push_back({std::string(name), std::string(text)});
      return {};
    };
  }
};

// The options are given by position: match case, whole word, regular expression.
const SearchOptions kRegex{false, false, true};
const SearchOptions kLiteral{};

TEST(ReplaceProject, ReportAndFiles) {
  Book book({{"chapters/a.md", "cat and cat"}, {"chapters/b.md", "dog"}, {"chapters/c.md", "cat"}});
  Backups b;
  auto r = replace_project_command(test::folder_of(book.root()), "cat", "lion", std::nullopt, std::nullopt,
                                   b.fn());
  ASSERT_TRUE(r) << r.error().display();
  // Chapters come in structure order, and b.md, which has no match, is not listed. The total of 3
  // is 2 from a.md and 1 from c.md.
  EXPECT_EQ(json::write(*r),
            R"({"files_changed":2,"replacements":3,"per_file":[["chapters/a.md",2],["chapters/c.md",1]]})");
  EXPECT_EQ(book.text("chapters/a.md"), "lion and lion");
  EXPECT_EQ(book.text("chapters/b.md"), "dog");
  EXPECT_EQ(book.text("chapters/c.md"), "lion");
  // Only the chapters that change are backed up, with the text they had before the write.
  ASSERT_EQ(b.taken.size(), 2u);
  EXPECT_EQ(b.taken[0].name, "a.md");
  EXPECT_EQ(b.taken[0].text, "cat and cat");
  EXPECT_EQ(b.taken[1].name, "c.md");
  EXPECT_FALSE(std::filesystem::exists(book.root() / "chapters/a.md.tmp"));
}

TEST(ReplaceProject, Expansion) {
  struct E {
    const char* name;
    std::string query;
    std::string replacement;
    SearchOptions options;
    std::string expected;
  };
  const std::string text = "alpha beta";
  // In a regular expression replace, a name after a dollar takes the longest run it can: "$1a"
  // asks for a group "1a", which does not exist and gives nothing, while "${1}a" ends the name at
  // the brace and gives "alphaa". "$$" gives one dollar, and a dollar that starts no complete name
  // stays as it is. A literal replace expands nothing.
  const E cases[] = {
      {"swap groups", "(\\w+) (\\w+)", "$2 $1", kRegex, "beta alpha"},
      {"missing group is empty", "alpha", "[$5]", kRegex, "[] beta"},
      {"group zero", "alpha", "<$0>", kRegex, "<alpha> beta"},
      {"double dollar", "alpha", "$$5", kRegex, "$5 beta"},
      {"dollar before space", "alpha", "a$ b", kRegex, "a$ b beta"},
      {"trailing dollar", "alpha", "x$", kRegex, "x$ beta"},
      {"longest name run", "(alpha)", "[$1a]", kRegex, "[] beta"},
      {"braced number", "(alpha)", "[${1}a]", kRegex, "[alphaa] beta"},
      {"named group", "(?<w>alpha)", "${w}!", kRegex, "alpha! beta"},
      {"unclosed brace", "alpha", "${1", kRegex, "${1 beta"},
      {"literal mode keeps dollars", "alpha", "$5 $0 $$", kLiteral, "$5 $0 $$ beta"},
      {"empty replacement deletes", "a", "", kLiteral, "lph bet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"a.md", text}});
    Backups b;
    auto r = replace_project(test::folder_of(book.root()), c.query, c.replacement, c.options, std::nullopt, b.fn());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(book.text("a.md"), c.expected);
  }
}

TEST(ReplaceProject, EmptyMatchesAreReplacedLikeSearchHits) {
  Book book({{"a.md", "ab"}});
  Backups b;
  // The search must run first, since the replace changes the text it would count in.
  auto hits = test::search_at(book.root(), "x*", kRegex);
  ASSERT_TRUE(hits);
  auto r = replace_project(test::folder_of(book.root()), "x*", "-", kRegex, std::nullopt, b.fn());
  ASSERT_TRUE(r) << r.error().display();
  // "x*" matches the empty text at offsets 0, 1 and 2 of "ab", so three dashes go in and no letter
  // is lost.
  EXPECT_EQ(book.text("a.md"), "-a-b-");
  EXPECT_EQ(r->replacements, hits->size());
}

// The replace changes exactly what the search finds, for every kind of query: each hit's
// bytes and nothing else.
TEST(ReplaceProject, ChangesWhatTheSearchFinds) {
  struct C {
    const char* name;
    std::string query;
    SearchOptions options;
  };
  // The offsets of the hits are bytes, and the two-byte letters in the middle make a mix-up of
  // bytes and characters show in the result.
  const std::string text = "Cat cat concat CAT\ncat-cat \u00e9cat cat\u00e9 catalogue\ncat";
  const C cases[] = {
      {"literal folded", "cat", kLiteral},
      {"literal by case", "cat", {true, false, false}},
      {"whole word folded", "cat", {false, true, false}},
      {"whole word by case", "CAT", {true, true, false}},
      {"whole word regex", "c.t", {false, true, true}},
      {"regex across lines", "t\\nc", kRegex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"a.md", text}});
    auto hits = test::search_at(book.root(), c.query, c.options);
    ASSERT_TRUE(hits) << hits.error().display();
    // Without a hit the expected text would equal the old one, and the case would prove nothing.
    ASSERT_FALSE(hits->empty());
    std::string expected;
    std::size_t copied = 0;
    // Builds the expected text from the hits alone: the bytes between the last hit and this one,
    // then "#". For the folded "cat", hits 0-3 and 4-7 give "#" and then "# #". This needs hits in
    // rising order that do not overlap, or the subtraction would wrap around.
    for (const auto& h : *hits) {
      expected += text.substr(copied, h.match_start - copied) + "#";
      copied = h.match_end;
    }
    // The text after the last hit is kept as well.
    expected += text.substr(copied);
    Backups b;
    auto r = replace_project(test::folder_of(book.root()), c.query, "#", c.options, std::nullopt, b.fn());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->replacements, hits->size());
    EXPECT_EQ(book.text("a.md"), expected);
  }
}

TEST(ReplaceProject, Scopes) {
  Book book({{"a.md", "x"}, {"b.md", "x"}});
  Backups b;
  // An empty list of files means no chapter, not the whole book.
  const ReplaceScope none{ReplaceScope::Kind::Files, {}};
  // Scope names must be spelled as the chapter list spells them: "./a.md" does not select "a.md".
  // An unknown name is passed over without an error.
  const ReplaceScope unknown{ReplaceScope::Kind::Files, {"zzz.md", "./a.md"}};
  for (const auto& scope : {none, unknown}) {
    auto r = replace_project(test::folder_of(book.root()), "x", "y", std::nullopt, scope, b.fn());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ReplaceReport{});
  }
  // The replacement contains the query, so a second pass over b.md would show as "xxxx".
  const ReplaceScope twice{ReplaceScope::Kind::Files, {"b.md", "b.md"}};
  auto r = replace_project(test::folder_of(book.root()), "x", "xx", std::nullopt, twice, b.fn());
  ASSERT_TRUE(r);
  // The fields are files changed, replacements, the count per file, and the chapters left
  // unchanged.
  EXPECT_EQ(*r, (ReplaceReport{1, 1, {{"b.md", 1}}, {}}));
  EXPECT_EQ(book.text("a.md"), "x");
  EXPECT_EQ(book.text("b.md"), "xx");
}

TEST(ReplaceProject, ChapterListedTwiceIsChangedOnce) {
  // Three entries lead to the same file, one of them by another spelling. The empty texts are not
  // written, because the fixture writes a file only if it does not exist yet.
  Book book({{"a.md", "a"}, {"b.md", "b"}, {"a.md", ""}, {"./a.md", ""}});
  Backups b;
  auto r = replace_project(test::folder_of(book.root()), "a", "aa", std::nullopt, std::nullopt, b.fn());
  ASSERT_TRUE(r) << r.error().display();
  // A second pass would have made this "aaaa".
  EXPECT_EQ(book.text("a.md"), "aa");
  EXPECT_EQ(*r, (ReplaceReport{1, 1, {{"a.md", 1}}, {}}));
  // A second backup would have saved text that was already replaced.
  EXPECT_EQ(b.taken.size(), 1u);
}

TEST(ReplaceProject, NoMatchTouchesNothing) {
  Book book({{"a.md", "text"}});
  Backups b;
  auto r = replace_project(test::folder_of(book.root()), "zzz", "y", std::nullopt, std::nullopt, b.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ReplaceReport{});
  EXPECT_TRUE(b.taken.empty());
}

TEST(ReplaceProject, FailedBackupSkipsThatChapter) {
  Book book({{"chapters/a.md", "x"}, {"chapters/b.md", "x"}});
  Backups b;
  // The backup is refused by its bare name, while the report below names the chapter by its path
  // in the book.
  b.refuse = {"a.md"};
  auto r = replace_project(test::folder_of(book.root()), "x", "y", std::nullopt, std::nullopt, b.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ReplaceReport{1, 1, {{"chapters/b.md", 1}},
                               {{"chapters/a.md", UnchangedChapter::Reason::BackupFailed, "io: disk full"}}}));
  EXPECT_EQ(book.text("chapters/a.md"), "x");
  EXPECT_EQ(book.text("chapters/b.md"), "y");
}

// A replace that changed nothing, or not every chapter it should have, says which chapters
// were left and why, beside the fields the page already reads.
TEST(ReplaceProject, TheReplyNamesEveryChapterLeftUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::string> refuse;  // backups that fail
    bool b_missing;
    std::string reply;
    std::size_t size_limit = 0;  // the largest file the disk takes, when set
  };
  // "unchanged" is in the reply only when a chapter was left, as the third case shows. A chapter
  // that cannot be read is named even though its text might have held no match. In the last case
  // the limit is 10 bytes: "lion and lion" needs 13 and is refused, while "lion" needs 4 and is
  // written.
  const Case cases[] = {
      {"every backup fails", {"a.md", "c.md"}, false,
       R"({"files_changed":0,"replacements":0,"per_file":[],"unchanged":[)"
       R"({"file":"chapters/a.md","reason":"backup_failed","error":"io: disk full"},)"
       R"({"file":"chapters/c.md","reason":"backup_failed","error":"io: disk full"}]})"},
      {"one missing, one backup failing", {"c.md"}, true,
       R"({"files_changed":1,"replacements":2,"per_file":[["chapters/a.md",2]],"unchanged":[)"
       R"j({"file":"chapters/b.md","reason":"unreadable","error":"io: No such file or directory (os error 2)"},)j"
       R"({"file":"chapters/c.md","reason":"backup_failed","error":"io: disk full"}]})"},
      {"nothing left", {}, false,
       R"({"files_changed":2,"replacements":3,"per_file":[["chapters/a.md",2],["chapters/c.md",1]]})"},
      {"one the disk refuses", {}, false,
       R"({"files_changed":1,"replacements":1,"per_file":[["chapters/c.md",1]],"unchanged":[)"
       R"j({"file":"chapters/a.md","reason":"write_failed","error":"io: File too large (os error 27)"}]})j",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", "cat and cat"}, {"chapters/b.md", "dog"}, {"chapters/c.md", "cat"}});
    // The file goes after the book is built, so project.json still lists it.
    if (c.b_missing) std::filesystem::remove(book.root() / "chapters/b.md");
    Backups b;
    b.refuse = c.refuse;
    std::optional<testing::FileSizeLimit> limit;
    // The limit starts only after the fixture has written its files, since "cat and cat" is itself
    // longer than 10 bytes.
    if (c.size_limit) limit.emplace(c.size_limit);
    auto r = replace_project_command(test::folder_of(book.root()), "cat", "lion", std::nullopt, std::nullopt, b.fn());
    // Lifted as soon as the replace returns, so that nothing else the test writes falls under it.
    limit.reset();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json::write(*r), c.reply);
  }
}

TEST(ReplaceProject, LimitHitChangesNoFile) {
  // The first chapter matches at once; the second makes the engine give up.
  Book book({{"a.md", "aaa"}, {"b.md", std::string(5000, 'a') + "b"}});
  Backups b;
  // The nested repeats can split a run of letters in a great many ways. "aaa" matches at the first
  // try, but in b.md the final "b" makes the engine try one split after another until it reaches
  // its limit.
  auto r = replace_project(test::folder_of(book.root()), "(a+)+$", "z", kRegex, std::nullopt, b.fn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("invalid argument: invalid search pattern: "))
      << r.error().display();
  // a.md had a match and comes first, yet it is untouched: the chapters are all matched before the
  // first backup or write. A change that wrote each chapter as it was matched would fail here.
  EXPECT_EQ(book.text("a.md"), "aaa");
  EXPECT_TRUE(b.taken.empty());
}

TEST(ReplaceProject, Errors) {
  Backups b;
  // The chapter holds the very text of the bad pattern, so falling back to a literal search would
  // change it and be seen.
  Book book({{"a.md", "("}});
  auto empty = replace_project(test::folder_of(book.root()), "", "x", std::nullopt, std::nullopt, b.fn());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid argument: query cannot be empty");
  auto bad = replace_project(test::folder_of(book.root()), "(", "x", kRegex, std::nullopt, b.fn());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("invalid argument: invalid search pattern: "));
  EXPECT_EQ(book.text("a.md"), "(");
  testing::TempDir not_project;
  // A folder without project.json does not open as a book.
  auto np = project::open_book(not_project.path());
  ASSERT_FALSE(np);
  EXPECT_EQ(np.error().display(), "invalid argument: not a Tamsel project (missing project.json): " +
                                      not_project.path().string());
}

TEST(ReplaceOneMatch, ReplacesCheckedRange) {
  Book book({{"chapters/a.md", "d\u00E9j\u00E0 vu"}});
  Backups b;
  // Offsets count bytes of UTF-8: the two accented letters take two bytes each, so "vu" starts at
  // 7 and ends before 9. The replacement "$5" goes in as it stands, for a single match expands no
  // groups.
  auto r = replace_one_match_command(test::folder_of(book.root()), "chapters/a.md", 7, 9, "vu", "$5",
                                     b.fn());
  ASSERT_TRUE(r) << r.error().display();
  // Success has nothing to tell, so the reply is a JSON null.
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(book.text("chapters/a.md"), "d\u00E9j\u00E0 $5");
  ASSERT_EQ(b.taken.size(), 1u);
  EXPECT_EQ(b.taken[0].name, "a.md");
  EXPECT_EQ(b.taken[0].text, "d\u00E9j\u00E0 vu");
  // An empty range inserts.
  ASSERT_TRUE(replace_one_match(test::folder_of(book.root()), "chapters/a.md", 0, 0, "", ">", b.fn()));
  EXPECT_EQ(book.text("chapters/a.md"), ">d\u00E9j\u00E0 $5");
}

TEST(ReplaceOneMatch, Refusals) {
  const std::string text = "d\u00E9j\u00E0 vu";
  struct R {
    const char* name;
    uint64_t start, end;
    std::string expected;
    std::string message;
  };
  // The text is 9 bytes long, with the accented letters at bytes 1-2 and 4-5. An offset of 2 thus
  // falls inside a character, and an end of 10 lies past the text. A range that is well formed but
  // holds other text than expected gets a message of its own, which asks for a new search.
  const R cases[] = {
      {"end before start", 5, 4, "", "invalid argument: invalid match range"},
      {"splits a character", 2, 3, "", "invalid argument: invalid match range"},
      {"end splits a character", 0, 2, "d", "invalid argument: invalid match range"},
      {"other text there", 7, 9, "va",
       "invalid argument: match no longer at this offset \u2014 re-run search"},
      {"beyond the end", 7, 10, "vu!",
       "invalid argument: match offsets out of range \u2014 re-run search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"a.md", text}});
    Backups b;
    auto r = replace_one_match(test::folder_of(book.root()), "a.md", c.start, c.end, c.expected, "X", b.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(book.text("a.md"), text);
    // The range is checked before the backup, so a refused call leaves no needless one.
    EXPECT_TRUE(b.taken.empty());
  }
  Backups b;
  Book book({{"a.md", "abc"}});
  // Here only the order is wrong: 3 and 2 both lie within "abc" and between characters. In the
  // first case of the table, offset 5 also splits a character.
  auto early = replace_one_match(test::folder_of(book.root()), "a.md", 3, 2, "", "X", b.fn());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), "invalid argument: invalid match range");
}

TEST(ReplaceOneMatch, FailedBackupChangesNothing) {
  Book book({{"a.md", "abc"}});
  Backups b;
  b.refuse = {"a.md"};
  auto r = replace_one_match(test::folder_of(book.root()), "a.md", 0, 1, "a", "X", b.fn());
  ASSERT_FALSE(r);
  // The backup's own error comes back as the result, where a project-wide replace would put it in
  // its report.
  EXPECT_EQ(r.error().display(), "io: disk full");
  EXPECT_EQ(book.text("a.md"), "abc");
}

TEST(ReplaceOneMatch, PathAndReadErrors) {
  Book book({{"a.md", "abc"}});
  Backups b;
  auto esc = replace_one_match(test::folder_of(book.root()), "../x.md", 0, 0, "", "X", b.fn());
  ASSERT_FALSE(esc);
  EXPECT_EQ(esc.error().display(), "invalid argument: path escapes project root: ../x.md");
  auto missing = replace_one_match(test::folder_of(book.root()), "none.md", 0, 0, "", "X", b.fn());
  ASSERT_FALSE(missing);
  // Only the kind is compared, as the wording of a read error comes from the system.
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
}

// The name is the part after the last slash. Where that part is empty, or is not valid UTF-8 like
// the byte 0xFF, "chapter.md" stands in for it.
TEST(BackupFileName, LastComponent) {
  EXPECT_EQ(backup_file_name("chapters/001-one.md"), "001-one.md");
  EXPECT_EQ(backup_file_name("one.md"), "one.md");
  EXPECT_EQ(backup_file_name("chapters/"), "chapter.md");
  EXPECT_EQ(backup_file_name("chapters/\xff.md"), "chapter.md");
}

TEST(ReplaceScopeJson, Decoding) {
  struct D {
    const char* text;
    std::optional<ReplaceScope> expected;
  };
  // The order of keys does not matter and unknown keys are ignored. With "all" even a "files" of
  // the wrong type is passed over, but with "files" it must be there and be an array of strings. A
  // case without an expected scope must fail to decode.
  const D cases[] = {
      {R"({"kind":"all","files":3})", ReplaceScope{}},
      {R"({"files":["a"],"kind":"files","x":1})", ReplaceScope{ReplaceScope::Kind::Files, {"a"}}},
      {R"({"kind":"files","files":[]})", ReplaceScope{ReplaceScope::Kind::Files, {}}},
      {R"({"kind":"files"})", std::nullopt},
      {R"({"kind":"some"})", std::nullopt},
      {R"({"files":[]})", std::nullopt},
      {R"({"kind":"files","files":[1]})", std::nullopt},
      {R"("all")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    // Each text is valid JSON, so a refusal below comes from the decoding and not from the parser.
    ASSERT_TRUE(v);
    auto r = json::from_value<ReplaceScope>(*v);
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

namespace tamsel::search {
namespace {

// A chapter whose new text the disk refuses is left as it was and named; the others are
// changed, and no temporary file is left behind.
TEST(ReplaceProject, AChapterTheDiskRefusesIsLeftAndNamed) {
  Book book({{"a.md", "x"}, {"b.md", std::string(100, 'x')}});
  // A folder left at the old temporary name of a.md is never used, and the new text of
  // b.md cannot be written whole (past the file size limit).
  std::filesystem::create_directory(book.root() / "a.md.tmp");
  Backups b;
  // Declared outside the block so that the result is still there once the limit is gone.
  AppResult<ReplaceReport> r;
  {
    // In force only inside this block: b.md would need 100 bytes and is refused, a.md needs one.
    testing::FileSizeLimit limit(50);
    r = replace_project(test::folder_of(book.root()), "x", "y", std::nullopt, std::nullopt, b.fn());
  }
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->files_changed, 1u);
  EXPECT_EQ(r->per_file, (std::vector<FileReplacements>{{"a.md", 1}}));
  ASSERT_EQ(r->unchanged.size(), 1u);
  EXPECT_EQ(r->unchanged[0].file, "b.md");
  EXPECT_EQ(r->unchanged[0].reason, UnchangedChapter::Reason::WriteFailed);
  EXPECT_TRUE(r->unchanged[0].error.starts_with("io: ")) << r->unchanged[0].error;
  EXPECT_EQ(book.text("a.md"), "y");
  // The old text is whole, not cut at 50 bytes, so the failed write did not go into the chapter
  // itself.
  EXPECT_EQ(book.text("b.md"), std::string(100, 'x'));
  // Every temporary file made was removed again.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(book.root())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // project.json, a.md, b.md and the stale folder
  EXPECT_TRUE(std::filesystem::is_directory(book.root() / "a.md.tmp"));
}

}  // namespace
}  // namespace tamsel::search
