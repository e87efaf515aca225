#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/close.h"
#include "app/dispatch.h"
#include "fake_shell.h"
#include "support/manual_clock.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// The grace runs on a clock the test moves: a close that must not happen yet is shown by
// moving the clock past the time and letting the grace threads look, not by sleeping.
class CloseTest : public ::testing::Test {
 protected:
  CloseTest() {
    app.close_confirmed = &flag;
    app.close_grace = 50ms;
    app.clock = clock;
    // A real child in the server slot: the exit handling must end it.
    auto started = local_ai::start_local_runtime(app.state.local_ai, {"/bin/sleep"}, {"60"}, "/tmp");
    if (!started) throw std::runtime_error(started.error().display());
    server_pid = started->runtime.pid();
    app.state.local_ai.runtime.emplace(std::move(started->runtime));
  }
  // Whether the child still runs (it is our unreaped child or a zombie until stopped).
  bool server_running() {
    return app.state.local_ai.runtime.has_value() && ::kill(server_pid, 0) == 0;
  }

  // Waits until every grace thread has looked at the clock's time and gone back to sleep
  // (or ended): what they do at this time has been done.
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (clock->asleep() != app.runtime.running()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the grace threads did not settle";
      std::this_thread::yield();
    }
  }
  // Moves the clock on by `total` in steps, letting the grace threads look after each.
  void pass(std::chrono::milliseconds total, std::chrono::milliseconds step = 5ms) {
    for (auto gone = 0ms; gone < total; gone += step) {
      clock->advance(step);
      settle();
    }
  }
  // Waits until no write is queued or running.
  void writes_done() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (app.queue.pending(static_cast<app::Lanes>(0xff)))
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the writes did not end";
  }
  std::size_t destroyed() {
    std::lock_guard l(shell.m);
    return shell.destroyed.size();
  }
  std::size_t exits() {
    std::lock_guard l(shell.m);
    return shell.exits.size();
  }

  std::string confirm() {
    std::promise<std::string> p;
    auto f = p.get_future();
    app::handle_invoke(app, {"confirm_close", json::Value::object(),
                             app::Responder([&](bool, json::Value v) { p.set_value(json::write(v)); }),
                             "main"});
    return f.get();
  }
  // Sends a command as the page does and waits for its answer.
  void call(const char* name, json::Value args) {
    std::promise<void> answered;
    auto f = answered.get_future();
    app::handle_invoke(app, {name, std::move(args), app::Responder([&](bool, json::Value) { answered.set_value(); }),
                             "main"});
    f.wait();
  }

  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  test::FakeShell shell;
  std::atomic<bool> flag{false};
  app::App app{shell};
  pid_t server_pid = -1;
};

TEST_F(CloseTest, FirstCloseIsRefusedAskedAboutAndClosedAfterTheGrace) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0], std::make_pair(std::string("app-close-requested"), std::string("null")));
  pass(45ms);
  EXPECT_EQ(destroyed(), 0u);
  pass(5ms);
  ASSERT_TRUE(shell.wait_for([&] { return !shell.destroyed.empty(); }));
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
  EXPECT_TRUE(flag.load());
}

TEST_F(CloseTest, ConfirmCloseClosesAtOnceAndTheGraceThreadDoesNothing) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  settle();
  EXPECT_EQ(confirm(), "null");
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
  // The grace thread wakes after its grace, finds the flag and ends: once it has, nothing
  // more can come of it.
  clock->advance(1s);
  app.runtime.join();
  EXPECT_EQ(destroyed(), 1u);
  // After the flag, requests pass untouched.
  EXPECT_FALSE(app::handle_window_close_request(app, "main"));
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  EXPECT_EQ(shell.events.size(), 1u);
}

TEST_F(CloseTest, TwoCloseRequestsEmitTwiceAndCloseOnce) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  EXPECT_EQ(shell.events.size(), 2u);
  settle();
  clock->advance(1s);
  app.runtime.join();
  EXPECT_EQ(destroyed(), 1u);
}

// A save the page started, however slow, is waited for; after it the page has a whole grace
// period for its next save. Only a page that sends no write while none of its writes runs
// is taken as not answering: other calls (a panel's polling) do not hold the close up.
TEST_F(CloseTest, ASaveUnderWayAndThePagesNextSavesHoldTheCloseBackPastTheGrace) {
  app.close_grace = 200ms;  // eight times the page's pace below
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  app.queue.run_on_worker(app::Lane::Files, [released] { released.wait(); });
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  pass(700ms, 25ms);  // three and a half grace periods
  EXPECT_EQ(destroyed(), 0u);
  go.set_value();
  writes_done();
  // The page's next saves (which fail at once here: there is no book) keep it open...
  json::Value save = json::Value::object();
  save.add("projectPath", json::Value("/nonexistent"));
  save.add("path", json::Value("/nonexistent/chapters/a.md"));
  save.add("content", json::Value("text"));
  for (int i = 0; i < 8; ++i) {
    pass(25ms, 25ms);
    call("save_chapter", save);
    writes_done();
  }
  settle();
  EXPECT_EQ(destroyed(), 0u);
  // ...and its other calls do not: the close comes a grace after the last save.
  json::Value count = json::Value::object();
  count.add("content", json::Value("a b"));
  auto since_save = 0ms;
  while (destroyed() == 0 && since_save < 2s) {
    call("get_word_count", count);
    pass(5ms);
    since_save += 5ms;
  }
  ASSERT_TRUE(shell.wait_for([&] { return !shell.destroyed.empty(); }));
  EXPECT_GE(since_save, 200ms);
  EXPECT_LE(since_save, 210ms);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
}

TEST_F(CloseTest, AnExitRequestWaitsForASaveUnderWayToo) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  app.queue.run_on_worker(app::Lane::Files, [released] { released.wait(); });
  EXPECT_TRUE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  pass(300ms, 25ms);
  EXPECT_EQ(exits(), 0u);
  go.set_value();
  writes_done();
  pass(60ms);
  ASSERT_TRUE(shell.wait_for([&] { return !shell.exits.empty(); }));
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

TEST_F(CloseTest, ExitWithoutCodeIsHeldAndEndsWithCodeZero) {
  EXPECT_TRUE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  EXPECT_EQ(shell.events.size(), 1u);
  pass(45ms);
  EXPECT_EQ(exits(), 0u);
  pass(5ms);
  ASSERT_TRUE(shell.wait_for([&] { return !shell.exits.empty(); }));
  EXPECT_EQ(shell.exits, std::vector<int>{0});
  EXPECT_TRUE(server_running());
}

TEST_F(CloseTest, ExitWithCodeIsNeverHeldAndStopsTheLocalServerOnce) {
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::ExitRequested, 7));
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::Exit));  // finds nothing running
  // Stopped, waited for and forgotten; the status is not announced.
  EXPECT_FALSE(app.state.local_ai.runtime.has_value());
  EXPECT_EQ(::kill(server_pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::Ready));
}

// The end of the program stops a grace watch that still waits: it ends at once, with
// nothing closed, and no thread of it is left.
TEST_F(CloseTest, StoppingTheRunTimeEndsAWaitingGraceWithNothingDone) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  settle();
  EXPECT_EQ(app.runtime.running(), 1u);
  EXPECT_EQ(app.runtime.stop_and_join(5000ms), 0u);
  EXPECT_EQ(app.runtime.running(), 0u);
  EXPECT_EQ(destroyed(), 0u);
  EXPECT_FALSE(flag.load());
}

}  // namespace
}  // namespace tamsel
