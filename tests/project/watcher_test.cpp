/*
 * Checks the path from raw file notifications to the event sent to the front end, and the slot
 * that holds the active notifier. The handler tests feed batches in directly and compare the JSON
 * that comes out. The state test swaps in a fake notifier through the factory, so creating,
 * replacing and destroying one can be counted without touching the system's file watching. A
 * failed attempt to watch must leave the earlier notifier running.
 */
#include "project/watcher.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tamsel::project {
namespace {

using K = EventKind;

// The text is part of the payload, so its spelling is fixed here. Details nest inside parentheses,
// and an access mode adds a further level, as in "Access(Close(Write))"; without a mode that level
// is left out.
TEST(WatcherKinds, TextOfEachShape) {
  const std::pair<EventKind, std::string> cases[] = {
      {K::any(), "Any"},
      {K::other(), "Other"},
      {K::access_of(K::Access::Read), "Access(Read)"},
      {K::access_of(K::Access::Open, K::AccessMode::Execute), "Access(Open(Execute))"},
      {K::access_of(K::Access::Close, K::AccessMode::Write), "Access(Close(Write))"},
      {K::create_of(K::Create::File), "Create(File)"},
      {K::create_of(K::Create::Folder), "Create(Folder)"},
      {K::modify_any(), "Modify(Any)"},
      {K::modify_other(), "Modify(Other)"},
      {K::modify_data(K::Data::Content), "Modify(Data(Content))"},
      {K::modify_data(K::Data::Size), "Modify(Data(Size))"},
      {K::modify_metadata(K::Metadata::AccessTime), "Modify(Metadata(AccessTime))"},
      {K::modify_metadata(K::Metadata::Extended), "Modify(Metadata(Extended))"},
      {K::modify_name(K::Rename::To), "Modify(Name(To))"},
      {K::modify_name(K::Rename::Both), "Modify(Name(Both))"},
      {K::remove_of(K::Remove::Folder), "Remove(Folder)"},
      {K::remove_of(K::Remove::Other), "Remove(Other)"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(kind_text(kind), text);
}

// Below the root, a component named exactly .tamsel hides the path unless the next one is exactly
// codex. Names are compared whole and by case, so codexes stays hidden and .Tamsel passes. Empty
// and "." components are skipped, and the .tamsel above the root in this example does not count.
TEST(WatcherFilter, HiddenFolderRule) {
  const std::string root = "/home/u/.tamsel/my-book.tamsel";
  struct Case {
    std::string path;
    bool passes;
  };
  const Case cases[] = {
      {root + "/chapters/001-one.md", true},
      {root, true},
      {root + "/.tamsel", false},
      {root + "/.tamsel/snapshots/001.md", false},
      {root + "/.tamsel/exports", false},
      {root + "/.tamsel/codex", true},
      {root + "/.tamsel/codex/anna.md", true},
      {root + "/.tamsel/codexes/anna.md", false},
      {root + "/.tamsel/codex.bak/anna.md", false},
      {root + "/.Tamsel/snapshots/x.md", true},
      {root + "/chapters/.tamsel/codex/x.md", true},
      {root + "/a\\.tamsel\\snapshots", false},  // both separators count
      {root + "/./.tamsel/./codex/x.md", true},
      {root + "//.tamsel//codex", true},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_hidden_folder_rule(root, c.path), c.passes) << c.path;

  // Only the part below the watched root is looked at; a root that merely shares a
  // prefix does not count as the root.
  EXPECT_TRUE(passes_hidden_folder_rule("/p/.tamsel/snapshots/x.md", "/p/.tamsel/snapshots/x.md"));
  EXPECT_FALSE(passes_hidden_folder_rule("/p/book", "/p/book2/.tamsel/snapshots"));
  // A slash at the end of the root makes no difference to what lies below it.
  EXPECT_FALSE(passes_hidden_folder_rule("/p/book/", "/p/book/.tamsel"));
  EXPECT_TRUE(passes_hidden_folder_rule("/p/book/", "/p/book/chapters/a.md"));
}

// Collects what a handler emits. The function from fn() holds a pointer to this object, so the
// object must outlive each handler that was given it.
struct Emitted {
  std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
  EmitFn fn() {
    return [this](std::string_view name, const json::Value& payload) {
      events.emplace_back(std::string(name), json::write(payload, json::kCompact));
    };
  }
};

// One batch gives one event, however many changes it holds. Of the five, the first, fourth and
// fifth remain: a single hidden path drops a rename along with its visible one, while an event
// with no paths has nothing to hide it.
TEST(WatcherHandler, EventBatchesAreFilteredAndWrittenInOrder) {
  const std::string root = "/b/book.tamsel";
  NotifyBatch batch;
  batch.events = {
      {K::modify_data(K::Data::Content), {root + "/chapters/1.md"}},
      {K::create_of(K::Create::File), {root + "/.tamsel/snapshots/1.md"}},
      {K::modify_name(K::Rename::Both), {root + "/.tamsel/x", root + "/chapters/x.md"}},  // dropped whole
      {K::create_of(K::Create::File), {root + "/.tamsel/codex/anna.md"}},
      {K::other(), {}},
  };
  Emitted out;
  handle_debounced_events(out.fn(), root, batch);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].first, "project-file-changed");
  const std::string expected =
      R"x({"changes":[{"kind":"Modify(Data(Content))","paths":["/b/book.tamsel/chapters/1.md"]},)x"
      R"x({"kind":"Create(File)","paths":["/b/book.tamsel/.tamsel/codex/anna.md"]},)x"
      R"x({"kind":"Other","paths":[]}]})x";
  EXPECT_EQ(out.events[0].second, expected);
}

TEST(WatcherHandler, ErrorBatchesAndEmptyResults) {
  Emitted out;
  NotifyBatch errors;
  // Each error becomes a change of its own, with the message in kind and no paths, so the receiver
  // reads one shape for both sorts of batch.
  errors.errors = {"queue overflowed", "cannot watch /x"};
  handle_debounced_events(out.fn(), "/b", errors);
  ASSERT_EQ(out.events.size(), 1u);
  const std::string expected =
      R"x({"changes":[{"kind":"error: queue overflowed","paths":[]},)x"
      R"x({"kind":"error: cannot watch /x","paths":[]}]})x";
  EXPECT_EQ(out.events[0].second, expected);

  // Both events are filtered out, and an empty change list must not be sent.
  NotifyBatch hidden;
  hidden.events = {{K::create_of(K::Create::Folder), {"/b/.tamsel"}},
                   {K::modify_data(K::Data::Content), {"/b/.tamsel/snapshots/1.md"}}};
  handle_debounced_events(out.fn(), "/b", hidden);
  EXPECT_EQ(out.events.size(), 1u);  // nothing emitted
}

TEST(WatcherHandler, PathsThatAreNotUtf8AreMadeText) {
  Emitted out;
  NotifyBatch batch;
  // The byte 0xFF cannot occur in UTF-8. It comes out as the replacement character, the bytes EF
  // BF BD, and the rest of the path is kept.
  batch.events = {{K::create_of(K::Create::File), {std::string("/b/bad\xff.md")}}};
  handle_debounced_events(out.fn(), "/b", batch);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].second, "{\"changes\":[{\"kind\":\"Create(File)\",\"paths\":[\"/b/bad\xef\xbf\xbd.md\"]}]}");
}

