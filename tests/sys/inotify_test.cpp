#include "sys/inotify_notifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/notify_recorder.h"

namespace tamsel::sys {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using project::NotifierSettings;
using testing::NotifyRecorder;
using testing::TempDir;

void write_file(const fsys::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Short times keep the tests quick; the program's own are 300 ms and 75 ms.
constexpr NotifierSettings kFast{std::chrono::milliseconds(100), std::chrono::milliseconds(25)};

class InotifyTest : public ::testing::Test {
 protected:
  std::unique_ptr<InotifyNotifier> start(const std::string& path, NotifierSettings settings = kFast) {
    auto n = InotifyNotifier::create(settings, rec.handler());
    EXPECT_TRUE(n.has_value());
    if (!n) return nullptr;
    auto w = (*n)->watch(path);
    EXPECT_TRUE(w.has_value()) << w.error().display();
    return std::move(*n);
  }
  std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }

  TempDir dir;
  NotifyRecorder rec;
};

TEST_F(InotifyTest, ReportsCreationContentChangeAndRemovalOfAFile) {
  auto n = start(dir.path().string());
  write_file(at("a.md"), "one");
  ASSERT_TRUE(rec.wait_for_event("Create(File)", {at("a.md")}));
  EXPECT_TRUE(rec.wait_for_event("Modify(Data(Content))", {at("a.md")}));
  EXPECT_TRUE(rec.wait_for_event("Access(Close(Write))", {at("a.md")}));

  ::chmod(at("a.md").c_str(), 0600);
  EXPECT_TRUE(rec.wait_for_event("Modify(Metadata(Any))", {at("a.md")}));
  fsys::remove(at("a.md"));
  EXPECT_TRUE(rec.wait_for_event("Remove(File)", {at("a.md")}));
  fsys::create_directory(at("d"));
  EXPECT_TRUE(rec.wait_for_event("Create(Folder)", {at("d")}));
  fsys::remove(at("d"));
  EXPECT_TRUE(rec.wait_for_event("Remove(Folder)", {at("d")}));
}

// The debounce on the real notifier (its rules on chosen times are in debouncer_test).
TEST_F(InotifyTest, ChangesOfOnePathWithinTheDebounceTimeComeAsOneBatch) {
  write_file(at("a.md"), "x");
  // A quiet time far above the writes' spacing, so that a test run under load, which can
  // hold this thread back for a while between two writes, still sees them as one run.
  auto n = start(dir.path().string(),
                 NotifierSettings{std::chrono::milliseconds(1000), std::chrono::milliseconds(25)});
  for (int i = 0; i < 5; ++i) {
    write_file(at("a.md"), "text " + std::to_string(i));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(rec.wait_for([](const auto& bs) { return !bs.empty(); }));
  // A change of another path after them: anything of a.md still held back went quiet
  // before it, so it would come no later than this one.
  write_file(at("b.md"), "later");
  ASSERT_TRUE(rec.wait_for_event("Create(File)", {at("b.md")}));
  auto batches = rec.batches();
  ASSERT_GE(batches.size(), 2u);
  // Repeats of the same change are merged; the write and the close alternate.
  for (const auto& e : batches[0].events) EXPECT_EQ(e.paths, std::vector<std::string>{at("a.md")});
  for (std::size_t i = 1; i < batches.size(); ++i)
    for (const auto& e : batches[i].events) EXPECT_EQ(e.paths, std::vector<std::string>{at("b.md")});
}

TEST_F(InotifyTest, RenameInsideTheTreeIsOneEventWithBothNames) {
  write_file(at("old.md"), "x");
  fsys::create_directory(at("sub"));
  auto n = start(dir.path().string());
  fsys::rename(at("old.md"), at("sub/new.md"));
  ASSERT_TRUE(rec.wait_for_event("Modify(Name(Both))", {at("old.md"), at("sub/new.md")}));
  for (const auto& line : rec.event_lines()) {
    EXPECT_EQ(line.find("Name(From)"), std::string::npos) << line;
    EXPECT_EQ(line.find("Name(To)"), std::string::npos) << line;
  }
}

TEST_F(InotifyTest, RenameAcrossTheTreeBoundaryIsHalfARename) {
  TempDir outside;
  write_file(outside.path() / "in.md", "x");
  write_file(at("out.md"), "x");
  auto n = start(dir.path().string());
  fsys::rename(outside.path() / "in.md", at("in.md"));
  fsys::rename(at("out.md"), outside.path() / "out.md");
  EXPECT_TRUE(rec.wait_for_event("Modify(Name(To))", {at("in.md")}));
  EXPECT_TRUE(rec.wait_for_event("Modify(Name(From))", {at("out.md")}));
}

TEST_F(InotifyTest, FoldersThatAppearLaterAreWatchedWithTheirContents) {
  auto n = start(dir.path().string());
  // Created: the folders inside it may come before its watch does.
  fsys::create_directories(at("new/inner/deep"));
  write_file(at("new/inner/deep/f.md"), "x");
  ASSERT_TRUE(rec.wait_for_event("Create(File)", {at("new/inner/deep/f.md")}));
  EXPECT_TRUE(rec.wait_for_event("Create(Folder)", {at("new/inner")}));
  write_file(at("new/inner/deep/g.md"), "x");
  EXPECT_TRUE(rec.wait_for_event("Create(File)", {at("new/inner/deep/g.md")}));

  // Moved in from elsewhere, with folders already inside.
  TempDir outside;
  fsys::create_directories(outside.path() / "tree/a/b");
  fsys::rename(outside.path() / "tree", at("moved"));
  ASSERT_TRUE(rec.wait_for_event("Modify(Name(To))", {at("moved")}));
  write_file(at("moved/a/b/c.md"), "x");
  EXPECT_TRUE(rec.wait_for_event("Create(File)", {at("moved/a/b/c.md")}));
}

TEST_F(InotifyTest, AFolderRenamedInsideTheTreeReportsUnderItsNewName) {
  fsys::create_directories(at("before/inner"));
  auto n = start(dir.path().string());
  fsys::rename(at("before"), at("after"));
  ASSERT_TRUE(rec.wait_for_event("Modify(Name(Both))", {at("before"), at("after")}));
  write_file(at("after/inner/x.md"), "x");
  EXPECT_TRUE(rec.wait_for_event("Create(File)", {at("after/inner/x.md")}));
}

TEST_F(InotifyTest, ASingleFileIsWatchedAlone) {
  write_file(at("watched.md"), "x");
  write_file(at("sibling.md"), "x");
  auto n = start(at("watched.md"));
  write_file(at("sibling.md"), "changed");
  write_file(at("watched.md"), "changed");
  ASSERT_TRUE(rec.wait_for_event("Modify(Data(Content))", {at("watched.md")}));

  // Replaced the way safe writes do it: a sibling renamed over it. It keeps reporting.
  write_file(at("watched.md.tmp"), "new");
  fsys::rename(at("watched.md.tmp"), at("watched.md"));
  ASSERT_TRUE(rec.wait_for_event("Modify(Name(To))", {at("watched.md")}));
  fsys::remove(at("watched.md"));
  EXPECT_TRUE(rec.wait_for_event("Remove(File)", {at("watched.md")}));
  for (const auto& b : rec.batches())
    for (const auto& e : b.events) EXPECT_EQ(e.paths, std::vector<std::string>{at("watched.md")});
}

TEST_F(InotifyTest, WatchFailuresAreNotifyErrors) {
  auto n = InotifyNotifier::create(kFast, rec.handler());
  ASSERT_TRUE(n.has_value());
  auto missing = (*n)->watch(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "notify: cannot watch " + at("missing") +
                                           ": No such file or directory (os error 2)");

  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  auto fifo = (*n)->watch(at("fifo"));
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().display(), "notify: cannot watch " + at("fifo") + ": not a folder or a regular file");

  ASSERT_TRUE((*n)->watch(dir.path().string()).has_value());
  auto again = (*n)->watch(dir.path().string());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), AppError::Kind::Notify);
}

