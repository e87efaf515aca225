#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>

#include "core/fs.h"
#include "core/time_text.h"
#include "support/temp_dir.h"
#include "snapshots/snapshots.h"
#include "project/project.h"

namespace tamsel::snapshots {
namespace {

namespace stdfs = std::filesystem;
using tamsel::testing::TempDir;
using timetext::SystemTime;

const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

// 2024-05-01 12:00:00 UTC.
const SystemTime kBase{std::chrono::seconds(1714564800)};
SystemTime at(int seconds) { return kBase + std::chrono::seconds(seconds); }

std::string read(const stdfs::path& p) {
  auto t = fs::read_file(p);
  return t ? *t : std::string("<missing>");
}

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kUtc;
    root_ = dir_.path() / "Book.tamsel";
    stdfs::create_directories(root_ / "chapters");
    std::ofstream(root_ / "project.json") << "{\"title\":\"Book\"}";
    folder_ = snapshots_dir(root_);
  }
  void TearDown() override { timetext::set_clock(nullptr); }
  // The book's folder, opened for each call as a command opens it.
  fs::Folder book() const {
    auto b = project::open_book(root_);
    EXPECT_TRUE(b) << b.error().display();
    return std::move(*b);
  }
  // The book's snapshots folder, opened.
  fs::Folder snapshots() const {
    auto f = fs::Folder::open(folder_);
    EXPECT_TRUE(f) << f.error().display();
    return std::move(*f);
  }
  // A save at `seconds` after the base time; the written file carries that time as its
  // modification time, as if the clock had really moved.
  std::optional<stdfs::path> save(const std::string& chapter, const std::string& text,
                                  int seconds) {
    timetext::set_clock([t = at(seconds)] { return t; });
    auto r = store.take_snapshot(book(), chapter, text);
    EXPECT_TRUE(r) << r.error().display();
    if (r && *r) set_mtime(**r, at(seconds));
    return r ? *r : std::nullopt;
  }
  static void set_mtime(const stdfs::path& p, SystemTime t) {
    timespec times[2];
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    times[0] = {s, 0};
    times[1] = {s, 0};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  std::vector<std::string> stamps(const std::string& file) {
    auto list = list_snapshots_command(store, book(), file);
    EXPECT_TRUE(list) << list.error().display();
    std::vector<std::string> out;
    if (list)
      for (const auto& v : list->as_array()) out.push_back(v.find("stamp")->as_string());
    return out;
  }
  void write_chapter(const std::string& rel, const std::string& text) {
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  TempDir dir_;
  stdfs::path root_;
  stdfs::path folder_;
  SnapshotStore store;
};

TEST(SnapshotNames, StemsAndStamps) {
  struct Case {
    std::string path, stem;
  } cases[] = {
      {"chapters/003-the-storm.md", "003-the-storm"},
      {"ch.v2.md", "ch.v2"},
      {".hidden", ".hidden"},
      {"noext", "noext"},
      {"a/b/", "b"},
      {"", "chapter"},
      {"x/..", "chapter"},
      {"bad\xFF.md", "chapter"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_stem(c.path), c.stem) << c.path;
  EXPECT_TRUE(is_snapshot_stamp("20240501-120000"));
  for (auto s : {"20240501-12000", "20240501_120000", "2024050a-120000", "", "v2.20240501-12000"})
    EXPECT_FALSE(is_snapshot_stamp(s)) << s;
}

TEST(SnapshotNames, CountTokens) {
  struct Case {
    std::string text;
    uint64_t n;
  } cases[] = {{"", 0},          {" \t\n ", 0},          {"one", 1},
               {" a  b\tc\n", 3}, {"--- !!", 2},          {"a\xC2\xA0" "b\xE3\x80\x80" "c", 3},
               {"naïve café", 2}};
  for (const auto& c : cases) EXPECT_EQ(count_tokens(c.text), c.n) << c.text;
}

TEST_F(Snapshots, ThrottleByModificationTime) {
  auto first = save("ch.md", "one two", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "ch.20240501-120000.md");
  EXPECT_EQ(read(folder_ / "ch.20240501-120000.json"), "{\"words\":2,\"bytes\":7}");
  EXPECT_FALSE(save("ch.md", "one two three", 3));
  EXPECT_FALSE(save("ch.md", "one two three", 9));
  EXPECT_TRUE(save("ch.md", "one two three", 11));
  EXPECT_EQ(stamps("chapters/ch.md"),
            (std::vector<std::string>{"20240501-120011", "20240501-120000"}));

  // The age counts from the newest file's modification time, not from its stamp; a time
  // in the future does not hold a snapshot back.
  set_mtime(folder_ / "ch.20240501-120011.md", at(20));
  EXPECT_FALSE(save("ch.md", "x", 25));
  set_mtime(folder_ / "ch.20240501-120011.md", at(100));
  EXPECT_TRUE(save("ch.md", "x", 26));
  // Other chapters are throttled on their own.
  EXPECT_TRUE(save("other.md", "x", 26));
}

TEST_F(Snapshots, PruningKeepsTwoHundredPerStem) {
  stdfs::create_directories(folder_);
  auto stamp_of = [](int i) { return timetext::local_stamp_text(at(-100000 + i * 60)); };
  for (int i = 0; i < 200; ++i) {
    for (std::string stem : {"ch", "other"}) {
      auto p = folder_ / (stem + "." + stamp_of(i) + ".md");
      std::ofstream(p) << "text " << i;
      std::ofstream(folder_ / (stem + "." + stamp_of(i) + ".json")) << "{\"words\":2,\"bytes\":6}";
      set_mtime(p, at(-100000 + i * 60));
    }
  }
  ASSERT_EQ(stamps("ch.md").size(), 200u);
  ASSERT_TRUE(save("ch.md", "newest", 0));
  auto now = stamps("ch.md");
  ASSERT_EQ(now.size(), 200u);
  EXPECT_EQ(now.front(), "20240501-120000");
  EXPECT_EQ(now.back(), stamp_of(1));
  EXPECT_FALSE(stdfs::exists(folder_ / ("ch." + stamp_of(0) + ".md")));
  EXPECT_FALSE(stdfs::exists(folder_ / ("ch." + stamp_of(0) + ".json")));
  EXPECT_TRUE(stdfs::exists(folder_ / ("ch." + stamp_of(1) + ".json")));
  EXPECT_EQ(stamps("other.md").size(), 200u);
  EXPECT_TRUE(stdfs::exists(folder_ / ("other." + stamp_of(0) + ".md")));
}

// A folder far over the limit is pruned beside the save, on a task of the store: waited
// for, it reaches the limit; and once the store is closed, no prune of it runs any more.
TEST_F(Snapshots, AFolderFarOverTheLimitIsPrunedBesideTheSaveByTheStoresOwnTask) {
  stdfs::create_directories(folder_);
  const int over = static_cast<int>(kMaxSnapshotsPerStem + kInlinePruneLimit) + 50;
  for (int i = 0; i < over; ++i) {
    const std::string stamp = timetext::local_stamp_text(at(-200000 + i * 60));
    std::ofstream(folder_ / ("ch." + stamp + ".md")) << "old";
  }
  ASSERT_TRUE(save("ch.md", "newest", 0));
  store.wait_for_prunes();
  auto files = store.list_snapshot_files(snapshots(), "ch");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), kMaxSnapshotsPerStem);
  EXPECT_EQ(files->back().stamp, "20240501-120000");

  // Far over again, and the store closes at once: the prune is stopped and waited for.
  for (int i = 0; i < over; ++i) {
    const std::string stamp = timetext::local_stamp_text(at(-400000 + i * 60));
    std::ofstream(folder_ / ("ch." + stamp + ".md")) << "old";
  }
  ASSERT_TRUE(save("ch.md", "newer", 20));
  store.close();
  const auto left = std::distance(stdfs::directory_iterator(folder_), stdfs::directory_iterator());
  EXPECT_GE(left, static_cast<long>(kMaxSnapshotsPerStem));
  // Nothing changes the folder any more: a fresh listing of the closed store agrees.
  auto after = store.list_snapshot_files(snapshots(), "ch");
  ASSERT_TRUE(after);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_), stdfs::directory_iterator()), left);
}

