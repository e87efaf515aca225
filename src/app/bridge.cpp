/*
 * Checks a page message in a fixed order, shape, then token, then command name, and rejects at the
 * first failure, so nothing reaches handle_invoke before the token has matched.
 */
#include "app/bridge.h"

#include <fmt/format.h>

#include "app/dispatch.h"

namespace tamsel::app {

void handle_bridge_message(App& app, std::string_view message, std::string_view token,
                           std::string_view window, Responder responder) {
  auto parsed = json::parse(message, {.lossy_surrogates = true});
  if (!parsed || !parsed->is_object()) {
    responder.reject(json::Value("invalid bridge message"));
    return;
  }
  const json::Value& m = *parsed;
  const json::Value* t = m.find("token");
  if (!t || !t->is_string() || t->as_string() != token) {
    responder.reject(json::Value("invoke refused: the caller is not the program's own page"));
    return;
  }
  const json::Value* cmd = m.find("cmd");
  if (!cmd || !cmd->is_string()) {
    responder.reject(json::Value("invalid bridge message"));
    return;
  }
  const std::string& name = cmd->as_string();
  const json::Value* bytes = m.find("bytes");
  std::optional<json::Value> args;
  // Only bytes:true leaves args unset; a plain call that sends no args gets an empty object
  // instead, so the two cases stay distinct.
  if (!(bytes && bytes->is_bool() && bytes->as_bool())) {
    const json::Value* a = m.find("args");
    args = a ? *a : json::Value::object();
  }

  // The responder is copied, not moved, because it is still needed below to reject an unknown
  // name.
  Request request{name, std::move(args), responder, std::string(window)};
  if (!handle_invoke(app, std::move(request)))
    responder.reject(json::Value(fmt::format("Command {} not found", name)));
}

}  // namespace tamsel::app