TEST_F(InotifyTest, QueueOverflowIsAnErrorBatchAndWatchingGoesOn) {
  write_file(at("a"), "");
  write_file(at("b"), "");
  // The first batch's handler holds the notifier's thread, so the kernel queue fills up.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto inner = rec.handler();
  auto n = InotifyNotifier::create(kFast, [inner, released, first = std::make_shared<bool>(true)](
                                              const project::NotifyBatch& b) {
    inner(b);
    if (std::exchange(*first, false)) released.wait();
  });
  ASSERT_TRUE(n.has_value());
  ASSERT_TRUE((*n)->watch(dir.path().string()).has_value());
  write_file(at("first"), "x");
  ASSERT_TRUE(rec.wait_for([](const auto& bs) { return !bs.empty(); }));

  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  limit_file >> limit;
  int fa = ::open(at("a").c_str(), O_WRONLY);
  int fb = ::open(at("b").c_str(), O_WRONLY);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // Alternating files: the kernel merges only an event equal to the one queued last.
  for (long i = 0; i <= limit / 2 + 16; ++i) {
    ASSERT_EQ(::write(fa, "x", 1), 1);
    ASSERT_EQ(::write(fb, "x", 1), 1);
  }
  ::close(fa);
  ::close(fb);
  release.set_value();

  ASSERT_TRUE(rec.wait_for([](const auto& bs) {
    for (const auto& b : bs)
      if (b.is_error()) return true;
    return false;
  }));
  for (const auto& b : rec.batches()) {
    if (!b.is_error()) continue;
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(b.errors, std::vector<std::string>{"inotify event queue overflowed: some changes were not seen"});
  }
  write_file(at("after"), "x");
  EXPECT_TRUE(rec.wait_for_event("Create(File)", {at("after")}));
}

TEST_F(InotifyTest, DestroyingStopsWithoutWaitingForTheTickAndWaitsForTheThread) {
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> alive = sentinel;
  {
    // A tick far longer than the test may wait: only the wake-up can end the thread.
    auto n = InotifyNotifier::create({std::chrono::milliseconds(30000), std::chrono::milliseconds(30000)},
                                     [s = std::move(sentinel)](const project::NotifyBatch&) {});
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE((*n)->watch(dir.path().string()).has_value());
    auto started = std::chrono::steady_clock::now();
    n->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // woken, not ticked
    // The thread has ended and let its handler go.
    EXPECT_TRUE(alive.expired()) << "the notifier's thread is still running";
  }
}

TEST_F(InotifyTest, NothingIsHandedOverAfterTheWatcherIsGone) {
  auto n = start(dir.path().string());
  write_file(at("a.md"), "x");
  n.reset();
  // Nothing holds the recorder's handler any more: no thread can hand anything over.
  EXPECT_EQ(rec.handlers_held(), 0);
  EXPECT_TRUE(rec.batches().empty());
}

}  // namespace
}  // namespace tamsel::sys
