// The search over books of many chapters, which it scans on several threads: the reply is
// the one a scan of one chapter after another gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "search/search.h"

namespace tamsel::search {
namespace {

namespace stdfs = std::filesystem;

// A project of `texts.size()` chapters ("chapters/NNN.md"), in parts of ten.
class ManyChapters {
 public:
  explicit ManyChapters(const std::vector<std::string>& texts) {
    json::Value structure = json::Value::array();
    json::Value part;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i % 10 == 0) {
        if (i) structure.push_back(part);
        part = json::Value::object();
        part.add("type", "part");
        part.add("title", "Part");
        part.add("children", json::Value::array());
      }
      json::Value node = json::Value::object();
      node.add("type", "chapter");
      node.add("title", "C");
      node.add("file", file(i));
      part.find("children")->push_back(node);
      test::put(root() / file(i), texts[i]);
    }
    if (!texts.empty()) structure.push_back(part);
    json::Value project = json::Value::object();
    project.add("title", "Book");
    project.add("structure", structure);
    test::put(root() / "project.json", json::write(project));
  }
  static std::string file(std::size_t i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "chapters/%03zu.md", i);
    return buf;
  }
  const stdfs::path& root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

// Every "x" of each text, as the search reports it, worked out by hand.
std::vector<SearchHit> expected_x_hits(const std::vector<std::string>& texts) {
  std::vector<SearchHit> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    std::size_t line = 1, start = 0;
    for (std::size_t p = 0; p < t.size(); ++p) {
      if (t[p] == '\n') {
        ++line;
        start = p + 1;
      }
      if (t[p] != 'x' && t[p] != 'X') continue;
      std::size_t end = t.find('\n', p);
      if (end == std::string::npos) end = t.size();
      out.push_back({ManyChapters::file(i), line, p - start, p, p + 1, t.substr(start, end - start), t.substr(p, 1)});
    }
  }
  return out;
}

TEST(SearchManyChapters, HitsInStructureOrderWithTheirLinesAndPreviews) {
  std::vector<std::string> texts;
  for (int i = 0; i < 45; ++i) {
    std::string t = "# Chapter\n\n";
    for (int k = 0; k < i % 5; ++k) t += "Él dijo: x y X\n\nno hit here\n";
    if (i % 7 == 3) t += "last line x";
    texts.push_back(t);
  }
  texts[20] = "";
  texts[21] = "only one line x, x and X";
  ManyChapters book(texts);
  auto hits = test::search_at(book.root(), "x");
  ASSERT_TRUE(hits) << hits.error().display();
  EXPECT_EQ(*hits, expected_x_hits(texts));
}

TEST(SearchManyChapters, CapCountedInStructureOrder) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += i % 40 == 39 ? "x\n" : "x ";
  std::vector<std::string> texts(30, many);
  texts[0] = "x";
  ManyChapters book(texts);
  auto hits = test::search_at(book.root(), "x");
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), SEARCH_MAX_HITS + 1);
  // 1 + 12 * 400 = 4801 hits before chapter 13, whose 200th hit is the 5001st.
  EXPECT_EQ(hits->back().file, ManyChapters::file(13));
  EXPECT_EQ(hits->back().match_start, 2u * 199);
  EXPECT_EQ(hits->back().line, 5u);
  const auto want = expected_x_hits(texts);
  EXPECT_TRUE(std::equal(hits->begin(), hits->end(), want.begin()));
}

// An engine failure counts where a scan in order meets it: in a chapter after the cap it
// is never reached, in one before the cap it fails the search.
TEST(SearchManyChapters, EngineFailureOnlyWhereTheScanInOrderMeetsIt) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += "x ";
  const std::string explosive = std::string(5000, 'a') + "b";
  const SearchOptions regex{false, false, true};
  for (const auto& [bad, fails] : {std::pair{20, false}, {5, true}, {13, false}, {12, true}}) {
    std::vector<std::string> texts(24, many);
    texts[static_cast<std::size_t>(bad)] = explosive;
    ManyChapters book(texts);
    auto r = test::search_at(book.root(), "x|(a+)+$", regex);
    EXPECT_EQ(!r, fails) << "bad chapter " << bad;
    if (!r)
      EXPECT_TRUE(r.error().display().starts_with("invalid argument: invalid search pattern: "));
    else
      EXPECT_EQ(r->size(), SEARCH_MAX_HITS + 1) << "bad chapter " << bad;
  }
}

// A chapter that would block whoever reads it, far after the cap, never holds up the reply.
TEST(SearchManyChapters, ReplyDoesNotWaitForChaptersAfterTheCap) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "x ";
  std::vector<std::string> texts(40, "x");
  texts[1] = many;
  ManyChapters book(texts);
  const auto fifo = book.root() / ManyChapters::file(39);
  stdfs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto hits = test::search_at(book.root(), "x");
  ASSERT_TRUE(hits) << hits.error().display();
  EXPECT_EQ(hits->size(), SEARCH_MAX_HITS + 1);
  EXPECT_EQ(hits->back().file, ManyChapters::file(1));
  // Lets a reader that did open the FIFO finish before the folder goes.
  for (int i = 0; i < 20; ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Threads are kept from one search to the next; one still held by a chapter that blocks its
// reader is not counted on by later searches, which go on replying.
TEST(SearchManyChapters, ThreadsHeldByABlockingChapterDoNotHoldUpLaterSearches) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "x ";
  std::vector<std::string> texts(40, "x y");
  texts[1] = many;
  ManyChapters book(texts);
  const auto fifo = book.root() / ManyChapters::file(20);
  stdfs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each of these may leave a thread waiting on the FIFO: nothing writes to it yet.
  for (int round = 0; round < 12; ++round) {
    auto hits = test::search_at(book.root(), "x");
    ASSERT_TRUE(hits) << hits.error().display();
    EXPECT_EQ(hits->size(), SEARCH_MAX_HITS + 1);
  }
  ManyChapters other(std::vector<std::string>(40, "y"));
  for (int round = 0; round < 3; ++round) {
    auto hits = test::search_at(other.root(), "y");
    ASSERT_TRUE(hits) << hits.error().display();
    EXPECT_EQ(hits->size(), 40u);
  }
  for (int i = 0; i < 40; ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace tamsel::search
