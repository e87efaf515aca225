#include "app/close.h"

#include <thread>

namespace tamsel::app {

std::atomic<bool> CLOSE_CONFIRMED{false};

void emit_close_requested(App& app) { app.shell.emit("app-close-requested", json::Value()); }

void stop_local_ai_on_exit(App& app) { local_ai::stop_local_runtime(app.state.local_ai); }

namespace {
// The grace threads hold only the shell and the flag, which live as long as the process.
template <class Act>
void start_grace_thread(App& app, Act act) {
  Shell* shell = &app.shell;
  std::atomic<bool>* flag = app.close_confirmed;
  auto delay = app.close_grace;
  // A grace thread that cannot start leaves the close to confirm_close.
  app.runtime.spawn([shell, flag, delay, act] {
    std::this_thread::sleep_for(delay);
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
