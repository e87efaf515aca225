// The conversation every client's tool request is checked with, and the text form of a
// request that the goldens hold.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "models/models.h"

namespace tamsel::models::test {

inline ChatInMessage msg(std::string role, std::string content,
                         std::optional<std::string> tool_call_id = std::nullopt,
                         std::vector<ChatInToolCall> calls = {}) {
  return ChatInMessage{std::move(role), std::move(content), std::move(calls), std::move(tool_call_id)};
}

// A user turn; an assistant turn with text and two calls (one with arguments that are not
// JSON, one with list arguments); both results; a tool message without id; a "system"
// message; an empty assistant message; a user turn; a tool message after it.
inline std::vector<ChatInMessage> shared_conversation() {
  return {
      msg("user", "Where does Mara first appear?"),
      msg("assistant", "Let me look.", std::nullopt,
          {{"call_1", "search_book", "{\"query\": \"Mara\""},
           {"call_2", "read_chapter", "[\"chapters/001.md\", 2]"}}),
      msg("tool", "{\"total_hits\":1,\"hits\":[{\"line\":3}],\"returned\":1}", "call_1"),
      msg("tool", "Chapter one text.", "call_2"),
      msg("tool", "orphan result"),
      msg("system", "a system message is never sent"),
      msg("assistant", ""),
      msg("user", "Thanks. And the harbour?"),
      msg("tool", "late result", "call_1"),
  };
}

inline std::string render(const ProviderRequest& r) {
  std::string out = "POST " + r.url + "\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\n";
  out += "\n" + request_body_text(r.body) + "\n";
  return out;
}

inline std::string golden_path(const std::string& name) {
  return std::string(TAMSEL_SOURCE_DIR) + "/tests/fixtures/models/" + name + ".txt";
}

inline std::string read_golden(const std::string& name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// With TAMSEL_UPDATE_GOLDENS set, writes the golden instead of reading it.
inline std::string golden(const std::string& name, const std::string& actual) {
  if (std::getenv("TAMSEL_UPDATE_GOLDENS")) {
    std::ofstream out(golden_path(name), std::ios::binary);
    out << actual;
  }
  return read_golden(name);
}

}  // namespace tamsel::models::test
