/*
 * Tests a cache that gives the texts and word counts of a book's chapters, reading a file again
 * when it has changed. The fixture writes a small book, opens its folder and hands it to the cache
 * with hold; a test then takes a view with book, asks it for texts or counts, and compares tally
 * to tell a file read from an answer given out of memory. Time is a manual clock, so a test
 * decides when a file is old enough to be kept. The last test runs count_chapter_words over a
 * whole project and compares it with a table of cases.
 */
#include "project/chapter_texts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/words.h"
#include "project/project.h"
#include "project/registry.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "sys/inotify_reader.h"

namespace tamsel::project {
namespace {

namespace stdfs = std::filesystem;
using Tally = ChapterTexts::Tally;

// Truncates, so a shorter text leaves no tail of the old one. The temporary stream closes at the
// end of its statement, so the bytes are in the file before the caller goes on.
void spit(const stdfs::path& p, std::string_view s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Writes over the file's own bytes (same inode), as an editor that saves in place does.
void overwrite_in_place(const stdfs::path& p, std::string_view s) {
  // Opening for both reading and writing without trunc needs the file to exist and keeps the bytes
  // past the end of what is written: "THE LAMB" over "the lamb and the light" gives "THE LAMB and
  // the light".
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(0);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

timespec modified(const stdfs::path& p) {
  // Zeroed first, so a stat that fails gives the time zero and not stack garbage.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

// Sets the access and the modification time together. The inode's change time cannot be set this
// way: the kernel moves it on at this very call. The assertion leaves only this helper, so the
// calling test goes on after a failure.
void set_modified(const stdfs::path& p, timespec t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Files changed a moment ago are read but not kept; the tests that look at what is kept
// move the cache's clock on until their files have settled.
constexpr auto kSettled = std::chrono::milliseconds(150);

// The reports of a book's changes, as its Book opens them.
std::shared_ptr<sys::InotifyReader> new_reader() {
  // A reader that cannot be made is recorded as a failure and given as null, so the test goes on
  // instead of dereferencing an empty result.
  auto r = sys::InotifyReader::create();
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

// Gives a copy of the text, so it can be compared after the cache has dropped its own. A refused
// read fails the test with the error's message and returns "<error>", which no chapter here holds.
std::string text_of(const ChapterTexts::BookView& book, std::string_view file) {
  auto t = book.text(file);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().display());
  return t ? **t : std::string("<error>");
}

class ChapterTextsTest : public ::testing::Test {
 protected:
  // The order of these members matters: root is made from dir and texts from clock, and C++
  // initialises members in the order they are declared.
  testing::TempDir dir;
  stdfs::path root = dir.path();
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<sys::InotifyReader> reader = new_reader();
  ChapterTexts texts{ChapterTexts::kDefaultBudget, clock};
  fs::Folder folder;

  // Moves the cache's clock on without sleeping. A test calls it after writing files and before
  // the read whose text it expects to be kept.
  void settle() { clock->advance(kSettled); }

  void SetUp() override {
    spit(root / "project.json", "{}");
    spit(root / "chapters/a.md", "the lamb and the light");
    spit(root / "chapters/b.md", "second chapter");
    auto f = fs::Folder::open(root);
    ASSERT_TRUE(f.has_value());
    folder = std::move(*f);
    // The hold is what lets texts be kept; a folder that is not held is read from the disk at each
    // request.
    texts.hold(folder, reader);
  }
};

TEST_F(ChapterTextsTest, AnUnchangedFileIsReadOnceAndAnyChangeIsSeen) {
  settle();
  auto book = texts.book(folder);
  EXPECT_EQ(text_of(book, "chapters/a.md"), "the lamb and the light");
  EXPECT_EQ(text_of(book, "chapters/a.md"), "the lamb and the light");
  // The same chapter by its absolute path: the leading slash is cut off and put back. It must find
  // the text already kept under the relative name.
  EXPECT_EQ(text_of(book, "/" + (root / "chapters/a.md").string().substr(1)), "the lamb and the light");
  // One read, two answers from memory, 22 bytes kept, one text kept. "the lamb and the light" is
  // 22 bytes long.
  EXPECT_EQ(texts.tally(), (Tally{1, 2, 22, 1}));

  // Each change keeps the size; the times are put back as far as a program can.
  struct Change {
    const char* name;
    std::string text;
    void (*apply)(const stdfs::path& file, const std::string& text, timespec was);
  };
  // The three are applied one after another to the same file, each on top of what the last one
  // left, and all are looked at through the one view taken above.
  const Change changes[] = {
      {"in place, the modification time set back to the same second",
       "the lamb and the night",
       [](const stdfs::path& f, const std::string& t, timespec was) {
         overwrite_in_place(f, t);
         // The remainder keeps the nanoseconds below a full second, which utimensat demands:
         // 999,999,999 becomes 0 while the seconds stay as they were.
         set_modified(f, {was.tv_sec, (was.tv_nsec + 1) % 1'000'000'000});
       }},
      {"in place, the modification time set back to the very nanosecond",
       "the lamb and the flight",
       [](const stdfs::path& f, const std::string& t, timespec was) {
         overwrite_in_place(f, t);
         // The modification time now says nothing of the change, so a cache that compared only
         // that would go on giving the old text.
         set_modified(f, was);
       }},
      {"another file renamed over it, with the same size and times",
       "the lamb and the sight",
       [](const stdfs::path& f, const std::string& t, timespec was) {
         const stdfs::path other = f.parent_path() / "other.tmp";
         // Written under another name and then renamed, so the chapter's name passes to a
         // different inode. A rename does not alter the modification time set just before it.
         spit(other, t);
         set_modified(other, was);
         stdfs::rename(other, f);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const stdfs::path file = root / "chapters/a.md";
    // modified(file) is taken before apply runs, so the time put back is the one the file had
    // before the change.
    c.apply(file, c.text, modified(file));
    const Tally before = texts.tally();
    EXPECT_EQ(text_of(book, "chapters/a.md"), c.text);
    EXPECT_EQ(texts.tally().reads, before.reads + 1);
    // The read just checked was of a file changed a moment ago. Once it has settled, the text can
    // be read and kept, so the next change is tried against a kept text and not against an empty
    // cache.
    settle();
    EXPECT_EQ(text_of(book, "chapters/a.md"), c.text);
  }
}

// What known_texts gives without a look at the files: the texts read (or found the same)
// while watched, until a change is reported; the same answer while nothing changes; none
// once the book is let go.
TEST_F(ChapterTextsTest, KnownTextsAreTheWatchedOnesWithNoChangeSince) {
  settle();
  auto book = texts.book(folder);
  const auto files = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"chapters/a.md", "chapters/b.md", "chapters/c.md"});
  // Turns the answer into plain strings, with "-" for a text that is not known, and pads to three
  // so that a shorter list compares the same way.
  auto given = [](const std::shared_ptr<const ChapterTexts::KnownTexts>& k) {
    std::vector<std::string> out;
    for (const auto& t : k->texts) out.push_back(t ? *t : "-");
    out.resize(3, "-");
    return out;
  };
  // Nothing has been read yet, and asking for known texts must not itself cause a read.
  EXPECT_EQ(given(book.known_texts(files)), (std::vector<std::string>{"-", "-", "-"}));
  text_of(book, "chapters/a.md");
  text_of(book, "chapters/b.md");
  const auto known = book.known_texts(files);
  EXPECT_EQ(given(known), (std::vector<std::string>{"the lamb and the light", "second chapter", "-"}));
  // Compares the shared pointers, not the texts: with no change in between, the very same object
  // must come back. The same files list is passed each time.
  EXPECT_EQ(book.known_texts(files), known);
  const auto reads = texts.tally().reads;

  overwrite_in_place(root / "chapters/a.md", "THE LAMB");
  // The change is noticed with no read of the chapter in between: a.md becomes unknown while b.md,
  // which was not touched, stays known.
  EXPECT_EQ(given(book.known_texts(files)), (std::vector<std::string>{"-", "second chapter", "-"}));
  EXPECT_EQ(text_of(book, "chapters/a.md"), "THE LAMB and the light");
  EXPECT_EQ(texts.tally().reads, reads + 1);
  // The text is known again only after the file has settled and been asked for once more; the read
  // just above came too soon after the change.
  settle();
  EXPECT_EQ(text_of(book, "chapters/a.md"), "THE LAMB and the light");
  EXPECT_EQ(given(book.known_texts(files)), (std::vector<std::string>{"THE LAMB and the light", "second chapter", "-"}));

  texts.release();
  // The view was taken before the release, yet it must stop giving texts as soon as the book is
  // let go.
  EXPECT_EQ(given(book.known_texts(files)), (std::vector<std::string>{"-", "-", "-"}));
}

// A report of an entry made beside a chapter leaves the others trusted; many at once (a
// book checked out anew) send every text back to the look, and the look trusts them again.
TEST_F(ChapterTextsTest, ReportsOfNewEntriesBesideTheChapters) {
  settle();
  auto book = texts.book(folder);
  const auto files =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"chapters/a.md", "chapters/b.md"});
  auto count = [&] { return book.known_texts(files)->count; };
  text_of(book, "chapters/a.md");
  text_of(book, "chapters/b.md");
  EXPECT_EQ(count(), 2u);
  // A chapter that is not in the list is created beside the two; both must still count as known.
  spit(root / "chapters/c.md", "new");
  EXPECT_EQ(count(), 2u);
  for (int i = 0; i < 80; ++i) spit(root / ("chapters/n" + std::to_string(i) + ".md"), "x");
  EXPECT_EQ(count(), 0u);
  // Only a.md is asked for again, so it alone is known afterwards and the count is 1; b.md would
  // need a look of its own.
  EXPECT_EQ(text_of(book, "chapters/a.md"), "the lamb and the light");
  EXPECT_EQ(count(), 1u);
}

// The clock is not moved on here, so both requests go to the disk: two reads, none from memory, no
// bytes and no texts kept.
TEST_F(ChapterTextsTest, AFileChangedAMomentAgoIsReadEachTime) {
  spit(root / "chapters/a.md", "the lamb and the night");
  auto book = texts.book(folder);
  EXPECT_EQ(text_of(book, "chapters/a.md"), "the lamb and the night");
  EXPECT_EQ(text_of(book, "chapters/a.md"), "the lamb and the night");
  EXPECT_EQ(texts.tally(), (Tally{2, 0, 0, 0}));
}

// Each of the four files c to f holds 100 bytes, so a budget of 250 has room for two of them (200)
// and not for three (300).
TEST_F(ChapterTextsTest, KeepsTheRecentlyUsedTextsWithinItsBudget) {
  for (char c : std::string("cdef")) spit(root / "chapters" / (std::string(1, c) + ".md"), std::string(100, c));
  settle();
  texts.set_budget(250);
  auto book = texts.book(folder);
  for (const char* f : {"chapters/c.md", "chapters/d.md", "chapters/e.md"}) text_of(book, f);
  // Three reads, and c, the least recently used, has gone to make room for e. What is kept is d
  // and e.
  EXPECT_EQ(texts.tally(), (Tally{3, 0, 200, 2}));
  text_of(book, "chapters/d.md");  // from memory, and now the most recent
  text_of(book, "chapters/f.md");  // e goes
  EXPECT_EQ(texts.tally(), (Tally{4, 1, 200, 2}));
  text_of(book, "chapters/d.md");
  text_of(book, "chapters/e.md");
  // d is answered from memory a second time; e had been dropped, so it is the fifth read and
  // pushes out f.
  EXPECT_EQ(texts.tally(), (Tally{5, 2, 200, 2}));
  // A text larger than the whole budget is read and given, never kept.
  spit(root / "chapters/big.md", std::string(300, 'x'));
  // Lets the large file settle, so that its size, and not its age, is what keeps it out. The two
  // smaller texts must not be pushed out for it either: the bytes stay at 200.
  settle();
  EXPECT_EQ(text_of(book, "chapters/big.md").size(), 300u);
  EXPECT_EQ(texts.tally().bytes, 200u);
  // A smaller budget takes effect at once, without waiting for the next read: one of the two
  // 100-byte texts goes.
  texts.set_budget(100);
  EXPECT_EQ(texts.tally().bytes, 100u);
}

TEST_F(ChapterTextsTest, ClosingTheBookOrOpeningAnotherDropsItsTexts) {
  settle();
  text_of(texts.book(folder), "chapters/a.md");
  EXPECT_EQ(texts.tally().texts, 1u);

  testing::TempDir other_dir;
  spit(other_dir.path() / "project.json", "{}");
  spit(other_dir.path() / "chapters/a.md", "another book");
  auto other = fs::Folder::open(other_dir.path());
  ASSERT_TRUE(other.has_value());
  texts.hold(*other, reader);
  // Holding another book empties the cache straight away, before anything of the new book is read.
  EXPECT_EQ(texts.tally().bytes, 0u);
  // The book no longer held is read as it is each time, and nothing of it is kept.
  auto first = texts.book(folder);
  EXPECT_EQ(text_of(first, "chapters/a.md"), "the lamb and the light");
  EXPECT_EQ(texts.tally().texts, 0u);

  settle();
  text_of(texts.book(*other), "chapters/a.md");
  EXPECT_EQ(texts.tally().texts, 1u);
  texts.release();
  EXPECT_EQ(texts.tally().bytes, 0u);
  const uint64_t reads = texts.tally().reads;
  auto closed = texts.book(*other);
  text_of(closed, "chapters/a.md");
  text_of(closed, "chapters/a.md");
  // Both requests went to the disk, even though the file had settled long before: after a release
  // nothing is kept to answer the second.
  EXPECT_EQ(texts.tally().reads, reads + 2);
  EXPECT_EQ(texts.tally().texts, 0u);
}

// The same folder is held again, but the view belongs to the holding that ended. It must not put
// its texts into the new one, though the file has settled and would otherwise be kept.
TEST_F(ChapterTextsTest, AViewTakenBeforeTheBookClosedKeepsNothing) {
  settle();
  auto book = texts.book(folder);
  texts.release();
  texts.hold(folder, reader);
  text_of(book, "chapters/a.md");
  EXPECT_EQ(texts.tally().texts, 0u);
}

TEST_F(ChapterTextsTest, ForgetDropsOneChapter) {
  settle();
  auto book = texts.book(folder);
  text_of(book, "chapters/a.md");
  text_of(book, "chapters/b.md");
  texts.forget(folder, "chapters/a.md");
  // Both chapters were read, and only "second chapter" with its 14 bytes is left. The number of
  // reads does not go back when a text is forgotten.
  EXPECT_EQ(texts.tally(), (Tally{2, 0, 14, 1}));
}

TEST_F(ChapterTextsTest, RefusesWhatReadTextRefuses) {
  // 0xC3 opens a two-byte UTF-8 character and nothing follows it, so the text is cut in the middle
  // of a character.
  spit(root / "chapters/bad.md", "caf\xC3");
  ::mkfifo((root / "chapters/pipe.md").c_str(), 0600);
  stdfs::create_directories(root / "chapters/dir.md");
  // The link points at a chapter that reads well, so the refusal comes from its being a link.
  stdfs::create_symlink(root / "chapters/a.md", root / "chapters/link.md");
  auto book = texts.book(folder);
  for (const char* file : {"chapters/bad.md", "chapters/pipe.md", "chapters/dir.md", "chapters/link.md",
                           "chapters/none.md", "project.json", "../outside.md"}) {
    SCOPED_TRACE(file);
    auto mine = book.text(file);
    ASSERT_FALSE(mine.has_value());
    // The expected message comes from the step that refuses: from chapter_name when the name
    // itself is not accepted, and otherwise from reading the file directly through the folder. The
    // cache must give the same words.
    auto name = chapter_name(folder, file);
    const std::string expected = name ? folder.read_text(*name, fs::caps::kChapter).error().display()
                                      : name.error().display();
    EXPECT_EQ(mine.error().display(), expected);
  }
}

TEST_F(ChapterTextsTest, CountsAreThePagesAndTheRecentListsAndAreKeptWhileTheFileIs) {
  const std::string text = "Hello, world!  \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x80\x94 don't";
  spit(root / "chapters/c.md", text);
  settle();
  auto book = texts.book(folder);
  auto c = book.counts("chapters/c.md");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (ChapterCounts{words::count_words(text), count_whitespace_words(text)}));
  // The two ways of counting differ on purpose in this text: split at whitespace it has five
  // pieces, the double space making no empty one, while the word count finds six.
  EXPECT_EQ(*c, (ChapterCounts{6, 5}));
  // Counts of a book stay with it when its texts go over the budget.
  texts.set_budget(0);
  EXPECT_EQ(book.counts("chapters/c.md").value(), *c);
  // With a budget of 0 no text can stay, yet the second request caused no read: the counts
  // themselves were kept.
  EXPECT_EQ(texts.tally().reads, 1u);
  const auto all = book.counts_of({"chapters/a.md", "chapters/none.md", "chapters/c.md"});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (ChapterCounts{5, 5}));
  // A file that is missing leaves an empty place at its own position, so the results still line up
  // with the names asked for.
  EXPECT_FALSE(all[1].has_value());
  EXPECT_EQ(all[2], *c);
}

TEST_F(ChapterTextsTest, ABookOfManyChaptersIsCountedInItsOrderOnAFewThreads) {
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back("chapters/many/" + std::to_string(i) + ".md");
    std::string text;
    for (int w = 0; w < i; ++w) text += "word ";
    // File number i holds "word " i times, so number 0 is empty and counts 0. As no two files have
    // the same count, a result put in the wrong place shows. Number 150 is never written.
    if (i != 150) spit(root / files.back(), text);
  }
  const auto all = texts.book(folder).counts_of(files);
  ASSERT_EQ(all.size(), files.size());
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    if (i == 150) {
      EXPECT_FALSE(all[i].has_value());
      continue;
    }
    ASSERT_TRUE(all[i].has_value());
    EXPECT_EQ(all[i]->words, static_cast<uint64_t>(i));
  }
}

// The page's totals come from count_chapter_words: its counts must be those the page makes
// of the same texts (the shared table of every script).
TEST(CountChapterWords, GivesEveryReadableChapterItsWordsAsThePageCountsThem) {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/tests/fixtures/word_count_cases.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto table = json::parse(ss.str());
  ASSERT_TRUE(table.has_value());
  testing::TempDir dir;
  const stdfs::path root = dir.path();
  json::Value structure = json::Value::array();
  json::Value expected = json::Value::object();
  auto chapter = [](const std::string& file) {
    json::Value node = json::Value::object();
    node.add("type", "chapter");
    node.add("title", file);
    node.add("file", file);
    return node;
  };
  json::Value part = json::Value::object();
  part.add("type", "part");
  part.add("title", "P");
  json::Value children = json::Value::array();
  int i = 0;
  for (const auto& c : table->find("cases")->as_array()) {
    const std::string file = "chapters/" + std::to_string(i++) + ".md";
    spit(root / file, c.find("text")->as_string());
    (i % 2 ? structure : children).push_back(chapter(file));
  }
  part.add("children", children);
  structure.push_back(part);
  // Named twice, missing, not UTF-8, the project's own file: each left out or given once.
  structure.push_back(chapter("chapters/0.md"));
  structure.push_back(chapter("chapters/gone.md"));
  structure.push_back(chapter("chapters/bad.md"));
  structure.push_back(chapter("project.json"));
  spit(root / "chapters/bad.md", "a \xFF b");
  json::Value project = json::Value::object();
  project.add("title", "Cases");
  project.add("structure", structure);
  spit(root / "project.json", json::write(project));

  // The book held open, its texts kept.
  auto folder = open_book(root);
  ASSERT_TRUE(folder);
  auto clock = std::make_shared<test::ManualClock>();
  ChapterTexts texts{ChapterTexts::kDefaultBudget, clock};
  // The chapters were written a moment ago; without this step they would not be kept, and the
  // second count below would read them again.
  clock->advance(kSettled);
  texts.hold(*folder, new_reader());
  auto reply = count_chapter_words(texts.book(*folder));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  ASSERT_TRUE(reply->is_object());
  std::size_t n = 0;
  i = 0;
  for (const auto& c : table->find("cases")->as_array()) {
    const std::string file = "chapters/" + std::to_string(i++) + ".md";
    const json::Value* words = reply->find(file);
    ASSERT_NE(words, nullptr) << file;
    // Compared as written JSON, so a number of another kind that is written differently fails too.
    EXPECT_EQ(json::write(*words), json::write(*c.find("words"))) << c.find("name")->as_string();
    ++n;
  }
  // No entries beyond the cases: the chapter named twice has one, and the missing file, the bad
  // text and project.json have none.
  EXPECT_EQ(reply->as_object().size(), n);
  // The second count is answered from memory.
  const uint64_t reads = texts.tally().reads;
  ASSERT_TRUE(count_chapter_words(texts.book(*folder)).has_value());
  EXPECT_EQ(texts.tally().reads, reads);
  // Through the book opened again, not held, the same counts.
  auto again = open_book(root);
  ASSERT_TRUE(again);
  // Nothing is ever held in this one, so its counts come from the files and not from what the
  // first cache kept.
  ChapterTexts unheld;
  auto by_path = count_chapter_words(unheld.book(*again));
  ASSERT_TRUE(by_path);
  EXPECT_EQ(json::write(*by_path), json::write(*reply));

  EXPECT_EQ(open_book(root / "nothing").error().display(),
            not_a_project_error((root / "nothing").string()).display());
}

}  // namespace
}  // namespace tamsel::project
