// Replace with the program's own backup: real snapshots under .tamsel/snapshots.
#include <gtest/gtest.h>

#include "core/time_text.h"
#include "fixture.h"
#include "search/search.h"
#include "snapshots/snapshots.h"

namespace tamsel::search {
namespace {

using test::Book;

// Holds the time that snapshots see at a fixed point that the test moves by hand, so the order and
// age of snapshots do not depend on how fast the test runs.
class ReplaceSnapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::chrono::system_clock::now();
    at(0);
  }
  // The clock is set through a free function, not on the fixture, so without this call the pinned
  // time would still be in force for tests that run later in the same process.
  void TearDown() override { timetext::set_clock(nullptr); }
  // Seconds count from the start of the test, not from the last call: at(3) is base_ + 3 s
  // whatever was set before.
  void at(int seconds) {
    const auto t = base_ + std::chrono::seconds(seconds);
    // The lambda holds its own copy of the time, so the clock stands still until the next at() and
    // does not refer to a local that is gone.
    timetext::set_clock([t] { return t; });
  }
  // Texts of the stem's snapshots, oldest first.
  std::vector<std::string> history(const Book& book, const std::string& stem) {
    auto folder = fs::Folder::open(snapshots::snapshots_dir(book.root()));
    EXPECT_TRUE(folder);
    if (!folder) return {};
    auto files = store.list_snapshot_files(*folder, stem);
    EXPECT_TRUE(files);
    std::vector<std::string> out;
    for (const auto& f : *files) out.push_back(test::get(f.path));
    return out;
  }
  std::chrono::system_clock::time_point base_;
  snapshots::SnapshotStore store;
};

TEST_F(ReplaceSnapshots, ReplaceAllBacksUpDespiteRecentSnapshot) {
  Book book({{"chapters/a.md", "cat one"}, {"chapters/b.md", "cat two"}, {"chapters/c.md", "none"}});
  std::filesystem::create_directories(snapshots::snapshots_dir(book.root()));
  auto opened = fs::Folder::open(book.root());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(store.take_snapshot(*opened, "a.md", "saved earlier"));
  at(3);  // the newest snapshot of a.md is 3 s old: a throttled snapshot would be skipped
  auto r = replace_project_command(test::folder_of(book.root()), "cat", "dog", std::nullopt, std::nullopt, snapshot_backup(store));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::write(*r),
            R"({"files_changed":2,"replacements":2,"per_file":[["chapters/a.md",1],["chapters/b.md",1]]})");
  // Two entries show that the replace was not throttled, and the second is the text from before
  // the write, not "dog one".
  EXPECT_EQ(history(book, "a"), (std::vector<std::string>{"saved earlier", "cat one"}));
  EXPECT_EQ(history(book, "b"), (std::vector<std::string>{"cat two"}));
  EXPECT_TRUE(history(book, "c").empty());
  EXPECT_EQ(book.text("chapters/a.md"), "dog one");
}

TEST_F(ReplaceSnapshots, ABookWhoseHistoryCannotBeWrittenIsLeftAndTheReplySaysSo) {
  Book book({{"chapters/a.md", "cat one"}, {"chapters/b.md", "cat two"}});
  // A file where the snapshots folder belongs: no backup can be written.
  std::filesystem::create_directories(snapshots::snapshots_dir(book.root()).parent_path());
  // An ordinary empty file now has the folder's name, so the folder can be neither opened nor
  // created there.
  test::put(snapshots::snapshots_dir(book.root()), "");
  auto r = replace_project_command(test::folder_of(book.root()), "cat", "dog", std::nullopt, std::nullopt, snapshot_backup(store));
  ASSERT_TRUE(r) << r.error().display();
  // The command as a whole still succeeds; the failed backups are told chapter by chapter under
  // "unchanged".
  EXPECT_EQ(*r->find("files_changed"), json::Value(uint64_t{0}));
  ASSERT_TRUE(r->find("unchanged"));
  const auto& left = r->find("unchanged")->as_array();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(*left[0].find("file"), json::Value("chapters/a.md"));
  EXPECT_EQ(*left[1].find("file"), json::Value("chapters/b.md"));
  for (const auto& l : left) {
    EXPECT_EQ(*l.find("reason"), json::Value("backup_failed"));
    EXPECT_TRUE(l.find("error")->as_string().starts_with("io: ")) << l.find("error")->as_string();
  }
  // The old texts stand because a chapter is not written once its backup has failed.
  EXPECT_EQ(book.text("chapters/a.md"), "cat one");
  EXPECT_EQ(book.text("chapters/b.md"), "cat two");
}

TEST_F(ReplaceSnapshots, ReplaceOneBacksUpOldText) {
  Book book({{"chapters/a.md", "cat one"}});
  // Bytes 0 to 3, the end not included, cover "cat".
  auto r = replace_one_match_command(test::folder_of(book.root()), "chapters/a.md", 0, 3, "cat", "dog", snapshot_backup(store));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(history(book, "a"), (std::vector<std::string>{"cat one"}));
  EXPECT_EQ(book.text("chapters/a.md"), "dog one");
}

}  // namespace
}  // namespace tamsel::search
