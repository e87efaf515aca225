// Search and replace on the book the window holds open, whose chapter texts are kept in
// memory between searches.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "book/book.h"
#include "core/folder.h"
#include "fixture.h"
#include "project/chapter_texts.h"
#include "search/search.h"
#include "support/manual_clock.h"

namespace tamsel::search {
namespace {

using test::Book;

// Files changed a moment ago are not kept; the tests move the held book's clock on until
// theirs have settled.
std::shared_ptr<tamsel::test::ManualClock> held_clock = std::make_shared<tamsel::test::ManualClock>();
void settle() { held_clock->advance(std::chrono::milliseconds(150)); }

// The book held open for the test, and let go at its end.
struct Held {
  explicit Held(const Book& book) {
    auto b = book::Book::open(book.root().string(), held_clock);
    EXPECT_TRUE(b);
    open = std::move(*b);
    open->keep_texts();
    settle();
  }
  std::unique_ptr<book::Book> open;
};

std::vector<std::string> matched(Held& held, std::string_view query) {
  auto hits = search_project(*held.open, query);
  EXPECT_TRUE(hits) << hits.error().display();
  std::vector<std::string> out;
  if (hits)
    for (const auto& h : *hits) out.push_back(h.file + ":" + h.matched);
  return out;
}

TEST(SearchOpenBook, ASecondSearchReadsNoChapterThatDidNotChange) {
  Book book({{"chapters/a.md", "Moon and moon"}, {"chapters/b.md", "no match"}, {"chapters/c.md", "MOON"}});
  Held held(book);
  auto& texts = held.open->texts();
  const auto before = texts.tally();
  EXPECT_EQ(matched(held, "moon"),
            (std::vector<std::string>{"chapters/a.md:Moon", "chapters/a.md:moon", "chapters/c.md:MOON"}));
  EXPECT_EQ(texts.tally().reads, before.reads + 3);
  EXPECT_EQ(matched(held, "and"), (std::vector<std::string>{"chapters/a.md:and"}));
  EXPECT_EQ(texts.tally().reads, before.reads + 3);
  EXPECT_EQ(texts.tally().hits, before.hits + 3);

  // A chapter another program writes is read again at the next search.
  test::put(book.root() / "chapters/b.md", "moon at last");
  EXPECT_EQ(matched(held, "at last"), (std::vector<std::string>{"chapters/b.md:at last"}));
  EXPECT_EQ(texts.tally().reads, before.reads + 4);
}

// Texts kept and watched are given out without a look at their files; every way a chapter
// can come to hold other text between two searches is seen by the next one: written in
// place with the same size and its times put back, through a second link from a folder no
// chapter lies in, replaced by a file renamed over it, its folder swapped for another,
// removed, or made a link.
TEST(SearchOpenBook, AChapterChangedBetweenTwoSearchesIsReadAgain) {
  namespace stdfs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> change;
    std::vector<std::string> after;
  };
  auto in_place = [](const stdfs::path& p, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    {
      std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
      f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  const Case cases[] = {
      {"written in place, same size, times put back",
       [&](const stdfs::path& root) { in_place(root / "chapters/a.md", "noon and moon"); },
       {"chapters/a.md:moon", "chapters/b.md:moon"}},
      {"written through a second link",
       [&](const stdfs::path& root) { in_place(root / "elsewhere/link.md", "noon and noon"); },
       {"chapters/b.md:moon"}},
      {"a new file renamed over it",
       [](const stdfs::path& root) {
         test::put(root / "chapters/new.md", "moon");
         stdfs::rename(root / "chapters/new.md", root / "chapters/a.md");
       },
       {"chapters/a.md:moon", "chapters/b.md:moon"}},
      {"its folder swapped",
       [](const stdfs::path& root) {
         stdfs::rename(root / "chapters", root / "old");
         test::put(root / "chapters/a.md", "moon moon moon");
       },
       {"chapters/a.md:moon", "chapters/a.md:moon", "chapters/a.md:moon"}},
      {"removed", [](const stdfs::path& root) { stdfs::remove(root / "chapters/a.md"); }, {"chapters/b.md:moon"}},
      {"made a link",
       [](const stdfs::path& root) {
         stdfs::remove(root / "chapters/a.md");
         stdfs::create_symlink(root / "chapters/b.md", root / "chapters/a.md");
       },
       {"chapters/b.md:moon"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", "moon and moon"}, {"chapters/b.md", "the moon"}});
    stdfs::create_directories(book.root() / "elsewhere");
    stdfs::create_hard_link(book.root() / "chapters/a.md", book.root() / "elsewhere/link.md");
    Held held(book);
    auto& texts = held.open->texts();
    ASSERT_EQ(matched(held, "moon").size(), 3u);
    const auto reads = texts.tally().reads;
    ASSERT_EQ(matched(held, "moon").size(), 3u);  // from memory
    EXPECT_EQ(texts.tally().reads, reads);
    c.change(book.root());
    EXPECT_EQ(matched(held, "moon"), c.after);
    settle();
    EXPECT_EQ(matched(held, "moon"), c.after);
  }
}

// The chapter list of the last search is kept while project.json is the same file with the
// same size and times: one rewritten in place with the same size, its modification time put
// back, is read again.
TEST(SearchOpenBook, TheChapterListFollowsAProjectFileRewrittenInPlace) {
  Book book({{"a.md", "hit"}, {"b.md", "hit"}});
  Held held(book);
  const auto project_file = book.root() / "project.json";
  auto files_found = [&] {
    std::vector<std::string> files;
    for (const auto& m : matched(held, "hit")) files.push_back(m.substr(0, m.find(':')));
    return files;
  };
  settle();
  EXPECT_EQ(files_found(), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(files_found(), (std::vector<std::string>{"a.md", "b.md"}));
  struct stat before {};
  ASSERT_EQ(::stat(project_file.c_str(), &before), 0);
  std::string swapped = test::get(project_file);
  for (std::size_t at = 0; (at = swapped.find(".md", at)) != std::string::npos; at += 3)
    swapped[at - 1] = swapped[at - 1] == 'a' ? 'b' : 'a';
  {
    std::fstream f(project_file, std::ios::in | std::ios::out | std::ios::binary);
    f.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, project_file.c_str(), times, 0), 0);
  settle();
  EXPECT_EQ(files_found(), (std::vector<std::string>{"b.md", "a.md"}));
}

// A replace writes chapters while their old texts are kept: no search after it may find the
// old text, whichever replace it was and whether the new text has the same size.
TEST(SearchOpenBook, NoSearchAfterAReplaceFindsTheOldText) {
  struct Case {
    const char* name;
    std::function<void(book::Book&)> replace;
    std::vector<std::string> moon, noon;
  };
  const Case cases[] = {
      {"replace_project, same size",
       [](book::Book& open) {
         ASSERT_TRUE(replace_project_command(open, "moon", "noon", std::nullopt, std::nullopt));
       },
       {},
       {"chapters/a.md:noon", "chapters/a.md:noon", "chapters/b.md:noon"}},
      {"replace_project of one chapter, longer",
       [](book::Book& open) {
         ASSERT_TRUE(replace_project_command(open, "moon", "noonday", std::nullopt,
                                             ReplaceScope{ReplaceScope::Kind::Files, {"chapters/b.md"}}));
       },
       {"chapters/a.md:moon", "chapters/a.md:moon"},
       {"chapters/b.md:noon"}},
      {"replace_one_match, same size",
       [](book::Book& open) {
         ASSERT_TRUE(replace_one_match_command(open, "chapters/a.md", 0, 4, "moon", "noon"));
       },
       {"chapters/a.md:moon", "chapters/b.md:moon"},
       {"chapters/a.md:noon"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", "moon and moon"}, {"chapters/b.md", "the moon"}});
    Held held(book);
    ASSERT_EQ(matched(held, "moon").size(), 3u);  // every text kept
    c.replace(*held.open);
    EXPECT_EQ(matched(held, "moon"), c.moon);
    EXPECT_EQ(matched(held, "noon"), c.noon);
    settle();
    EXPECT_EQ(matched(held, "moon"), c.moon);
  }
}

// Where the file system tells nothing of a change (no reports, and a write may leave size,
// times and inode as they were: FAT through FUSE), no kept text is given out: every search
// reads the chapters again and sees a same-size edit. Where only the times tell (a network
// file system), an unchanged chapter is answered from memory.
TEST(SearchOpenBook, ABookWhoseStampsCannotTellIsReadAgainAtEverySearch) {
  using Trust = project::ChapterTexts::Trust;
  struct Case {
    const char* name;
    Trust trust;
    uint64_t reads_of_second_search;
  };
  for (const Case& c : {Case{"stamps do not move", Trust::None, 2}, Case{"stamps move", Trust::Stamps, 0}}) {
    SCOPED_TRACE(c.name);
    Book book({{"chapters/a.md", "moon and moon"}, {"chapters/b.md", "the moon"}});
    Held held(book);
    auto& texts = held.open->texts();
    texts.set_trust(c.trust);
    ASSERT_EQ(matched(held, "moon").size(), 3u);
    const auto reads = texts.tally().reads;
    ASSERT_EQ(matched(held, "moon").size(), 3u);
    EXPECT_EQ(texts.tally().reads, reads + c.reads_of_second_search);
    if (c.trust == Trust::None) {
      // The same size, written where it stands.
      std::fstream f(book.root() / "chapters/a.md", std::ios::in | std::ios::out | std::ios::binary);
      f.write("noon", 4);
      f.close();
      EXPECT_EQ(matched(held, "moon"), (std::vector<std::string>{"chapters/a.md:moon", "chapters/b.md:moon"}));
    }
  }
}

}  // namespace
}  // namespace tamsel::search
