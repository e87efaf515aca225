// The book's one inotify reader, shared by its chapter texts cache and its watcher.
#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "book/book.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "sys/inotify_reader.h"
#include "sys/notify_recorder.h"

namespace tamsel::book {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

void spit(const stdfs::path& p, std::string_view s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Short times keep the tests quick; the program's own are 300 ms and 75 ms.
constexpr project::NotifierSettings kFast{std::chrono::milliseconds(100), std::chrono::milliseconds(25)};

class BookWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(root / "project.json", "{}");
    spit(root / "chapters/a.md", "one two");
    auto f = fs::Folder::open(root);
    ASSERT_TRUE(f.has_value());
    auto b = Book::of(std::move(*f), clock);
    ASSERT_TRUE(b.has_value());
    book = std::move(*b);
  }
  // A watcher of the book's folder on the book's reader, its batches recorded.
  std::unique_ptr<project::Notifier> watcher(testing::NotifyRecorder& rec) {
    auto n = book->notifier_factory()(kFast, rec.handler());
    EXPECT_TRUE(n.has_value());
    if (!n) return nullptr;
    auto w = (*n)->watch(root.string());
    EXPECT_TRUE(w.has_value()) << w.error().display();
    return std::move(*n);
  }

  testing::TempDir dir;
  stdfs::path root = dir.path();
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::unique_ptr<Book> book;
};

// The kernel gives both clients one descriptor: the first to leave must not end the
// other's watch.
TEST_F(BookWatch, TwoClientsOfOneFolderShareItsWatchAndOneLeavingKeepsTheOthers) {
  auto reader = book->reader();
  ASSERT_TRUE(reader.has_value());
  sys::InotifyReader& r = **reader;
  struct Seen {
    std::mutex m;
    std::vector<std::string> names;
  };
  auto first = std::make_shared<Seen>(), second = std::make_shared<Seen>();
  auto listener = [](std::shared_ptr<Seen> seen) {
    return [seen](const project::WatchReport& report) {
      std::lock_guard lock(seen->m);
      seen->names.emplace_back(report.name);
    };
  };
  const auto one = r.join(listener(first)), two = r.join(listener(second));
  const auto a = r.add(one, (root / "chapters").string(), IN_CREATE | IN_ONLYDIR);
  const auto b = r.add(two, (root / "chapters").string(), IN_CREATE | IN_ONLYDIR);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(r.clients_of(*a), 2u);
  // The same client watching it again still holds one watch of it.
  ASSERT_TRUE(r.add(one, (root / "chapters").string(), IN_CREATE | IN_ONLYDIR));
  EXPECT_EQ(r.clients_of(*a), 2u);

  r.remove(one, *a);
  EXPECT_EQ(r.clients_of(*a), 1u);
  EXPECT_EQ(r.watches(), 1u);
  spit(root / "chapters/b.md", "b");
  r.catch_up();
  EXPECT_EQ(second->names, std::vector<std::string>{"b.md"});
  EXPECT_TRUE(first->names.empty());

  r.leave(two);
  EXPECT_EQ(r.watches(), 0u);
  r.leave(one);
}

TEST_F(BookWatch, TwoWatchersOfTheBookAndOneStoppedTheOtherStillGetsItsChanges) {
  testing::NotifyRecorder first, second;
  auto a = watcher(first);
  auto b = watcher(second);
  ASSERT_TRUE(a && b);
  a.reset();
  spit(root / "chapters/new.md", "x");
  EXPECT_TRUE(second.wait_for_event("Create(File)", {(root / "chapters/new.md").string()}));
  EXPECT_TRUE(first.batches().empty());
}

// A chapter's count kept while it is watched is given out unlooked at: a change made just
// before is seen all the same, while the book's watcher reads the same reports on its
// thread.
TEST_F(BookWatch, TheCacheSeesAnOutsideEditMadeJustBeforeARead) {
  book->keep_texts();
  testing::NotifyRecorder rec;
  auto w = watcher(rec);
  ASSERT_TRUE(w);
  std::string text = "one two";
  for (int round = 1; round <= 20; ++round) {
    clock->advance(1s);  // what was written is settled, and kept
    auto view = book->book_texts();
    auto counted = view.counts("chapters/a.md");
    ASSERT_TRUE(counted.has_value());
    ASSERT_EQ(counted->words, static_cast<uint64_t>(round + 1));
    const auto reads = book->texts().tally().reads;
    ASSERT_TRUE(view.counts("chapters/a.md").has_value());
    EXPECT_EQ(book->texts().tally().reads, reads) << "a kept count is given without a read";

    text += " w";
    spit(root / "chapters/a.md", text);
    counted = view.counts("chapters/a.md");
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->words, static_cast<uint64_t>(round + 2)) << "round " << round;
  }
}

}  // namespace
}  // namespace tamsel::book
