/*
 * Tests how questions about word counts and reading time are answered from a book, and how the
 * pieces under those answers behave. The answer tests write a real project into a temporary
 * directory, add chapter files, open the folder and compare the reply text and its trace. The
 * helper tests call the formatting, chapter choice, request text, outline and JSON reading
 * functions directly with small in-memory inputs. The last two tests open a folder, redirect its
 * path to another book, and check that results still come from the folder opened first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assistant/assistant.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;
using project::ChapterNode;
using project::PartNode;
using project::StructureNode;

// Gives n one-letter words on one line, so counts follow from n: n words, one paragraph, and 2n -
// 1 characters with the separating spaces. words(1950) is 3,899 characters; words(0) is the empty
// string.
std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

// Fills in only title and file. The other fields keep their defaults, and the outline test shows
// that an unset status prints as draft.
StructureNode chapter(std::string title, std::string file) {
  ChapterNode c;
  c.title = std::move(title);
  c.file = std::move(file);
  return c;
}

// A project on disk that lasts as long as the object. Construction writes the project but not its
// chapter texts; a test adds those with put, and one left out makes a manuscript count fail.
class Book {
 public:
  explicit Book(std::vector<StructureNode> structure) {
    project::Project p;
    p.title = "Book";
    p.structure = std::move(structure);
    auto w = project::write_project(dir_.path(), p);
    // A constructor can't use the ASSERT macros, which return from the enclosing function, so the
    // failure is recorded and construction goes on.
    if (!w) ADD_FAILURE() << w.error().display();
  }
  // Creates parent directories first, because opening an output stream doesn't. Binary mode keeps
  // line ends as given, and the temporary stream closes at the end of the statement, so the text
  // is on disk before the next read.
  void put(const std::string& rel, const std::string& text) {
    stdfs::create_directories((dir_.path() / rel).parent_path());
    std::ofstream(dir_.path() / rel, std::ios::binary) << text;
  }
  std::string path() const { return dir_.path().string(); }
  // The book, opened for each call as its command opens it.
  fs::Folder folder() const { return tamsel::testing::book_folder(dir_.path()); }

 private:
  testing::TempDir dir_;
};

// A conversation of one user message, with its last two members left empty.
std::vector<ChatInMessage> ask(std::string text) { return {ChatInMessage{"user", std::move(text), {}, {}}}; }

// The sample book: Arrival (1,950), Crossing (2,000) and Harbour open with 8,395 unsaved
// words (10 on disk).
struct SampleBook {
  // The sizes sit on the limits the questions use: 1,950 is below 2,000 but not above 1,950, and
  // 2,000 is not below 2,000. The total is 1,950 + 2,000 + 8,395 = 12,345.
  SampleBook()
      : book({chapter("Arrival", "chapters/001-arrival.md"), chapter("Crossing", "chapters/002-crossing.md"),
              chapter("Harbour", "chapters/003-harbour.md")}) {
    book.put("chapters/001-arrival.md", words(1950));
    book.put("chapters/002-crossing.md", words(2000));
    // Differs from the editor text on purpose: a count that read the disk for Harbour would total
    // 3,960 instead of 12,345.
    book.put("chapters/003-harbour.md", words(10));
    open.activeFile = "chapters/003-harbour.md";
    open.activeTitle = "Harbour";
    open.activeText = words(8395);
  }
  // Asks one question with Harbour open. The result has two layers, a failure or an optional
  // answer, and both must be passed before the double dereference. Either problem is recorded and
  // an empty message returned, so the caller's loop carries on with the next question.
  ChatOutMessage answer(const std::string& q) {
    // Works on a copy, so the question typed for one call doesn't stay in the shared context for
    // the next.
    VeyraActiveContext c = open;
    c.userText = q;
    auto a = answer_metric_question(book.folder(), ask(q), c);
    if (!a) {
      ADD_FAILURE() << a.error().display();
      return {};
    }
    if (!*a) {
      ADD_FAILURE() << "no answer for " << q;
      return {};
    }
    return **a;
  }
  Book book;
  VeyraActiveContext open;
};

TEST(MetricAnswers, SampleBookQuestions) {
  SampleBook s;
  struct Case {
    std::string q, content;
    std::vector<std::string> trace;
  };
  // Expected figures follow from the fixture. Characters add up as 3,899 + 3,999 + 16,789 =
  // 24,687, and the minutes fit 250 words a minute rounded up: 12,345 / 250 = 49.38 gives 50.
  // Harbour is open, so "last chapter" means the one before it, Crossing, and "next chapter" finds
  // nothing. Chapter 12 is out of range and gets a refusal, while chapter 0 falls back to the open
  // chapter. The unsaved text line appears in the trace only when Harbour was measured.
  const Case cases[] = {
      {"how many words in the book",
       "The manuscript is 12,345 words across 3 chapters, about 50 minutes of reading time.",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"which chapters are under 2,000 words", "1 chapter is below 2,000 words: Arrival (1,950).",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"which chapters are over 1950 words",
       "2 chapters are above 1,950 words: Crossing (2,000), Harbour (8,395).",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"list chapters shorter than 10 words", "No chapters are below 10 words.",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"compare chapter 1 and chapter 2",
       "Arrival is 1,950 words and 1 paragraphs; Crossing is 2,000 words and 1 paragraphs. Arrival is 50 "
       "words shorter and 0 paragraphs more.",
       {"Compared Arrival and Crossing metrics"}},
      {"compare chapter 2 with this one",
       "Crossing is 2,000 words and 1 paragraphs; Harbour is 8,395 words and 1 paragraphs. Crossing is "
       "6,395 words shorter and 0 paragraphs more.",
       {"Compared Crossing and Harbour metrics", "Used unsaved editor text"}},
      {"compare chapter 3 and the previous chapter",
       "Harbour is 8,395 words and 1 paragraphs; Crossing is 2,000 words and 1 paragraphs. Harbour is "
       "6,395 words longer and 0 paragraphs more.",
       {"Compared Harbour and Crossing metrics", "Used unsaved editor text"}},
      {"Who wields the sword? How many times?", "Harbour is 8,395 words, about 34 minutes of reading time.",
       {"Checked Harbour metrics", "Used unsaved editor text"}},
      {"how many words in chapter 12", "I could not tell which chapter to measure. Open a chapter, or name one.",
       {"Checked project outline"}},
      {"how long is this chapter", "Harbour is 8,395 words, about 34 minutes of reading time.",
       {"Checked Harbour metrics", "Used unsaved editor text"}},
      {"how many words in chapter 0", "Harbour is 8,395 words, about 34 minutes of reading time.",
       {"Checked Harbour metrics", "Used unsaved editor text"}},
      {"how many words in the last chapter", "Crossing is 2,000 words, about 8 minutes of reading time.",
       {"Checked Crossing metrics"}},
      {"how many words in the book up to chapter 3",
       "The manuscript is 12,345 words across 3 chapters, about 50 minutes of reading time.",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"what are the stats for the book",
       "The manuscript: 12,345 words, 3 paragraphs, 24,687 characters, about 50 minutes of reading time, "
       "across 3 chapters.",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
      {"how many words in chapter 001", "Arrival is 1,950 words, about 8 minutes of reading time.",
       {"Checked Arrival metrics"}},
      {"how many paragraphs in crossing", "Crossing has 1 paragraphs and 2,000 words.", {"Checked Crossing metrics"}},
      {"character count of arrival", "Arrival has 3,899 characters and 1,950 words.", {"Checked Arrival metrics"}},
      {"reading time total for the next chapter",
       "I could not tell which chapter to measure. Open a chapter, or name one.", {"Checked project outline"}},
      {"how many minutes to read the novel",
       "The manuscript is about 50 minutes of reading time at 12,345 words across 3 chapters.",
       {"Checked 3 chapter metrics", "Used unsaved editor text for the active chapter"}},
  };
  for (const Case& c : cases) {
    ChatOutMessage a = s.answer(c.q);
    EXPECT_EQ(a.role, "assistant");
    // The question is printed on a mismatch, since the cases share one loop and would otherwise be
    // hard to tell apart.
    EXPECT_EQ(a.content, c.content) << c.q;
    EXPECT_EQ(a.trace, c.trace) << c.q;
  }
}

TEST(MetricAnswers, NotMetricQuestionsReadNothing) {
  // No project.json here: a question that is not a counting one never reads the folder.
  testing::TempDir empty;
  const std::string none = empty.path().string();
  const fs::Folder book = tamsel::testing::book_folder(none);
  // Near misses: a limit without the word "words", a limit too large for 64 bits, an empty
  // question, and a chapter named with nothing asked about it.
  const char* questions[] = {"Is the pacing ok?", "compare the two heroes", "which chapters are under 2,000",
                             "which chapters are under 99999999999999999999999 words", "", "chapter 1"};
  for (const char* q : questions) {
    auto a = answer_metric_question(book, ask(q), std::nullopt);
    // Success with an empty optional means "not a counting question", which is distinct from an
    // error.
    ASSERT_TRUE(a) << q;
    EXPECT_FALSE(a->has_value()) << q;
  }
  // The counterpart to the loop: a real counting question on the same folder does fail, so the
  // successes above show that the folder was not read.
  auto a = answer_metric_question(book, ask("how many words in the book"), std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(), "invalid argument: not a Tamsel project (missing project.json): " + none);
}

TEST(MetricAnswers, EdgeCasesOfBooks) {
  {
    // A part with no chapters inside still leaves the book with nothing to count, which gives an
    // explanation and not an error.
    Book b({StructureNode(PartNode{"Act One", {}})});
    auto a = answer_metric_question(b.folder(), ask("how many words in the book"), std::nullopt);
    // Checks both the result and the optional inside it, and stops the test before the
    // dereferences below.
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->content, "I could not compute that because this project has no chapters yet.");
    EXPECT_EQ((*a)->trace, std::vector<std::string>{"Checked project outline"});
  }
  {
    Book b({chapter("One", "chapters/one.md")});
    // 200 words still come to one minute, with the singular "minute"; only an empty count reads as
    // "less than 1 minute" here.
    b.put("chapters/one.md", words(200));
    auto a = answer_metric_question(b.folder(), ask("word count of the manuscript"), std::nullopt);
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->content, "The manuscript is 200 words across 1 chapters, about 1 minute of reading time.");
  }
  {
    Book b({chapter("One", "chapters/one.md"), chapter("Two", "chapters/two.md")});
    // An empty file is a valid chapter of 0 words and 0 paragraphs, unlike a file that doesn't
    // exist, which is an error in a later block.
    b.put("chapters/one.md", "");
    b.put("chapters/two.md", "");
    auto a = answer_metric_question(b.folder(), ask("how many words in the book"), std::nullopt);
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->content,
              "The manuscript is 0 words across 2 chapters, about less than 1 minute of reading time.");
    // A tie is worded as "longer" and "more" with a difference of 0.
    auto c = answer_metric_question(b.folder(), ask("compare chapter 1 vs chapter 2 length"), std::nullopt);
    ASSERT_TRUE(c && *c);
    EXPECT_EQ((*c)->content,
              "One is 0 words and 0 paragraphs; Two is 0 words and 0 paragraphs. One is 0 words longer and 0 "
              "paragraphs more.");
    // With no context there is no open chapter for "this" to mean, so the second side can't be
    // resolved and the reply says which side failed.
    auto d = answer_metric_question(b.folder(), ask("compare chapter 2 with this"), std::nullopt);
    ASSERT_TRUE(d && *d);
    EXPECT_EQ((*d)->content, "I could not tell which second chapter to compare.");
  }
  {
    // A missing chapter file fails a manuscript count.
    Book b({chapter("One", "chapters/one.md"), chapter("Gone", "chapters/gone.md")});
    b.put("chapters/one.md", "a");
    auto a = answer_metric_question(b.folder(), ask("how many words in the book"), std::nullopt);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), AppError::Kind::Io);
    // Writing the project accepts this path; it is refused when the count goes to read the
    // chapter, with an error that names the path as stored.
    Book c({chapter("Out", "../secret.md")});
    auto e = answer_metric_question(c.folder(), ask("how many words in the book"), std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "invalid argument: path escapes project root: ../secret.md");
  }
}

// Covers the largest 64-bit value and the first grouped one, 1,000. Reading time is not grouped,
// so 1234 minutes has no comma, while chapter values in a list are.
TEST(MetricHelpers, Formatting) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (auto [n, text] : cases) EXPECT_EQ(format_thousands(n), text);
  EXPECT_EQ(reading_time_text(0), "less than 1 minute of reading time");
  EXPECT_EQ(reading_time_text(1), "1 minute of reading time");
  EXPECT_EQ(reading_time_text(1234), "1234 minutes of reading time");
  EXPECT_EQ(format_chapter_values({{"A", 1950}, {"B", 0}}), (std::vector<std::string>{"A (1,950)", "B (0)"}));
}

// Builds chapters numbered from 1, with files named after the number. The context tests rely on
// that: chapters/4.md is the fourth title.
std::vector<FlatChapter> flat(std::vector<std::string> titles) {
  std::vector<FlatChapter> out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    FlatChapter f;
    f.index = i + 1;
    f.title = titles[i];
    f.file = "chapters/" + std::to_string(i + 1) + ".md";
    out.push_back(f);
  }
  return out;
}

TEST(MetricHelpers, ChoosingTheChapter) {
  const auto chapters = flat({"Storm", "The Storm", "Ox", "Calm"});
  // Shows "no chapter" as a dash, so the expected results can be plain strings.
  auto title = [](const std::optional<FlatChapter>& c) { return c ? c->title : std::string("-"); };
  // Both "Storm" and "The Storm" occur in this text, and the fuller title must win despite the
  // capitals and the double space.
  EXPECT_EQ(title(find_mentioned_chapter(chapters, "how long is THE  storm?")), "The Storm");
  EXPECT_EQ(title(find_mentioned_chapter(chapters, "words in storm")), "Storm");
  // The two-letter title is not taken as a mention, even though it stands in the text as a whole
  // word.
  EXPECT_EQ(title(find_mentioned_chapter(chapters, "the ox chapter")), "-");
  const auto twins = flat({"Calm", "calm"});
  // When two titles are equal apart from case, the later chapter is chosen.
  EXPECT_EQ(find_mentioned_chapter(twins, "calm")->index, 2u);

  VeyraActiveContext first, last, by_title;
  first.activeFile = "chapters/1.md";
  last.activeFile = "chapters/4.md";
  // An open chapter can also be found by title alone, ignoring case and outer spaces; this one
  // matches "Calm", the fourth chapter.
  by_title.activeTitle = "  CALM ";
  using T = ChapterTarget;
  struct Case {
    T target;
    uint64_t number;
    std::string request;
    std::optional<VeyraActiveContext> ctx;
    std::string want;
  };
  // Numbers count from 1; 5 is past the end and gives nothing, while 0 gives the first chapter.
  // Previous and Next don't wrap round at either end. Active prefers the open chapter to a title
  // in the request and uses the title only without a context; Unspecified does the reverse. So
  // "the storm" with chapter 1 open gives Storm for Active and The Storm for Unspecified.
  // Manuscript resolves to no chapter, even with a title in the request.
  const Case cases[] = {
      {T::Number, 3, "", std::nullopt, "Ox"},   {T::Number, 5, "", std::nullopt, "-"},
      {T::Number, 0, "", std::nullopt, "Storm"}, {T::Previous, 0, "", first, "-"},
      {T::Next, 0, "", last, "-"},              {T::Previous, 0, "", last, "Ox"},
      {T::Next, 0, "", by_title, "-"},          {T::Previous, 0, "", by_title, "Ox"},
      {T::Active, 0, "calm", std::nullopt, "Calm"}, {T::Active, 0, "the storm", first, "Storm"},
      {T::Unspecified, 0, "the storm", first, "The Storm"}, {T::Unspecified, 0, "nothing", first, "Storm"},
      {T::Unspecified, 0, "nothing", std::nullopt, "-"}, {T::Manuscript, 0, "storm", first, "-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(title(resolve_metric_chapter(chapters, c.target, c.number, c.request, c.ctx)), c.want)
        << static_cast<int>(c.target) << " " << c.request;
}

TEST(MetricHelpers, RequestTextAndNormalizing) {
  EXPECT_EQ(normalize_for_match("  ÉTÉ\t\u00a0 İs\n\nHERE "), "été i\u0307s here");
  // Case is lowered but not folded, so the sharp s does not match "ss".
  EXPECT_EQ(normalize_for_match("STRASSE \u1e9e"), "strasse \u00df");
  // The request comes from the latest user message: the older one and the assistant reply after it
  // are passed over. The bracketed context in front is dropped up to the blank line.
  std::vector<ChatInMessage> m = {
      {"user", "older", {}, {}},
      {"user", "  [Context: currently reading chapter \"Storm\" (chapters/storm.md)]\n\nIs the pacing ok?  ", {}, {}},
      {"assistant", "answer", {}, {}}};
  EXPECT_EQ(extract_request_text(m, std::nullopt), "Is the pacing ok?");
  VeyraActiveContext ctx;
  ctx.userText = "  typed  ";
  EXPECT_EQ(extract_request_text(m, ctx), "typed");
  // Typed text made only of spaces counts as absent, so the message is used again.
  ctx.userText = "   ";
  EXPECT_EQ(extract_request_text(m, ctx), "Is the pacing ok?");
  // Without a blank line there is no end to the context block, so the text is kept whole.
  m[1].content = "[Context: no blank line]";
  EXPECT_EQ(extract_request_text(m, std::nullopt), "[Context: no blank line]");
  // The chapter and selection blocks after the context line are removed too, leaving just the
  // question; the next case has a chapter block without a selection.
  m[1].content =
      "[Local context: current chapter \"S\" (c.md); truncated]\n\n<chapter>\ntext\n</chapter>\n\n<selection>\nsel\n</"
      "selection>\n\nWhat now?";
  EXPECT_EQ(extract_request_text(m, std::nullopt), "What now?");
  m[1].content = "[Local context: x]\n\n<chapter>\na\n</chapter>\n\n Next? ";
  EXPECT_EQ(extract_request_text(m, std::nullopt), "Next?");
  EXPECT_EQ(extract_request_text({{"assistant", "x", {}, {}}}, std::nullopt), "");
}

TEST(MetricHelpers, FlattenAndOutline) {
  ChapterNode a;
  a.title = "Arrival";
  a.file = "chapters/a.md";
  a.pov = "Mara";
  // The outline keeps 500 characters of a synopsis: 499 x's and one é. The limit counts
  // characters, not bytes, since that prefix is already 501 bytes in UTF-8.
  a.synopsis = std::string(499, 'x') + "\u00e9\u00e9 ";
  ChapterNode b;
  b.title = "Dock";
  b.file = "chapters/b.md";
  b.status = project::ChapterStatus::Final;
  // Short enough to be kept as it is, with its outer spaces; the expected line therefore has two
  // spaces after the colon.
  b.synopsis = " padded ";
  ChapterNode c;
  c.title = "End";
  c.file = "chapters/c.md";
  c.status = project::ChapterStatus::Revised;
  std::vector<StructureNode> s = {StructureNode(PartNode{"Act One", {StructureNode(a), StructureNode(PartNode{"Inner", {StructureNode(b)}})}}),
                                  StructureNode(c)};
  auto f = flatten_chapters(s);
  ASSERT_EQ(f.size(), 3u);
  // Numbering runs on through the parts and does not restart in each, so the chapter inside Inner
  // is number 2. Its part path lists the outermost part first.
  EXPECT_EQ(f[1].index, 2u);
  EXPECT_EQ(f[1].part_path, (std::vector<std::string>{"Act One", "Inner"}));
  EXPECT_TRUE(f[2].part_path.empty());
  // Starts non-empty to show that the outline is appended and existing text kept.
  std::string out = "x\n";
  write_book_outline(s, 0, out);
  // Each level of nesting indents by two spaces, and a chapter's details sit two deeper than its
  // own line. Lines for pov and synopsis appear only when set: Dock has no pov line and End has
  // neither.
  EXPECT_EQ(out, "x\n# Act One\n  - Arrival \u2014 draft (chapters/a.md)\n    pov: Mara\n    synopsis: " +
                     std::string(499, 'x') + "\u00e9\n  # Inner\n    - Dock \u2014 final (chapters/b.md)\n      synopsis:  padded \n"
                     "- End \u2014 revised (chapters/c.md)\n");
}

TEST(ChatInput, StrictReaders) {
  auto read = [](std::string_view text) { return json::from_text<std::vector<ChatInMessage>>(text); };
  // What the reader tolerates: extra keys such as ts, an absent content, which becomes empty, and
  // a null tool_call_id, which becomes unset. Tool arguments stay as raw text, so even "{" is
  // accepted without being parsed as JSON.
  auto ok = read(R"([{"role":"user","ts":1,"trace":[]},{"role":"tool","tool_call_id":null,"content":"x"},
                     {"role":"assistant","tool_calls":[{"id":"1","name":"n","arguments":"{","output":5}]}])");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ((*ok)[0].content, "");
  EXPECT_FALSE((*ok)[1].tool_call_id);
  EXPECT_EQ((*ok)[2].tool_calls[0].arguments, "{");
  struct Bad {
    const char* text;
    const char* fragment;
  };
  // Null is not the same as absent: content and tool_calls may be left out, but an explicit null
  // is an error. Role must be present exactly once.
  const Bad bad[] = {
      {R"([{"content":"x"}])", "missing field `role`"},
      {R"([{"role":"user","role":"user"}])", "duplicate field `role`"},
      {R"([{"role":null}])", "invalid type: null"},
      {R"([{"role":"user","content":null}])", "invalid type: null"},
      {R"([{"role":"user","tool_calls":null}])", "invalid type: null"},
      {R"([{"role":"a","tool_calls":[{"id":"1","name":"n"}]}])", "missing field `arguments`"},
  };
  for (const Bad& b : bad) {
    auto r = read(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().to_string().find(b.fragment), std::string::npos) << r.error().to_string();
  }
  // Here null is allowed for activeFile and means unset, and the unknown key is ignored; a
  // repeated key is still an error, as the next read shows.
  auto ctx = json::from_text<VeyraActiveContext>(R"({"userText":"q","activeFile":null,"x":1})");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->userText, "q");
  EXPECT_FALSE(ctx->activeFile);
  auto dup = json::from_text<VeyraActiveContext>(R"({"userText":"q","userText":"r"})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().to_string().find("duplicate field `userText`"), std::string::npos);
}

// Opens `mine`, then moves its folder away and puts a link to `theirs` at its path, until
// put back (or the end of the test).
struct PathLeadsElsewhere {
  // The folder is opened in the initialiser list, before the body moves anything, so the handle
  // belongs to `mine`. The rename must come before the link is made, because the path has to be
  // free.
  PathLeadsElsewhere(const Book& mine, const Book& theirs)
      : path(mine.path()), moved(path + ".moved"), opened(fs::Folder::open(path)) {
    stdfs::rename(path, moved);
    stdfs::create_directory_symlink(theirs.path(), path);
  }
  // Covers a test that returns early from a failed ASSERT.
  ~PathLeadsElsewhere() { put_back(); }
  // May be called more than once: when the path is no longer a link it does nothing, so the
  // destructor after an explicit call has no effect. The error_code overloads keep file errors
  // from throwing out of the destructor.
  void put_back() {
    std::error_code ec;
    if (!stdfs::is_symlink(path, ec)) return;
    // Removes the link itself and leaves the book it points to alone. It has to go first to free
    // the path for the rename.
    stdfs::remove(path, ec);
    stdfs::rename(moved, path, ec);
  }
  // Declaration order matters, because members are initialised in it: moved is built from path,
  // and opened needs path as well.
  std::string path, moved;
  AppResult<fs::Folder> opened;
};

// Counted through a book's opened folder, the answer is that book's, even once its path
// leads to another book.
TEST(MetricAnswers, ThroughTheOpenedFolderCountTheBookThatWasOpened) {
  Book mine({chapter("One", "chapters/1.md")});
  mine.put("chapters/1.md", words(7));
  Book theirs({chapter("One", "chapters/1.md")});
  theirs.put("chapters/1.md", words(40));
  // Declared after both books, so it is destroyed before them and the real folder is back in place
  // before their directories go.
  PathLeadsElsewhere swap(mine, theirs);
  auto& opened = swap.opened;
  ASSERT_TRUE(opened) << opened.error().display();
  auto a = answer_metric_question(project::BookAt(*opened), ask("how many words in the book"), std::nullopt);
  swap.put_back();
  ASSERT_TRUE(a && *a) << (a ? "no answer" : a.error().display());
  // The counts differ, so the number alone tells the books apart: 7 words are in the opened book,
  // 40 in the one its path leads to.
  EXPECT_NE((*a)->content.find("7 words"), std::string::npos) << (*a)->content;
}

// A question for the model: the book described to it is the opened one, even once its
// path leads to another book.
TEST(MetricAnswers, TheModelIsToldOfTheBookThatWasOpened) {
  Book mine({chapter("One", "chapters/1.md")});
  mine.put("chapters/1.md", words(7));
  Book theirs({chapter("Their own", "chapters/1.md")});
  theirs.put("chapters/1.md", words(40));
  PathLeadsElsewhere swap(mine, theirs);
  auto& opened = swap.opened;
  ASSERT_TRUE(opened) << opened.error().display();
  ChatServices services;
  // Supplies a key whatever it is asked for, so that the call can get as far as starting a stream.
  services.api_key = [](std::string_view) { return std::optional<std::string>("k"); };
  std::optional<ChatServices::StreamStart> started;
  // Captures the request in place of streaming a reply; started stays empty if the chat never gets
  // that far.
  services.start_stream = [&](ChatServices::StreamStart s) { started = std::move(s); };
  // This question gets no counting answer, as an earlier test shows, so it is passed on for the
  // model with the book described in the system prompt.
  auto r = ai_chat(services, project::BookAt(*opened), mine.path(), ask("Is the pacing ok?"), "openai", "m",
                   std::nullopt);
  swap.put_back();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->project_path, mine.path());
  // The titles differ between the books, and the search is case-sensitive, so "One" can't be
  // matched by "Their own".
  EXPECT_NE(started->system_prompt.find("One"), std::string::npos);
  EXPECT_EQ(started->system_prompt.find("Their own"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::assistant