// While its own task prunes a folder, the store keeps the folder's names itself: a save of
// another chapter meanwhile is kept, and once the prune has ended the names agree with a
// fresh listing, and a change from outside is noticed again.
TEST_F(Snapshots, TheNamesStayTrueAcrossAPruneOnTheStoresTask) {
  stdfs::create_directories(folder_);
  const int over = static_cast<int>(kMaxSnapshotsPerStem + kInlinePruneLimit) + 5000;
  for (int i = 0; i < over; ++i) {
    const std::string stamp = timetext::local_stamp_text(at(-400000 + i * 60));
    std::ofstream(folder_ / ("ch." + stamp + ".md")) << "old";
    std::ofstream(folder_ / ("ch." + stamp + ".json")) << "{}";
  }
  ASSERT_TRUE(save("ch.md", "newest", 0));
  ASSERT_TRUE(save("other.md", "beside", 0));
  store.wait_for_prunes();
  auto files = store.list_snapshot_files(snapshots(), "ch");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), kMaxSnapshotsPerStem);
  EXPECT_EQ(files->back().stamp, "20240501-120000");
  EXPECT_EQ(stamps("other.md"), std::vector<std::string>{"20240501-120000"});
  SnapshotStore fresh;
  auto listed = fresh.list_snapshot_files(snapshots(), "ch");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), files->size());
  for (std::size_t i = 0; i < files->size(); ++i) EXPECT_EQ((*listed)[i].stamp, (*files)[i].stamp);
  // Sidecars went with their snapshots: the folder holds the kept ones and the new ones.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_), stdfs::directory_iterator()),
            static_cast<long>(2 * kMaxSnapshotsPerStem + 2));
  const std::string outside = timetext::local_stamp_text(at(-1));
  std::ofstream(folder_ / ("ch." + outside + ".md")) << "from outside";
  auto again = store.list_snapshot_files(snapshots(), "ch");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), kMaxSnapshotsPerStem + 1);
}

