// The running application as the commands see it: the shell, the managed states, the run
// time of the asynchronous commands and the fixed start-up data.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ordered_queue.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "core/clock.h"

namespace tamsel::app {

// The close handshake's flag: set once by whichever of confirm_close and the grace threads
// comes first, never cleared.
extern std::atomic<bool> CLOSE_CONFIRMED;

// When the page last sent a write (a queued command: a chapter save, the statistics), by
// the application's clock. The close handshake counts a page that sends none, while none
// of its writes is queued or running, as not answering; other calls (a panel's polling) do
// not hold a close up. Shared with the grace threads.
class PageActivity {
 public:
  void note(std::chrono::steady_clock::time_point now) {
    last_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                   std::memory_order_relaxed);
  }
  std::chrono::steady_clock::time_point last() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_ns_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<int64_t> last_ns_{0};
};

// The shell operations the main window may call: only what the page uses.
std::vector<std::string> main_window_permissions();

struct App {
  explicit App(Shell& s) : shell(s) { state.session.tell_outside_changes_through(shell); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Tasks still running are asked to stop and waited for first, while everything they use
  // is still there; then the open book's session closes.
  ~App() {
    runtime.stop_and_join();
    state.session.close();
  }

  Shell& shell;
  AppState state;
  Runtime runtime;
  // The writes run in turn off the main thread (declared after the state they use).
  OrderedQueue queue{shell};
  // The clock of the close handshake's grace (tests hand in one they move themselves).
  std::shared_ptr<core::Clock> clock = core::steady_clock();
  // The process-wide flag; tests give each case a flag of its own.
  std::atomic<bool>* close_confirmed = &CLOSE_CONFIRMED;
  // How long the close waits for a page that calls nothing while no write of its runs.
  std::chrono::milliseconds close_grace{3000};
  std::shared_ptr<PageActivity> page_activity = std::make_shared<PageActivity>();
  // Granted shell operations of the window labelled "main".
  std::vector<std::string> permissions = main_window_permissions();
  // Runs once after the main window exists.
  std::function<void(App&)> setup_hook;
};

}  // namespace tamsel::app
