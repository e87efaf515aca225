// The project watcher on the real inotify notifier, with the program's own settings.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "project/watcher.h"
#include "sys/inotify_notifier.h"

namespace tamsel::project {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Truncates an existing file in place or creates a missing one. The stream closes on return, so
// the text has left the buffer before the caller goes on to its next step.
void write_file(const fsys::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The "project-file-changed" events, each as its list of changes.
class Events {
 public:
  EmitFn emit() {
    // The lambda holds its own reference to the shared state, so a watcher that still calls it
    // after the Events object is gone writes to live memory.
    return [s = state_](std::string_view name, const json::Value& payload) {
      auto changes = json::from_value<std::vector<FileChange>>(*payload.find("changes"));
      std::lock_guard lock(s->mu);
      // An event with another name or an unreadable list is only counted here; events() turns the
      // count into a test failure.
      if (name != kProjectFileChanged || !changes) {
        ++s->malformed;
      } else {
        s->events.push_back(std::move(*changes));
      }
      s->cv.notify_all();
    };
  }
  // Waits (at most 3 s) for an event naming `path`.
  bool wait_for_path(const std::string& path) {
    std::unique_lock lock(state_->mu);
    // The predicate looks through everything collected since the start, so an event that came
    // before this call counts too, and a second wait for the same path returns at once.
    return state_->cv.wait_for(lock, 3s, [&] {
      for (const auto& e : state_->events)
        if (names(e, path)) return true;
      return false;
    });
  }
  // Hands out a copy made under the lock, so callers can loop over it while more events arrive.
  std::vector<std::vector<FileChange>> events() {
    std::lock_guard lock(state_->mu);
    EXPECT_EQ(state_->malformed, 0);
    return state_->events;
  }
  // Compares whole path strings, so a test has to build its path from the same project path it
  // gave to watch_project.
  static bool names(const std::vector<FileChange>& changes, const std::string& path) {
    for (const auto& c : changes)
      for (const auto& p : c.paths)
        if (p == path) return true;
    return false;
  }
  // Matches a part anywhere in the full path: "codex-old" is not found in ".tamsel/codex/anna.md",
  // but "codex" would be. The lock is taken inside events(); taking it here as well would lock the
  // same non-recursive mutex twice.
  bool any_path_contains(std::string_view part) {
    for (const auto& e : events())
      for (const auto& c : e)
        for (const auto& p : c.paths)
          if (p.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<FileChange>> events;
    int malformed = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ProjectWatcherTest : public ::testing::Test {
 protected:
  // A project folder as the program lays it out.
  fsys::path make_project(const fsys::path& folder) {
    // The tests call this before watch_project, so these writes come before the watch and a later
    // event for the chapter stems from the test's own edit.
    fsys::create_directories(folder / "chapters");
    fsys::create_directories(folder / ".tamsel" / "snapshots");
    fsys::create_directories(folder / ".tamsel" / "codex");
    write_file(folder / "project.json", "{}");
    write_file(folder / "chapters" / "001-chapter-one.md", "# Chapter One\n\nBegin your story here.\n");
    return folder;
  }

  // Members are destroyed from the bottom up: events, then state, then dir, so the folder object
  // outlives the watcher state that works inside it.
  testing::TempDir dir;
  WatcherState state{sys::inotify_notifier_factory()};
  Events events;
};

TEST_F(ProjectWatcherTest, AnOutsideEditOfAChapterIsOneEventNamingIt) {
  auto project = make_project(dir.path() / "my-book.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, project.string()).has_value());
  const std::string chapter = (project / "chapters" / "001-chapter-one.md").string();
  write_file(chapter, "# Chapter One\n\nIt was a dark night.\n");
  ASSERT_TRUE(events.wait_for_path(chapter));
  // A change after it: anything more of the one edit went quiet before this one, so it
  // would have come by the time this one does.
  const std::string later = (project / "chapters" / "002-later.md").string();
  write_file(later, "later");
  ASSERT_TRUE(events.wait_for_path(later));
  auto all = events.events();
  ASSERT_GE(all.size(), 1u);
  for (const auto& c : all[0]) EXPECT_EQ(c.paths, std::vector<std::string>{chapter}) << c.kind;
  EXPECT_EQ(all[0].front().kind, "Modify(Data(Content))");
  // A second event for the one edit fails here: with chapter, chapter, later, the entry at i = 1
  // names the chapter instead of the later file.
  for (std::size_t i = 1; i < all.size(); ++i)
    for (const auto& c : all[i]) EXPECT_EQ(c.paths, std::vector<std::string>{later}) << c.kind;
}

TEST_F(ProjectWatcherTest, OwnBookkeepingIsHiddenButTheCodexIsNot) {
  auto project = make_project(dir.path() / "book.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, project.string()).has_value());
  // Covers a write inside a hidden folder that existed at the start; the next two lines cover
  // hidden folders created while watching.
  write_file(project / ".tamsel" / "snapshots" / "001-chapter-one.md.1.md", "old");
  fsys::create_directory(project / ".tamsel" / "exports");
  // Shares its first letters with the visible codex folder, so matching on the bare prefix "codex"
  // would let it through.
  fsys::create_directory(project / ".tamsel" / "codex-old");
  // The codex entry is written after them: by the time it is reported, they have gone
  // quiet and would have been handed over too.
  const std::string entry = (project / ".tamsel" / "codex" / "anna.md").string();
  write_file(entry, "# Anna");
  ASSERT_TRUE(events.wait_for_path(entry));
  // These absence checks mean something only after the wait above has succeeded.
  EXPECT_FALSE(events.any_path_contains("snapshots"));
  EXPECT_FALSE(events.any_path_contains("exports"));
  EXPECT_FALSE(events.any_path_contains("codex-old"));
}

TEST_F(ProjectWatcherTest, FoldersCreatedAfterTheStartAreWatched) {
  auto project = make_project(dir.path() / "book.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, project.string()).has_value());
  fsys::create_directories(project / "chapters" / "part-two");
  ASSERT_TRUE(events.wait_for_path((project / "chapters" / "part-two").string()));
  // The folder's watch is in place before its creation is reported.
  const std::string later = (project / "chapters" / "part-two" / "010-later.md").string();
  write_file(later, "text");
  EXPECT_TRUE(events.wait_for_path(later));
}

TEST_F(ProjectWatcherTest, AProjectStoredBelowAFolderNamedLikeTheHiddenOneReports) {
  // The hidden name sits above the watched root here. Hiding has to be judged by the part below
  // the root, or every path in this project would be dropped.
  auto project = make_project(dir.path() / ".tamsel" / "my-book.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, project.string()).has_value());
  const std::string chapter = (project / "chapters" / "001-chapter-one.md").string();
  write_file(chapter, "changed");
  EXPECT_TRUE(events.wait_for_path(chapter));
}

TEST_F(ProjectWatcherTest, ASingleWatchedFileReports) {
  auto project = make_project(dir.path() / "book.tamsel");
  const std::string chapter = (project / "chapters" / "001-chapter-one.md").string();
  ASSERT_TRUE(watch_project(events.emit(), state, chapter).has_value());
  write_file(chapter, "changed");
  EXPECT_TRUE(events.wait_for_path(chapter));
}

TEST_F(ProjectWatcherTest, FailuresKeepThePreviousWatcherWorking) {
  auto project = make_project(dir.path() / "book.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, project.string()).has_value());

  const std::string missing = (dir.path() / "gone.tamsel").string();
  auto m = watch_project(events.emit(), state, missing);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().display(), "invalid argument: cannot watch missing path: " + missing);

  const std::string fifo = (dir.path() / "fifo").string();
  // A FIFO exists, so it gets past the missing-path error and reaches the one about the kind of
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = watch_project(events.emit(), state, fifo);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().display(), "notify: cannot watch " + fifo + ": not a folder or a regular file");

  const std::string chapter = (project / "chapters" / "001-chapter-one.md").string();
  // No earlier event names this chapter, so the wait can succeed only if the first watcher
  // outlived both failed calls.
  write_file(chapter, "still watched");
  EXPECT_TRUE(events.wait_for_path(chapter));
}

TEST_F(ProjectWatcherTest, ReplacingAndStoppingTheWatcher) {
  auto first = make_project(dir.path() / "first.tamsel");
  auto second = make_project(dir.path() / "second.tamsel");
  ASSERT_TRUE(watch_project(events.emit(), state, first.string()).has_value());
  // No stop comes between the two calls: the second replaces the watcher held in the same state.
  ASSERT_TRUE(watch_project(events.emit(), state, second.string()).has_value());
  const std::string chapter = (second / "chapters" / "001-chapter-one.md").string();
  write_file(chapter, "x");
  EXPECT_TRUE(events.wait_for_path(chapter));
  ASSERT_TRUE(stop_watching(state).has_value());
  EXPECT_FALSE(state.is_watching());
  // Stopping when nothing is watched counts as success, so callers need not ask is_watching()
  // first.
  EXPECT_TRUE(stop_watching(state).has_value());
}

}  // namespace
}  // namespace tamsel::project