TEST_F(Snapshots, OnlyWellFormedNamesOfTheStemAreListed) {
  ASSERT_TRUE(save("ch.md", "a", 0));
  ASSERT_TRUE(save("ch.v2.md", "b", 0));
  std::ofstream(folder_ / "ch.garbage.md") << "x";
  std::ofstream(folder_ / "ch..md") << "x";
  std::ofstream(folder_ / "ch.20240501-1200.md") << "x";
  std::ofstream(folder_ / "ch.20240501-120001.MD") << "x";
  stdfs::create_directories(folder_ / "ch.20240501-120002.md");
  EXPECT_EQ(stamps("ch.md"), std::vector<std::string>{"20240501-120000"});
  EXPECT_EQ(stamps("ch.v2.md"), std::vector<std::string>{"20240501-120000"});
  EXPECT_EQ(read(folder_ / "ch.20240501-120000.md"), "a");
  EXPECT_EQ(read(folder_ / "ch.v2.20240501-120000.md"), "b");
  EXPECT_TRUE(stamps("missing.md").empty());
}

TEST_F(Snapshots, ListingWithoutFolderIsEmpty) {
  auto list = list_snapshots_command(store, book(), "chapters/ch.md");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::write(*list), "[]");
  EXPECT_FALSE(stdfs::exists(folder_));
}

TEST_F(Snapshots, ListingRepairsStaleAndMissingSidecars) {
  ASSERT_TRUE(save("ch.md", "one two", 0));
  ASSERT_TRUE(save("ch.md", "three", 30));
  auto list = list_snapshots_command(store, book(), "chapters/ch.md");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::write(*list),
            "[{\"stamp\":\"20240501-120030\",\"iso\":\"20240501-120030\",\"words\":1,\"bytes\":5},"
            "{\"stamp\":\"20240501-120000\",\"iso\":\"20240501-120000\",\"words\":2,\"bytes\":7}]");

  // Edited by hand: the size no longer matches, so the words are counted again.
  std::ofstream(folder_ / "ch.20240501-120000.md", std::ios::trunc) << "a b c d e";
  auto edited = list_snapshots_command(store, book(), "ch.md");
  ASSERT_TRUE(edited);
  EXPECT_EQ(json::write(edited->as_array()[1]),
            "{\"stamp\":\"20240501-120000\",\"iso\":\"20240501-120000\",\"words\":5,\"bytes\":9}");
  EXPECT_EQ(read(folder_ / "ch.20240501-120000.json"), "{\"words\":5,\"bytes\":9}");

  // A sidecar that lies about the words but matches the size is believed; deleted ones
  // are rebuilt.
  std::ofstream(folder_ / "ch.20240501-120030.json", std::ios::trunc)
      << "{\"bytes\":5,\"words\":42,\"extra\":true}";
  EXPECT_EQ(list_snapshots_command(store, book(), "ch.md")->as_array()[0].find("words")->as_uint(),
            42u);
  stdfs::remove(folder_ / "ch.20240501-120030.json");
  stdfs::remove(folder_ / "ch.20240501-120000.json");
  auto rebuilt = list_snapshots_command(store, book(), "ch.md");
  EXPECT_EQ(json::write(*rebuilt), json::write(*edited));
  EXPECT_EQ(read(folder_ / "ch.20240501-120030.json"), "{\"words\":1,\"bytes\":5}");
}

