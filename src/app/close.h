// The close handshake: the first close of the window is refused and the page is asked to
// save ("app-close-requested"); the window closes when the page confirms, or when the page
// has not answered at all: a grace period passed with no write sent by the page and none
// of its writes queued or running. A save under way is always waited for.
#pragma once

#include <optional>
#include <string_view>

#include "app/app.h"

namespace tamsel::app {

// Returns true when the shell must prevent the close.
bool handle_window_close_request(App& app, std::string_view window);

enum class RunEvent { Ready, ExitRequested, Exit, Other };
// Returns true when the shell must prevent the exit. `code` is the exit request's code.
bool handle_run_event(App& app, RunEvent event, std::optional<int> code = std::nullopt);

void emit_close_requested(App& app);
// Stops the local model server if one runs.
void stop_local_ai_on_exit(App& app);

}  // namespace tamsel::app
