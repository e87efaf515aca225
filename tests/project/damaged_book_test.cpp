#include "project/damaged_book.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "project/project.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace tamsel::project {
namespace {

namespace fsys = std::filesystem;
using tamsel::testing::get;
using tamsel::testing::put;
using tamsel::testing::TempDir;

// A book of two chapters written by the program (so with its kept copy), then its
// project.json cut in half as a power cut or a full disk leaves it.
class DamagedBook : public ::testing::Test {
 protected:
  DamagedBook() {
    fsys::create_directories(book / ".tamsel" / "snapshots");
    put(book / "chapters" / "001-one.md", "# The Harbour\n\nText.\n");
    put(book / "chapters" / "002-two.md", "No heading here.\n");
    Project p;
    p.title = "Night";
    ChapterNode one;
    one.title = "One (as the structure names it)";
    one.file = "chapters/001-one.md";
    p.structure.emplace_back(one);
    EXPECT_TRUE(write_project(book, p));
    good = get(book / "project.json");
    put(book / "project.json", good.substr(0, good.size() / 2));
  }
  std::string reply_text(const AppResult<json::Value>& r) {
    return r ? json::write(*r) : r.error().display();
  }
  TempDir tmp;
  fsys::path book = tmp.path() / "night.tamsel";
  std::string good;
};

TEST_F(DamagedBook, EveryWriteKeepsItsTextAsTheCopy) {
  EXPECT_EQ(get(book / ".tamsel" / "project.json.bak"), good);
}

TEST_F(DamagedBook, OpensFromTheKeptCopyAndKeepsEachDamagedFile) {
  auto damage = inspect_project_file(book);
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->file, (book / "project.json").string());
  EXPECT_TRUE(damage->error.starts_with("json: EOF while parsing")) << damage->error;
  EXPECT_EQ(damage->copy, (book / ".tamsel" / "project.json.bak").string());
  const std::string text = damaged_project_error(*damage).display();
  EXPECT_EQ(text, "io: " + damage->file + " cannot be read (" + damage->error + "); the last good copy is kept at " +
                      *damage->copy);

  const std::string half = get(book / "project.json");
  EXPECT_EQ(reply_text(recover_project(book.string())),
            "{\"damaged_copy\":" + json::quote((book / "project.1.bak").string()) + ",\"source\":\"copy\"}");
  EXPECT_EQ(get(book / "project.1.bak"), half);
  EXPECT_EQ(get(book / "project.json"), good);
  EXPECT_FALSE(inspect_project_file(book));
  // A book that reads is left alone.
  EXPECT_EQ(reply_text(recover_project(book.string())),
            "invalid argument: project.json can be read: " + (book / "project.json").string());

  // A second damage keeps its own copy beside the first.
  put(book / "project.json", "{\"title\": ");
  ASSERT_TRUE(recover_project(book.string()));
  EXPECT_EQ(get(book / "project.1.bak"), half);
  EXPECT_EQ(get(book / "project.2.bak"), "{\"title\": ");
  EXPECT_EQ(get(book / "project.json"), good);
}

TEST_F(DamagedBook, WithoutACopyOpensFromTheChapterFiles) {
  fsys::remove(book / ".tamsel" / "project.json.bak");
  auto damage = inspect_project_file(book);
  ASSERT_TRUE(damage);
  EXPECT_FALSE(damage->copy);
  EXPECT_TRUE(damaged_project_error(*damage).text().ends_with(
      "no copy of it is kept, and the book can be opened from its chapter files"));
  EXPECT_EQ(reply_text(inspect_project_file_command(book.string())),
            "{\"file\":" + json::quote(damage->file) + ",\"error\":" + json::quote(damage->error) + ",\"copy\":null}");
  ASSERT_EQ(reply_text(recover_project(book.string())),
            "{\"damaged_copy\":" + json::quote((book / "project.1.bak").string()) + ",\"source\":\"chapters\"}");
  auto p = read_project(book);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->title, "night");
  ASSERT_EQ(p->structure.size(), 2u);
  EXPECT_EQ(p->structure[0].chapter().title, "The Harbour");
  EXPECT_EQ(p->structure[0].chapter().file, "chapters/001-one.md");
  EXPECT_EQ(p->structure[1].chapter().title, "002-two");
  // The structure made is kept as the copy from now on.
  EXPECT_EQ(get(book / ".tamsel" / "project.json.bak"), get(book / "project.json"));
}

}  // namespace
}  // namespace tamsel::project