TEST_F(Snapshots, IndexFollowsOutsideChanges) {
  ASSERT_TRUE(save("ch.md", "a", 0));
  EXPECT_EQ(stamps("ch.md").size(), 1u);
  // Files added or removed by someone else change the folder's modification time.
  std::ofstream(folder_ / "ch.20240501-110000.md") << "older";
  EXPECT_EQ(stamps("ch.md"), (std::vector<std::string>{"20240501-120000", "20240501-110000"}));
  stdfs::remove(folder_ / "ch.20240501-120000.md");
  EXPECT_EQ(stamps("ch.md"), std::vector<std::string>{"20240501-110000"});
  // The throttle then looks at the snapshot that really is the newest.
  set_mtime(folder_ / "ch.20240501-110000.md", at(-3600));
  EXPECT_TRUE(save("ch.md", "b", 5));
  EXPECT_EQ(stamps("ch.md").size(), 2u);
}

TEST_F(Snapshots, NamesComeFromTheIndexWhileTheFolderIsUnchanged) {
  ASSERT_TRUE(save("ch.md", "a", 0));
  ASSERT_EQ(stamps("ch.md").size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  std::ofstream(folder_ / "ch.20240501-100000.md") << "slipped in";
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder_.c_str(), times, 0), 0);
  EXPECT_EQ(stamps("ch.md").size(), 1u);
  store.close();
  EXPECT_EQ(stamps("ch.md").size(), 2u);
}

TEST_F(Snapshots, ReadSnapshot) {
  ASSERT_TRUE(save("ch.md", "the text", 0));
  auto ok = read_snapshot_command(book(), "chapters/ch.md", "20240501-120000");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_string(), "the text");
  auto missing = read_snapshot_command(book(), "chapters/ch.md", "20240501-130000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "invalid argument: snapshot not found: " +
                (folder_ / "ch.20240501-130000.md").string());
  for (std::string stamp : {"..", ".", "", "a/b", "a\\b"}) {
    auto bad = read_snapshot_command(book(), "ch.md", stamp);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid argument: invalid name component: " + stamp);
  }
}

TEST_F(Snapshots, RestoreWritesTextAndKeepsABackup) {
  write_chapter("chapters/ch.md", "version one");
  ASSERT_TRUE(save("ch.md", "version one", 0));
  write_chapter("chapters/ch.md", "version two");
  // Less than 10 seconds later, but in a later second: the backup is still taken.
  timetext::set_clock([] { return at(4); });
  auto restored = restore_snapshot_command(store, book(), "chapters/ch.md", "20240501-120000");
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(restored->as_string(), "version one");
  EXPECT_EQ(read(root_ / "chapters/ch.md"), "version one");
  EXPECT_FALSE(stdfs::exists(root_ / "chapters/ch.md.tmp"));
  EXPECT_EQ(stamps("chapters/ch.md"),
            (std::vector<std::string>{"20240501-120004", "20240501-120000"}));
  EXPECT_EQ(read(folder_ / "ch.20240501-120004.md"), "version two");

  // A second backup in the same second never replaces the first one.
  write_chapter("chapters/ch.md", "version three");
  auto again = restore_snapshot_command(store, book(), "chapters/ch.md", "20240501-120000");
  ASSERT_TRUE(again);
  EXPECT_EQ(read(folder_ / "ch.20240501-120004.md"), "version two");
  EXPECT_EQ(read(folder_ / "ch.20240501-120004.json"), "{\"words\":2,\"bytes\":11}");
  EXPECT_EQ(read(root_ / "chapters/ch.md"), "version one");
}

