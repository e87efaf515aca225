#include "app/close.h"

#include <algorithm>

namespace tamsel::app {

std::atomic<bool> CLOSE_CONFIRMED{false};

void emit_close_requested(App& app) { app.shell.emit("app-close-requested", json::Value()); }

void stop_local_ai_on_exit(App& app) { local_ai::stop_local_runtime(app.state.local_ai); }

namespace {

// How often a grace thread looks at the queue: a tenth of the grace at most, so that the
// page's grace after a long write is never much shorter than a whole one.
constexpr auto kWatchStep = std::chrono::milliseconds(50);

// A grace thread holds only the shell and the flag, which outlive the run time that joins
// it, and shared handles on the queue's state, the page's activity and the clock. The close
// goes ahead without the page's confirmation only after a whole grace period in which the
// page sent no write and none was queued or running: a save under way, however slow, is
// waited for, and so is the page's next save after it. A stop of the run time (the end of
// the program) ends the watch with nothing done.
template <class Act>
void start_grace_thread(App& app, Act act) {
  Shell* shell = &app.shell;
  std::atomic<bool>* flag = app.close_confirmed;
  auto delay = app.close_grace;
  const auto step = std::max<std::chrono::steady_clock::duration>(
      std::min<std::chrono::steady_clock::duration>(kWatchStep, delay / 10), std::chrono::milliseconds(1));
  auto writing = app.queue.pending_probe(static_cast<Lanes>(0xff));
  std::shared_ptr<const PageActivity> page = app.page_activity;
  std::shared_ptr<core::Clock> clock = app.clock;
  const auto asked = clock->now();
  // A grace thread that cannot start leaves the close to confirm_close.
  app.runtime.spawn([shell, flag, delay, step, act, writing, page, asked, clock](std::stop_token stop) {
    auto quiet_since = asked;
    for (;;) {
      if (flag->load() || stop.stop_requested()) return;
      const auto now = clock->now();
      if (writing()) quiet_since = now;
      quiet_since = std::max(quiet_since, page->last());
      const auto quiet = now - quiet_since;
      if (quiet >= delay) break;
      clock->sleep_for(std::min<std::chrono::steady_clock::duration>(delay - quiet, step), stop);
    }
    if (!flag->exchange(true)) act(*shell);
  });
}

}  // namespace

bool handle_window_close_request(App& app, std::string_view window) {
  if (app.close_confirmed->load()) return false;
  emit_close_requested(app);
  std::string label(window);
  start_grace_thread(app, [label](Shell& shell) { shell.destroy_window(label); });
  return true;
}

bool handle_run_event(App& app, RunEvent event, std::optional<int> code) {
  switch (event) {
    case RunEvent::Exit:
      stop_local_ai_on_exit(app);
      return false;
    case RunEvent::ExitRequested:
      if (code || app.close_confirmed->load()) {
        stop_local_ai_on_exit(app);
        return false;
      }
      emit_close_requested(app);
      start_grace_thread(app, [](Shell& shell) { shell.exit_with(0); });
      return true;
    default:
      return false;
  }
}

}  // namespace tamsel::app
