// One command sent through the bridge as the page sends it (token "tok", main window unless
// given), and its answer as compact JSON text.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/bridge.h"
#include "core/json.h"

namespace tamsel::test {

struct BridgeReply {
  bool ok;
  std::string value;
};

// The command sent from `window` and not waited for: its answer comes through the future.
// `bytes`: the call carries raw bytes in place of its arguments.
inline std::future<BridgeReply> send_bridge_from(app::App& app, std::string_view window, std::string_view name,
                                                 const std::string& args_json, bool bytes = false) {
  std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args_json +
                        (bytes ? ",\"bytes\":true}" : "}");
  auto promise = std::make_shared<std::promise<BridgeReply>>();
  auto future = promise->get_future();
  app::handle_bridge_message(app, message, "tok", window, app::Responder([promise](bool ok, json::Value v) {
                               promise->set_value({ok, json::write(v)});
                             }));
  return future;
}

inline std::future<BridgeReply> send_bridge(app::App& app, std::string_view name, const std::string& args_json) {
  return send_bridge_from(app, "main", name, args_json);
}

// The same from `window`, waited for.
inline BridgeReply call_bridge_from(app::App& app, std::string_view window, std::string_view name,
                                    const std::string& args_json, bool bytes = false,
                                    std::chrono::seconds wait = std::chrono::seconds(10)) {
  auto future = send_bridge_from(app, window, name, args_json, bytes);
  if (future.wait_for(wait) != std::future_status::ready) return {false, "\"no answer\""};
  return future.get();
}

inline BridgeReply call_bridge(app::App& app, std::string_view name, const std::string& args_json,
                               std::chrono::seconds wait = std::chrono::seconds(10)) {
  return call_bridge_from(app, "main", name, args_json, false, wait);
}

}  // namespace tamsel::test