TEST_F(Snapshots, RestoreOfAMissingChapterCreatesIt) {
  ASSERT_TRUE(save("gone.md", "kept text", 0));
  timetext::set_clock([] { return at(60); });
  auto restored = restore_snapshot_command(store, book(), "chapters/new/gone.md", "20240501-120000");
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(read(root_ / "chapters/new/gone.md"), "kept text");
  EXPECT_EQ(stamps("gone.md").size(), 1u);  // nothing to back up
}

TEST_F(Snapshots, RestoreOutsideTheProjectWritesNothing) {
  ASSERT_TRUE(save("x.md", "inside", 0));
  timetext::set_clock([] { return at(60); });
  auto r = restore_snapshot_command(store, book(), "../x.md", "20240501-120000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: path escapes project root: ../x.md");
  EXPECT_FALSE(stdfs::exists(dir_.path() / "x.md"));
  EXPECT_EQ(stamps("x.md").size(), 1u);
}

TEST_F(Snapshots, FolderWithoutProjectFileIsRefused) {
  auto bare = dir_.path() / "bare";
  stdfs::create_directories(bare);
  const std::string expected =
      "invalid argument: not a Tamsel project (missing project.json): " + bare.string();
  // The snapshots are reached only through an opened book: this folder does not open.
  EXPECT_EQ(project::open_book(bare).error().display(), expected);
  EXPECT_FALSE(stdfs::exists(bare / ".tamsel"));
}

}  // namespace
}  // namespace tamsel::snapshots

#include "support/file_size_limit.h"

namespace tamsel::snapshots {
namespace {

// A restore within the second of an autosave's snapshot keeps the text typed since: the
// backup takes the next free name of that second, the names sort in time order and the
// history lists every one of them.
TEST_F(Snapshots, SnapshotsOfOneSecondAllKeepTheirText) {
  write_chapter("chapters/ch.md", "typed since");
  timetext::set_clock([] { return at(0); });
  ASSERT_TRUE(store.take_snapshot(book(), "ch.md", "autosaved"));
  auto backup = store.take_unthrottled_snapshot(book(), "ch.md", "typed since");
  ASSERT_TRUE(backup && *backup);
  EXPECT_EQ(**backup, folder_ / "ch.20240501-120000-02.md");
  auto third = store.take_unthrottled_snapshot(book(), "ch.md", "third");
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(stamps("chapters/ch.md"),
            (std::vector<std::string>{"20240501-120000-03", "20240501-120000-02", "20240501-120000"}));
  EXPECT_EQ(read(folder_ / "ch.20240501-120000.md"), "autosaved");
  EXPECT_EQ(read(folder_ / "ch.20240501-120000-02.md"), "typed since");
  auto shown = read_snapshot_command(book(), "chapters/ch.md", "20240501-120000-02");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->as_string(), "typed since");
  EXPECT_TRUE(is_snapshot_stamp("20240501-120000-02"));
  for (auto s : {"20240501-120000-2", "20240501-120000-0x", "20240501-120000_02"}) EXPECT_FALSE(is_snapshot_stamp(s)) << s;

  // The restore's own backup lands in the same second too, and the text is kept.
  auto restored = restore_snapshot_command(store, book(), "chapters/ch.md", "20240501-120000");
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(read(folder_ / "ch.20240501-120000-04.md"), "typed since");
}

// A snapshot write that fails (a full disk) leaves no short or empty snapshot, and a
// restore whose backup cannot be written leaves the chapter as it was.
TEST_F(Snapshots, AFailedSnapshotWriteLeavesNothingAndStopsTheRestore) {
  write_chapter("chapters/ch.md", std::string(64 * 1024, 'x'));
  timetext::set_clock([] { return at(0); });
  ASSERT_TRUE(store.take_snapshot(book(), "ch.md", "small"));
  timetext::set_clock([] { return at(30); });
  {
    tamsel::testing::FileSizeLimit limit(4096);
    EXPECT_FALSE(store.take_snapshot(book(), "ch.md", std::string(64 * 1024, 'y')));
    auto restored = restore_snapshot_command(store, book(), "chapters/ch.md", "20240501-120000");
    EXPECT_FALSE(restored);
  }
  EXPECT_EQ(read(root_ / "chapters/ch.md"), std::string(64 * 1024, 'x'));
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(folder_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ch.20240501-120000.json", "ch.20240501-120000.md"}));
  EXPECT_EQ(stamps("chapters/ch.md"), (std::vector<std::string>{"20240501-120000"}));
}

}  // namespace
}  // namespace tamsel::snapshots