// A notifier that only records what was asked of it.
struct FakeLog {
  std::vector<std::string> watched;
  // Counts destructor runs, which is how the test tells when a notifier was dropped.
  int destroyed = 0;
  std::vector<NotifyHandler> handlers;
};

class FakeNotifier : public Notifier {
 public:
  FakeNotifier(FakeLog& log, std::optional<AppError> watch_error) : log_(log), watch_error_(std::move(watch_error)) {}
  ~FakeNotifier() override { ++log_.destroyed; }
  AppResult<void> watch(const std::string& path) override {
    // A path is recorded only after this check, so watched lists successful calls alone.
    if (watch_error_) return fail(*watch_error_);
    log_.watched.push_back(path);
    return {};
  }

 private:
  FakeLog& log_;
  std::optional<AppError> watch_error_;
};

TEST(WatcherState, WatchReplaceStopAndFailuresLeaveTheSlotAsItWas) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  // Having a project.json is what makes this folder a project; its content can be an empty object.
  std::ofstream(dir.path() / "a" / "project.json") << "{}";
  std::filesystem::create_directory(dir.path() / "plain");
  std::ofstream(dir.path() / "file.md") << "x";
  // Declared before the state, so it is destroyed after it: a notifier still held at the end
  // writes to this log from its destructor.
  FakeLog log;
  std::optional<AppError> create_error, watch_error;
  NotifierSettings seen;
  // The factory reads both error variables by reference at the time of the call, so the test turns
  // a failure on or off by assigning them. The handler is kept so that the test can play the
  // notifier's part later.
  WatcherState state([&](const NotifierSettings& s, NotifyHandler h) -> AppResult<std::unique_ptr<Notifier>> {
    seen = s;
    if (create_error) return fail(*create_error);
    log.handlers.push_back(std::move(h));
    return std::make_unique<FakeNotifier>(log, watch_error);
  });
  Emitted out;
  const std::string a = (dir.path() / "a").string();

  EXPECT_TRUE(stop_watching(state).has_value());  // empty slot
  ASSERT_TRUE(watch_project(out.fn(), state, a).has_value());
  EXPECT_EQ(seen.debounce, std::chrono::milliseconds(300));
  EXPECT_EQ(seen.tick, std::chrono::milliseconds(75));
  EXPECT_TRUE(state.is_watching());

  // The handler is bound to the watched root.
  NotifyBatch b;
  b.events = {{K::create_of(K::Create::File), {a + "/.tamsel/snapshots/s"}},
              {K::create_of(K::Create::File), {a + "/c.md"}}};
  // Delivers a batch as a notifier would. The snapshot path is dropped only if the handler knows
  // the root it was made for.
  log.handlers.back()(b);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_NE(out.events[0].second.find("/c.md"), std::string::npos);
  EXPECT_EQ(out.events[0].second.find("snapshots"), std::string::npos);

  const std::string missing = (dir.path() / "missing").string();
  auto m = watch_project(out.fn(), state, missing);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().display(), "invalid argument: cannot watch missing path: " + missing);
  // A folder that is not a project is never watched.
  const std::string plain = (dir.path() / "plain").string();
  auto np = watch_project(out.fn(), state, plain);
  ASSERT_FALSE(np.has_value());
  EXPECT_EQ(np.error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + plain);
  // The length is given because a plain literal would end at the NUL and leave the path unchanged.
  auto nul = watch_project(out.fn(), state, a + std::string("\0x", 2));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().display(), "invalid argument: path contains a NUL character");
  // All three paths were refused before the slot was touched, so the first notifier is alive and
  // no further watch was made.
  EXPECT_EQ(log.destroyed, 0);
  EXPECT_EQ(log.watched.size(), 1u);

  // Here the factory itself fails, so no second notifier exists to be destroyed.
  create_error = AppError::notify("no inotify");
  auto c = watch_project(out.fn(), state, a);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), "notify: no inotify");
  create_error.reset();

  // Now the notifier is made but cannot watch. It has to be destroyed, and the slot must still
  // hold the one from before.
  watch_error = AppError::notify("cannot watch it");
  auto w = watch_project(out.fn(), state, a);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().display(), "notify: cannot watch it");
  EXPECT_EQ(log.destroyed, 1);  // only the new one
  EXPECT_TRUE(state.is_watching());
  watch_error.reset();

  // A regular file can be watched without a project.json; that check applies to folders.
  ASSERT_TRUE(watch_project(out.fn(), state, (dir.path() / "file.md").string()).has_value());
  EXPECT_EQ(log.destroyed, 2);  // the first one, replaced
  ASSERT_TRUE(stop_watching(state).has_value());
  EXPECT_EQ(log.destroyed, 3);
  EXPECT_FALSE(state.is_watching());
  // Stopping again with nothing active is still a success.
  EXPECT_TRUE(stop_watching(state).has_value());
}

}  // namespace
}  // namespace tamsel::project
