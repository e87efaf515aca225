/*
 * Checks how the writing log of a book, .tamsel/writing-stats.json, is read, written and merged.
 * Most tests put exact bytes on disk, call the read or write functions through the folder handle
 * of an open book, then compare the record, the JSON reply or the bytes left behind. Content that
 * does not parse as a log reads as an empty record and is copied to a numbered .bak file, while
 * invalid UTF-8 is an error. The last test forks a second process and checks that words counted by
 * both are added together through a StatsBaseline.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/damaged_copies.h"
#include "core/json.h"
#include "book/book.h"
#include "support/temp_dir.h"
#include "stats/stats.h"

namespace tamsel::stats {
namespace {

namespace stdfs = std::filesystem;

// Binary mode keeps the bytes as given, and the temporary stream is closed at the end of its
// statement, so the file is complete when this returns.
void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be opened gives an empty string, so tests that care whether a file is there
// ask exists() as well.
std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The constructor writes project.json first because Book::open refuses a folder without it.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest() { put(root() / "project.json", R"({"title":"T"})"); }
  const stdfs::path& root() const { return dir_.path(); }
  // The book at root(), opened on first use.
  book::Book& book() {
    if (!book_) {
      auto opened = book::Book::open(root().string());
      EXPECT_TRUE(opened) << opened.error().display();
      book_ = std::move(*opened);
    }
    return *book_;
  }
  const fs::Folder& folder() { return book().folder(); }
  stdfs::path file() const { return root() / ".tamsel" / "writing-stats.json"; }
  // The first numbered copy; further damage goes to writing-stats.2.bak and so on while this one
  // is still there.
  stdfs::path bak() const { return root() / ".tamsel" / "writing-stats.1.bak"; }
  // Declared before book_, so the book is destroyed first, while its folder object still exists.
  testing::TempDir dir_;
  std::unique_ptr<book::Book> book_;
};

// The exact form a write produces: two-space indent, days in key order, no newline at the end.
// 4294967295 is the largest uint32_t, so it also checks the upper bound of the counters.
constexpr const char* kFile = R"({
  "days": {
    "2025-03-09": {
      "words_written": 120,
      "goal_words": 500,
      "sessions": 2
    },
    "2025-03-10": {
      "words_written": 4294967295,
      "goal_words": 0,
      "sessions": 1
    }
  },
  "last_edited_chapter": "chapters/001-chapter-one.md",
  "last_edited_at": "2025-03-10T08:15:00.123Z"
})";

TEST_F(StatsTest, MissingFileReadsEmpty) {
  auto s = read_writing_stats(folder());
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(*s, WritingStats{});
  auto reply = read_writing_stats_command(book());
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write(*reply), R"({"days":{},"last_edited_chapter":null,"last_edited_at":null})");
}

TEST_F(StatsTest, RoundTripByteForByte) {
  put(file(), kFile);
  auto s = read_writing_stats(folder());
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->days.at("2025-03-10").words_written, 4294967295u);
  // Removed so that the bytes compared below can only come from the write.
  stdfs::remove(file());
  auto w = write_writing_stats(folder(), *s);
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(get(file()), kFile);
  EXPECT_FALSE(stdfs::exists(root() / ".tamsel" / "writing-stats.json.tmp"));
}

TEST_F(StatsTest, EmptyRecordFileForm) {
  ASSERT_TRUE(write_writing_stats(folder(), {}));
  EXPECT_EQ(get(file()), "{\n  \"days\": {},\n  \"last_edited_chapter\": null,\n  \"last_edited_at\": null\n}");
}

TEST_F(StatsTest, ReadingRules) {
  // Defaults, unknown keys, later day wins, the array forms.
  put(file(), R"({"days":{"d1":{"words_written":5,"extra":true},"d2":[7,8],"d1":{"sessions":3}},
                  "other":1,"last_edited_at":null})");
  auto s = read_writing_stats(folder());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->days.size(), 2u);
  // The second d1 replaces the first as a whole: its words_written of 5 is not merged in but falls
  // back to 0.
  EXPECT_EQ(s->days.at("d1"), (WritingDayStats{0, 0, 3}));
  // Array values fill the fields in order, words_written then goal_words; the absent sessions
  // stays 0.
  EXPECT_EQ(s->days.at("d2"), (WritingDayStats{7, 8, 0}));
  EXPECT_FALSE(s->last_edited_at);
  EXPECT_FALSE(stdfs::exists(bak()));

  // The whole record may be an array too: days first, then last_edited_chapter, with the missing
  // last field left unset.
  put(file(), R"([{"x":[1]}, "c.md"])");
  s = read_writing_stats(folder());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->days.at("x"), (WritingDayStats{1, 0, 0}));
  EXPECT_EQ(s->last_edited_chapter, "c.md");

  // The write drops the unknown key and fills defaults.
  put(file(), R"({"days":{"d":{"words_written":5,"extra":true}}})");
  s = read_writing_stats(folder());
  ASSERT_TRUE(s);
  auto reply = write_writing_stats_command(book(), *s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write(*reply),
            R"({"days":{"d":{"words_written":5,"goal_words":0,"sessions":0}},"last_edited_chapter":null,"last_edited_at":null})");
  EXPECT_EQ(get(file()).find("extra"), std::string::npos);
}

// No-break and ideographic spaces count as blank here, and a blank file is taken as empty, not as
// damaged.
TEST_F(StatsTest, BlankFileReadsEmptyWithoutBackup) {
  put(file(), " \n\t\u00A0\u3000 ");
  auto s = read_writing_stats(folder());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, WritingStats{});
  EXPECT_FALSE(stdfs::exists(bak()));
  EXPECT_EQ(get(file()), " \n\t\u00A0\u3000 ");
}

TEST_F(StatsTest, DamagedFileIsKeptInBackup) {
  // Values just outside uint32_t (-1 and 4294967296), a fraction, trailing text, wrong shapes and
  // one array element too many. A field named twice is damage, unlike a day named twice, which
  // ReadingRules accepts.
  const char* damaged[] = {
      R"({"days":{"d":{"words_written":-1}}})",
      R"({"days":{"d":{"sessions":1,"sessions":2}}})",
      R"({"days":{"d":{"goal_words":4294967296}}})",
      R"({"days":{"d":{"goal_words":1.5}}})",
      R"({"days":{}} x)",
      R"({"days":{},"days":{}})",
      R"({"days":[]})",
      R"([{}, null, null, 4])",
      "{",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // Without this the next copy would take number 2 and bak() would still hold the text of the
    // previous case.
    stdfs::remove(bak());
    put(file(), text);
    auto s = read_writing_stats(folder());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, WritingStats{});
    // Reading copies the damaged file and leaves the original where it was.
    EXPECT_EQ(get(file()), text);
    EXPECT_EQ(get(bak()), text);
  }
}

// Each damaged log keeps a copy of its own, and where it is kept is noted for the page.
TEST_F(StatsTest, TwoDamagesLeaveTwoNumberedCopies) {
  (void)fs::take_damaged_copies();
  put(file(), "{ first");
  ASSERT_TRUE(read_writing_stats(folder()));
  put(file(), "{ second");
  ASSERT_TRUE(read_writing_stats(folder()));
  EXPECT_EQ(get(root() / ".tamsel" / "writing-stats.1.bak"), "{ first");
  EXPECT_EQ(get(root() / ".tamsel" / "writing-stats.2.bak"), "{ second");
  // The result of the first call is dropped so that copies noted by earlier tests are not counted
  // here.
  auto noted = fs::take_damaged_copies();
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].file, file());
  EXPECT_EQ(noted[1].copy, root() / ".tamsel" / "writing-stats.2.bak");
}

TEST_F(StatsTest, InvalidUtf8IsIoError) {
  // The byte 0xff never occurs in valid UTF-8.
  put(file(), "{\"days\":{\"\xff\":{}}}");
  auto s = read_writing_stats(folder());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AppError::Kind::Io);
}

TEST(StatsFolders, MissingOrNonProjectFolder) {
  testing::TempDir dir;
  // The log is reached only through an open book: a missing folder, or one without
  // project.json, does not open, and nothing is made in it.
  const stdfs::path missing = dir.path() / "nope";
  auto r = book::Book::open(missing.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: not a Tamsel project (missing project.json): " + missing.string());
  EXPECT_FALSE(stdfs::exists(missing));

  const std::string not_project = "invalid argument: not a Tamsel project (missing project.json): " +
                                  dir.path().string();
  r = book::Book::open(dir.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), not_project);
  EXPECT_FALSE(stdfs::exists(dir.path() / ".tamsel"));
}

TEST(StatsJson, SortedKeys) {
  WritingStats s;
  s.days["2025-03-10"] = {1, 2, 3};
  s.days["2025-03-09"] = {4, 5, 6};
  s.last_edited_at = "t";
  // This form sorts the field names too, unlike the command's reply, which keeps words_written,
  // goal_words, sessions.
  EXPECT_EQ(json::write(writing_stats_to_json(s)),
            R"({"days":{"2025-03-09":{"goal_words":5,"sessions":6,"words_written":4},)"
            R"("2025-03-10":{"goal_words":2,"sessions":3,"words_written":1}},)"
            R"("last_edited_at":"t","last_edited_chapter":null})");
}

}  // namespace
}  // namespace tamsel::stats

#include <sys/wait.h>
#include <unistd.h>

namespace tamsel::stats {
namespace {

// The arguments run words, sessions, goal, while WritingDayStats takes words, goal, sessions.
WritingStats day(uint32_t words, uint32_t sessions, uint32_t goal = 500) {
  WritingStats s;
  s.days["2025-03-09"] = WritingDayStats{words, goal, sessions};
  return s;
}

// Two running copies of the program write one book's log: the day's words of both add up.
// The second copy is a forked process with its own memory of what it read and wrote.
TEST_F(StatsTest, TwoCopiesWritingOneLogAddUpTheirWords) {
  // What this copy knows of the log, as its open book holds it.
  StatsBaseline known;
  put(file(), R"({"days":{"2025-03-09":{"words_written":10,"goal_words":500,"sessions":1}}})");
  ASSERT_EQ(read_writing_stats(folder(), known)->days.at("2025-03-09").words_written, 10u);  // this copy opens the book
  // The child gets its own copy of `known`, still at 10 words. It leaves by _exit, so no
  // destructors or test reporting inherited from the parent run in it.
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other copy opens the book, then its author writes 50 words in a session of its own.
    bool ok = read_writing_stats(folder(), known) && write_writing_stats(folder(), day(60, 2), known);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  // The child's write is finished by now, so the file holds 60 words while this copy still knows
  // 10.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Meanwhile this copy's author wrote 100 words; then 20 more.
  ASSERT_TRUE(write_writing_stats(folder(), day(110, 2), known));
  // This copy went from 10 to 110, which is 100 new words on top of the 60 in the file: 160.
  EXPECT_EQ(read_writing_stats(folder(), known)->days.at("2025-03-09").words_written, 160u);
  // The baseline is 160 by now, so 180 adds 20. Measured from the old 110 it would add 70 and give
  // 230.
  ASSERT_TRUE(write_writing_stats(folder(), day(180, 3, 700), known));
  auto now = read_writing_stats(folder(), known);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->days.at("2025-03-09").words_written, 180u);
  // The goal is replaced by the latest write, not summed like the words.
  EXPECT_EQ(now->days.at("2025-03-09").goal_words, 700u);
}

}  // namespace
}  // namespace tamsel::stats
