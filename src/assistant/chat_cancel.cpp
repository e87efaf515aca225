/*
 * Marks, tests and clears stop requests in one set of ids, with the set's mutex held for the whole
 * of each call.
 */
#include "assistant/chat_cancel.h"

namespace tamsel::assistant {

void cancel_chat(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  cancel.ids.insert(id);
}

bool is_chat_cancelled(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  return cancel.ids.contains(id);
}

void forget_chat(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  cancel.ids.erase(id);
}

}  // namespace tamsel::assistant
