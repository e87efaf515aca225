// Start-up of the desktop program: assembles the application, builds the fixed
// configuration on a thread with an 8 MiB stack, builds the shell and hands the main
// thread to its event loop. The process ends with the loop's exit code, or 101 when
// start-up fails.
#pragma once

#include <chrono>

#include "app/app.h"
#include "core/app_error.h"

namespace tamsel::app {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Shell& shell() = 0;
  // Builds the fixed application context. Runs on the configuration thread; a failure is
  // thrown and ends start-up.
  virtual void build_context() = 0;
  // Builds the application (display connection, web context). Main thread.
  virtual AppResult<void> build(App& app) = 0;
  // Runs the event loop on the main thread: when it is ready the main window opens and
  // app.setup_hook runs once. Returns the exit code.
  virtual int run_loop(App& app) = 0;
};

inline constexpr int kStartupFailureCode = 101;
inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
// How long the end of the program waits for the tasks it told to stop.
inline constexpr std::chrono::milliseconds kExitTaskWait{2000};

// Raises the soft limit of open files to the hard one (run does this first).
void raise_open_file_limit();

[[noreturn]] void run(Platform& platform);

}  // namespace tamsel::app
