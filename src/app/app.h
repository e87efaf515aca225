// The running application as the commands see it: the shell, the managed states, the run
// time of the asynchronous commands and the fixed start-up data.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ordered_queue.h"
#include "app/runtime.h"
#include "app/shell.h"

namespace tamsel::app {

// The close handshake's flag: set once by whichever of confirm_close and the grace threads
// comes first, never cleared.
extern std::atomic<bool> CLOSE_CONFIRMED;

// The shell operations the main window may call: only what the page uses.
std::vector<std::string> main_window_permissions();

struct App {
  explicit App(Shell& s) : shell(s) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  AppState state;
  Runtime runtime;
  // The writes run in turn off the main thread (declared after the state they use).
  OrderedQueue queue{shell};
  // The process-wide flag; tests give each case a flag of its own.
  std::atomic<bool>* close_confirmed = &CLOSE_CONFIRMED;
  std::chrono::milliseconds close_grace{3000};
  // Granted shell operations of the window labelled "main".
  std::vector<std::string> permissions = main_window_permissions();
  // Runs once after the main window exists.
  std::function<void(App&)> setup_hook;
};

}  // namespace tamsel::app
