/*
 * Holds the queue's worker at a gate, sends more work behind it, checks what must wait and what
 * may go ahead, then opens the gate and compares the recorded order. The first tests drive the
 * queue directly, including flushing and destruction when the shell's main loop no longer runs
 * anything. The later ones send bridge messages to an app and judge by the answers which commands
 * wait for which lanes. Items and responders write to a locked log that the test thread reads.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "app/ordered_queue.h"
#include "fake_shell.h"
#include "support/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// A gate a queued item waits at until the test opens it.
struct Gate {
  std::promise<void> open;
  // Initialised from `open`, so it has to stay declared after it. `get_future` may be called only
  // once per promise; the shared future made from it can be waited on repeatedly and from a const
  // method.
  std::shared_future<void> opened = open.get_future().share();
  void wait() const { opened.wait(); }
};

// Records the order in which items ran, from any thread.
struct Log {
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard l(m);
    seen.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a test can compare it while items are still being
  // added.
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return seen;
  }
};

// A shell whose main loop has ended: work posted to it never runs.
class EndedShell : public test::FakeShell {
 public:
  // Only counts the call and lets the function go, so a main item can run in these tests only if
  // the queue runs it by some other route, as `flush` does.
  void run_on_main(std::function<void()>) override { ++dropped; }
  std::atomic<int> dropped{0};
};

TEST(OrderedQueue, RunsWorkerAndMainItemsInTheOrderTheyCameAndCountsThemPending) {
  test::FakeShell shell;
  app::OrderedQueue queue(shell);
  Gate gate;
  Log log;
  queue.run_on_worker(app::Lane::Files, [&] {
    gate.wait();
    log.add("save 1");
  });
  queue.run_on_worker(app::Lane::Files, [&] { log.add("save 2"); });
  queue.run_on_main_after(app::lanes(app::Lane::Files), [&] { log.add("read"); });
  queue.run_on_worker(app::Lane::Files, [&] { log.add("save 3"); });
  // The first item is held at the gate, so the lane cannot drain before this check.
  EXPECT_TRUE(queue.pending(app::lanes(app::Lane::Files)));
  EXPECT_FALSE(queue.pending(app::lanes(app::Lane::Registry)));
  // "save 2" has no gate of its own; it is missing here only because the item ahead of it in the
  // lane has not finished.
  EXPECT_TRUE(log.get().empty());
  gate.open.set_value();
  // The items hold references to `gate` and `log`, which are declared after the queue and so
  // destroyed before it. The lane has to drain before the test returns.
  test::wait_until([&] { return !queue.pending(app::lanes(app::Lane::Files)); });
  EXPECT_FALSE(queue.pending(app::lanes(app::Lane::Files)));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"save 1", "save 2", "read", "save 3"}));
}

TEST(OrderedQueue, FlushWaitsForTheRunningItemThenRunsTheRestHereInOrder) {
  EndedShell shell;
  app::OrderedQueue queue(shell);
  Gate gate;
  Log log;
  std::promise<void> started;
  queue.run_on_worker(app::Lane::Files, [&] {
    started.set_value();
    gate.wait();
    log.add("save 1");
  });
  // Makes sure the first item is already running on the worker when `flush` is called, rather than
  // still waiting in the queue.
  started.get_future().wait();
  queue.run_on_main_after(app::lanes(app::Lane::Files), [&] { log.add("close"); });
  queue.run_on_worker(app::Lane::Files, [&] { log.add("save 2"); });
  // `flush` blocks this thread until the running item ends, so the gate must be opened from
  // another one. The 30 ms give `flush` time to start waiting first.
  std::thread opener([&] {
    std::this_thread::sleep_for(30ms);
    gate.open.set_value();
  });
  queue.flush();
  opener.join();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"save 1", "close", "save 2"}));
  EXPECT_FALSE(queue.pending(app::lanes(app::Lane::Files)));
  // After the flush an item runs at once on the caller's thread.
  queue.run_on_worker(app::Lane::Files, [&] { log.add("late"); });
  EXPECT_EQ(log.get().back(), "late");
}

TEST(OrderedQueue, FlushRunsAMainItemPostedToALoopThatHasEnded) {
  EndedShell shell;
  app::OrderedQueue queue(shell);
  Log log;
  queue.run_on_worker(app::Lane::Files, [&] { log.add("save 1"); });
  queue.run_on_main_after(app::lanes(app::Lane::Files), [&] { log.add("read"); });
  queue.run_on_worker(app::Lane::Files, [&] { log.add("save 2"); });
  // The post to the main loop comes once "save 1" has run, so from here on the lane stands at
  // "read". That item was dropped, and "save 2" cannot pass it, which leaves one entry in the log.
  test::wait_until([&] { return shell.dropped != 0; });
  ASSERT_EQ(shell.dropped, 1);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"save 1"}));
  queue.flush();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"save 1", "read", "save 2"}));
}

TEST(OrderedQueue, DestroyingTheQueueRunsWhatIsStillQueued) {
  // Declared outside the block because the queue's destructor still runs items that write to it.
  // Inside, the shell comes before the queue so that it is destroyed after it.
  Log log;
  {
    EndedShell shell;
    app::OrderedQueue queue(shell);
    // `i` is captured by value, since an item may run after the loop has moved on or ended.
    for (int i = 0; i < 5; ++i) queue.run_on_worker(app::Lane::Files, [&, i] { log.add(std::to_string(i)); });
  }
  EXPECT_EQ(log.get(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

class QueuedCommandsTest : public ::testing::Test {
 protected:
  QueuedCommandsTest() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    std::filesystem::create_directories(dir / "book" / "chapters");
    std::ofstream(dir / "book" / "project.json") << "{}";
  }
  ~QueuedCommandsTest() override {
    // The overload taking an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Sends a command without waiting; the answer is kept in `answers` in arrival order.
  std::shared_future<std::string> send(std::string_view name, const std::string& args) {
    // `args` is inserted as it stands and must already be JSON text. For example,
    // `send("list_projects", "{}")` builds {"token":"tok","cmd":"list_projects","args":{}}.
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args + "}";
    // The answer can come after this function has returned, so the responder shares ownership of
    // the promise. The name is copied into `label` for the same reason.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future().share();
    std::string label(name);
    app::handle_bridge_message(app, message, "tok", "main",
                               app::Responder([this, promise, label](bool ok, json::Value v) {
                                 // Logged before the promise is set, so a test that has seen the
                                 // future become ready also finds the label in `answers`.
                                 answers.add(label);
                                 promise->set_value((ok ? "" : "error: ") + json::write(v));
                               }));
    return future;
  }
  std::string chapter() const { return (dir / "book" / "chapters" / "a.md").string(); }
  std::string save_args(const std::string& text) const {
    return "{\"projectPath\":" + json::quote((dir / "book").string()) + ",\"path\":" + json::quote(chapter()) +
           ",\"content\":" + json::quote(text) + "}";
  }

  std::filesystem::path dir = [] {
    // `mkdtemp` overwrites the trailing X characters in place, so it needs a writable array. The
    // path copies the result before the array goes out of scope.
    char tmpl[] = "/tmp/tamsel-queue-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
  Log answers;
};

TEST_F(QueuedCommandsTest, ACommandSentBehindQueuedSavesSeesTheLastSaveAndAnswersAfterThem) {
  // The worker is held up, as by a slow sync, while the page sends three saves and a read.
  Gate gate;
  app.queue.run_on_worker(app::Lane::Files, [&] { gate.wait(); });
  auto s1 = send("save_chapter", save_args("one"));
  auto s2 = send("save_chapter", save_args("one two"));
  auto s3 = send("save_chapter", save_args("one two three"));
  auto read = send("read_chapter", "{\"projectPath\":" + json::quote((dir / "book").string()) +
                                       ",\"path\":" + json::quote(chapter()) + "}");
  // Nothing answered yet, and nothing blocked this (the main) thread.
  EXPECT_EQ(read.wait_for(20ms), std::future_status::timeout);
  EXPECT_TRUE(answers.get().empty());
  gate.open.set_value();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  // A successful save answers with the chapter's path as a JSON string. A failure would carry the
  // "error: " prefix and not match.
  EXPECT_EQ(s1.get(), json::write(json::Value(chapter())));
  EXPECT_EQ(s3.get(), json::write(json::Value(chapter())));
  EXPECT_EQ(read.get(), "\"one two three\"");
  EXPECT_EQ(answers.get(),
            (std::vector<std::string>{"save_chapter", "save_chapter", "save_chapter", "read_chapter"}));
  std::ifstream in(chapter());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one two three");
}

// A long chapter save holds up neither the window's thread nor the commands that touch
// nothing of the book; a read of the chapter runs after it, off the calling thread.
TEST_F(QueuedCommandsTest, ASlowSaveHoldsUpOnlyTheBooksCommandsAndTheReadRunsOffTheCallingThread) {
  Gate gate;
  auto saved = send("save_chapter", save_args("first"));
  // Sits between the two saves, so "first" can be written while "first and last" is held. The read
  // sent later must return the second text, which shows that it waited for both.
  app.queue.run_on_worker(app::Lane::Files, [&] { gate.wait(); });  // the save's sync, held
  auto late = send("save_chapter", save_args("first and last"));
  std::atomic<std::thread::id> read_on{};
  auto read_promise = std::make_shared<std::promise<std::string>>();
  auto read = read_promise->get_future();
  app::handle_bridge_message(
      app,
      "{\"token\":\"tok\",\"cmd\":\"read_chapter\",\"args\":{\"projectPath\":" + json::quote((dir / "book").string()) +
          ",\"path\":" + json::quote(chapter()) + "}}",
      "tok", "main", app::Responder([&read_on, read_promise](bool ok, json::Value v) {
        // Stored before the promise is set, so the value is in place once the test thread sees the
        // answer.
        read_on = std::this_thread::get_id();
        read_promise->set_value((ok ? "" : "error: ") + json::write(v));
      }));
  const std::string cases[][2] = {
      {"get_word_count", "{\"content\":\"one two\"}"},
      {"read_app_settings", "{}"},
      {"list_keyed_providers", "{}"},
      {"cancel_extraction", "{}"},
  };
  for (const auto& [name, args] : cases)
    EXPECT_EQ(send(name, args).wait_for(5s), std::future_status::ready) << name;
  // The short timeouts check that something has not happened, so a slow machine cannot make them
  // fail.
  EXPECT_EQ(read.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(send("read_settings", "{\"projectPath\":" + json::quote((dir / "book").string()) + "}").wait_for(20ms),
            std::future_status::timeout);
  gate.open.set_value();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get(), "\"first and last\"");
  EXPECT_NE(read_on.load(), std::this_thread::get_id());
  EXPECT_EQ(saved.get(), json::write(json::Value(chapter())));
  EXPECT_EQ(late.get(), json::write(json::Value(chapter())));
  const auto apart = [](const char* name) { return app::waits_for(*app::find_command(name)); };
  // A mask of zero means the command waits for no lane, which is why these were answered with the
  // gate closed.
  for (const auto& [name, args] : cases) EXPECT_EQ(apart(name.c_str()), app::Lanes{0}) << name;
}

TEST_F(QueuedCommandsTest, ARegistryWriteHoldsUpOnlyTheRegistryCommands) {
  Gate gate;
  app.queue.run_on_worker(app::Lane::Registry, [&] { gate.wait(); });
  auto settings = send("read_settings", "{\"projectPath\":" + json::quote((dir / "book").string()) + "}");
  auto listed = send("list_projects", "{}");
  // The project's own reads answer at once; the recent list waits for the registry write.
  EXPECT_EQ(settings.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(listed.wait_for(20ms), std::future_status::timeout);
  gate.open.set_value();
  EXPECT_EQ(listed.wait_for(5s), std::future_status::ready);
}

// A replace across the book is a queued chapter write: it holds up what reads the chapters,
// and nothing that reads only the recent-projects list or the book's statistics.
TEST_F(QueuedCommandsTest, AReplaceHoldsUpOnlyTheCommandsThatReadWhatItWrites) {
  Gate gate;
  app.queue.run_on_worker(app::Lane::Files, [&] { gate.wait(); });
  // The closing brace is left off so that each call can append its own fields and close the object
  // itself.
  const std::string book = "{\"projectPath\":" + json::quote((dir / "book").string());
  auto replaced = send("replace_project", book + ",\"query\":\"one\",\"replacement\":\"two\"}");
  auto read = send("read_chapter", book + ",\"path\":" + json::quote(chapter()) + "}");
  auto listed = send("list_projects", "{}");
  // Answered at once although the worker is held, because it waits for the statistics lane and
  // nothing is queued there yet. The same command sent again after the write has to wait.
  auto stats = send("read_writing_stats", book + "}");
  auto settings = send("read_app_settings", "{}");
  for (auto* answer : {&listed, &stats, &settings}) EXPECT_EQ(answer->wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.wait_for(20ms), std::future_status::timeout);
  // A statistics write queued behind the replace holds up the statistics' next read.
  auto written = send("write_writing_stats", book + ",\"stats\":{}}");
  auto reread = send("read_writing_stats", book + "}");
  EXPECT_EQ(reread.wait_for(20ms), std::future_status::timeout);
  gate.open.set_value();
  // All four must have answered before `answers` is copied, or the positions below would be taken
  // from an incomplete list.
  for (auto* answer : {&replaced, &read, &written, &reread})
    EXPECT_EQ(answer->wait_for(5s), std::future_status::ready);
  // The statistics' reread answers after the write queued before it, and that after the
  // replace; the chapter read is free to answer anywhere after the replace.
  const auto order = answers.get();
  const auto at = [&](const char* name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  // "read_writing_stats" appears twice and the later one is wanted, so the search runs from the
  // back. `base()` points one past the match: with the last one at index 5 it gives 6, and
  // subtracting 1 gives 5 again.
  const auto reread_at = std::find(order.rbegin(), order.rend(), "read_writing_stats").base() - order.begin() - 1;
  EXPECT_LT(at("replace_project"), at("write_writing_stats"));
  EXPECT_LT(at("write_writing_stats"), reread_at);
  EXPECT_LT(at("replace_project"), at("read_chapter"));

  auto waits = [](const char* name) {
    const app::Command* c = app::find_command(name);
    // A name missing from the table gives 0xff instead of dereferencing null, so the comparison
    // below can still report which name it was.
    return c ? app::waits_for(*c) : app::Lanes{0xff};
  };
  // Lane masks combine with a bitwise or: a command with this mask waits for work queued in either
  // lane.
  const auto book_lanes = app::lanes(app::Lane::Files) | app::lanes(app::Lane::Stats);
  const std::pair<std::vector<const char*>, app::Lanes> cases[] = {
      {{"create_project", "list_projects", "register_project", "unregister_project", "touch_project",
        "import_epub_project"},
       app::lanes(app::Lane::Registry)},
      {{"read_writing_stats", "write_writing_stats"}, app::lanes(app::Lane::Stats)},
      {{"read_chapter", "open_project", "save_chapter", "replace_project", "search_project", "export_project",
        "list_codex_entries", "ai_chat"},
       book_lanes},
  };
  for (const auto& [names, lanes] : cases)
    for (const char* name : names) EXPECT_EQ(waits(name), lanes) << name;
}

}  // namespace
}  // namespace tamsel
