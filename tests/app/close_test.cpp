#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/close.h"
#include "app/dispatch.h"
#include "fake_shell.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

class CloseTest : public ::testing::Test {
 protected:
  CloseTest() {
    app.close_confirmed = &flag;
    app.close_grace = 50ms;
    // A real child in the server slot: the exit handling must end it.
    auto started = local_ai::start_local_runtime(app.state.local_ai, "/bin/sleep", {"60"}, "/tmp");
    if (!started) throw std::runtime_error(started.error().display());
    server_pid = started->runtime.pid();
    app.state.local_ai.runtime.emplace(std::move(started->runtime));
  }
  // Whether the child still runs (it is our unreaped child or a zombie until stopped).
  bool server_running() {
    return app.state.local_ai.runtime.has_value() && ::kill(server_pid, 0) == 0;
  }
  ~CloseTest() override { std::this_thread::sleep_for(120ms); }  // let grace threads end

  std::string confirm() {
    std::promise<std::string> p;
    auto f = p.get_future();
    app::handle_invoke(app, {"confirm_close", json::Value::object(),
                             app::Responder([&](bool, json::Value v) { p.set_value(json::write(v)); }),
                             "main"});
    return f.get();
  }

  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
  pid_t server_pid = -1;
};

TEST_F(CloseTest, FirstCloseIsRefusedAskedAboutAndClosedAfterTheGrace) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0], std::make_pair(std::string("app-close-requested"), std::string("null")));
  EXPECT_TRUE(shell.destroyed.empty());
  ASSERT_TRUE(shell.wait_for([&] { return !shell.destroyed.empty(); }));
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
  EXPECT_TRUE(flag.load());
}

TEST_F(CloseTest, ConfirmCloseClosesAtOnceAndTheGraceThreadDoesNothing) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  EXPECT_EQ(confirm(), "null");
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(shell.destroyed.size(), 1u);
  // After the flag, requests pass untouched.
  EXPECT_FALSE(app::handle_window_close_request(app, "main"));
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  EXPECT_EQ(shell.events.size(), 1u);
}

TEST_F(CloseTest, TwoCloseRequestsEmitTwiceAndCloseOnce) {
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  EXPECT_TRUE(app::handle_window_close_request(app, "main"));
  EXPECT_EQ(shell.events.size(), 2u);
  ASSERT_TRUE(shell.wait_for([&] { return !shell.destroyed.empty(); }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(shell.destroyed.size(), 1u);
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
  std::this_thread::sleep_for(700ms);  // three and a half grace periods
  EXPECT_TRUE(shell.destroyed.empty());
  go.set_value();
  auto call = [&](const char* name, json::Value args) {
    app::handle_invoke(app, {name, std::move(args), app::Responder([](bool, json::Value) {}), "main"});
  };
  // The page's next saves (which fail at once here: there is no book) keep it open...
  json::Value save = json::Value::object();
  save.add("projectPath", json::Value("/nonexistent"));
  save.add("path", json::Value("/nonexistent/chapters/a.md"));
  save.add("content", json::Value("text"));
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(25ms);
    call("save_chapter", save);
  }
  EXPECT_TRUE(shell.destroyed.empty());
  // ...and its other calls do not.
  const auto last_save = std::chrono::steady_clock::now();
  json::Value count = json::Value::object();
  count.add("content", json::Value("a b"));
  while (!shell.wait_for([&] { return !shell.destroyed.empty(); }, 25) &&
         std::chrono::steady_clock::now() - last_save < 2s)
    call("get_word_count", count);
  EXPECT_GE(std::chrono::steady_clock::now() - last_save, 190ms);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
}

TEST_F(CloseTest, AnExitRequestWaitsForASaveUnderWayToo) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  app.queue.run_on_worker(app::Lane::Files, [released] { released.wait(); });
  EXPECT_TRUE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(shell.exits.empty());
  go.set_value();
  ASSERT_TRUE(shell.wait_for([&] { return !shell.exits.empty(); }));
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

TEST_F(CloseTest, ExitWithoutCodeIsHeldAndEndsWithCodeZero) {
  EXPECT_TRUE(app::handle_run_event(app, app::RunEvent::ExitRequested));
  EXPECT_EQ(shell.events.size(), 1u);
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

}  // namespace
}  // namespace tamsel
