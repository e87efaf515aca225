// The page's side of every request: one JSON message {token, cmd, args, bytes} from the
// page's bridge script, handed to the command dispatcher (commands and shell operations).
#pragma once

#include <string_view>

#include "app/app.h"

namespace tamsel::app {

// `token` is the secret the bridge script of the program's own page carries; a message
// without it did not come from that script and is refused.
void handle_bridge_message(App& app, std::string_view message, std::string_view token,
                           std::string_view window, Responder responder);

}  // namespace tamsel::app
