// The running application as the commands see it: the shell, the managed states, the run
// time of the asynchronous commands and the fixed start-up data.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The shell operations the main window may call: only what the page uses (the rows of the
// shell operations whose access is MainWindow).
std::vector<std::string> main_window_permissions();

// What the features take of the program around them, built once with the application and
// handed to every command that needs it: events to the page through the shell, the keys
// from the Secret Service, and the local model runtime.
struct Services {
  // Any thread; events arrive in the order they were emitted.
  std::function<void(std::string_view event, json::Value payload)> emit;
  // The stored key of a provider, trimmed; none when missing or blank.
  std::function<std::optional<std::string>(std::string_view provider)> api_key;
  // The local runtime's view of the program: the events and its XDG folders.
  local_ai::LocalAiHost local_ai;
  // Makes the local model server ready for `model` and gives its endpoint; may take minutes.
  std::function<AppResult<models::LocalEndpoint>(std::string_view model)> ensure_local_runtime;
  // Stops the running server and announces it stopped.
  std::function<void()> restart_local_runtime;
};
// The services of an application on `shell` whose local runtime is `state.local_ai`.
Services app_services(Shell& shell, AppState& state);

struct App {
  explicit App(Shell& s) : shell(s), services(app_services(s, state)) { state.session.tell_outside_changes_through(shell); }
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
  Services services;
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
